import { render, renderHook } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { BackendProvider, useBackend } from "./context";
import { MockBackend } from "./mock/MockBackend";
import { selectBackend } from "./select";
import { ShellBackend } from "./ShellBackend";

afterEach(() => {
  delete window.__TX_IPC__;
});

it("useBackend outside a provider names the problem", () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  expect(() => renderHook(() => useBackend())).toThrow("useBackend() called outside <BackendProvider>");
  vi.restoreAllMocks();
});

it("selectBackend: the shell's backend when the bridge is there, else the mock in test builds", () => {
  expect(selectBackend()).toBeInstanceOf(MockBackend);
  window.__TX_IPC__ = { invoke: async () => null, registerCallback: () => 0, unregisterCallback: () => {} };
  expect(selectBackend()).toBeInstanceOf(ShellBackend);
});

it("BackendProvider keeps one chosen backend across renders", () => {
  const seen: unknown[] = [];
  function Probe() {
    seen.push(useBackend());
    return null;
  }
  const { rerender } = render(
    <BackendProvider>
      <Probe />
    </BackendProvider>,
  );
  rerender(
    <BackendProvider>
      <Probe />
    </BackendProvider>,
  );
  expect(seen.length).toBeGreaterThan(1);
  expect(new Set(seen).size).toBe(1);
});
