// The sharing screens over an unlocked drive with a primary provider: an invitation for a
// recipient's public key made from the folder browser, pasted back on this drive (where it shows
// its sender first and is named as made here), the share listed under "Shared by me", then
// revoked, with what the revocation stops and cannot undo as the core reports it.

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

  // This device's own key is there for others to share with. Pasted here, the invitation just
  // made shows who signed it (this device, by the fingerprint its panel shows) before anything is
  // accepted, and is named for what it is: one made for someone else.
  await nav.getByRole("link", { name: "Shared with me" }).click();
  const panel = page.getByRole("region", { name: "Your sharing key" });
  await panel.waitFor();
  const ownKey = ((await panel.locator("code").nth(0).textContent()) ?? "").trim();
  const ownFingerprint = ((await panel.locator("code").nth(1).textContent()) ?? "").trim();
  check(/^[A-Za-z0-9_-]{43}$/.test(ownKey) && ownKey !== recipientPublicKey, `this device's sharing key is shown (${ownKey})`);
  await page.getByLabel("Paste an invitation").fill(text);
  await page.getByRole("button", { name: "Review invitation" }).click();
  const shown = page.getByRole("group", { name: "Invitation to accept" });
  await shown.waitFor();
  check((await shown.locator("code").textContent())?.trim() === ownFingerprint, `the invitation shows its sender's fingerprint (${ownFingerprint})`);
  check(
    (await shown.getByRole("status").textContent())?.includes("made on this drive for someone else") === true,
    "an invitation made here is named as such",
  );
  check((await page.getByRole("button", { name: /accept/i }).count()) === 0, "nothing offers to accept it");
  await screenshot?.("invitation-preview");
  await page.getByRole("button", { name: "Back" }).click();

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
