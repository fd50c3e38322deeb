// Prints the size of the production build's main script, Brotli-compressed at the highest
// quality, next to the reference figure. A figure only: it never fails.
import { readFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";

const REFERENCE_BYTES = 153_452;
const dist = join(dirname(fileURLToPath(import.meta.url)), "../dist");
const html = readFileSync(join(dist, "index.html"), "utf8");
const main = html.match(/<script type="module"[^>]*src="\.?\/?([^"]+)"/)?.[1];
if (!main) throw new Error("no module script in dist/index.html");
const raw = readFileSync(join(dist, main));
const compressed = brotliCompressSync(raw, {
  params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: raw.length },
}).length;
const chunks = readdirSync(join(dist, "assets")).filter((f) => f.endsWith(".js")).length;
console.log(`web main script: ${raw.length} bytes, ${compressed} bytes Brotli (${chunks} script chunks)`);
console.log(`reference:       ${REFERENCE_BYTES} bytes Brotli`);
console.log(`ratio:           ${(compressed / REFERENCE_BYTES).toFixed(3)} (below 1 is smaller)`);
