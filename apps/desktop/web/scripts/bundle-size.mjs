// Prints the size of the production build's entry script (what the window loads before its
// first screen), Brotli-compressed at the highest quality, next to the reference figure, and the
// size of the other script chunks, each loaded when a screen that needs it is first shown.
// A figure only: it never fails.
import { readFileSync, readdirSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";

const REFERENCE_BYTES = 153_452;
const dist = join(dirname(fileURLToPath(import.meta.url)), "../dist");
const html = readFileSync(join(dist, "index.html"), "utf8");
const entry = html.match(/<script type="module"[^>]*src="\.?\/?([^"]+)"/)?.[1];
if (!entry) throw new Error("no module script in dist/index.html");

const brotli = (raw) =>
  brotliCompressSync(raw, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: raw.length },
  }).length;

const entryRaw = readFileSync(join(dist, entry));
const entryBrotli = brotli(entryRaw);
const rest = readdirSync(join(dist, "assets"))
  .filter((f) => f.endsWith(".js") && f !== basename(entry))
  .map((f) => {
    const raw = readFileSync(join(dist, "assets", f));
    return { name: f, bytes: raw.length, brotli: brotli(raw) };
  })
  .sort((a, b) => b.bytes - a.bytes);
const sum = (key) => rest.reduce((n, c) => n + c[key], 0);

console.log(`web entry script:  ${entryRaw.length} bytes, ${entryBrotli} bytes Brotli`);
console.log(`web other scripts: ${sum("bytes")} bytes, ${sum("brotli")} bytes Brotli in ${rest.length} chunks` +
  (rest[0] ? ` (largest ${rest[0].name}, ${rest[0].bytes} bytes)` : ""));
console.log(`reference:         ${REFERENCE_BYTES} bytes Brotli`);
console.log(`ratio:             ${(entryBrotli / REFERENCE_BYTES).toFixed(3)} (entry script; below 1 is smaller)`);
