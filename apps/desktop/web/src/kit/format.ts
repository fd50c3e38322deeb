// Sizes are counted in powers of 1,024 and named so: KiB, MiB, GiB, TiB (the settings' cache
// limit is in GiB too), never the decimal units' names.
const UNITS = ["B", "KiB", "MiB", "GiB", "TiB"] as const;

export function formatBytes(n: unknown): string {
  if (typeof n !== "number" || !Number.isFinite(n) || n <= 0) return "0 B";
  // Compared by powers rather than by a logarithm, which lands just below whole numbers.
  let t = 0;
  while (t < 4 && n >= 1024 ** (t + 1)) t++;
  const value = n / 1024 ** t;
  if (t === 0) return `${value} B`;
  return `${value.toFixed(value < 10 ? 2 : 1)} ${UNITS[t]}`;
}

export function formatDate(unixSeconds: number): string {
  return new Date(unixSeconds * 1000).toLocaleString();
}

export function joinClasses(...names: unknown[]): string {
  return names.filter(Boolean).join(" ");
}
