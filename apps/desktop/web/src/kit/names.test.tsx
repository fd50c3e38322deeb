import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { Name, visibleName } from "./names";

describe("names as they are", () => {
  it.each([
    ["invoice\u202Efdp.exe", "invoice⟨RLO⟩fdp.exe"],
    ["a\u200Bb", "a⟨ZWSP⟩b"],
    ["pay\u200Dpal", "pay⟨ZWJ⟩pal"],
    ["\u2066x\u2069", "⟨LRI⟩x⟨PDI⟩"],
    ["\uFEFFbom", "⟨ZWNBSP⟩bom"],
    ["x\u200E", "x⟨LRM⟩"],
    ["tab\tname\n", "tab⟨TAB⟩name⟨LF⟩"],
    ["a\u0007b", "a⟨U+0007⟩b"],
    // Joiners that shape emoji or Persian words stay as they are.
    ["👨\u200D👩\u200D👧", "👨\u200D👩\u200D👧"],
    ["می\u200Cخواهم", "می\u200Cخواهم"],
    ["plain name.txt", "plain name.txt"],
    ["résumé ملف", "résumé ملف"],
  ])("%j shows as %j", (name, shown) => {
    expect(visibleName(name)).toBe(shown);
  });

  it("renders a name in its own isolate with named markers", () => {
    const { container } = render(<Name value={"invoice\u202Efdp.exe"} />);
    const bdi = container.querySelector("bdi")!;
    expect(bdi.textContent).toBe("invoice⟨RLO⟩fdp.exe");
    expect(bdi.textContent).not.toContain("\u202E");
    expect(bdi.querySelector("abbr")?.getAttribute("title")).toBe("Hidden character U+202E");
  });
});
