// The devices screen over an unlocked drive: the drive's own device as a trusted card that cannot
// be revoked, and a pasted text that is no pairing, which the accept dialog reports with the
// core's message and keeps for another try.

/**
 * @param {import("playwright-core").Page} page
 * @param {{ check: (condition: boolean, what: string) => void,
 *           screenshot?: (name: string) => Promise<void> }} options
 */
export async function devicesAndRefusedPairing(page, { check, screenshot }) {
  const nav = page.getByRole("navigation", { name: "Main" });
  await nav.getByRole("link", { name: "Devices" }).click();
  await page.getByRole("heading", { name: "Devices" }).waitFor();
  const own = page.getByRole("main").getByRole("listitem").filter({ hasText: "(this device)" });
  await own.waitFor();
  check((await own.locator("[data-tone]").textContent()) === "Trusted", "the own device is trusted");
  check((await own.getByRole("button", { name: "Revoke" }).count()) === 0, "the own device cannot be revoked");

  await page.getByRole("button", { name: "Accept pairing" }).click();
  const dialog = page.getByRole("dialog", { name: "Accept a pairing" });
  const pasted = "not a pairing response";
  await dialog.getByLabel("Pairing payload").fill(pasted);
  await dialog.getByRole("button", { name: "Pair device" }).click();
  const refusal = dialog.getByRole("alert");
  await refusal.waitFor();
  const message = (await refusal.textContent()) ?? "";
  check(message.trim() !== "", `the core's refusal shows in the dialog (${message})`);
  check((await dialog.getByLabel("Pairing payload").inputValue()) === pasted, "the pasted text stays");
  await screenshot?.("devices");
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.waitFor({ state: "detached" });
}
