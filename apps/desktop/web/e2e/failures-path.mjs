// Every refused action says what happened and why, as a new user meets it, over the real core:
// an import that leaves files out (names the drive refuses, a folder), names a rename refuses,
// a folder moved into itself, exports the core refuses, a provider refused, one that cannot be
// reached or refuses its password, removal behind a question, settings out of range, a backup
// restored with the wrong passphrase, a pasted text that is no pairing response. Along the way:
// names with hidden characters shown as they are, the file list by keyboard, the version history
// from a file's menu, Enter and Escape in confirmations, and the words of the status bar.
//
// The page shows an unlocked drive of a core started with the development switch for plain
// HTTP to this machine (so a loopback server can refuse a password); `scratch` is an empty
// folder of the caller's; `answerNextPick(page, answer)` scripts the next file dialog.
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";

const grid = (page) => page.getByRole("grid", { name: "Files and folders" });
const rowNamed = (page, name) => grid(page).getByRole("row").filter({ has: page.getByText(name, { exact: true }) });
const toast = (page, text) => page.locator('ol[aria-live="polite"] > li').filter({ hasText: text }).first();

/** A server on loopback that refuses every request as unauthenticated, as a WebDAV server does
 *  for a wrong password. */
function refusingServer() {
  const server = createServer((_request, response) => {
    response.writeHead(401, { "WWW-Authenticate": 'Basic realm="dav"', "Content-Length": "0" });
    response.end();
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

/** A loopback port where nothing listens. */
async function deadPort() {
  const server = await new Promise((resolve) => {
    const s = createServer();
    s.listen(0, "127.0.0.1", () => resolve(s));
  });
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

async function alertIn(locator) {
  const alert = locator.getByRole("alert").first();
  await alert.waitFor();
  return (await alert.textContent()) ?? "";
}

/**
 * @param {import("playwright-core").Page} page
 * @param {{ scratch: string, answerNextPick: (page: import("playwright-core").Page, answer: unknown) => Promise<void>,
 *           check: (condition: boolean, what: string) => void, screenshot?: (name: string) => Promise<void> }} env
 */
export async function failuresShown(page, { scratch, answerNextPick, check, screenshot }) {
  const nav = page.getByRole("navigation", { name: "Main" });
  const myDrive = () => nav.getByRole("link", { name: "My Drive" }).click();
  const source = join(scratch, "source");
  mkdirSync(source);

  console.log("failures: the status bar in words");
  const status = page.getByRole("contentinfo", { name: "Status" });
  await status.getByText("Sync off").waitFor();
  check(true, "a new drive's sync state reads \"Sync off\", not a wire name");

  console.log("failures: an import that leaves files out names each with why");
  const names = Array.from({ length: 20 }, (_, i) => `file-${String(i).padStart(2, "0")}.txt`);
  const refused = {
    " leading.txt": "A name cannot begin or end with a space.",
    "trailing.txt ": "A name cannot begin or end with a space.",
    "back\\slash.txt": "A name cannot contain “/” or “\\”.",
    "tab\tname.txt": "A name cannot contain control characters such as tabs or line breaks.",
    "line\nbreak.txt": "A name cannot contain control characters such as tabs or line breaks.",
  };
  Object.keys(refused).forEach((name, i) => (names[i * 4 + 1] = name));
  const paths = names.map((name, i) => {
    const path = join(source, name);
    writeFileSync(path, `contents of file ${i}\n`);
    return path;
  });
  await myDrive();
  await answerNextPick(page, paths);
  await page.getByRole("button", { name: "Import files" }).click();
  const partial = toast(page, "Imported 15 files; 5 left out");
  await partial.waitFor({ timeout: 60_000 });
  check(true, "the import says that 5 of 20 files were left out");
  await partial.getByRole("button", { name: "Show which and why" }).click();
  const leftOut = page.getByRole("dialog", { name: "Files not imported" });
  const items = await leftOut.getByRole("listitem").allTextContents();
  check(items.length === 5, `the list names the 5 files (${items.length})`);
  const shown = Object.entries(refused).every(([name, why]) =>
    items.some((item) => item.includes(why) && item.includes(name.replace("\t", "⟨TAB⟩").replace("\n", "⟨LF⟩"))),
  );
  check(shown, "each file left out is named, its hidden characters visible, with the reason in words");
  await screenshot?.("failures-import-left-out");
  await leftOut.getByRole("button", { name: "Close" }).last().click();
  await leftOut.waitFor({ state: "detached" });

  const folder = join(source, "photos");
  mkdirSync(folder);
  await answerNextPick(page, [folder]);
  await page.getByRole("button", { name: "Import files" }).click();
  const nothing = toast(page, "Nothing was imported");
  await nothing.waitFor();
  check((await nothing.textContent()).includes("Folders are not imported"), "a folder picked for import is not reported as a success");

  console.log("failures: names with hidden characters are shown as they are");
  const spoof = join(source, "invoice\u202Efdp.exe");
  writeFileSync(spoof, "not a pdf\n");
  await answerNextPick(page, [spoof]);
  await page.getByRole("button", { name: "Import files" }).click();
  await toast(page, "Imported 1 file").waitFor();
  const spoofRow = rowNamed(page, "invoice⟨RLO⟩fdp.exe");
  await spoofRow.waitFor();
  check(
    (await spoofRow.locator("bdi").first().evaluate((el) => getComputedStyle(el).unicodeBidi)) === "isolate",
    "the name shows its right-to-left override as a marker, isolated from the text around it",
  );

  console.log("failures: refused names and moves stay in their dialogs with the reason");
  await page.getByRole("button", { name: "New folder" }).click();
  await page.getByLabel("Folder name").fill("Outer");
  await page.getByRole("button", { name: "Create", exact: true }).click();
  await rowNamed(page, "Outer").waitFor();
  await rowNamed(page, "file-00.txt").click();
  await page.getByRole("button", { name: "Rename", exact: true }).click();
  const rename = page.getByRole("dialog", { name: "Rename" });
  for (const [name, why] of [
    ["..", "“.” and “..” cannot be used as names."],
    [".", "“.” and “..” cannot be used as names."],
    ["a/b", "A name cannot contain “/” or “\\”."],
    ["n".repeat(256), "A name can be at most 255 bytes long."],
  ]) {
    await rename.getByLabel("Name").fill(name);
    await rename.getByRole("button", { name: "Rename" }).click();
    const text = await alertIn(rename);
    check(text.includes(why), `renaming to ${name.length > 10 ? "a 256-byte name" : JSON.stringify(name)} says: ${why}`);
    check((await rename.getByLabel("Name").inputValue()) === name, "the typed name stays");
  }
  await screenshot?.("failures-rename");
  await rename.getByRole("button", { name: "Cancel" }).click();

  await rowNamed(page, "Outer").click();
  await page.getByRole("button", { name: "Move", exact: true }).click();
  const move = page.getByRole("dialog", { name: "Move to…" });
  await move.getByRole("treeitem", { name: "Outer" }).click();
  await move.getByRole("button", { name: "Move here" }).click();
  check(
    (await alertIn(move)).includes("A folder cannot be moved into itself or one of its folders."),
    "moving a folder into itself says why, in the dialog",
  );
  await move.getByRole("button", { name: "Cancel" }).click();

  console.log("failures: exports the core refuses are notices with its words");
  const existing = join(scratch, "existing.txt");
  writeFileSync(existing, "the user's own file\n");
  for (const [target, why] of [
    [existing, "A file with that name already exists at the destination."],
    [scratch, "The destination is a folder, not a file name."],
    [join(scratch, "missing", "file.txt"), "The folder to export into does not exist."],
  ]) {
    await rowNamed(page, "file-00.txt").click();
    await answerNextPick(page, target);
    await page.getByRole("button", { name: "Export", exact: true }).click();
    const notice = toast(page, why);
    await notice.waitFor();
    check((await notice.textContent()).includes("Could not export file-00.txt"), `an export to ${target} says: ${why}`);
    await notice.getByRole("button", { name: "Dismiss" }).click();
  }

  console.log("failures: the file list from the keyboard, the version history from the menu");
  const first = grid(page).getByRole("row").nth(1);
  await first.focus();
  await page.keyboard.press("End");
  await page.keyboard.press("Home");
  check((await page.evaluate(() => document.activeElement?.textContent ?? "")).includes("Outer"), "Home moves to the first row");
  await page.keyboard.press("Enter");
  await page.getByRole("navigation", { name: "Breadcrumb" }).getByRole("link", { name: "Outer" }).waitFor();
  check(true, "Enter on a folder row opens it");
  await myDrive();
  await rowNamed(page, "file-00.txt").focus();
  await page.keyboard.press("Shift+F10");
  await page.getByRole("menu").getByRole("menuitem", { name: "Version history" }).click();
  await page.getByRole("heading", { name: "Version history" }).waitFor();
  await page.getByRole("main").getByText("file-00.txt", { exact: true }).waitFor();
  check(true, "a file's menu, opened from the keyboard, leads to its version history");
  await myDrive();

  console.log("failures: Enter confirms, Escape cancels");
  await rowNamed(page, "file-02.txt").click();
  await page.getByRole("button", { name: "Trash", exact: true }).click();
  const trash = page.getByRole("dialog", { name: "Move to trash?" });
  await trash.waitFor();
  await page.keyboard.press("Escape");
  await trash.waitFor({ state: "detached" });
  check((await rowNamed(page, "file-02.txt").count()) === 1, "Escape cancels the trash confirmation");
  await page.getByRole("button", { name: "Trash", exact: true }).click();
  await trash.waitFor();
  await page.keyboard.press("Enter");
  await rowNamed(page, "file-02.txt").waitFor({ state: "detached" });
  check(true, "Enter in the trash confirmation moves to the trash, not Cancel");

  console.log("failures: providers refused, unreachable or refusing the password, and removal");
  await nav.getByRole("link", { name: "Providers" }).click();
  await page.getByRole("heading", { name: "Providers" }).waitFor();
  const adding = page.getByRole("dialog", { name: "Add a storage provider" });
  const openAdd = async (name, type) => {
    await page.getByRole("button", { name: "Add provider" }).click();
    await adding.getByLabel("Name", { exact: true }).fill(name);
    await adding.getByLabel("Type").selectOption(type);
  };
  await openAdd("Relative", "local_folder");
  await adding.getByLabel("Root path").fill("relative/store");
  await adding.getByRole("button", { name: "Add provider" }).click();
  check(
    (await alertIn(adding)).includes("The root path must be a full path that starts with “/”."),
    "a relative local folder is refused beside its field",
  );
  await adding.getByRole("button", { name: "Cancel" }).click();

  await openAdd("Plain", "webdav");
  await adding.getByLabel("Host URL").fill("http://192.0.2.1/dav/");
  await adding.getByLabel("Username").fill("me");
  await adding.getByLabel("Password").fill("secret");
  await adding.getByRole("button", { name: "Add provider" }).click();
  const denied = await alertIn(adding);
  check(
    denied.includes("This address is not allowed") && denied.includes("Details: network_denied: webdav endpoint must use https"),
    `plain HTTP to another host is refused with the provider's own words (${denied})`,
  );
  await screenshot?.("failures-provider-refused");
  await adding.getByRole("button", { name: "Cancel" }).click();

  const server = await refusingServer();
  try {
    await openAdd("Wrong password", "webdav");
    await adding.getByLabel("Host URL").fill(`http://127.0.0.1:${server.address().port}/dav/`);
    await adding.getByLabel("Username").fill("me");
    await adding.getByLabel("Password").fill("not my password");
    await adding.getByRole("button", { name: "Add provider" }).click();
    const refusedCheck = await alertIn(adding);
    check(
      refusedCheck.includes("its check failed") && refusedCheck.includes("401 Unauthorized"),
      `a wrong password is shown before the dialog closes, in the provider's words (${refusedCheck})`,
    );
    await screenshot?.("failures-provider-401");
    await adding.getByRole("button", { name: "Keep it" }).click();
    await adding.waitFor({ state: "detached" });
    const card = page.getByRole("listitem", { name: "Wrong password" });
    await card.getByText(/401 Unauthorized/).waitFor();
    check(true, "the card keeps the reason beside its status");
  } finally {
    await new Promise((resolve) => server.close(resolve));
  }

  const port = await deadPort();
  await openAdd("Nobody home", "webdav");
  await adding.getByLabel("Host URL").fill(`https://127.0.0.1:${port}/dav/`);
  await adding.getByLabel("Username").fill("me");
  await adding.getByLabel("Password").fill("secret");
  await adding.getByRole("button", { name: "Add provider" }).click();
  const dead = await alertIn(adding);
  check(dead.includes("its check failed") && dead.includes("The provider said:"), `a dead port is shown with the provider's reason (${dead})`);
  await adding.getByRole("button", { name: "Remove provider" }).click();
  await adding.waitFor({ state: "detached" });
  // The dialog closes once the removal is answered; the list shows the new one a moment later.
  await page.getByRole("listitem", { name: "Nobody home" }).waitFor({ state: "detached" });
  check(true, "the user may drop the provider at once");

  const primary = page.getByRole("listitem", { name: "Wrong password" });
  await primary.getByRole("button", { name: "Remove" }).click();
  const ask = page.getByRole("dialog", { name: "Remove Wrong password?" });
  const question = (await ask.textContent()) ?? "";
  check(
    question.includes("are not deleted") && question.includes("It is the primary provider"),
    "removing the primary provider asks first, saying what is and is not deleted",
  );
  await ask.getByRole("button", { name: "Cancel" }).click();
  check((await primary.count()) === 1, "cancelling keeps the provider");

  console.log("failures: settings say their ranges");
  await nav.getByRole("link", { name: "Settings" }).click();
  await page.getByRole("heading", { name: "Settings" }).waitFor();
  const save = page.getByRole("button", { name: "Save settings" });
  for (const [label, value, why] of [
    ["Auto-lock after (minutes)", "0", "Enter a whole number from 1 to 240."],
    ["Upload slots", "-1", "Enter a whole number from 1 to 10."],
    ["Cache limit (GiB)", "abc", "Enter a number from 1 to 2,000."],
  ]) {
    await page.getByLabel(label).fill(value);
    await page.getByText(why).waitFor();
    check(await save.isDisabled(), `${label} at ${value} says "${why}" and Save stays off`);
    await page.getByLabel(label).fill(label === "Cache limit (GiB)" ? "10" : "3");
  }
  const meter = (await page.getByText(/ cache used$/).textContent()) ?? "";
  check(meter.endsWith("of 10.0 GiB cache used") && (await page.getByLabel("Cache limit (GiB)").inputValue()) === "10", "the cache limit reads alike in its field and its meter");

  console.log("failures: a restore with the wrong passphrase says so");
  const archive = join(scratch, "failures.txbak");
  const backup = page.getByRole("region", { name: "Backup" });
  await backup.getByLabel("Backup passphrase", { exact: true }).fill("harbour violet cinder 5528");
  await backup.getByLabel("Confirm backup passphrase").fill("harbour violet cinder 5528");
  await answerNextPick(page, archive);
  await backup.getByRole("button", { name: "Create backup" }).click();
  await toast(page, "Backup created").waitFor({ timeout: 60_000 });
  const restore = page.getByRole("region", { name: "Restore" });
  await restore.getByLabel("Backup passphrase", { exact: true }).fill("not the passphrase");
  await answerNextPick(page, archive);
  await restore.getByRole("button", { name: "Choose file and restore" }).click();
  const wrong = await alertIn(restore);
  check(wrong.includes("the passphrase is wrong"), `a wrong backup passphrase is named as the likely cause (${wrong})`);
  await screenshot?.("failures-restore");

  console.log("failures: a pasted text that is no pairing response");
  await nav.getByRole("link", { name: "Devices" }).click();
  await page.getByRole("button", { name: "Accept pairing" }).click();
  const pairing = page.getByRole("dialog", { name: "Accept a pairing" });
  await pairing.getByLabel("Joining device's response").fill("not a pairing response");
  await pairing.getByRole("button", { name: "Review device" }).click();
  const notPairing = await alertIn(pairing);
  check(notPairing.includes("This is not a pairing response."), `the pasted text is refused in words (${notPairing})`);
  await pairing.getByRole("button", { name: "Cancel" }).click();
}

/**
 * On a core whose keychain is the session's Secret Service, started where none runs: adding a
 * provider, even a local folder, says that the keyring is missing and what to start.
 * @param {import("playwright-core").Page} page an unlocked drive of that core
 */
export async function keyringMissing(page, { storeFolder, check, screenshot }) {
  await page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Providers" }).click();
  await page.getByRole("button", { name: "Add provider" }).click();
  const adding = page.getByRole("dialog", { name: "Add a storage provider" });
  await adding.getByLabel("Name", { exact: true }).fill("Local disk");
  await adding.getByLabel("Root path").fill(storeFolder);
  await adding.getByRole("button", { name: "Add provider" }).click();
  const text = await alertIn(adding);
  check(
    text.includes("The system keyring is not available") && text.includes("GNOME Keyring"),
    `without a keyring, adding a provider says what to start (${text})`,
  );
  await screenshot?.("failures-no-keyring");
}

/**
 * Creates a drive through the wizard with the keyboard alone: every step goes forward with
 * Enter, from its focused button or field. Ends on the unlocked drive's root.
 * @param {import("playwright-core").Page} page a backend without a drive, at `url`
 */
export async function createDriveByKeyboard(page, { url, passphrase, check }) {
  await page.goto(url);
  await page.getByRole("heading", { name: "Welcome to Tamblorix Drive" }).waitFor();
  await page.keyboard.press("Enter");
  await page.getByRole("heading", { name: "Choose a passphrase" }).waitFor();
  await page.keyboard.type(passphrase);
  await page.keyboard.press("Tab");
  await page.keyboard.type(passphrase);
  await page.getByText(/^Strength: [34]\/4/).waitFor();
  await page.keyboard.press("Enter");
  await page.getByRole("heading", { name: "Where should files live?" }).waitFor();
  await page.keyboard.press("Enter");
  await page.getByRole("heading", { name: "Recovery (optional)" }).waitFor();
  await page.keyboard.press("Enter");
  await page.getByRole("heading", { name: "Name your drive" }).waitFor();
  await page.keyboard.press("Enter");
  await page.getByRole("navigation", { name: "Main" }).waitFor();
  check(true, "the wizard goes from its first step to a new drive with Enter alone");
}
