// An upload that takes its time, followed in the transfers screen: a WebDAV server on loopback
// (rclone's) behind a proxy that lets the uploads through at a slow, steady rate, a file of two
// chunks imported and synced, its large chunk seen running with growing bytes, paused from its
// card, resumed, and every upload of the file completed.
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import net from "node:net";
import { join } from "node:path";

const RCLONE = "/usr/bin/rclone";
export const DAV_USER = "e2e";
export const DAV_PASSWORD = "slow-upload-secret";

/** A free loopback port (free when asked). */
async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

async function untilListening(port, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const open = await new Promise((resolve) => {
      const probe = net.connect(port, "127.0.0.1");
      probe.once("connect", () => (probe.destroy(), resolve(true)));
      probe.once("error", () => resolve(false));
    });
    if (open) return;
    if (Date.now() > deadline) throw new Error(`nothing listens on ${port} after ${timeoutMs} ms`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Forwards loopback connections to `targetPort`, letting the bytes the clients send through at
 *  `bytesPerSecond` in all (a token bucket shared by every connection); answers flow freely. */
function throttlingProxy(targetPort, bytesPerSecond) {
  let next = Date.now();
  const sockets = new Set();
  const server = net.createServer((client) => {
    const upstream = net.connect(targetPort, "127.0.0.1");
    sockets.add(client).add(upstream);
    const end = () => {
      client.destroy();
      upstream.destroy();
      sockets.delete(client);
      sockets.delete(upstream);
    };
    client.on("error", end).on("close", end);
    upstream.on("error", end).on("close", end);
    upstream.pipe(client);
    client.on("data", (chunk) => {
      const now = Date.now();
      next = Math.max(next, now) + (chunk.length / bytesPerSecond) * 1000;
      client.pause();
      setTimeout(() => {
        if (!upstream.destroyed) upstream.write(chunk);
        client.resume();
      }, next - now);
    });
    client.on("end", () => setTimeout(() => upstream.end(), Math.max(0, next - Date.now())));
  });
  return {
    listen: () => new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port))),
    close: () => {
      for (const socket of sockets) socket.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

/** rclone's WebDAV server over `root` (under `scratch`), behind the slow proxy. Resolves with
 *  {url, stop}. */
export async function startSlowDav(scratch, root, { bytesPerSecond = 512 * 1024 } = {}) {
  const port = await freePort();
  const config = join(scratch, "rclone.conf");
  writeFileSync(config, "");
  const server = spawn(
    RCLONE,
    ["serve", "webdav", root, "--addr", `127.0.0.1:${port}`, "--baseurl", "/dav", "--user", DAV_USER,
      "--pass", DAV_PASSWORD, "--config", config],
    { stdio: "ignore" },
  );
  const exited = new Promise((resolve) => server.once("exit", resolve));
  await untilListening(port, 20_000);
  const proxy = throttlingProxy(port, bytesPerSecond);
  const proxyPort = await proxy.listen();
  return {
    url: `http://127.0.0.1:${proxyPort}/dav/`,
    stop: async () => {
      await proxy.close();
      if (server.exitCode === null && server.signalCode === null) server.kill("SIGTERM");
      await exited;
    },
  };
}

/** What a transfer card shows: its status, its text and how far its bar is (percent). */
function cardState(id) {
  const card = document.querySelector(`[data-transfer-id="${id}"]`);
  if (!card) return null;
  const text = card.textContent ?? "";
  const status = card.querySelector("[data-tone]")?.textContent ?? "";
  const bar = card.querySelector('[role="progressbar"]');
  return { status, text, done: Number(bar?.getAttribute("aria-valuenow") ?? "0") };
}

/**
 * @param {import("playwright-core").Page} page an unlocked drive with syncing on, no provider
 * @param {{ davUrl: string, sourcePath: string, storeRoot: string,
 *           importFile: (page: import("playwright-core").Page, path: string) => Promise<void>,
 *           storedObjects: () => number,
 *           check: (condition: boolean, what: string) => void,
 *           screenshot?: (name: string) => Promise<void> }} options
 */
export async function slowUploadPausedAndResumed(page, { davUrl, sourcePath, importFile, storedObjects, check, screenshot }) {
  const nav = page.getByRole("navigation", { name: "Main" });
  await nav.getByRole("link", { name: "Providers" }).click();
  await page.getByRole("button", { name: "Add provider" }).click();
  const dialog = page.getByRole("dialog", { name: "Add a storage provider" });
  await dialog.getByLabel("Name").fill("Slow server");
  await dialog.getByLabel("Type").selectOption("webdav");
  await dialog.getByLabel("Host URL").fill(davUrl);
  await dialog.getByLabel("Username").fill(DAV_USER);
  await dialog.getByLabel("Password").fill(DAV_PASSWORD);
  await dialog.getByRole("button", { name: "Add provider" }).click();
  // The core checks the new provider as it adds it; the dialog shows what the check found.
  await dialog.getByText("the drive can reach it and write to it").waitFor({ timeout: 60_000 });
  await dialog.getByRole("button", { name: "Done" }).click();
  await dialog.waitFor({ state: "detached" });
  await page.getByRole("listitem", { name: "Slow server" }).getByText("Primary").waitFor();

  await importFile(page, sourcePath);
  await nav.getByRole("link", { name: "Transfers" }).click();
  await page.getByRole("heading", { name: "Transfers" }).waitFor();
  // The sync run, as the background would start it; its transfers are drained after its pass,
  // while the screen goes on answering.
  await page.evaluate(() => {
    void window.__TX_IPC__.invoke("sync_now", {});
  });

  // The large chunk: running, with bytes that grow between two looks.
  const handle = await page.waitForFunction(
    () => {
      for (const card of document.querySelectorAll("[data-transfer-id]")) {
        const status = card.querySelector("[data-tone]")?.textContent;
        const percent = Number(card.querySelector('[role="progressbar"]')?.getAttribute("aria-valuenow") ?? "0");
        // The full chunk: 4 MiB of content and its seal.
        if (status === "Running" && (card.textContent ?? "").includes("/ 4.00 MiB") && percent > 0) {
          return card.getAttribute("data-transfer-id");
        }
      }
      return null;
    },
    null,
    { timeout: 120_000, polling: 200 },
  );
  const id = await handle.jsonValue();
  const first = await page.evaluate(cardState, id);
  check(first.text.includes("Uploading") && first.text.includes("chunk 1 of 2"), `the running card names its file and part (${first.text})`);
  await page.waitForFunction(
    ([card, before]) => {
      const bar = document.querySelector(`[data-transfer-id="${card}"] [role="progressbar"]`);
      return Number(bar?.getAttribute("aria-valuenow") ?? "0") > before;
    },
    [id, first.done],
    { timeout: 60_000, polling: 200 },
  );
  check(true, "the running upload's bytes grow on its card");
  await screenshot?.("slow-upload-running");

  const card = page.locator(`[data-transfer-id="${id}"]`);
  await card.getByRole("button", { name: "Pause" }).click();
  await page.waitForFunction((card) => {
    const el = document.querySelector(`[data-transfer-id="${card}"]`);
    return el?.querySelector("[data-tone]")?.textContent === "Paused" &&
      el.closest("section[aria-label]")?.getAttribute("aria-label") === "Waiting";
  }, id, { timeout: 30_000, polling: 200 });
  check(true, "the paused upload waits, with Resume offered");
  await screenshot?.("slow-upload-paused");

  await card.getByRole("button", { name: "Resume" }).click();
  await page.waitForFunction((card) => {
    const status = document.querySelector(`[data-transfer-id="${card}"] [data-tone]`)?.textContent;
    return status === "Running" || status === "Complete";
  }, id, { timeout: 60_000, polling: 200 });
  check(true, "the resumed upload goes on");

  // Waited for whole: a part's card may show only after the others have completed, and for a
  // moment nothing is active or waiting while fewer than three cards are complete.
  const done = await page.waitForFunction(
    (card) => {
      const el = document.querySelector(`[data-transfer-id="${card}"]`);
      const complete = document.querySelectorAll('section[aria-label="Complete"] [data-transfer-id]').length;
      return el?.closest("section[aria-label]")?.getAttribute("aria-label") === "Complete" &&
        !document.querySelector('section[aria-label="Active"]') && !document.querySelector('section[aria-label="Waiting"]') &&
        complete >= 3 && complete;
    },
    id,
    { timeout: 180_000, polling: 500 },
  );
  await screenshot?.("slow-upload-done");
  const complete = await done.jsonValue();
  check(complete === 3, `the file's two chunks and its manifest show complete (${complete})`);
  check(storedObjects() === 3, `the server holds the file's three objects (${storedObjects()})`);
}
