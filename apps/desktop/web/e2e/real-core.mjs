// The real core for browser runs: starts the test bridge program (built with the dev preset),
// which serves the page the window embeds on a loopback port with the application's dispatcher
// behind the page's bridge, over a fresh temporary data folder. Each start is a new core with no
// drive; stop() ends it, and the bridge also ends when this process does.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const repo = join(dirname(fileURLToPath(import.meta.url)), "../../../..");
export const BRIDGE =
  process.env.TAMBLORIX_TEST_BRIDGE ?? join(repo, "build/dev/apps/desktop/tamblorix-test-bridge");
const MEMORY = "/dev/shm";
// The page's address carries the run's token, which every call of the bridge must show.
const READY = /^tamblorix-test-bridge: (http:\/\/127\.0\.0\.1:\d+\/)(index\.html\?token=[A-Za-z0-9_-]+)$/;

/**
 * Resolves with {base, url, log, stop}: `base` the bridge's origin with a trailing slash, `url`
 * its page (with the run's token), `log()` what the core has logged so far, `stop()` a promise
 * of its end. `env` adds to (or, with undefined, removes from) the environment the core starts
 * with.
 */
export function start({ timeoutMs = 30_000, env = {} } = {}) {
  const environment = { ...process.env, NO_COLOR: "1", ...(existsSync(MEMORY) ? { TMPDIR: MEMORY } : {}), ...env };
  for (const [key, value] of Object.entries(environment)) if (value === undefined) delete environment[key];
  const child = spawn(BRIDGE, [], {
    // Its data folder (a temporary one) in memory where the system has a place for that: the
    // runs import thousands of files, each committed to disk, and the disk's syncs are not what
    // they test.
    env: environment,
    stdio: ["ignore", "pipe", "pipe"],
  });
  const lines = [];
  const exited = new Promise((resolve) => child.once("exit", resolve));
  child.stderr.on("data", (chunk) => lines.push(String(chunk)));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
    await exited;
  };
  return new Promise((resolve, reject) => {
    const fail = (why) => {
      stop().then(() => reject(new Error(`test bridge ${why}\n${lines.join("\n")}`)));
    };
    const timer = setTimeout(() => fail(`did not start within ${timeoutMs} ms`), timeoutMs);
    child.once("error", (e) => {
      clearTimeout(timer);
      reject(new Error(`test bridge ${BRIDGE} cannot run (${e.message}): build it with ` +
        "`cmake --build --preset dev --target tamblorix-test-bridge`"));
    });
    exited.then((code) => {
      clearTimeout(timer);
      reject(new Error(`test bridge exited with ${code}\n${lines.join("\n")}`));
    });
    let ready = false;
    createInterface({ input: child.stdout }).on("line", (line) => {
      lines.push(line);
      const found = !ready && line.match(READY);
      if (!found) return;
      ready = true;
      clearTimeout(timer);
      resolve({ base: found[1], url: `${found[1]}${found[2]}`, log: () => lines.join("\n"), stop });
    });
  });
}

/** Makes the bridge's next file dialog answer as if the user had chosen `answer` (a path, a list
 *  of paths, or null: cancelled) and, with `replace`, had said yes when a save dialog asked
 *  whether to replace the existing file. Sent from `page`, which must show the bridge's page: the
 *  bridge takes scripts from its own origin only. */
export async function answerNextDialog(page, answer, { replace = false } = {}) {
  const paths = answer === null ? [] : Array.isArray(answer) ? answer : [answer];
  const status = await page.evaluate(
    (body) =>
      fetch("/__tx/dialog", {
        method: "POST",
        headers: {
          "Content-Type": "application/json",
          "X-Tx-Token": new URLSearchParams(location.search).get("token") ?? "",
        },
        body: JSON.stringify(body),
      }).then((r) => r.status),
    { page: "test-driver", paths, replace },
  );
  if (status !== 200) throw new Error(`the bridge refused the dialog answer (${status})`);
}
