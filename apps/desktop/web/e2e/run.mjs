// End-to-end run in Debian's chromium against the builds, served by `vite preview` on loopback.
// The production build outside the shell must refuse to show a drive; the mock build carries the
// first-run and lock path, then the first-upload scenario on the same drive and the files
// scenario on a new one. Screenshots land in e2e/out/.
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { createServer } from "node:net";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { expect, launchChromium, watchProblems } from "./browser.mjs";
import { firstRunAndLock } from "./first-run-path.mjs";
import { filesScenario } from "./files-scenario.mjs";
import { addProviderImportAndUpload } from "./provider-upload-scenario.mjs";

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

  console.log("e2e (mock): provider, import, upload");
  await page.getByLabel("Passphrase").fill(DEMO);
  await page.getByRole("button", { name: "Unlock" }).click();
  await page.getByRole("navigation", { name: "Main" }).waitFor();
  await addProviderImportAndUpload(page, {
    storeFolder: "/tmp/tamblorix-e2e-store",
    sourcePath: "/tmp/e2e/report.pdf",
    // The mock has no files on disk to pick: the import goes to the mock directly.
    importFile: (p, path) =>
      p.evaluate((source) => window.__TX_MOCK__.nodesImport({ sourcePaths: [source] }), path),
    check: expect,
    screenshot: (name) => page.screenshot({ path: join(out, `${name}.png`) }),
  });
  expect(problems.length === 0, `no page errors (${problems.join("; ")})`);
  await context.close();

  // The mock takes any path; its file dialogs are the page's prompts outside the shell.
  const files = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  await files.addInitScript(() => localStorage.setItem("tx-mock-fresh", "1"));
  const filesPage = await files.newPage();
  const filesProblems = watchProblems(filesPage);
  await filesPage.goto(`${mockServer.base}index.html`);
  await filesScenario(filesPage, {
    passphrase: DEMO,
    makeFiles: async (specs) => specs.map(({ name }) => `/e2e/source/${name}`),
    answerNextPick: async (p, answer) =>
      p.once("dialog", (d) => d.accept(Array.isArray(answer) ? answer.join(", ") : answer)),
    exportTarget: (name) => `/e2e/export/${name}`,
    shot: (name) => filesPage.screenshot({ path: join(out, `${name}.png`) }),
  });
  expect(
    filesProblems.length === 0,
    `no page errors in the files scenario (${filesProblems.join("; ")})`,
  );
  console.log("e2e (mock): passed");
} finally {
  await browser?.close();
  for (const server of servers) server.stop();
}
