// What every browser run shares: Debian's chromium (never a downloaded browser), headless, with
// nothing of its own reaching the network; the check that prints what held; and the page-error
// watch.
import { chromium } from "playwright-core";

const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";

/** Playwright gives the browser a fresh temporary profile of its own. */
export function launchChromium() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

export function expect(condition, what) {
  if (!condition) throw new Error(`expected ${what}`);
  console.log(`  ok: ${what}`);
}

/** Collects the page's uncaught errors and console errors; the run checks the list at its end. */
export function watchProblems(page) {
  const problems = [];
  page.on("pageerror", (e) => problems.push(e.message));
  page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
  return problems;
}
