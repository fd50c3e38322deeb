import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { reportFor } from "../../backend/messages";
import { TxError } from "../../backend/TxError";
import { demoBackend, renderAt } from "../../testing/render";
import { fullText } from "../../testing/text";
import { CREATE_ONLY_WARNING } from "../../kit/labels";

// A whole page over the mock waits through many mock delays; a loaded machine stretches them.
const PAGE_TEST_MS = 30_000;

const type = (label: string, value: string) =>
  fireEvent.change(screen.getByLabelText(label), { target: { value } });
const chooseType = (value: string) => fireEvent.change(screen.getByLabelText("Type"), { target: { value } });
const card = (name: string) => screen.getByRole("listitem", { name });

async function openDialog(mock = demoBackend()) {
  renderAt("/providers", mock);
  fireEvent.click(await screen.findByRole("button", { name: "Add provider" }));
  return screen.getByRole("dialog", { name: "Add a storage provider" });
}

/** Types something into every field of every type, so fields of other types would show. */
function fillEveryType() {
  chooseType("webdav");
  type("Host URL", "https://dav.example.com/dav");
  type("Username", "tovi");
  type("Password", " dav secret ");
  chooseType("s3_compatible");
  type("Endpoint", "https://s3.example.com");
  type("Bucket", "drive");
  type("Access key", "AKIA1");
  type("Secret key", "s3 secret");
  chooseType("local_folder");
  type("Root path", "/srv/tamblorix");
}

describe("AddProviderDialog", { timeout: PAGE_TEST_MS }, () => {
  it.each<[string, Record<string, string>]>([
    ["local_folder", { root: "/srv/tamblorix" }],
    ["webdav", { baseUrl: "https://dav.example.com/dav", username: "tovi", password: " dav secret " }],
    ["s3_compatible", { endpoint: "https://s3.example.com", bucket: "drive", accessKey: "AKIA1", secretKey: "s3 secret" }],
  ])("sends %s with only its own keys, the name trimmed, and the new card appears", async (providerType, config) => {
    const mock = demoBackend();
    const add = vi.spyOn(mock, "providersAdd");
    const dialog = await openDialog(mock);
    type("Name", "  Home NAS  ");
    fillEveryType();
    chooseType(providerType);
    fireEvent.click(within(dialog).getByRole("button", { name: "Add provider" }));
    // The provider is checked before the dialog closes.
    const added = await screen.findByRole("dialog", { name: "Add a storage provider" });
    await within(added).findByText(fullText("Added Home NAS: the drive can reach it and write to it."));
    fireEvent.click(within(added).getByRole("button", { name: "Done" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(add.mock.calls).toEqual([[{ providerType, displayName: "Home NAS", config }]]);
    // The name is stored as sent; the mock refuses configurations the core could not build.
    expect(await screen.findByRole("listitem", { name: "Home NAS" })).toBeTruthy();
    mock.dispose();
  });

  it("refuses a blank name and clears everything but the type when closed", async () => {
    const dialog = await openDialog();
    type("Name", "   ");
    chooseType("webdav");
    type("Host URL", "https://dav.example.com");
    fireEvent.click(within(dialog).getByRole("button", { name: "Add provider" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Give this provider a name.");
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    fireEvent.click(screen.getByRole("button", { name: "Add provider" }));
    expect((screen.getByLabelText("Type") as HTMLSelectElement).value).toBe("webdav");
    expect((screen.getByLabelText("Host URL") as HTMLInputElement).value).toBe("");
    expect((screen.getByLabelText("Name") as HTMLInputElement).value).toBe("");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("keeps its fields when the core refuses the configuration, and says why beside the field", async () => {
    const dialog = await openDialog();
    type("Name", "Relative");
    type("Root path", "relative/path");
    const submit = within(dialog).getByRole("button", { name: "Add provider" }) as HTMLButtonElement;
    fireEvent.click(submit);
    expect(submit.textContent).toBe("Adding…");
    await waitFor(() => expect(submit.textContent).toBe("Add provider"));
    expect(submit.disabled).toBe(false);
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect((screen.getByLabelText("Root path") as HTMLInputElement).value).toBe("relative/path");
    const alert = within(dialog).getByRole("alert");
    expect(alert.textContent).toBe("The root path must be a full path that starts with “/”. Enter the folder's full path.Details: provider:root_not_absolute");
    // Beside its field, which is marked invalid, until it is typed in again.
    expect(alert.parentElement!.contains(screen.getByLabelText("Root path"))).toBe(true);
    expect(screen.getByLabelText("Root path").getAttribute("aria-invalid")).toBe("true");
    type("Root path", "/srv/x");
    expect(within(dialog).queryByRole("alert")).toBeNull();
  });

  it.each<[string, string, Record<string, string>, string]>([
    ["an empty setting", "webdav", { "Host URL": "https://dav.example.com", Username: "u" }, "Password"],
    ["plain http to another host", "webdav", { "Host URL": "http://dav.example.com", Username: "u", Password: "p" }, "Host URL"],
  ])("points at the field of %s", async (_, kind, values, fieldLabel) => {
    const dialog = await openDialog();
    type("Name", "N");
    chooseType(kind);
    for (const [label, value] of Object.entries(values)) type(label, value);
    fireEvent.click(within(dialog).getByRole("button", { name: "Add provider" }));
    const alert = await within(dialog).findByRole("alert");
    expect(alert.parentElement!.contains(screen.getByLabelText(fieldLabel))).toBe(true);
  });

  it("shows a refusal that concerns no field, such as a missing keyring, above the buttons", async () => {
    const mock = demoBackend();
    vi.spyOn(mock, "providersAdd").mockRejectedValueOnce(new TxError(reportFor("keyring_unavailable", "keyring:write", "c")));
    const dialog = await openDialog(mock);
    type("Name", "Local");
    type("Root path", "/srv/x");
    fireEvent.click(within(dialog).getByRole("button", { name: "Add provider" }));
    const alert = await within(dialog).findByRole("alert");
    expect(alert.textContent).toContain("The system keyring is not available");
    expect(alert.textContent).toContain("a keyring service such as GNOME Keyring");
    expect((screen.getByLabelText("Root path") as HTMLInputElement).value).toBe("/srv/x");
    mock.dispose();
  });

  it("shows a failed check of the new provider with its reason, and removes it only when asked", async () => {
    const mock = demoBackend();
    // The core answers the addition with the check it made of the new provider; the dialog
    // shows that answer and checks nothing again.
    const add = mock.providersAdd.bind(mock);
    vi.spyOn(mock, "providersAdd").mockImplementationOnce(async (args) => ({
      ...(await add(args)),
      lastHealthStatus: "unreachable",
      lastHealthCheckAt: 1,
      lastHealthMessage: "webdav root responded with 401 Unauthorized",
    }));
    const test = vi.spyOn(mock, "providersTest");
    const remove = vi.spyOn(mock, "providersRemove");
    const dialog = await openDialog(mock);
    type("Name", "NAS");
    chooseType("webdav");
    type("Host URL", "https://dav.example.com");
    type("Username", "u");
    type("Password", "wrong");
    fireEvent.click(within(dialog).getByRole("button", { name: "Add provider" }));
    const checked = await screen.findByRole("dialog", { name: "Add a storage provider" });
    const alert = await within(checked).findByRole("alert");
    expect(alert.textContent).toContain("Added NAS, but its check failed: Unreachable.");
    expect(alert.textContent).toContain("The provider said: webdav root responded with 401 Unauthorized");
    expect(remove).not.toHaveBeenCalled();
    expect(test).not.toHaveBeenCalled();
    fireEvent.click(within(checked).getByRole("button", { name: "Remove provider" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(remove).toHaveBeenCalledTimes(1);
    // The dialog closes once the removal is answered; the list shows the new one a moment later.
    await waitFor(() => expect(screen.queryByRole("listitem", { name: "NAS" })).toBeNull());
    mock.dispose();
  });

  it("says so when the place holds another drive's data, and forgets it when closed", async () => {
    const mock = demoBackend();
    const report = reportFor("invalid_input", "provider:other_drive", "");
    vi.spyOn(mock, "providersAdd").mockRejectedValueOnce(new TxError(report));
    const dialog = await openDialog(mock);
    type("Name", "Shared folder");
    type("Root path", "/srv/other-drive");
    fireEvent.click(within(dialog).getByRole("button", { name: "Add provider" }));
    const alert = await within(dialog).findByRole("alert");
    expect(alert.textContent).toContain("This location already holds another drive's data.");
    expect(alert.textContent).toContain("Choose an empty location, or the one this drive already uses.");
    expect((screen.getByLabelText("Root path") as HTMLInputElement).value).toBe("/srv/other-drive");
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    fireEvent.click(screen.getByRole("button", { name: "Add provider" }));
    expect(screen.queryByRole("alert")).toBeNull();
    mock.dispose();
  });

  it("explains plain HTTP only for a loopback server", async () => {
    await openDialog();
    chooseType("webdav");
    type("Host URL", "http://localhost:8080/dav");
    expect(screen.getByText(/TAMBLORIX_DEV_ALLOW_LOCALHOST_HTTP=1/)).toBeTruthy();
    type("Host URL", "http://localhost/dav");
    expect(screen.queryByText(/TAMBLORIX_DEV_ALLOW_LOCALHOST_HTTP/)).toBeNull();
    expect(screen.queryByRole("checkbox")).toBeNull();
  });
});

describe("ProvidersPage", { timeout: PAGE_TEST_MS }, () => {
  it("warns on the card of a provider whose create-only writes are not atomic", async () => {
    const mock = demoBackend((m) => {
      m.state.providers[0]!.createOnlyAtomic = false;
      m.state.providers[1]!.createOnlyAtomic = true;
    });
    renderAt("/providers", mock);
    const [first, second] = [mock.state.providers[0]!.displayName, mock.state.providers[1]!.displayName];
    await screen.findByRole("listitem", { name: first });
    expect(within(card(first)).getByRole("note").textContent).toBe(CREATE_ONLY_WARNING);
    expect(within(card(second)).queryByRole("note")).toBeNull();
    mock.dispose();
  });

  it("tests, sets the primary and removes", async () => {
    const mock = demoBackend();
    renderAt("/providers", mock);
    const webdav = await screen.findByRole("listitem", { name: "My WebDAV" });
    expect(within(card("Local Folder")).queryByRole("button", { name: "Set primary" })).toBeNull();
    expect(within(card("Local Folder")).getByText("Primary")).toBeTruthy();
    expect(within(card("Local Folder")).getByText("Local folder")).toBeTruthy();
    // A failed status shows the provider's reason where the badge is.
    expect(within(webdav).getByText("The provider said: webdav root responded with 401 Unauthorized")).toBeTruthy();

    const before = within(webdav).getByText(/^Unreachable · /).textContent;
    fireEvent.click(within(webdav).getByRole("button", { name: "Test" }));
    // While one test runs, every card's Test button waits.
    await waitFor(() =>
      expect(screen.getAllByRole("button", { name: "Test" }).every((b) => (b as HTMLButtonElement).disabled)).toBe(true),
    );
    // The card shows the check time that the test stored, read again from the core.
    await waitFor(() => expect(within(card("My WebDAV")).getByText(/^Unreachable · /).textContent).not.toBe(before));

    fireEvent.click(within(card("My WebDAV")).getByRole("button", { name: "Set primary" }));
    await waitFor(() => expect(within(card("My WebDAV")).queryByText("Primary")).toBeTruthy());
    expect(within(card("Local Folder")).getByRole("button", { name: "Set primary" })).toBeTruthy();

    // Removal asks first, saying what it does and does not delete.
    const remove = vi.spyOn(mock, "providersRemove");
    fireEvent.click(within(card("My WebDAV")).getByRole("button", { name: "Remove" }));
    let ask = screen.getByRole("dialog", { name: "Remove My WebDAV?" });
    expect(ask.textContent).toContain("The encrypted files already stored there are not deleted");
    expect(ask.textContent).toContain("It is the primary provider");
    fireEvent.click(within(ask).getByRole("button", { name: "Cancel" }));
    expect(remove).not.toHaveBeenCalled();
    fireEvent.click(within(card("My WebDAV")).getByRole("button", { name: "Remove" }));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Remove provider" }));
    await waitFor(() => expect(screen.queryByRole("listitem", { name: "My WebDAV" })).toBeNull());
    fireEvent.click(within(card("Local Folder")).getByRole("button", { name: "Remove" }));
    ask = screen.getByRole("dialog", { name: "Remove Local Folder?" });
    expect(ask.textContent).not.toContain("It is the primary provider");
    fireEvent.click(within(ask).getByRole("button", { name: "Remove provider" }));
    await screen.findByText("No providers configured");
    mock.dispose();
  });
});
