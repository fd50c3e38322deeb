// End-to-end run in Debian's chromium against the real core: the unmodified page and its
// ShellBackend, served by the test bridge, whose bridge carries every call to the application's
// dispatcher and every event back. The first-run and lock path of the mock run, then a lock made
// by another page, which this one can only learn of through the core's "lock://state" event, and
// the first-upload scenario of the mock run on the same drive, entirely through the screens:
// syncing switched on in Settings, its provider a temporary folder and its uploads run by the
// core's background sync, a backup of that drive restored beside its archive, its devices, and
// a forged pairing response that is only shown until its fingerprint is confirmed, and a share
// of the uploaded file made and revoked;
// then, on a new core, the files scenario over real files in a temporary folder, its file
// dialogs answered by the bridge as the test scripts them; on a third, an upload to a slow
// loopback WebDAV server followed, paused and resumed in the transfers screen; on another, every
// refused action a new user meets, each with its words on screen; and on one without a keyring, a
// provider that cannot be added, and why.
import { createHash, randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { backupAndRestore } from "./backup-path.mjs";
import { expect, launchChromium, watchProblems } from "./browser.mjs";
import { devicesAndRefusedPairing } from "./devices-path.mjs";
import { createDriveByKeyboard, failuresShown, keyringMissing } from "./failures-path.mjs";
import { filesScenario } from "./files-scenario.mjs";
import { auditAndHistory } from "./history-path.mjs";
import { firstRunAndLock } from "./first-run-path.mjs";
import { addProviderImportAndUpload } from "./provider-upload-scenario.mjs";
import * as realCore from "./real-core.mjs";
import { switchSyncingOn } from "./settings-path.mjs";
import { shareAndRevoke } from "./sharing-path.mjs";
import { slowUploadPausedAndResumed, startSlowDav } from "./slow-upload-path.mjs";

const out = join(dirname(fileURLToPath(import.meta.url)), "out");
const PASSPHRASE = "quartz lantern orbit meadow 7412";

/** The contents of every file below `folder`. */
function storedFiles(folder) {
  return readdirSync(folder, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => readFileSync(join(entry.parentPath ?? entry.path, entry.name)));
}

/** Imports one file into the root through the Import files button, the bridge answering its
 *  dialog with `path`. */
async function importByDialog(page, path) {
  await page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "My Drive" }).click();
  await realCore.answerNextDialog(page, path);
  await page.getByRole("button", { name: "Import files" }).click();
  await page.locator('ol[aria-live="polite"] > li').filter({ hasText: "Imported 1 file" }).first().waitFor();
}

let browser;
let core;
let scratch;
let dav;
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

  console.log("e2e (real): the bridge obeys only calls that carry its token");
  for (const token of [undefined, "", "another run's token"]) {
    const refused = await fetch(`${core.base}__tx/invoke`, {
      method: "POST",
      headers: {
        "Content-Type": "application/json",
        Origin: core.base.slice(0, -1),
        ...(token === undefined ? {} : { "X-Tx-Token": token }),
      },
      body: JSON.stringify({ page: "elsewhere", cmd: "drive_lock", args: {} }),
    });
    expect(refused.status === 403 && (await refused.text()) === "no valid token", `a call with token ${JSON.stringify(token)} is refused`);
  }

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
  await other.close();

  console.log("e2e (real): provider, import, upload");
  await field.fill(PASSPHRASE);
  await page.getByRole("button", { name: "Unlock" }).click();
  await page.getByRole("navigation", { name: "Main" }).waitFor();
  await switchSyncingOn(page, expect, (name) => page.screenshot({ path: join(out, `real-${name}.png`) }));
  scratch = mkdtempSync(join(tmpdir(), "tamblorix-e2e-upload-"));
  const store = join(scratch, "store");
  const report = join(scratch, "report.pdf");
  mkdirSync(store);
  writeFileSync(report, randomBytes(200_000));
  await addProviderImportAndUpload(page, {
    storeFolder: store,
    sourcePath: report,
    importFile: importByDialog,
    check: expect,
    screenshot: (name) => page.screenshot({ path: join(out, `real-${name}.png`) }),
  });
  // The provider's folder now holds the file, sealed: more bytes than the file has, none of its
  // own bytes in the clear.
  const stored = storedFiles(store);
  const plain = readFileSync(report);
  expect(
    stored.reduce((sum, f) => sum + f.length, 0) > plain.length &&
      stored.every((f) => f.indexOf(plain.subarray(0, 64)) < 0),
    `the provider's folder holds the sealed file (${stored.length} files)`,
  );

  console.log("e2e (real): audit and version history");
  const listed = await page.evaluate(() => window.__TX_IPC__.invoke("nodes_list", {}));
  const imported = listed.entries.find((n) => n.name === "report.pdf");
  expect(imported !== undefined, "the imported file is in the root");
  const exportedReport = join(scratch, "exported.pdf");
  await auditAndHistory(page, {
    nodeId: imported.id,
    exportTarget: exportedReport,
    answerNextPick: realCore.answerNextDialog,
    exportedMatches: async () => readFileSync(exportedReport).equals(plain),
    check: expect,
    screenshot: (name) => page.screenshot({ path: join(out, `real-${name}.png`) }),
  });

  console.log("e2e (real): backup and restore");
  await backupAndRestore(page, {
    archive: join(scratch, "tamblorix-backup.txbak"),
    recoveryPackage: join(scratch, "tamblorix-recovery.txrec"),
    passphrase: "harbour violet cinder 5528",
    answerNextPick: realCore.answerNextDialog,
    check: expect,
    screenshot: (name) => page.screenshot({ path: join(out, `real-${name}.png`) }),
  });

  console.log("e2e (real): devices");
  await devicesAndRefusedPairing(page, {
    check: expect,
    screenshot: (name) => page.screenshot({ path: join(out, `real-${name}.png`) }),
  });

  console.log("e2e (real): share and revoke");
  await shareAndRevoke(page, {
    fileName: "report.pdf",
    // Any 32 bytes serve as a recipient's X25519 public key; a fixed digest keeps runs alike.
    recipientPublicKey: createHash("sha256").update("tamblorix e2e recipient").digest("base64url"),
    check: expect,
    screenshot: (name) => page.screenshot({ path: join(out, `real-${name}.png`) }),
  });
  expect(problems.length === 0, `no page errors (${problems.join("; ")})`);
  await context.close();
  await core.stop();
  rmSync(scratch, { recursive: true, force: true });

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
    putOtherBytes: async (path) => writeFileSync(path, "the user's older file\n"),
    timeoutMs: 600_000,
    shot: (name) => filesPage.screenshot({ path: join(out, `real-${name}.png`) }),
  });
  expect(
    filesProblems.length === 0,
    `no page errors in the files scenario (${filesProblems.join("; ")})`,
  );
  await files.close();
  await core.stop();
  rmSync(scratch, { recursive: true, force: true });

  console.log("e2e (real): a slow upload, paused and resumed from its card");
  // The server is plain HTTP on loopback: the core is told it may speak to it.
  core = await realCore.start({ env: { TAMBLORIX_DEV_ALLOW_LOCALHOST_HTTP: "1" } });
  scratch = mkdtempSync(join(tmpdir(), "tamblorix-e2e-slow-"));
  const davRoot = join(scratch, "dav");
  mkdirSync(davRoot);
  dav = await startSlowDav(scratch, davRoot);
  const large = join(scratch, "holiday.mov");
  writeFileSync(large, randomBytes(5 * 1024 * 1024));
  const slow = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  const slowPage = await slow.newPage();
  const slowProblems = watchProblems(slowPage);
  // The first run has been seen above: the drive is made through the bridge.
  await slowPage.goto(core.url);
  await slowPage.evaluate((passphrase) => window.__TX_IPC__.invoke("drive_create", { passphrase }), PASSPHRASE);
  // A new page load: the status this page read before the drive existed is not kept.
  await slowPage.goto("about:blank");
  await slowPage.goto(`${core.url}#/`);
  await slowPage.getByRole("navigation", { name: "Main" }).waitFor();
  await switchSyncingOn(slowPage, expect, async () => {});
  await slowUploadPausedAndResumed(slowPage, {
    davUrl: dav.url,
    sourcePath: large,
    importFile: importByDialog,
    storedObjects: () => storedFiles(join(davRoot, "objects")).length,
    check: expect,
    screenshot: (name) => slowPage.screenshot({ path: join(out, `real-${name}.png`) }),
  });
  expect(slowProblems.length === 0, `no page errors in the slow upload (${slowProblems.join("; ")})`);
  await slow.close();
  await core.stop();
  await dav.stop();
  dav = undefined;
  rmSync(scratch, { recursive: true, force: true });

  console.log("e2e (real): failures shown, on a new core");
  // Plain HTTP to this machine allowed, so a loopback server can refuse a password.
  core = await realCore.start({ env: { TAMBLORIX_DEV_ALLOW_LOCALHOST_HTTP: "1" } });
  scratch = mkdtempSync(join(tmpdir(), "tamblorix-e2e-failures-"));
  const failing = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  const failingPage = await failing.newPage();
  const failingProblems = watchProblems(failingPage);
  await createDriveByKeyboard(failingPage, { url: core.url, passphrase: PASSPHRASE, check: expect });
  await failuresShown(failingPage, {
    scratch,
    answerNextPick: realCore.answerNextDialog,
    check: expect,
    screenshot: (name) => failingPage.screenshot({ path: join(out, `real-${name}.png`) }),
  });
  expect(failingProblems.length === 0, `no page errors in the failures path (${failingProblems.join("; ")})`);
  await failing.close();
  await core.stop();

  console.log("e2e (real): no keyring");
  core = await realCore.start({
    env: { TAMBLORIX_TEST_BRIDGE_KEYCHAIN: "1", DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(scratch, "no-bus")}` },
  });
  const bare = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  const barePage = await bare.newPage();
  await createDriveByKeyboard(barePage, { url: core.url, passphrase: PASSPHRASE, check: expect });
  mkdirSync(join(scratch, "store"));
  await keyringMissing(barePage, {
    storeFolder: join(scratch, "store"),
    check: expect,
    screenshot: (name) => barePage.screenshot({ path: join(out, `real-${name}.png`) }),
  });
  await bare.close();
  console.log("e2e (real): passed");
} catch (e) {
  if (core) console.error(`core log:\n${core.log()}`);
  throw e;
} finally {
  await browser?.close();
  await core?.stop();
  await dav?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
}
