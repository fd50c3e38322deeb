// End-to-end run in Debian's chromium against the real core: the unmodified page and its
// ShellBackend, served by the test bridge, whose bridge carries every call to the application's
// dispatcher and every event back. The first-run and lock path of the mock run, then a lock made
// by another page, which this one can only learn of through the core's "lock://state" event;
// then, on a new core, the files scenario over real files in a temporary folder, its file
// dialogs answered by the bridge as the test scripts them.
import { randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { expect, launchChromium, watchProblems } from "./browser.mjs";
import { filesScenario } from "./files-scenario.mjs";
import { firstRunAndLock } from "./first-run-path.mjs";
import * as realCore from "./real-core.mjs";

const out = join(dirname(fileURLToPath(import.meta.url)), "out");
const PASSPHRASE = "quartz lantern orbit meadow 7412";

let browser;
let core;
let scratch;
try {
  core = await realCore.start();
  browser = await launchChromium();
  mkdirSync(out, { recursive: true });
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  const page = await context.newPage();
  const problems = watchProblems(page);
  await firstRunAndLock(page, {
    url: core.url,
    passphrase: PASSPHRASE,
    strength: 4,
    out,
    label: "real",
  });

  console.log("e2e (real): a lock from elsewhere arrives as an event");
  const field = page.getByLabel("Passphrase");
  await field.fill(PASSPHRASE);
  await page.getByRole("button", { name: "Unlock" }).click();
  await page.getByRole("navigation", { name: "Main" }).waitFor();
  const other = await context.newPage();
  await other.goto(core.url);
  expect(
    (await other.evaluate(() => window.__TX_IPC__.invoke("drive_lock", {}))) === null,
    "another page locks the drive through the bridge",
  );
  await page.getByRole("heading", { name: "Tamblorix Drive is locked" }).waitFor();
  expect(page.url().endsWith("#/lock"), "the pushed lock event leads this page to the lock screen");
  expect(problems.length === 0, `no page errors (${problems.join("; ")})`);
  await context.close();
  await core.stop();

  console.log("e2e (real): the files scenario on a new core");
  core = await realCore.start();
  scratch = mkdtempSync(join(tmpdir(), "tamblorix-e2e-files-"));
  const source = join(scratch, "source");
  const exported = join(scratch, "export");
  mkdirSync(source);
  mkdirSync(exported);
  const files = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  const filesPage = await files.newPage();
  const filesProblems = watchProblems(filesPage);
  await filesPage.goto(core.url);
  await filesScenario(filesPage, {
    passphrase: PASSPHRASE,
    makeFiles: async (specs) =>
      specs.map(({ name, size }) => {
        const path = join(source, name);
        writeFileSync(path, randomBytes(size));
        return path;
      }),
    answerNextPick: realCore.answerNextDialog,
    exportTarget: (name) => join(exported, name),
    exportedMatches: async (src, dest) => readFileSync(src).equals(readFileSync(dest)),
    timeoutMs: 600_000,
    shot: (name) => filesPage.screenshot({ path: join(out, `real-${name}.png`) }),
  });
  expect(
    filesProblems.length === 0,
    `no page errors in the files scenario (${filesProblems.join("; ")})`,
  );
  console.log("e2e (real): passed");
} catch (e) {
  if (core) console.error(`core log:\n${core.log()}`);
  throw e;
} finally {
  await browser?.close();
  await core?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
}
