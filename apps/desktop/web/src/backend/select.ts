import type { Backend } from "./Backend";
import { shellBridge } from "./bridge";
import { MockBackend } from "./mock/MockBackend";
import { ShellBackend } from "./ShellBackend";

declare const __MOCK_BACKEND__: boolean;

/** Inside the shell, the real backend. Outside it, the in-memory mock in development and test
 *  builds, and none at all in a production build: the root then says the core is unreachable
 *  instead of showing a fake drive. */
export function selectBackend(): Backend | null {
  const bridge = shellBridge();
  if (bridge) return new ShellBackend(bridge);
  if (__MOCK_BACKEND__) {
    const mock = new MockBackend();
    // The browser tests reach the mock here for steps whose screens live elsewhere (a file
    // import without the folder browser). Builds without the mock have no such handle.
    (globalThis as { __TX_MOCK__?: MockBackend }).__TX_MOCK__ = mock;
    return mock;
  }
  return null;
}
