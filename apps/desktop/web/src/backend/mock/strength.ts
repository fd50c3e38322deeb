import type { PassphraseStrengthDto } from "../schemas";

/** A rough stand-in for the core's estimator: length first, a bonus for mixed classes. */
export function estimateStrength(passphrase: string): PassphraseStrengthDto {
  const length = [...passphrase].length;
  let score = length >= 20 ? 4 : length >= 16 ? 3 : length >= 12 ? 2 : length >= 8 ? 1 : 0;
  const classes = [/[a-z]/, /[A-Z]/, /[0-9]/, /[^a-zA-Z0-9]/].filter((re) =>
    re.test(passphrase),
  ).length;
  if (classes >= 3 && score < 4) score += 1;
  const suggestions: string[] = [];
  if (length < 16) suggestions.push("Use a longer passphrase — a short sentence beats a short password.");
  if (classes < 3) suggestions.push("Mix in a number or symbol.");
  if (length >= 2 && new Set(passphrase).size === 1) {
    suggestions.push("Avoid repeating the same character.");
  }
  return score < 3
    ? { score, warning: "This passphrase may be easy to guess.", suggestions }
    : { score, suggestions };
}
