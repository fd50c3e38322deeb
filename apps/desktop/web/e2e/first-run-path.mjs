// The path every backend must carry in the browser: the first-run wizard creates a drive, "Lock
// now" leads to the lock screen, a wrong passphrase shows the core's message and shakes the form,
// the right one unlocks, and locking again returns to the lock screen.
import { join } from "node:path";
import { expect } from "./browser.mjs";

/**
 * `page` shows a backend without a drive at `url`. `passphrase` creates and unlocks the drive;
 * `strength` is the rating the backend gives it; screenshots go to `out` under `label`.
 */
export async function firstRunAndLock(page, { url, passphrase, strength, out, label }) {
  console.log(`e2e (${label}): first run`);
  await page.goto(url);
  await page.getByRole("heading", { name: "Welcome to Tamblorix Drive" }).waitFor();
  expect(page.url().endsWith("#/first-run"), "a backend without a drive starts on the wizard");
  await page.getByRole("button", { name: "Get started" }).click();
  await page.getByLabel("Passphrase", { exact: true }).fill(passphrase);
  await page.getByLabel("Confirm passphrase").fill(passphrase);
  await page.getByText(`Strength: ${strength}/4`).waitFor();
  await page.screenshot({ path: join(out, `${label}-wizard-passphrase.png`) });
  await page.getByRole("button", { name: "Next" }).click();
  await page.getByRole("button", { name: "Next" }).click();
  await page.getByRole("button", { name: "Configure later" }).click();
  await page.getByLabel("Drive name (optional)").fill("E2E Drive");
  await page.getByRole("button", { name: "Create drive" }).click();
  await page.getByRole("navigation", { name: "Main" }).waitFor();
  expect(page.url().endsWith("#/"), "creation leads to the root folder");
  await page.screenshot({ path: join(out, `${label}-frame.png`) });

  console.log(`e2e (${label}): lock, wrong passphrase, unlock, lock`);
  await page.getByRole("button", { name: "Lock now" }).click();
  await page.getByRole("heading", { name: "Tamblorix Drive is locked" }).waitFor();
  expect(page.url().endsWith("#/lock"), "Lock now leads to the lock screen");
  const field = page.getByLabel("Passphrase");
  await field.fill(`${passphrase}!`);
  // The shake lasts a moment only, less than a loaded machine may take between two checks from
  // here: the page notes it as it starts.
  const form = page.locator("form");
  await form.evaluate((f) => {
    const seen = () => f.classList.contains("animate-shake") && getComputedStyle(f).animationName === "shake";
    new MutationObserver(() => {
      if (seen()) f.dataset.shookOnce = "true";
    }).observe(f, { attributes: true, attributeFilter: ["class"] });
  });
  await field.press("Enter");
  await page.getByRole("alert").getByText("The passphrase is incorrect.").waitFor();
  expect((await form.getAttribute("data-shook-once")) === "true", "a wrong passphrase shakes the form");
  await page.screenshot({ path: join(out, `${label}-lock-wrong.png`) });
  await page.waitForFunction(() => !document.querySelector("form")?.hasAttribute("data-shaking"));
  expect(true, "the shake ends");
  await field.fill(passphrase);
  await page.getByRole("button", { name: "Unlock" }).click();
  await page.getByRole("navigation", { name: "Main" }).waitFor();
  expect(page.url().endsWith("#/"), "unlocking leads to the root folder");
  await page.getByRole("button", { name: "Lock now" }).click();
  await page.getByRole("heading", { name: "Tamblorix Drive is locked" }).waitFor();
  expect(page.url().endsWith("#/lock"), "locking again leads to the lock screen");
}
