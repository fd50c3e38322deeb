import { Fragment } from "react";

// Names come from files on disk and from the drive's other devices, and may hold characters
// that change how the text around them is drawn (bidirectional controls) or that cannot be seen
// (zero-width characters): "invoice\u202Efdp.exe" would show as "invoiceexe.pdf". Such
// characters are shown as markers, and every name is isolated from the text around it.

/** The marker of each hidden character, by code point: its short name. */
const HIDDEN: ReadonlyMap<number, string> = new Map([
  [0x00ad, "SHY"],
  [0x061c, "ALM"],
  [0x180e, "MVS"],
  [0x200b, "ZWSP"],
  [0x200c, "ZWNJ"],
  [0x200d, "ZWJ"],
  [0x200e, "LRM"],
  [0x200f, "RLM"],
  [0x2028, "LSEP"],
  [0x2029, "PSEP"],
  [0x202a, "LRE"],
  [0x202b, "RLE"],
  [0x202c, "PDF"],
  [0x202d, "LRO"],
  [0x202e, "RLO"],
  [0x2060, "WJ"],
  [0x2061, "FA"],
  [0x2062, "IT"],
  [0x2063, "IS"],
  [0x2064, "IP"],
  [0x2066, "LRI"],
  [0x2067, "RLI"],
  [0x2068, "FSI"],
  [0x2069, "PDI"],
  [0xfeff, "ZWNBSP"],
]);

// Joiners shape emoji sequences and Persian or Indic words; between two ASCII characters, or at
// either end, they only hide something.
const JOINERS = new Set([0x200c, 0x200d]);
const isAscii = (c: string | undefined) => c !== undefined && c.codePointAt(0)! < 0x80;

// Control characters cannot be in a drive's names, but paths on disk may hold them.
const CONTROL_NAMES: ReadonlyMap<number, string> = new Map([
  [0x09, "TAB"],
  [0x0a, "LF"],
  [0x0d, "CR"],
]);
const controlMarker = (code: number) =>
  code < 0x20 || (code >= 0x7f && code <= 0x9f)
    ? (CONTROL_NAMES.get(code) ?? `U+${code.toString(16).toUpperCase().padStart(4, "0")}`)
    : undefined;

export type NamePart = { text: string } | { marker: string; codePoint: number };

/** The name cut into plain text and markers for its hidden characters. */
export function nameParts(name: string): NamePart[] {
  const chars = [...name];
  const parts: NamePart[] = [];
  let text = "";
  chars.forEach((c, i) => {
    const code = c.codePointAt(0)!;
    const marker = HIDDEN.get(code) ?? controlMarker(code);
    const hidden =
      marker !== undefined &&
      (!JOINERS.has(code) || i === 0 || i === chars.length - 1 || (isAscii(chars[i - 1]) && isAscii(chars[i + 1])));
    if (!hidden) {
      text += c;
      return;
    }
    if (text) parts.push({ text });
    text = "";
    parts.push({ marker: marker!, codePoint: code });
  });
  if (text) parts.push({ text });
  return parts;
}

const hex = (code: number) => `U+${code.toString(16).toUpperCase().padStart(4, "0")}`;

/** The name as plain text with its hidden characters shown as ⟨RLO⟩ and the like, for text that
 *  cannot hold elements (accessible names). Shown text uses <Name>, which also isolates it. */
export function visibleName(name: string): string {
  return nameParts(name)
    .map((p) => ("text" in p ? p.text : `⟨${p.marker}⟩`))
    .join("");
}

/** A name as an element: isolated from its surroundings, hidden characters shown as markers
 *  that name the character when pointed at. */
export function Name({ value, className }: { value: string; className?: string }) {
  return (
    <bdi className={className}>
      {nameParts(value).map((p, i) =>
        "text" in p ? (
          <Fragment key={i}>{p.text}</Fragment>
        ) : (
          <abbr
            key={i}
            title={`Hidden character ${hex(p.codePoint)}`}
            className="mx-px rounded bg-amber-100 px-0.5 font-mono text-[0.75em] text-amber-900 no-underline dark:bg-amber-900/40 dark:text-amber-200"
          >
            ⟨{p.marker}⟩
          </abbr>
        ),
      )}
    </bdi>
  );
}
