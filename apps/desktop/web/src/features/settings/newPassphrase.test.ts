import { describe, expect, it } from "vitest";
import { passphraseProblems } from "./newPassphrase";

describe("passphraseProblems", () => {
  // The bounds count bytes of UTF-8, as the core does; the words speak of characters.
  it.each<[string, string, string, object]>([
    ["12 ASCII characters", "abcdefghijkl", "abcdefghijkl", {}],
    ["11 ASCII characters", "abcdefghijk", "abcdefghijk", { passphrase: "Use at least 12 characters." }],
    ["6 two-byte characters (12 bytes)", "éééééé", "éééééé", {}],
    ["1,024 bytes", "a".repeat(1024), "a".repeat(1024), {}],
    ["1,025 bytes", "a".repeat(1025), "a".repeat(1025), { passphrase: "Use a shorter passphrase: at most 1,024 bytes." }],
    ["a confirmation that differs", "abcdefghijkl", "abcdefghijkL", { confirm: "The passphrases do not match." }],
    ["a trailing blank in the confirmation", "abcdefghijkl", "abcdefghijkl ", { confirm: "The passphrases do not match." }],
    ["both wrong", "short", "", { passphrase: "Use at least 12 characters.", confirm: "The passphrases do not match." }],
  ])("%s", (_, passphrase, confirm, problems) => {
    expect(passphraseProblems(passphrase, confirm)).toEqual(problems);
  });
});
