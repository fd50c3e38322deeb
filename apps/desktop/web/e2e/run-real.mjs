// End-to-end run in Debian's chromium against the real core: the unmodified page and its
// ShellBackend, served by the test bridge, whose bridge carries every call to the application's
// dispatcher and every event back. The first-run and lock path of the mock run, then a lock made
// by another page, which this one can only learn of through the core's "lock://state" event.
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { expect, launchChromium, watchProblems } from "./browser.mjs";
import { firstRunAndLock } from "./first-run-path.mjs";
import * as realCore from "./real-core.mjs";

const out = join(dirname(fileURLToPath(import.meta.url)), "out");
const PASSPHRASE = "quartz lantern orbit meadow 7412";

let browser;
let core;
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
  console.log("e2e (real): passed");
} catch (e) {
  if (core) console.error(`core log:\n${core.log()}`);
  throw e;
} finally {
  await browser?.close();
  await core?.stop();
}
