import { describe, expect, it } from "vitest";
import { progressPercent } from "./display";
import { formatBytes, joinClasses } from "./format";

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [-5, "0 B"],
    [Number.NaN, "0 B"],
    [Number.POSITIVE_INFINITY, "0 B"],
    ["12", "0 B"],
    [1, "1 B"],
    [1023, "1023 B"],
    [1024, "1.00 KiB"],
    [10_239, "10.00 KiB"],
    [10_240, "10.0 KiB"],
    [48_211, "47.1 KiB"],
    [1024 ** 2, "1.00 MiB"],
    [1024 ** 3 * 5, "5.00 GiB"],
    [1024 ** 4, "1.00 TiB"],
    [1024 ** 5, "1024.0 TiB"],
  ])("%s -> %s", (n, text) => expect(formatBytes(n)).toBe(text));
});

describe("progressPercent", () => {
  it.each([
    [50, 100, 50],
    [150, 100, 100],
    [-3, 100, 0],
    [5, 0, 0],
    [5, -1, 0],
  ])("%s of %s -> %s%%", (value, max, percent) => expect(progressPercent(value, max)).toBe(percent));
});

it("joinClasses keeps only truthy names", () => {
  expect(joinClasses("a", false, undefined, null, "", 0, "b")).toBe("a b");
});
