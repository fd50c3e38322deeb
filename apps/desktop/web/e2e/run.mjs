// End-to-end run in Debian's chromium (never a downloaded browser), pages served by
// `vite preview` on loopback. The production build outside the shell must refuse to show a
// drive; the mock build runs the first-run and lock path: create a drive, lock, a wrong
// passphrase shakes the form, unlock, lock again; after the unlock, the first-upload scenario
// (provider-upload-scenario.mjs) runs on the same page; then the files scenario on a new mock
// drive. Screenshots land in e2e/out/. Playwright gives the browser a fresh temporary profile of
// its own.
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { createServer } from "node:net";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { expect } from "./expect.mjs";
import { filesScenario } from "./files-scenario.mjs";
import { addProviderImportAndUpload } from "./provider-upload-scenario.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..");
const out = join(here, "out");
const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";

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
  browser = await chromium.launch({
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
  const { base } = mockServer;
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  await context.addInitScript(() => localStorage.setItem("tx-mock-fresh", "1"));
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(e.message));
  page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
  mkdirSync(out, { recursive: true });

  console.log("e2e (mock): first run");
  await page.goto(`${base}index.html`);
  await page.getByRole("heading", { name: "Welcome to Tamblorix Drive" }).waitFor();
  expect(page.url().endsWith("#/first-run"), "a fresh mock starts on the wizard");
  await page.getByRole("button", { name: "Get started" }).click();
  await page.getByLabel("Passphrase", { exact: true }).fill(DEMO);
  await page.getByLabel("Confirm passphrase").fill(DEMO);
  await page.getByText("Strength: 4/4").waitFor();
  await page.screenshot({ path: join(out, "wizard-passphrase.png") });
  await page.getByRole("button", { name: "Next" }).click();
  await page.getByRole("button", { name: "Next" }).click();
  await page.getByRole("button", { name: "Configure later" }).click();
  await page.getByLabel("Drive name (optional)").fill("E2E Drive");
  await page.getByRole("button", { name: "Create drive" }).click();
  await page.getByRole("navigation", { name: "Main" }).waitFor();
  expect(page.url().endsWith("#/"), "creation leads to the root folder");
  await page.screenshot({ path: join(out, "frame.png") });

  console.log("e2e (mock): lock, wrong passphrase, unlock, lock");
  await page.getByRole("button", { name: "Lock now" }).click();
  await page.getByRole("heading", { name: "Tamblorix Drive is locked" }).waitFor();
  expect(page.url().endsWith("#/lock"), "Lock now leads to the lock screen");
  const field = page.getByLabel("Passphrase");
  await field.fill("not the passphrase");
  await field.press("Enter");
  await page.getByRole("alert").getByText("the passphrase is incorrect").waitFor();
  const form = page.locator("form");
  expect(
    (await form.getAttribute("class")).includes("animate-shake") &&
      (await form.evaluate((f) => getComputedStyle(f).animationName)) === "shake",
    "a wrong passphrase shakes the form",
  );
  await page.screenshot({ path: join(out, "lock-wrong.png") });
  await page.waitForFunction(() => !document.querySelector("form")?.hasAttribute("data-shaking"));
  expect(true, "the shake ends");
  await field.fill(DEMO);
  await page.getByRole("button", { name: "Unlock" }).click();
  await page.getByRole("navigation", { name: "Main" }).waitFor();
  expect(page.url().endsWith("#/"), "unlocking leads to the root folder");

  console.log("e2e (mock): provider, import, upload");
  await addProviderImportAndUpload(page, {
    storeFolder: "/tmp/tamblorix-e2e-store",
    sourcePath: "/tmp/e2e/report.pdf",
    // The mock build has no file picker to drive here: the import goes to the mock directly.
    importFile: (p, path) => p.evaluate((source) => window.__TX_MOCK__.nodesImport({ sourcePaths: [source] }), path),
    check: expect,
    screenshot: (name) => page.screenshot({ path: join(out, `${name}.png`) }),
  });

  await page.getByRole("button", { name: "Lock now" }).click();
  await page.getByRole("heading", { name: "Tamblorix Drive is locked" }).waitFor();
  expect(page.url().endsWith("#/lock"), "locking again leads to the lock screen");
  expect(problems.length === 0, `no page errors (${problems.join("; ")})`);
  await context.close();

  // The mock takes any path; its file dialogs are the page's prompts outside the shell.
  const files = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  await files.addInitScript(() => localStorage.setItem("tx-mock-fresh", "1"));
  const filesPage = await files.newPage();
  filesPage.on("pageerror", (e) => problems.push(e.message));
  filesPage.on("console", (m) => m.type() === "error" && problems.push(m.text()));
  await filesPage.goto(`${base}index.html`);
  await filesScenario(filesPage, {
    passphrase: DEMO,
    makeFiles: async (specs) => specs.map(({ name }) => `/e2e/source/${name}`),
    answerNextPick: async (p, answer) =>
      p.once("dialog", (d) => d.accept(Array.isArray(answer) ? answer.join(", ") : answer)),
    exportTarget: (name) => `/e2e/export/${name}`,
    shot: (name) => filesPage.screenshot({ path: join(out, `${name}.png`) }),
  });
  expect(problems.length === 0, `no page errors in the files scenario (${problems.join("; ")})`);
  console.log("e2e (mock): passed");
} finally {
  await browser?.close();
  for (const server of servers) server.stop();
}
