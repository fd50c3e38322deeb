/** A named check of the browser runs: throws with its name, prints it when it holds. */
export function expect(condition, what) {
  if (!condition) throw new Error(`expected ${what}`);
  console.log(`  ok: ${what}`);
}
