import { describe, expect, it, vi } from "vitest";
import type { ShellBridge } from "./bridge";
import { ShellBackend } from "./ShellBackend";
import { FALLBACK_ACTION, TxError } from "./TxError";

const ID = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
const status = {
  exists: true,
  unlocked: false,
  lockTimeoutSeconds: 900,
  syncEnabled: true,
  storageUsedBytes: 0,
  cacheUsedBytes: 0,
  cacheLimitBytes: 10,
};

/** A bridge whose answers the test chooses; it records calls and registered callbacks. */
class FakeBridge implements ShellBridge {
  calls: [string, Record<string, unknown>][] = [];
  callbacks = new Map<number, (payload: unknown) => void>();
  private nextCallback = 1;
  answer: (command: string, args: Record<string, unknown>) => Promise<unknown> = async () => null;

  invoke(command: string, args: Record<string, unknown>) {
    this.calls.push([command, args]);
    return this.answer(command, args);
  }
  registerCallback(callback: (payload: unknown) => void) {
    const id = this.nextCallback++;
    this.callbacks.set(id, callback);
    return id;
  }
  unregisterCallback(id: number) {
    this.callbacks.delete(id);
  }
  deliver(event: string, payload: unknown) {
    for (const cb of this.callbacks.values()) cb({ event, id: 1, payload });
  }
}

async function failure(promise: Promise<unknown>): Promise<TxError> {
  const error = await promise.then(
    () => undefined,
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(TxError);
  return error as TxError;
}

describe("ShellBackend commands", () => {
  it("sends the command with its arguments, or an empty object without any", async () => {
    const bridge = new FakeBridge();
    bridge.answer = async () => status;
    const backend = new ShellBackend(bridge);
    await backend.driveStatus();
    await backend.driveUnlock({ passphrase: " spaced " });
    await backend.driveLock();
    expect(bridge.calls).toEqual([
      ["drive_status", {}],
      ["drive_unlock", { passphrase: " spaced " }],
      ["drive_lock", {}],
    ]);
  });

  it("returns the checked value without unknown members", async () => {
    const bridge = new FakeBridge();
    bridge.answer = async () => ({ ...status, future: "x" });
    expect(await new ShellBackend(bridge).driveStatus()).toEqual(status);
  });

  it("passes the core's error report through unchanged", async () => {
    const report = {
      code: "invalid_passphrase",
      message: "the passphrase is incorrect",
      detail: "",
      severity: "error",
      retryable: false,
      recommendedAction: "Check the passphrase and try again.",
      correlationId: ID,
    };
    const bridge = new FakeBridge();
    bridge.answer = () => Promise.reject(report);
    const error = await failure(new ShellBackend(bridge).driveUnlock({ passphrase: "x" }));
    expect(error.report).toEqual(report);
    expect(error.message).toBe(report.message);
  });

  it.each<[string, unknown, string]>([
    ["a plain-text refusal", "Command drive_status not found", "Command drive_status not found"],
    ["an error thrown in the bridge", new Error("bridge gone"), "bridge gone"],
    ["a report with a member missing", { code: "x", message: "m" }, '{"code":"x","message":"m"}'],
  ])("turns %s into the internal fallback", async (_name, rejected, message) => {
    const bridge = new FakeBridge();
    bridge.answer = () => Promise.reject(rejected);
    const error = await failure(new ShellBackend(bridge).driveStatus());
    expect(error.report).toEqual({
      code: "internal",
      message,
      detail: "",
      severity: "error",
      retryable: false,
      recommendedAction: FALLBACK_ACTION,
      correlationId: "",
    });
  });

  it("refuses a result that fails its schema, listing the problems", async () => {
    const bridge = new FakeBridge();
    bridge.answer = async () => ({ ...status, unlocked: null });
    const error = await failure(new ShellBackend(bridge).driveStatus());
    expect(error.report.code).toBe("internal");
    const issues = JSON.parse(error.message) as { path: string[] }[];
    expect(issues.map((i) => i.path)).toEqual([["unlocked"]]);
  });

  it("does not examine the result of a command that returns nothing", async () => {
    const bridge = new FakeBridge();
    bridge.answer = async () => ({ anything: [1, 2] });
    await expect(new ShellBackend(bridge).nodesTrash({ nodeIds: [ID] })).resolves.toBeUndefined();
  });
});

describe("ShellBackend subscriptions", () => {
  const listenAnswering = (bridge: FakeBridge, eventId: Promise<unknown>) => {
    bridge.answer = (command) => (command === "plugin:event|listen" ? eventId : Promise.resolve(null));
  };

  it("listens, delivers checked payloads and drops bad ones", async () => {
    const bridge = new FakeBridge();
    listenAnswering(bridge, Promise.resolve(7));
    const handler = vi.fn();
    const end = new ShellBackend(bridge).onLockStateChanged(handler);
    await Promise.resolve();
    expect(bridge.calls[0]).toEqual([
      "plugin:event|listen",
      { event: "lock://state", target: { kind: "Any" }, handler: 1 },
    ]);
    bridge.deliver("lock://state", { unlocked: false, extra: 1 });
    bridge.deliver("lock://state", { unlocked: "no" });
    bridge.deliver("lock://state", null);
    expect(handler.mock.calls).toEqual([[{ unlocked: false }]]);
    end();
    expect(bridge.callbacks.size).toBe(0);
    expect(bridge.calls.at(-1)).toEqual(["plugin:event|unlisten", { event: "lock://state", eventId: 7 }]);
  });

  it("an end called before the listen resolved still unlistens, once", async () => {
    const bridge = new FakeBridge();
    let resolve!: (id: number) => void;
    listenAnswering(bridge, new Promise((r) => (resolve = r)));
    const end = new ShellBackend(bridge).onSyncStatusChanged(vi.fn());
    end();
    end();
    expect(bridge.calls.filter(([c]) => c === "plugin:event|unlisten")).toHaveLength(0);
    resolve(42);
    await vi.waitFor(() =>
      expect(bridge.calls.filter(([c]) => c === "plugin:event|unlisten")).toEqual([
        ["plugin:event|unlisten", { event: "sync://status", eventId: 42 }],
      ]),
    );
    expect(bridge.callbacks.size).toBe(0);
  });

  it("a failed listen leaves no callback behind", async () => {
    const bridge = new FakeBridge();
    listenAnswering(bridge, Promise.reject(new Error("not permitted")));
    const end = new ShellBackend(bridge).onTransferProgress(vi.fn());
    await vi.waitFor(() => expect(bridge.callbacks.size).toBe(0));
    end();
    expect(bridge.calls.filter(([c]) => c === "plugin:event|unlisten")).toHaveLength(0);
  });
});
