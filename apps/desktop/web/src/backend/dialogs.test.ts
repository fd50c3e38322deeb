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

  it("pickSaveTarget offers the default name and treats an empty answer as cancelled", async () => {
    const prompt = vi.spyOn(window, "prompt").mockReturnValueOnce("/out/x.pdf").mockReturnValueOnce("");
    expect(await pickSaveTarget("x.pdf")).toBe("/out/x.pdf");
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

  it("pickSaveTarget", async () => {
    const invoke = withAnswer("/saved");
    expect(await pickSaveTarget("a.txt")).toBe("/saved");
    expect(invoke).toHaveBeenCalledWith("plugin:dialog|save", { options: { defaultPath: "a.txt" } });
  });
});
