// A new user's first upload: add a local-folder provider in the providers screen, import one
// file, and watch its uploads reach "complete" in the transfers screen. The page must show an
// unlocked drive with syncing on, without providers or transfers. It runs over any backend: the
// caller says how a file is imported (`importFile(page, path)`) and which folder the provider
// stores into. Uploads run in the backend's own time (the real core's background sync), which
// the waits below allow for.

/** Records, in the page, every status each transfer card has shown, so a state that lasts only
 *  until the next list refresh is not missed. */
function watchTransferCards() {
  const seen = {};
  const record = () => {
    for (const card of document.querySelectorAll("[data-transfer-id]")) {
      const id = card.getAttribute("data-transfer-id");
      const status = card.querySelector("[data-tone]")?.textContent ?? "";
      const list = (seen[id] ??= { direction: card.querySelector("span")?.textContent, statuses: [] });
      if (list.statuses.at(-1) !== status) list.statuses.push(status);
    }
  };
  new MutationObserver(record).observe(document.body, {
    subtree: true,
    childList: true,
    characterData: true,
  });
  record();
  window.__txTransferCards = seen;
}

/**
 * @param {import("playwright-core").Page} page
 * @param {{ storeFolder: string, sourcePath: string,
 *           importFile: (page: import("playwright-core").Page, path: string) => Promise<void>,
 *           check: (condition: boolean, what: string) => void,
 *           screenshot?: (name: string) => Promise<void> }} options
 */
export async function addProviderImportAndUpload(page, { storeFolder, sourcePath, importFile, check, screenshot }) {
  const nav = page.getByRole("navigation", { name: "Main" });
  await page.evaluate(watchTransferCards);

  await nav.getByRole("link", { name: "Providers" }).click();
  await page.getByRole("heading", { name: "Providers" }).waitFor();
  await page.getByText("No providers configured").waitFor();
  await page.getByRole("button", { name: "Add provider" }).click();
  const dialog = page.getByRole("dialog", { name: "Add a storage provider" });
  await dialog.getByLabel("Name").fill("Local disk");
  await dialog.getByLabel("Type").selectOption("local_folder");
  await dialog.getByLabel("Root path").fill(storeFolder);
  await screenshot?.("provider-add");
  await dialog.getByRole("button", { name: "Add provider" }).click();
  // The new provider is checked before the dialog closes.
  await dialog.getByText("the drive can reach it and write to it").waitFor({ timeout: 30_000 });
  check(true, "the provider is checked when it is added, and reachable");
  await dialog.getByRole("button", { name: "Done" }).click();
  await dialog.waitFor({ state: "detached" });
  const card = page.getByRole("listitem", { name: "Local disk" });
  await card.getByText("Primary").waitFor();
  check(true, "the first provider added is the primary one");
  await page.getByRole("contentinfo", { name: "Status" }).getByText("Local disk").waitFor();
  check(true, "the status bar names the primary provider");
  await screenshot?.("providers");

  await importFile(page, sourcePath);

  await nav.getByRole("link", { name: "Transfers" }).click();
  await page.getByRole("heading", { name: "Transfers" }).waitFor();
  await page.waitForFunction(() => Object.values(window.__txTransferCards).some((c) => c.direction?.startsWith("Uploading")), null, {
    timeout: 60_000,
  });
  check(true, "the import's upload shows in the transfers screen");
  await page.waitForFunction(
    () => {
      const cards = Object.values(window.__txTransferCards);
      return cards.length > 0 && cards.every((c) => c.statuses.includes("Complete") || c.statuses.includes("Failed"));
    },
    null,
    { timeout: 90_000 },
  );
  await screenshot?.("transfers-done");
  const cards = await page.evaluate(() => window.__txTransferCards);
  const statuses = Object.values(cards).map((c) => c.statuses);
  // A backend may store one file as several objects (its chunks and a manifest), each its own
  // upload: every one of them must complete.
  check(
    statuses.length >= 1 && statuses.every((s) => s.includes("Complete") && !s.includes("Failed")),
    `every upload of the file reaches complete (${JSON.stringify(statuses)})`,
  );
  await nav.getByRole("link", { name: "Transfers" }).waitFor();
  await page.waitForFunction(() => !document.querySelector('nav[aria-label="Main"] [aria-label$=" transfers"]'));
  check(true, "no transfer is counted as active any more");
}
