// The audit and version history screens over a drive that holds one imported file: the audit log
// lists the drive's events and its chain verifies; the file's history shows its one version as
// the current one, and exporting it writes the file's bytes.

/**
 * @param {import("playwright-core").Page} page
 * @param {{ nodeId: string, exportTarget: string,
 *           answerNextPick: (page: import("playwright-core").Page, path: string) => Promise<void>,
 *           exportedMatches: () => Promise<boolean>,
 *           check: (condition: boolean, what: string) => void,
 *           screenshot?: (name: string) => Promise<void> }} options
 */
export async function auditAndHistory(page, { nodeId, exportTarget, answerNextPick, exportedMatches, check, screenshot }) {
  const nav = page.getByRole("navigation", { name: "Main" });
  await nav.getByRole("link", { name: "Audit" }).click();
  const table = page.getByRole("table", { name: "Audit log" });
  await table.waitFor();
  await table.locator("[data-event-id]").first().waitFor();
  check((await table.locator("[data-event-id]").count()) >= 1, "the audit log lists the drive's events");
  await page.getByRole("button", { name: "Verify chain" }).click();
  const verdict = page.getByRole("main").getByRole("status");
  await verdict.waitFor();
  check((await verdict.getAttribute("data-valid")) === "true", `the audit chain verifies (${await verdict.textContent()})`);
  await screenshot?.("audit");

  await page.evaluate((id) => (window.location.hash = `#/node/${id}/versions`), nodeId);
  await page.getByRole("heading", { name: "Version history" }).waitFor();
  const row = page.getByRole("main").getByRole("listitem", { name: "v1" });
  await row.getByText("Current").waitFor();
  check((await row.getByRole("button", { name: "Restore" }).count()) === 0, "the only version is current, without Restore");
  await screenshot?.("versions");
  await answerNextPick(page, exportTarget);
  await row.getByRole("button", { name: "Export" }).click();
  await page.locator('ol[aria-live="polite"] > li').filter({ hasText: "Exported version 1" }).first().waitFor();
  check(await exportedMatches(), "the exported version holds the file's bytes");
}
