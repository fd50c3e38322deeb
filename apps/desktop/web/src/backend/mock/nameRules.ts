// The core's rules for node names, for the mock: the detail of the first rule a name breaks, in
// the core's order, or nothing for a valid name.

const WHITE_SPACE = /^[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]$/u;

export function nameProblem(name: string): string | undefined {
  if (name === "") return "name:empty";
  if (new TextEncoder().encode(name).length > 255) return "name:too_long";
  if (name === "." || name === "..") return "name:reserved";
  const chars = [...name];
  for (const c of chars) {
    const code = c.codePointAt(0)!;
    if (c === "/" || c === "\\") return "name:separator";
    if (code < 0x20 || (code >= 0x7f && code <= 0x9f)) return "name:control_character";
  }
  if (WHITE_SPACE.test(chars[0]!) || WHITE_SPACE.test(chars[chars.length - 1]!)) return "name:outer_white_space";
  return undefined;
}
