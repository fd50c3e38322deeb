// The sharing screens over an unlocked drive with a primary provider: an invitation for a
// recipient's public key made from the folder browser, the share listed under "Shared by me",
// then revoked, with what the revocation stops and cannot undo as the core reports it.

/**
 * @param {import("playwright-core").Page} page
 * @param {{ fileName: string, recipientPublicKey: string,
 *           check: (condition: boolean, what: string) => void,
 *           screenshot?: (name: string) => Promise<void> }} options
 */
export async function shareAndRevoke(page, { fileName, recipientPublicKey, check, screenshot }) {
  const nav = page.getByRole("navigation", { name: "Main" });
  await nav.getByRole("link", { name: "My Drive" }).click();
  const table = page.getByRole("grid", { name: "Files and folders" });
  await table.getByRole("row").filter({ hasText: fileName }).first().click();
  await page.getByRole("button", { name: "Share", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: `Share "${fileName}"` });
  await dialog.getByLabel("Recipient public key").fill(recipientPublicKey);
  await dialog.getByLabel("Permission").selectOption("view_download");
  await dialog.getByRole("button", { name: "Create invitation" }).click();
  const invitation = dialog.getByLabel("Invitation");
  await invitation.waitFor();
  const text = await invitation.inputValue();
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch {
    parsed = undefined;
  }
  check(typeof parsed === "object" && parsed !== null, `the invitation text is shown (${text.length} characters)`);
  await screenshot?.("share-invitation");
  await dialog.getByRole("button", { name: "Done" }).click();
  await dialog.waitFor({ state: "detached" });

  await nav.getByRole("link", { name: "Shared by me" }).click();
  await page.getByRole("heading", { name: "Shared by me" }).waitFor();
  const row = page.getByRole("main").getByRole("row").filter({ hasText: fileName });
  await row.waitFor();
  check((await row.count()) === 1, "the share is listed once");
  // Nobody has accepted it yet, so it waits as pending on this drive.
  check((await row.locator("[data-tone]").textContent()) === "Pending", "the new share is pending");
  check((await row.getByText("View and download").count()) === 1, "the chosen permission is listed");

  await row.getByRole("button", { name: "Revoke" }).click();
  const revoke = page.getByRole("dialog", { name: `Revoke share of "${fileName}"?` });
  await revoke.getByRole("button", { name: "Revoke", exact: true }).click();
  const result = page.getByRole("dialog", { name: "Share revoked" });
  await result.waitFor();
  const stops = await result.getByRole("list", { name: "This stops:" }).getByRole("listitem").allTextContents();
  const kept = await result.getByRole("list", { name: "This cannot undo:" }).getByRole("listitem").allTextContents();
  check(stops.length > 0 && kept.length > 0, `the core's revocation result is listed (${stops.length} cuts, ${kept.length} kept)`);
  check((await result.getByText(/key rotation is required/).count()) === 0, "a file share asks for no key rotation");
  await screenshot?.("share-revoked");
  // The footer's Close, not the close control in the corner.
  await result.locator("button", { hasText: "Close" }).click();
  await result.waitFor({ state: "detached" });
  await row.locator("[data-tone]", { hasText: "Revoked" }).waitFor();
  check((await row.getByRole("button", { name: "Revoke" }).count()) === 0, "a revoked share offers no Revoke");
}
