// End-to-end run in Debian's chromium against the builds, served by `vite preview` on loopback.
// The production build outside the shell must refuse to show a drive; the mock build carries the
// first-run and lock path. Screenshots land in e2e/out/.
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { createServer } from "node:net";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { expect, launchChromium, watchProblems } from "./browser.mjs";
import { firstRunAndLock } from "./first-run-path.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..");
const out = join(here, "out");

// The one passphrase the mock accepts, read from its source so the two never drift apart.
const DEMO = readFileSync(join(root, "src/backend/mock/MockBackend.ts"), "utf8").match(
  /MOCK_DEMO_PASSPHRASE = "([^"]+)"/,
)[1];

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForServer(url, child) {
  for (let i = 0; i < 100; i++) {
    if (child.exitCode !== null) throw new Error(`preview server exited with ${child.exitCode}`);
    try {
      if ((await fetch(url)).ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`preview server did not answer at ${url}`);
}

/** Serves a build (mode "mock": dist-mock/, "production": dist/) on a free loopback port. */
async function preview(mode) {
  const port = await freePort();
  const server = spawn(
    join(root, "node_modules/.bin/vite"),
    ["preview", "--mode", mode, "--host", "127.0.0.1", "--port", String(port), "--strictPort"],
    { cwd: root, stdio: ["ignore", "ignore", "inherit"] },
  );
  const base = `http://127.0.0.1:${port}/`;
  try {
    await waitForServer(base, server);
  } catch (e) {
    server.kill("SIGTERM");
    throw e;
  }
  return { base, stop: () => server.kill("SIGTERM") };
}

let browser;
const servers = [];
try {
  browser = await launchChromium();
  console.log("e2e (production build, no shell): no fake drive");
  const production = await preview("production");
  servers.push(production);
  {
    const page = await browser.newPage();
    await page.goto(`${production.base}index.html`);
    await page
      .getByRole("heading", { name: "Tamblorix Drive cannot reach the application core" })
      .waitFor();
    expect((await page.getByRole("navigation").count()) === 0, "the production page shows no drive");
    await page.close();
  }

  const mockServer = await preview("mock");
  servers.push(mockServer);
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  await context.addInitScript(() => localStorage.setItem("tx-mock-fresh", "1"));
  const page = await context.newPage();
  const problems = watchProblems(page);
  mkdirSync(out, { recursive: true });
  await firstRunAndLock(page, {
    url: `${mockServer.base}index.html`,
    passphrase: DEMO,
    strength: 4,
    out,
    label: "mock",
  });
  expect(problems.length === 0, `no page errors (${problems.join("; ")})`);
  console.log("e2e (mock): passed");
} finally {
  await browser?.close();
  for (const server of servers) server.stop();
}
