import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { TxError } from "../../backend/TxError";
import { demoBackend, renderAt } from "../../testing/render";
import { OTHER_DRIVE_MESSAGE } from "./AddProviderDialog";
import { CREATE_ONLY_WARNING } from "./ProvidersPage";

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

  it("keeps its fields when the core refuses the configuration", async () => {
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
  });

  it("says so when the place holds another drive's data, and forgets it when closed", async () => {
    const mock = demoBackend();
    const report = {
      code: "invalid_input",
      message: "the input is invalid",
      detail: "provider:other_drive",
      severity: "warning" as const,
      retryable: false,
      recommendedAction: "",
      correlationId: "",
    };
    vi.spyOn(mock, "providersAdd").mockRejectedValueOnce(new TxError(report));
    const dialog = await openDialog(mock);
    type("Name", "Shared folder");
    type("Root path", "/srv/other-drive");
    fireEvent.click(within(dialog).getByRole("button", { name: "Add provider" }));
    expect((await within(dialog).findByRole("alert")).textContent).toBe(OTHER_DRIVE_MESSAGE);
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
    expect(within(card("Local Folder")).getByText("local folder")).toBeTruthy();

    const before = within(webdav).getByText(/^unreachable · /).textContent;
    fireEvent.click(within(webdav).getByRole("button", { name: "Test" }));
    // While one test runs, every card's Test button waits.
    await waitFor(() =>
      expect(screen.getAllByRole("button", { name: "Test" }).every((b) => (b as HTMLButtonElement).disabled)).toBe(true),
    );
    // The card shows the check time that the test stored, read again from the core.
    await waitFor(() => expect(within(card("My WebDAV")).getByText(/^unreachable · /).textContent).not.toBe(before));

    fireEvent.click(within(card("My WebDAV")).getByRole("button", { name: "Set primary" }));
    await waitFor(() => expect(within(card("My WebDAV")).queryByText("Primary")).toBeTruthy());
    expect(within(card("Local Folder")).getByRole("button", { name: "Set primary" })).toBeTruthy();

    fireEvent.click(within(card("My WebDAV")).getByRole("button", { name: "Remove" }));
    await waitFor(() => expect(screen.queryByRole("listitem", { name: "My WebDAV" })).toBeNull());
    fireEvent.click(within(card("Local Folder")).getByRole("button", { name: "Remove" }));
    await screen.findByText("No providers configured");
    mock.dispose();
  });
});
