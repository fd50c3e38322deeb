import { describe, expect, it } from "vitest";
import { MESSAGE_ROWS, reportFor, wordsFor } from "./messages";

describe("the shared message table", () => {
  it("finds words as the core does: exact pair, longest leading part at a colon, the code's own", () => {
    const cases: [string, string, string][] = [
      ["unsupported_file_operation", "move:cycle", "A folder cannot be moved into itself or one of its folders."],
      ["internal", "export:create:not_found", "The folder to export into does not exist."],
      ["invalid_input", "provider:missing_config_field:root", "Enter the folder where the encrypted files go."],
      ["invalid_input", "provider:missing_config_field:region", "A required setting of the provider is empty."],
      ["network_denied", "network_denied: webdav endpoint must use https", "This address is not allowed: the connection was not made."],
      ["unsupported_file_operation", "move:cycles", "This operation is not possible here."],
      ["internal", "move:cycle", "Something went wrong inside the app."],
      ["drive_locked", "", "The drive is locked."],
    ];
    for (const [code, detail, message] of cases) expect(wordsFor(code, detail)?.message, `${code} ${detail}`).toBe(message);
    expect(wordsFor("no_such_code", "")).toBeUndefined();
    // A detail row without an action takes its code's.
    expect(wordsFor("invalid_input", "nothing:known")?.action).toBe("Correct the input and try again.");
  });

  it("gives every row a sentence, and every code its own row", () => {
    const codes = new Set(MESSAGE_ROWS.map((r) => r.code));
    for (const code of codes) {
      expect(MESSAGE_ROWS.filter((r) => r.code === code && r.detail === "").length, code).toBe(1);
    }
    for (const row of MESSAGE_ROWS) expect(row.message, row.detail).toMatch(/^[^a-z].*\.$/s);
  });

  it("builds the core's report for the mock", () => {
    const report = reportFor("unsupported_file_operation", "export:destination_exists", "c");
    expect(report).toEqual({
      code: "unsupported_file_operation",
      message: "A file with that name already exists at the destination.",
      detail: "export:destination_exists",
      severity: "error",
      retryable: false,
      recommendedAction: "Choose another name, or move the existing file away first.",
      correlationId: "c",
    });
  });
});
