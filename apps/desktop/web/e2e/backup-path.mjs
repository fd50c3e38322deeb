// The backup section of the settings screen over an unlocked drive: a full backup written where
// the save dialog points, once its passphrase was typed the same twice (a mistyped confirmation
// is refused before any dialog opens), then restored from there, which the core writes into a
// new folder beside the archive and leaves the open drive alone; and a recovery package under a
// passphrase of its own.
import { existsSync, readFileSync, statSync } from "node:fs";
import { dirname, join } from "node:path";

/**
 * @param {import("playwright-core").Page} page
 * @param {{ archive: string, passphrase: string, recoveryPackage: string,
 *           answerNextPick: (page: import("playwright-core").Page, path: string) => Promise<void>,
 *           check: (condition: boolean, what: string) => void,
 *           screenshot?: (name: string) => Promise<void> }} options
 */
export async function backupAndRestore(page, { archive, passphrase, recoveryPackage, answerNextPick, check, screenshot }) {
  const nav = page.getByRole("navigation", { name: "Main" });
  await nav.getByRole("link", { name: "Settings" }).click();
  const backup = page.getByRole("region", { name: "Backup" });
  const restore = page.getByRole("region", { name: "Restore" });
  await backup.waitFor();
  const toast = (text) => page.locator('ol[aria-live="polite"] > li').filter({ hasText: text }).first();

  await backup.getByLabel("Backup passphrase", { exact: true }).fill(passphrase);
  await backup.getByText(/^Strength: \d\/4/).waitFor();
  check(await backup.getByLabel("Backup mode").inputValue() === "full", "a backup is full unless chosen otherwise");
  // The dialog's answer is scripted before the first try: had that try opened the dialog, it
  // would have taken the answer and the second would find none.
  await answerNextPick(page, archive);
  const confirm = backup.getByLabel("Confirm backup passphrase");
  await confirm.fill(`${passphrase}x`);
  await backup.getByRole("button", { name: "Create backup" }).click();
  const mismatch = backup.getByText("The passphrases do not match.");
  await mismatch.waitFor();
  check(!existsSync(archive), "a mistyped confirmation is refused before the save dialog");
  await confirm.fill(passphrase);
  check((await mismatch.count()) === 0, "the refusal goes once the confirmation is corrected");
  await backup.getByRole("button", { name: "Create backup" }).click();
  // Sealing and opening the archive each derive a key with Argon2id, slow in a sanitizer build.
  await toast("Backup created").waitFor({ timeout: 120_000 });
  check(existsSync(archive) && statSync(archive).size > 0, `the archive is written (${statSync(archive).size} bytes)`);
  const mode = statSync(archive).mode & 0o777;
  check(mode === 0o600, `only its owner may read the archive (mode ${mode.toString(8)})`);
  await screenshot?.("backup");

  await restore.getByLabel("Backup passphrase", { exact: true }).fill(passphrase);
  await answerNextPick(page, archive);
  await restore.getByRole("button", { name: "Choose file and restore" }).click();
  const restored = toast(/^Restored \d+ items$/);
  await restored.waitFor({ timeout: 120_000 });
  const count = Number((await restored.textContent()).match(/\d+/)[0]);
  check(count >= 1, `the restore reports its items (${await restored.textContent()})`);
  check(existsSync(join(dirname(archive), "tamblorix-backup-restored", "drives")), "the restored drive lies in a new folder beside the archive");

  const recovery = page.getByRole("region", { name: "Recovery package" });
  await recovery.getByLabel("Recovery passphrase", { exact: true }).fill("juniper anvil tidal 9031");
  await recovery.getByLabel("Confirm recovery passphrase").fill("juniper anvil tidal 9031");
  await answerNextPick(page, recoveryPackage);
  await recovery.getByRole("button", { name: "Create recovery package" }).click();
  await toast("Recovery package created").waitFor({ timeout: 120_000 });
  check(
    readFileSync(recoveryPackage).subarray(0, 11).toString("latin1") === "TXDRIVEREC1",
    "the recovery package is written under its own passphrase",
  );
}
