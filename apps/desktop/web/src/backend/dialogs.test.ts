import { afterEach, describe, expect, it, vi } from "vitest";
import { pickImportFiles, pickOneFile, pickSaveTarget } from "./dialogs";

afterEach(() => {
  delete window.__TX_IPC__;
  vi.restoreAllMocks();
});

describe("outside the shell the dialogs ask by prompt", () => {
  it.each<[string | null, string[]]>([
    [" /a/one.txt , ,, /b/two.txt ", ["/a/one.txt", "/b/two.txt"]],
    ["", []],
    [null, []],
  ])("pickImportFiles(%j)", async (answer, paths) => {
    const prompt = vi.spyOn(window, "prompt").mockReturnValue(answer);
    expect(await pickImportFiles()).toEqual(paths);
    expect(prompt).toHaveBeenCalledWith("Enter file path(s) to import, comma-separated:");
  });

  it("pickSaveTarget offers the default name, never replaces, and treats an empty answer as cancelled", async () => {
    const prompt = vi.spyOn(window, "prompt").mockReturnValueOnce("/out/x.pdf").mockReturnValueOnce("");
    expect(await pickSaveTarget("x.pdf")).toEqual({ path: "/out/x.pdf", replace: false });
    expect(await pickSaveTarget("x.pdf")).toBeUndefined();
    expect(prompt).toHaveBeenCalledWith("Enter destination path:", "x.pdf");
  });
});

describe("inside the shell the dialogs are the native ones", () => {
  const withAnswer = (answer: unknown) => {
    const invoke = vi.fn(async () => answer);
    window.__TX_IPC__ = { invoke, registerCallback: () => 0, unregisterCallback: () => {} };
    return invoke;
  };

  it.each<[unknown, string[]]>([
    [null, []],
    ["/one", ["/one"]],
    [["/one", "/two"], ["/one", "/two"]],
  ])("pickImportFiles with %j", async (answer, paths) => {
    const invoke = withAnswer(answer);
    expect(await pickImportFiles()).toEqual(paths);
    expect(invoke).toHaveBeenCalledWith("plugin:dialog|open", { options: { multiple: true, directory: false } });
  });

  it.each<[unknown, string | undefined]>([
    [null, undefined],
    ["/one", "/one"],
    [["/first", "/second"], "/first"],
  ])("pickOneFile with %j", async (answer, path) => {
    const invoke = withAnswer(answer);
    expect(await pickOneFile()).toBe(path);
    expect(invoke).toHaveBeenCalledWith("plugin:dialog|open", { options: { multiple: false, directory: false } });
  });

  it.each<[unknown, unknown]>([
    [{ path: "/saved", replace: true }, { path: "/saved", replace: true }],
    [{ path: "/saved", replace: false }, { path: "/saved", replace: false }],
    // Only a true from the dialog replaces a file.
    [{ path: "/saved", replace: "yes" }, { path: "/saved", replace: false }],
    [{ path: "/saved" }, { path: "/saved", replace: false }],
    ["/saved", { path: "/saved", replace: false }],
    [{ path: "" }, undefined],
    [null, undefined],
  ])("pickSaveTarget with %j", async (answer, target) => {
    const invoke = withAnswer(answer);
    expect(await pickSaveTarget("a.txt")).toEqual(target);
    expect(invoke).toHaveBeenCalledWith("plugin:dialog|save", { options: { defaultPath: "a.txt" } });
  });

  it("pickSaveTarget for a caller that never replaces asks the dialog not to offer it", async () => {
    const invoke = withAnswer({ path: "/saved", replace: false });
    await pickSaveTarget("a.txt", false);
    expect(invoke).toHaveBeenCalledWith("plugin:dialog|save", { options: { defaultPath: "a.txt", replace: false } });
  });
});
