import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Backend, BackendMethod } from "../Backend";
import { COMMANDS, EVENTS } from "../commands";
import { ListedNodeSchema, type TransferDto } from "../schemas";
import { reportFor } from "../messages";
import { TxError } from "../TxError";
import {
  MOCK_DEMO_PASSPHRASE,
  MOCK_FRESH_KEY,
  MOCK_SEARCH_LIMIT,
  MOCK_SYNC_INTERVAL_MS,
  MockBackend,
} from "./MockBackend";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

/** Runs a mock call through its fixed delay. */
async function settle<T>(promise: Promise<T>): Promise<T> {
  const caught = promise.catch((e: unknown) => e);
  await vi.advanceTimersByTimeAsync(1000);
  const out = await caught;
  if (out instanceof Error) throw out;
  return out as T;
}

async function failure(promise: Promise<unknown>): Promise<TxError> {
  const error = await settle(promise).then(
    () => undefined,
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(TxError);
  return error as TxError;
}

function nodeNamed(mock: MockBackend, name: string) {
  return [...mock.state.nodes.values()].find((n) => n.name === name)!;
}

describe("a folder listing of the mock", () => {
  it("carries what the core's listing carries: the fields the folder's rows show, no more", async () => {
    const mock = new MockBackend({ fresh: false });
    const documents = nodeNamed(mock, "Documents");
    const listed = await settle(mock.nodesList({ parentId: documents.id }));
    expect(listed.entries.length).toBeGreaterThan(0);
    const shown = Object.keys(ListedNodeSchema.shape);
    for (const entry of listed.entries) {
      expect(Object.keys(entry).filter((key) => !shown.includes(key)), entry.name).toEqual([]);
      expect(entry).toEqual(ListedNodeSchema.parse(mock.state.nodes.get(entry.id)));
    }
    mock.dispose();
  });
});

describe("every answer of the mock passes the wire schemas", () => {
  it("over a tour of all methods of the demo drive", async () => {
    const mock = new MockBackend({ fresh: false });
    const budget = nodeNamed(mock, "Budget.xlsx");
    const documents = nodeNamed(mock, "Documents");
    const answers: [BackendMethod, unknown][] = [];
    const call = async <K extends BackendMethod>(method: K, ...args: Parameters<Backend[K]>) => {
      const result = await settle((mock[method] as (...a: unknown[]) => Promise<unknown>)(...args));
      answers.push([method, result]);
      return result as Awaited<ReturnType<Backend[K]>>;
    };

    await call("driveStatus");
    await call("passphraseStrength", { passphrase: "Correct horse 9" });
    await call("nodesList", {});
    await call("nodesList", { parentId: documents.id });
    const folder = await call("nodesCreateFolder", { name: "New" });
    await call("nodesRename", { nodeId: folder.id, name: "Renamed" });
    await call("nodesMove", { nodeIds: [folder.id], newParentId: documents.id });
    await call("nodesSetFavourite", { nodeId: folder.id, favourite: true });
    await call("nodesSetPinned", { nodeId: folder.id, pinnedOffline: true });
    await call("nodesImport", { sourcePaths: ["/tmp/a.txt", "b.txt", "/tmp/dir/"] });
    await call("nodesExport", { nodeId: budget.id, destPath: "/tmp/out", overwrite: false });
    await call("nodesPath", { nodeId: folder.id });
    await call("nodesTrash", { nodeIds: [folder.id] });
    await call("trashList");
    await call("nodesRestore", { nodeIds: [folder.id] });
    await call("nodesDeletePermanent", { nodeIds: [folder.id] });
    const versions = await call("versionsList", { nodeId: budget.id });
    await call("versionsRestore", { versionId: versions[0]!.id });
    await call("searchQuery", { query: " SCAN-00 " });
    await call("searchQuery", { query: "" });
    const transfers = await call("transfersList");
    await call("transfersPause", { id: transfers[0]!.id });
    await call("transfersResume", { id: transfers[0]!.id });
    await call("transfersCancel", { id: transfers[0]!.id });
    const conflicts = await call("conflictsList");
    await call("conflictsResolve", { conflictId: conflicts[0]!.id, resolution: "kept_both" });
    const provider = await call("providersAdd", {
      providerType: "webdav",
      displayName: "Box",
      config: { baseUrl: "https://dav.example.com/", username: "u", password: "p" },
    });
    await call("providersList");
    await call("providersTest", { id: provider.id });
    await call("providersSetPrimary", { id: provider.id });
    await call("providersRemove", { id: provider.id });
    await call("syncStatus");
    await call("syncNow");
    await call("devicesList");
    await call("pairingStart");
    const claim = await call("pairingPreview", { payload: "{}" });
    const device = await call("pairingComplete", { payload: "{}", fingerprint: claim.fingerprint });
    await call("pairingFetchKeys", { passphrase: "long enough" });
    await call("devicesRevoke", { id: device.id });
    await call("sharesList");
    await call("shareCreate", { nodeId: budget.id, recipientPublicKey: "key", permission: "edit" });
    const invitation = await call("shareInspect", { invitationJson: '{"permission":"manager"}' });
    await call("shareAccept", { invitationJson: '{"permission":"manager"}', senderFingerprint: invitation.senderFingerprint });
    await call("sharingKey");
    const shares = await call("sharesList");
    await call("shareRevoke", { shareId: shares.byMe[0]!.id });
    await call("auditList", { limit: 5 });
    await call("auditVerify");
    await call("backupCreate", { destPath: "/tmp/b", mode: "full", backupPassphrase: "x" });
    await call("backupRestore", { archivePath: "/tmp/b", passphrase: "x", mode: "metadata_only" });
    await call("recoveryCreate", { destPath: "/tmp/r", recoveryPassphrase: "x" });
    const settings = await call("settingsGet");
    await call("settingsSet", { ...settings, lockTimeoutSeconds: 60 });
    await call("driveLock");
    await call("driveUnlock", { passphrase: MOCK_DEMO_PASSPHRASE });
    await call("driveChangePassphrase", { currentPassphrase: MOCK_DEMO_PASSPHRASE, newPassphrase: "n" });
    await call("driveCreate", { passphrase: "12345678" });

    const covered = new Set(answers.map(([m]) => m));
    expect(Object.keys(COMMANDS).filter((m) => !covered.has(m as BackendMethod))).toEqual([]);
    for (const [method, result] of answers) {
      const schema = COMMANDS[method][1];
      if (schema) expect(schema.safeParse(result).error?.issues, method).toBeUndefined();
    }
    mock.dispose();
  });

  it("including the events it pushes", async () => {
    const mock = new MockBackend({ fresh: false });
    const seen: [string, unknown][] = [];
    mock.onTransferProgress((t) => seen.push([EVENTS.transferProgress[0], t]));
    mock.onSyncStatusChanged((s) => seen.push([EVENTS.syncStatus[0], s]));
    mock.onLockStateChanged((s) => seen.push([EVENTS.lockState[0], s]));
    await settle(mock.syncNow());
    await settle(mock.driveLock());
    await vi.advanceTimersByTimeAsync(2000);
    const schemaOf = Object.fromEntries(Object.values(EVENTS).map(([name, schema]) => [name, schema]));
    expect(new Set(seen.map(([e]) => e)).size).toBe(3);
    for (const [event, payload] of seen) expect(schemaOf[event]!.safeParse(payload).success).toBe(true);
    mock.dispose();
  });
});

describe("mock behaviour", () => {
  it("starts fresh when local storage asks for it, and refuses a short passphrase", async () => {
    localStorage.setItem(MOCK_FRESH_KEY, "1");
    const mock = new MockBackend();
    expect((await settle(mock.driveStatus())).exists).toBe(false);
    const error = await failure(mock.driveCreate({ passphrase: "1234567" }));
    expect(error.report).toMatchObject({
      code: "invalid_input",
      detail: "passphrase:too_short",
      message: "The passphrase must be at least 8 bytes long.",
    });
    const created = await settle(mock.driveCreate({ passphrase: "12345678" }));
    expect(created).toMatchObject({ exists: true, unlocked: true, displayName: "My Drive" });
  });

  it("audits a failed unlock before failing", async () => {
    const mock = new MockBackend({ fresh: false });
    const error = await failure(mock.driveUnlock({ passphrase: "wrong" }));
    expect(error.report).toMatchObject({ code: "invalid_passphrase", message: "The passphrase is incorrect." });
    expect(mock.state.audit[0]!.eventType).toBe("unlock_failed");
  });

  it("moves the running transfer to completion in four steps, and a pause stops it", async () => {
    const mock = new MockBackend({ fresh: false });
    const running = mock.state.transfers.find((t) => t.status === "running")!;
    const progress: number[] = [];
    mock.onTransferProgress((t) => t.id === running.id && progress.push(t.bytesCompleted));
    await vi.advanceTimersByTimeAsync(250);
    await settle(mock.transfersPause({ id: running.id }));
    await vi.advanceTimersByTimeAsync(2000);
    expect(progress).toEqual([5_400_000]);
    await settle(mock.transfersResume({ id: running.id }));
    await vi.advanceTimersByTimeAsync(2000);
    expect(progress).toEqual([5_400_000, 7_800_000, 10_200_000, 12_000_000]);
    expect(running.status).toBe("complete");
  });

  it("trashes and restores a folder with everything below it", async () => {
    const mock = new MockBackend({ fresh: false });
    const below = ["Documents", "Contracts", "notes.md", "lease-agreement.pdf"];
    await settle(mock.nodesTrash({ nodeIds: [nodeNamed(mock, "Documents").id] }));
    expect((await settle(mock.trashList())).map((n) => n.name).sort()).toEqual([...below].sort());
    await settle(mock.nodesRestore({ nodeIds: [nodeNamed(mock, "Documents").id] }));
    expect(await settle(mock.trashList())).toEqual([]);
  });

  it("changes the ids before the first unknown one, then fails", async () => {
    const mock = new MockBackend({ fresh: false });
    const welcome = nodeNamed(mock, "Welcome.txt");
    const error = await failure(
      mock.nodesTrash({ nodeIds: [welcome.id, crypto.randomUUID(), nodeNamed(mock, "Photos").id] }),
    );
    expect(error.report).toMatchObject({ code: "invalid_input", detail: "node:not_found" });
    expect(welcome.trashedAt).toBeDefined();
    expect(nodeNamed(mock, "Photos").trashedAt).toBeUndefined();
  });

  it("lists folders first, then names in order", async () => {
    const mock = new MockBackend({ fresh: false });
    const root = await settle(mock.nodesList({}));
    expect(root.entries.map((n) => n.name)).toEqual([
      "Documents",
      "Large Import (demo)",
      "Photos",
      "Budget.xlsx",
      "Welcome.txt",
    ]);
    expect(root.undecryptable).toBe(1);
  });

  it.each<[string[], number, string[]]>([
    [
      ["/home/a/report.pdf", "/home/a/back\\slash.doc", "bare.txt", "/tmp/dir/", "/home/a/ lead.txt", "/home/a/tab\tname"],
      2,
      ["name:separator", "import:not_a_regular_file", "name:outer_white_space", "name:control_character"],
    ],
    [[], 0, []],
  ])("imports %j with %i imported, naming each file left out with the core's reason", async (paths, imported, details) => {
    const mock = new MockBackend({ fresh: false });
    const before = mock.state.transfers.length;
    const result = await settle(mock.nodesImport({ sourcePaths: paths }));
    expect(result.imported).toBe(imported);
    expect(result.failed).toBe(details.length);
    expect(result.failures.map((f) => f.detail)).toEqual(details);
    for (const f of result.failures) expect(f.message).toBe(reportFor(f.code, f.detail, "").message);
    expect(result.nodeIds).toHaveLength(imported);
    expect(mock.state.transfers.length - before).toBe(imported);
    // Each upload names its file.
    expect(mock.state.transfers.slice(0, imported).map((t) => t.nodeId).reverse()).toEqual(result.nodeIds);
  });

  it("pages the audit log, from the start when beforeId is unknown", async () => {
    const mock = new MockBackend({ fresh: false });
    const first = await settle(mock.auditList({ limit: 3 }));
    const next = await settle(mock.auditList({ limit: 3, beforeId: first[2]!.id }));
    expect(next[0]).toEqual(mock.state.audit[3]);
    expect(await settle(mock.auditList({ limit: 3, beforeId: crypto.randomUUID() }))).toEqual(first);
  });

  it("answers copies, never its own records", async () => {
    const mock = new MockBackend({ fresh: false });
    const list = await settle(mock.transfersList());
    list[0]!.status = "cancelled";
    expect(mock.state.transfers[0]!.status).toBe("queued");
  });

  it("answers the empty search with live nodes, newest change first, at most the limit", async () => {
    const mock = new MockBackend({ fresh: false });
    const welcome = nodeNamed(mock, "Welcome.txt");
    welcome.updatedAt = 4_000_000_000;
    await settle(mock.nodesTrash({ nodeIds: [nodeNamed(mock, "Photos").id] }));
    const paths = Array.from({ length: 150 }, (_, i) => `/in/extra-${i}.bin`);
    await settle(mock.nodesImport({ sourcePaths: paths }));
    const found = await settle(mock.searchQuery({ query: "  " }));
    expect(found).toHaveLength(MOCK_SEARCH_LIMIT);
    expect(found[0]!.id).toBe(welcome.id);
    const times = found.map((n) => n.updatedAt);
    expect(times).toEqual([...times].sort((a, b) => b - a));
    expect(found.some((n) => n.name === "holiday.jpg" || n.name === "Photos")).toBe(false);
    mock.state.unlocked = false;
    expect(await settle(mock.searchQuery({ query: "" }))).toEqual([]);
  });

  it("refuses to move a folder into itself or below itself, after the ids before it", async () => {
    const mock = new MockBackend({ fresh: false });
    const documents = nodeNamed(mock, "Documents");
    const welcome = nodeNamed(mock, "Welcome.txt");
    const contracts = nodeNamed(mock, "Contracts");
    for (const target of [documents, contracts]) {
      const error = await failure(
        mock.nodesMove({ nodeIds: [welcome.id, documents.id], newParentId: target.id }),
      );
      expect(error.report).toMatchObject({ code: "unsupported_file_operation", detail: "move:cycle" });
      expect(welcome.parentId).toBe(target.id);
    }
    expect(documents.parentId).toBeUndefined();
  });

  it("pushes the sync status once per import, with the new uploads pending", async () => {
    const mock = new MockBackend({ fresh: false });
    mock.dispose(); // keeps the running demo upload where it is
    const seen: number[] = [];
    mock.onSyncStatusChanged((s) => seen.push(s.pendingUploads));
    const before = (await settle(mock.syncStatus())).pendingUploads;
    await settle(mock.nodesImport({ sourcePaths: ["/a/1.txt", "/a/2.txt", "/a/"] }));
    expect(seen).toEqual([before + 2]);
  });
});

describe("mock sync passes and providers", () => {
  it("uploads a queued import only once a provider exists, to completion", async () => {
    const mock = new MockBackend({ fresh: true });
    await settle(mock.driveCreate({ passphrase: "12345678" }));
    await settle(mock.nodesImport({ sourcePaths: ["/home/tovi/report.pdf"] }));
    const upload = mock.state.transfers[0]!;
    await vi.advanceTimersByTimeAsync(2 * MOCK_SYNC_INTERVAL_MS);
    expect(upload.status).toBe("queued");
    expect(mock.state.syncGlobalState).toBe("disabled");

    const seen: TransferDto[] = [];
    mock.onTransferProgress((t) => seen.push(t));
    await settle(mock.providersAdd({ providerType: "local_folder", displayName: "Disk", config: { root: "/srv/x" } }));
    await vi.advanceTimersByTimeAsync(MOCK_SYNC_INTERVAL_MS + 6 * 250);
    // Started by the pass, then 20 % steps (a sixth for the remainder of an uneven size).
    expect(seen[0]).toMatchObject({ id: upload.id, status: "running", bytesCompleted: 0 });
    expect(seen.slice(1, -1).every((t) => t.status === "running")).toBe(true);
    expect(seen.at(-1)).toMatchObject({ status: "complete", bytesCompleted: upload.bytesTotal });
    expect([6, 7]).toContain(seen.length);
    expect(mock.state).toMatchObject({ syncGlobalState: "idle", lastSyncAt: expect.any(Number) });
    mock.dispose();
  });

  it("retries a failed transfer with a fresh attempt count; resumes a paused one", async () => {
    const mock = new MockBackend({ fresh: false });
    mock.dispose();
    const failed = mock.state.transfers.find((t) => t.status === "failed")!;
    const paused = mock.state.transfers.find((t) => t.status === "paused")!;
    await settle(mock.transfersResume({ id: failed.id }));
    expect(failed).toMatchObject({ status: "queued", retryCount: 0 });
    expect(failed.lastErrorCode).toBeUndefined();
    // The mock resumes a paused transfer straight into its progression: three steps to go.
    await settle(mock.transfersResume({ id: paused.id }));
    expect(paused).toMatchObject({ status: "complete", bytesCompleted: 900_000 });
  });

  it.each<[string, Record<string, string>, string]>([
    ["local_folder", { rootPath: "/srv/x" }, "provider:missing_config_field:root"],
    ["local_folder", { root: "srv/x" }, "provider:root_not_absolute"],
    ["webdav", { host: "https://dav.example.com", username: "u", password: "p" }, "provider:missing_config_field:baseUrl"],
    ["webdav", { baseUrl: "https://dav.example.com", username: "u", password: "" }, "provider:missing_config_field:password"],
    ["s3_compatible", { bucket: "b", accessKey: "a", secretKey: "s" }, "provider:missing_config_field:endpoint"],
    ["test_memory", {}, "provider:type_unsupported"],
  ])("refuses a %s configuration %j like the core: %s", async (providerType, config, detail) => {
    const mock = new MockBackend({ fresh: false });
    const before = mock.state.providers.length;
    const error = await failure(
      mock.providersAdd({ providerType: providerType as "webdav", displayName: "P", config }),
    );
    expect(error.report).toMatchObject({ code: "invalid_input", detail });
    expect(mock.state.providers).toHaveLength(before);
    mock.dispose();
  });
});

