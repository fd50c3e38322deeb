// A new drive starts with syncing off; a user switches it on in the settings screen. The page
// must show an unlocked drive.

/**
 * Opens Settings, ticks "Sync enabled" and saves, then reloads the page to read the settings
 * back from the backend.
 * @param {import("playwright-core").Page} page
 * @param {(condition: boolean, what: string) => void} check
 * @param {(name: string) => Promise<void>} [screenshot]
 */
export async function switchSyncingOn(page, check, screenshot) {
  const nav = page.getByRole("navigation", { name: "Main" });
  await nav.getByRole("link", { name: "Settings" }).click();
  await page.getByRole("heading", { name: "Settings" }).waitFor();
  const sync = page.getByLabel("Sync enabled");
  const save = page.getByRole("button", { name: "Save settings" });
  // The form shows its defaults until the drive's settings arrive; a new drive's say "off".
  await page.waitForFunction(() => {
    const box = [...document.querySelectorAll("label")].find((l) => l.textContent === "Sync enabled");
    return box?.querySelector("input")?.checked === false;
  });
  check(await save.isDisabled(), "Save settings waits for a change");
  const meter = page.getByText(/ cache used$/);
  const cacheLine = await meter.textContent();
  await sync.check();
  // Until the drive's settings have arrived nothing can be saved: the tick is kept and counts as a
  // change once they are there.
  await page.getByRole("button", { name: "Save settings", disabled: false }).waitFor();
  check(true, "ticking Sync enabled allows saving");
  await screenshot?.("settings");
  await save.click();
  // Saved: the form holds what the drive holds again, so there is nothing left to save.
  await page.waitForFunction(() => {
    const button = [...document.querySelectorAll("button")].find((b) => b.textContent === "Save settings");
    return button?.disabled === true;
  });
  await page.reload();
  await page.getByRole("heading", { name: "Settings" }).waitFor();
  await page.waitForFunction(() => {
    const box = [...document.querySelectorAll("label")].find((l) => l.textContent === "Sync enabled");
    return box?.querySelector("input")?.checked === true;
  });
  check(await sync.isChecked(), "syncing is on in the drive's settings read after a reload");
  check((await meter.textContent()) === cacheLine, `the cache limit is as it was (${cacheLine})`);
}
