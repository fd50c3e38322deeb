// The files scenario of the browser runs: a new drive, an import into a subfolder, browsing,
// rename, move to the root by dialog and back by drag and drop, trash and restore, permanent
// deletion behind the typed word, export, and a folder of 10,000 entries that scrolls while only
// a window of its rows is in the page.
//
// It drives the interface only, so the same function runs over any backend. The caller opens
// the page on a backend without a drive and hands in what differs between backends:
//   passphrase                 a passphrase the backend accepts for a new drive
//   makeFiles([{name, size}])  absolute paths of source files with these names and sizes
//   answerNextPick(page, x, {replace}?)  makes the next file dialog answer x (a list of paths or
//                              a path), with replace: the user confirms replacing an existing file
//   exportTarget(name)         an absolute path that does not exist yet, to export to
//   exportedMatches(src, dest) optional: whether the exported file equals its source
//   putOtherBytes(path)        optional: writes other bytes at path, which an export that
//                              replaces it must write over
//   timeoutMs                  optional: how long one import of many files may take
//   shot(name)                 optional: takes a screenshot
import { expect } from "./browser.mjs";

export const MANY = 10_000;

const rowNamed = (page, name) =>
  page
    .getByRole("grid", { name: "Files and folders" })
    .getByRole("row")
    .filter({ has: page.getByText(name, { exact: true }) });

async function openFolder(page, name) {
  await page.getByRole("link", { name, exact: true }).click();
  await page.getByRole("navigation", { name: "Breadcrumb" }).getByRole("link", { name, exact: true }).waitFor();
}

async function toRoot(page) {
  await page.getByRole("navigation", { name: "Breadcrumb" }).getByRole("link", { name: "My Drive" }).click();
  await page.waitForURL(/#\/$/);
}

async function toast(page, title, timeout) {
  await page.locator('ol[aria-live="polite"] > li').filter({ hasText: title }).first().waitFor({ timeout });
}

async function newFolder(page, name) {
  await page.getByRole("button", { name: "New folder" }).click();
  await page.getByLabel("Folder name").fill(name);
  await page.getByRole("button", { name: "Create", exact: true }).click();
  await rowNamed(page, name).waitFor();
}

async function importFiles(env, page, paths, shown, timeout) {
  await env.answerNextPick(page, paths);
  await page.getByRole("button", { name: "Import files" }).click();
  await toast(page, `Imported ${paths.length} ${paths.length === 1 ? "file" : "files"}`, timeout);
  await rowNamed(page, shown).waitFor();
}

async function confirmIn(page, title, button) {
  const dialog = page.getByRole("dialog", { name: title });
  await dialog.getByRole("button", { name: button }).click();
  await dialog.waitFor({ state: "detached" });
}

export async function filesScenario(page, env) {
  const shot = env.shot ?? (async () => {});
  const manyTimeout = env.timeoutMs ?? 120_000;

  console.log("files: a new drive");
  await page.getByRole("button", { name: "Get started" }).click();
  await page.getByLabel("Passphrase", { exact: true }).fill(env.passphrase);
  await page.getByLabel("Confirm passphrase").fill(env.passphrase);
  await page.getByRole("button", { name: "Next" }).click();
  await page.getByRole("button", { name: "Next" }).click();
  await page.getByRole("button", { name: "Configure later" }).click();
  await page.getByLabel("Drive name (optional)").fill("Files E2E");
  await page.getByRole("button", { name: "Create drive" }).click();
  await page.getByText("This folder is empty").waitFor();
  expect(true, "a new drive opens on its empty root");

  console.log("files: import into a subfolder");
  await newFolder(page, "Inbox");
  await openFolder(page, "Inbox");
  expect(page.url().includes("#/folder/"), "a folder link opens the folder");
  const crumbs = page.getByRole("navigation", { name: "Breadcrumb" }).getByRole("link");
  expect(
    JSON.stringify(await crumbs.allTextContents()) === JSON.stringify(["My Drive", "Inbox"]),
    "the breadcrumb names the root once, as My Drive",
  );
  const [small, big, note] = await env.makeFiles([
    { name: "a.txt", size: 1000 },
    { name: "big.bin", size: 4 * 1024 * 1024 + 12_345 },
    { name: "c.md", size: 10 },
  ]);
  await importFiles(env, page, [small, big, note], "big.bin");
  await rowNamed(page, "a.txt").waitFor();
  await rowNamed(page, "c.md").waitFor();
  // The mock makes its own sizes, so the size is checked only for having one.
  expect(/\d (KiB|MiB)/.test(await rowNamed(page, "big.bin").textContent()), "the imported file shows its size");
  await shot("files-inbox");

  console.log("files: rename, move to the root, drag back");
  await rowNamed(page, "a.txt").click();
  await page.getByRole("button", { name: "Rename", exact: true }).click();
  const nameField = page.getByRole("dialog", { name: "Rename" }).getByLabel("Name");
  expect((await nameField.inputValue()) === "a.txt", "the rename field holds the current name");
  await nameField.fill("  alpha.txt ");
  await confirmIn(page, "Rename", "Rename");
  await rowNamed(page, "alpha.txt").waitFor();
  const focusedRow = (name) =>
    page.waitForFunction((n) => document.activeElement?.closest("[role=row]")?.textContent?.includes(n) ?? false, name);
  await focusedRow("alpha.txt");
  await page.keyboard.press("ArrowDown");
  await focusedRow("big.bin");
  expect(true, "the keyboard is back on the renamed row: Down goes on to the next");
  await rowNamed(page, "alpha.txt").click();
  await page.getByRole("button", { name: "Move", exact: true }).click();
  const move = page.getByRole("dialog", { name: "Move to…" });
  expect(
    (await move.getByRole("treeitem", { name: "My Drive (root)" }).getAttribute("aria-selected")) === "true",
    "the move starts at the root",
  );
  await confirmIn(page, "Move to…", "Move here");
  await rowNamed(page, "alpha.txt").waitFor({ state: "detached" });
  await toRoot(page);
  await rowNamed(page, "alpha.txt").waitFor();
  expect(true, "the moved file is in the root");
  await rowNamed(page, "alpha.txt").dragTo(rowNamed(page, "Inbox"));
  await rowNamed(page, "alpha.txt").waitFor({ state: "detached" });
  await openFolder(page, "Inbox");
  await rowNamed(page, "alpha.txt").waitFor();
  expect(true, "a file dragged onto a folder row moves into it");

  console.log("files: trash and restore");
  await rowNamed(page, "c.md").click();
  await page.getByRole("button", { name: "Trash", exact: true }).click();
  await confirmIn(page, "Move to trash?", "Move to trash (1)");
  await rowNamed(page, "c.md").waitFor({ state: "detached" });
  await page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Trash" }).click();
  await page.getByRole("checkbox", { name: "Select c.md" }).check();
  await page.getByRole("button", { name: "Restore", exact: true }).click();
  await confirmIn(page, "Restore items?", "Restore (1)");
  await page.getByText("Trash is empty").waitFor();
  await page.goBack();
  await rowNamed(page, "c.md").waitFor();
  expect(true, "a trashed file comes back where it was");

  console.log("files: permanent deletion");
  await rowNamed(page, "c.md").click({ button: "right" });
  await page.getByRole("menu").getByRole("menuitem", { name: "Move to trash" }).click();
  await confirmIn(page, "Move to trash?", "Move to trash");
  await rowNamed(page, "c.md").waitFor({ state: "detached" });
  await page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Trash" }).click();
  const tick = page.getByRole("checkbox", { name: "Select c.md" });
  if (!(await tick.isChecked())) await tick.check();
  await page.getByRole("button", { name: "Delete permanently" }).click();
  const remove = page.getByRole("dialog", { name: "Delete permanently?" });
  const forever = remove.getByRole("button", { name: "Delete forever (1)" });
  const word = remove.getByRole("textbox");
  for (const wrong of ["", "Delete", "delete "]) {
    await word.fill(wrong);
    expect(await forever.isDisabled(), `"Delete forever" stays off for ${JSON.stringify(wrong)}`);
  }
  await word.fill("delete");
  await shot("files-delete");
  await confirmIn(page, "Delete permanently?", "Delete forever (1)");
  await page.getByText("Trash is empty").waitFor();
  await page.goBack();
  await rowNamed(page, "big.bin").waitFor();
  expect((await rowNamed(page, "c.md").count()) === 0, "the deleted file is gone for good");

  console.log("files: export");
  const target = env.exportTarget("big.bin");
  await rowNamed(page, "big.bin").click();
  await env.answerNextPick(page, target);
  await page.getByRole("button", { name: "Export", exact: true }).click();
  await toast(page, "Exported big.bin");
  if (env.exportedMatches) expect(await env.exportedMatches(big, target), "the exported bytes equal the source");
  else expect(true, "the export is reported");
  if (env.putOtherBytes) {
    console.log("files: export over an existing file, its replacing confirmed in the dialog");
    await page.locator('ol[aria-live="polite"] > li').filter({ hasText: "Exported big.bin" }).getByRole("button", { name: "Dismiss" }).click();
    await env.putOtherBytes(target);
    await rowNamed(page, "big.bin").click();
    await env.answerNextPick(page, target, { replace: true });
    await page.getByRole("button", { name: "Export", exact: true }).click();
    await toast(page, "Exported big.bin");
    expect(await env.exportedMatches(big, target), "a confirmed Replace writes the new bytes over the old file");
  }

  console.log(`files: a folder of ${MANY} entries`);
  await toRoot(page);
  await newFolder(page, "Many");
  await openFolder(page, "Many");
  const names = Array.from({ length: MANY }, (_, i) => ({ name: `file-${String(i + 1).padStart(5, "0")}.txt`, size: 16 }));
  await importFiles(env, page, await env.makeFiles(names), "file-00001.txt", manyTimeout);
  const table = page.getByRole("grid", { name: "Files and folders" });
  // The first row can show from a listing read while the import was still adding entries.
  await table.and(page.locator(`[aria-rowcount="${MANY + 1}"]`)).waitFor({ timeout: manyTimeout });
  expect(true, `the listing holds all ${MANY} entries`);
  const inPage = () => table.getByRole("row").count();
  const before = await inPage();
  expect(before < 100, `only ${before} rows are in the page at the top`);
  const scroller = page.getByTestId("node-list-scroll");
  await scroller.evaluate((el) => (el.scrollTop = el.scrollHeight / 2));
  await rowNamed(page, "file-05000.txt").waitFor();
  await scroller.evaluate((el) => (el.scrollTop = el.scrollHeight));
  await rowNamed(page, `file-${MANY}.txt`).waitFor();
  const after = await inPage();
  expect(after < 100, `only ${after} rows are in the page at the bottom`);
  expect((await rowNamed(page, "file-00001.txt").count()) === 0, "the first rows left the page");
  await shot("files-many");
}
