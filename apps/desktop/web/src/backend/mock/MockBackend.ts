import type { Backend, Unsubscribe } from "../Backend";
import type {
  AuditEventType,
  DriveStatusDto,
  ImportFailureDto,
  InvitationPreviewDto,
  ListedNodeDto,
  LockStateDto,
  NodeDto,
  PairingPreviewDto,
  ProviderType,
  SyncStatusDto,
  TransferDto,
  VersionDto,
} from "../schemas";
import { reportFor } from "../messages";
import { TxError } from "../TxError";
import { MockEmitter } from "./emitter";
import { nameProblem } from "./nameRules";
import { type MockNode, type MockState, auditEvent, createMockState, newId, nowSeconds } from "./state";
import { estimateStrength } from "./strength";

/** The one passphrase the mock accepts for unlocking and for a passphrase change. */
export const MOCK_DEMO_PASSPHRASE = "amber-otter-pine-harbour";

export const MOCK_FRESH_KEY = "tx-mock-fresh";

/** How often the mock's stand-in for the core's background loop runs a sync pass. */
export const MOCK_SYNC_INTERVAL_MS = 5000;

// The configuration keys the core requires for each type it can build.
const REQUIRED_CONFIG: Partial<Record<ProviderType, readonly string[]>> = {
  local_folder: ["root"],
  webdav: ["baseUrl", "username", "password"],
  s3_compatible: ["endpoint", "bucket", "accessKey", "secretKey"],
};

const PHRASE_FIRST = ["oak", "tide", "ember", "quill", "moss"];
const PHRASE_SECOND = ["lantern", "harbor", "meadow", "falcon", "cobalt"];

const REVOKE_CUTS = [
  "The share invitation is removed from the storage provider, so the keys can no longer be fetched from it.",
  "The share is marked revoked, so this device stops honouring it.",
  "Content added or changed after a key rotation cannot be read with the revoked key.",
];
const REVOKE_CANNOT_UNDO = [
  "Files the recipient already downloaded remain on their device in plaintext.",
  "A share key the recipient saved before revocation still opens the exact file versions it was granted, if they also kept a copy of that ciphertext.",
  "Copies the recipient made elsewhere — forwarded, printed, screenshotted — are unaffected.",
  "Existing chunk ciphertext is not re-encrypted; only future versions move to a new key.",
];

type NotFoundDetail = "node" | "version" | "transfer" | "conflict" | "provider" | "device";

/** A failure as the core reports it: its words come from the shared message table. */
function mockError(code: string, detail = "") {
  return new TxError(reportFor(code, detail, newId()));
}

const invalidPassphrase = () => mockError("invalid_passphrase");
/** A stable fingerprint-shaped text for a mock value: five groups of four hexadecimal digits. */
function mockFingerprint(text: string): string {
  let hash = 0xcbf29ce484222325n;
  for (const c of text) hash = BigInt.asUintN(64, (hash ^ BigInt(c.codePointAt(0)!)) * 0x100000001b3n);
  const hex = (hash.toString(16).padStart(16, "0") + (hash >> 20n).toString(16).padStart(4, "0")).slice(0, 20).toUpperCase();
  return hex.match(/.{4}/g)!.join(" ");
}

/** Any 32 bytes serve as the mock device's X25519 public key. */
const MOCK_SHARING_KEY = "bW9jayBzaGFyaW5nIGtleSBvZiB0aGlzIGRldmljZSE";

const invalidInput = (detail: string) => mockError("invalid_input", detail);
const notFound = (detail: NotFoundDetail) => invalidInput(`${detail}:not_found`);
const unsupported = (detail: string) => mockError("unsupported_file_operation", detail);

/** The most nodes one search answers, as the core's search does. */
export const MOCK_SEARCH_LIMIT = 200;
const MOCK_ROOT_ID = "00000000-0000-4000-8000-000000000000";

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const copy = <T>(value: T): T => structuredClone(value);

function readFreshFlag(): boolean {
  try {
    return globalThis.localStorage?.getItem(MOCK_FRESH_KEY) === "1";
  } catch {
    return false;
  }
}

function publicNode(node: MockNode): NodeDto {
  const { trashedAt: _trashed, ...dto } = node;
  return copy(dto);
}

/** A row of a folder listing: the fields the folder view shows, as the core sends them. */
function listedNode(node: NodeDto): ListedNodeDto {
  const { id, nodeType, name, sizeBytes, updatedAt, favourite, pinnedOffline, syncState } = node;
  return { id, nodeType, name, ...(sizeBytes !== undefined ? { sizeBytes } : {}), updatedAt, favourite, pinnedOffline, syncState };
}

/** An in-memory backend with a small demo drive, for development and the browser tests. */
export class MockBackend implements Backend {
  readonly state: MockState;
  readonly emitter = new MockEmitter();
  private readonly timers = new Set<ReturnType<typeof setTimeout>>();
  private readonly background: ReturnType<typeof setInterval>;

  constructor(options: { fresh?: boolean } = {}) {
    this.state = createMockState(options.fresh ?? readFreshFlag());
    for (const t of this.state.transfers) {
      if (t.status === "running") this.startProgress(t.id);
    }
    this.background = setInterval(() => this.backgroundPass(), MOCK_SYNC_INTERVAL_MS);
  }

  dispose(): void {
    clearInterval(this.background);
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
  }

  // ---- helpers ----

  private audit(type: AuditEventType): void {
    this.state.audit.unshift(auditEvent(type, nowSeconds()));
  }

  private status(): DriveStatusDto {
    const s = this.state;
    let used = 0;
    for (const n of s.nodes.values()) if (n.trashedAt === undefined) used += n.sizeBytes ?? 0;
    return {
      exists: s.exists,
      unlocked: s.unlocked,
      ...(s.driveId ? { driveId: s.driveId } : {}),
      ...(s.displayName !== undefined ? { displayName: s.displayName } : {}),
      lockTimeoutSeconds: s.lockTimeoutSeconds,
      syncEnabled: s.syncEnabled,
      storageUsedBytes: used,
      cacheUsedBytes: s.cacheUsedBytes,
      cacheLimitBytes: s.cacheLimitBytes,
    };
  }

  private sorted(nodes: Iterable<MockNode>): NodeDto[] {
    return [...nodes]
      .sort((a, b) => {
        const af = a.nodeType === "folder" ? 0 : 1;
        const bf = b.nodeType === "folder" ? 0 : 1;
        return af - bf || a.name.localeCompare(b.name);
      })
      .map(publicNode);
  }

  private live(): MockNode[] {
    return [...this.state.nodes.values()].filter((n) => n.trashedAt === undefined);
  }

  /** Applies fn to each id in order; fails at the first unknown id, after the ones before it. */
  private eachNode(ids: string[], fn: (node: MockNode) => void): void {
    for (const id of ids) {
      const node = this.state.nodes.get(id);
      if (!node) throw notFound("node");
      fn(node);
    }
  }

  private subtree(root: MockNode): MockNode[] {
    const out = [root];
    for (let i = 0; i < out.length; i++) {
      for (const n of this.state.nodes.values()) if (n.parentId === out[i]!.id) out.push(n);
    }
    return out;
  }

  private node(id: string): MockNode {
    const node = this.state.nodes.get(id);
    if (!node) throw notFound("node");
    return node;
  }

  private transfer(id: string): TransferDto {
    const t = this.state.transfers.find((x) => x.id === id);
    if (!t) throw notFound("transfer");
    return t;
  }

  private provider(id: string) {
    const p = this.state.providers.find((x) => x.id === id);
    if (!p) throw notFound("provider");
    return p;
  }

  private syncStatusNow(): SyncStatusDto {
    const s = this.state;
    const pending = (direction: string) =>
      s.transfers.filter(
        (t) => t.direction === direction && (t.status === "queued" || t.status === "running"),
      ).length;
    return {
      state: s.syncGlobalState,
      ...(s.lastSyncAt !== undefined ? { lastSyncAt: s.lastSyncAt } : {}),
      pendingUploads: pending("upload"),
      pendingDownloads: pending("download"),
      conflicts: s.conflicts.filter((c) => c.resolvedAt === undefined).length,
      integrityFailures: s.audit.filter((e) => e.eventType === "sync_integrity_failure").length,
      warnings: [],
      journalGaps: s.journalGaps.map((gap) => ({ ...gap })),
    };
  }

  private startProgress(id: string): void {
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      const t = this.state.transfers.find((x) => x.id === id);
      if (!t || t.status !== "running") return;
      const step = Math.max(1, Math.floor(t.bytesTotal * 0.2));
      t.bytesCompleted = Math.min(t.bytesTotal, t.bytesCompleted + step);
      if (t.bytesCompleted >= t.bytesTotal) t.status = "complete";
      else this.startProgress(id);
      this.emitter.transfer.emit(copy(t));
    }, 250);
    this.timers.add(timer);
  }

  /** Like the core, queued transfers move only inside a sync pass, and a pass runs only while
   *  the drive is unlocked, syncing is on and a provider is there to sync with. */
  private canSync(): boolean {
    const s = this.state;
    return s.exists && s.unlocked && s.syncEnabled && s.providers.some((p) => p.isPrimary || p.isEnabled);
  }

  private startQueued(): void {
    for (const t of this.state.transfers) {
      if (t.status !== "queued") continue;
      t.status = "running";
      this.startProgress(t.id);
      this.emitter.transfer.emit(copy(t));
    }
  }

  private backgroundPass(): void {
    if (!this.canSync()) return;
    this.startQueued();
    this.state.lastSyncAt = nowSeconds();
    this.state.syncGlobalState = "idle";
    this.emitter.sync.emit(this.syncStatusNow());
  }

  // ---- drive ----

  async driveStatus() {
    await sleep(80);
    return this.status();
  }

  async driveCreate({ passphrase, displayName }: { passphrase: string; displayName?: string }) {
    await sleep(80);
    if (new TextEncoder().encode(passphrase).length < 8) throw invalidInput("passphrase:too_short");
    Object.assign(this.state, {
      exists: true,
      unlocked: true,
      driveId: newId(),
      displayName: displayName ?? "My Drive",
    });
    this.audit("drive_created");
    return this.status();
  }

  async driveUnlock({ passphrase }: { passphrase: string }) {
    await sleep(80);
    if (passphrase !== MOCK_DEMO_PASSPHRASE) {
      this.audit("unlock_failed");
      throw invalidPassphrase();
    }
    this.state.unlocked = true;
    this.audit("unlock_succeeded");
    this.emitter.lock.emit({ unlocked: true });
    return this.status();
  }

  async driveLock() {
    await sleep(80);
    this.state.unlocked = false;
    this.audit("locked");
    this.emitter.lock.emit({ unlocked: false });
  }

  async driveChangePassphrase({ currentPassphrase }: { currentPassphrase: string; newPassphrase: string }) {
    await sleep(80);
    if (currentPassphrase !== MOCK_DEMO_PASSPHRASE) throw invalidPassphrase();
  }

  async passphraseStrength({ passphrase }: { passphrase: string }) {
    await sleep(40);
    return estimateStrength(passphrase);
  }

  // ---- nodes ----

  async nodesList({ parentId }: { parentId?: string }) {
    await sleep(80);
    const entries = this.sorted(this.live().filter((n) => n.parentId === parentId)).map(listedNode);
    return { entries, undecryptable: parentId === undefined ? 1 : 0 };
  }

  async nodesCreateFolder({ parentId, name }: { parentId?: string; name: string }) {
    await sleep(80);
    const problem = nameProblem(name);
    if (problem) throw invalidInput(problem);
    const now = nowSeconds();
    const node: MockNode = {
      id: newId(),
      ...(parentId ? { parentId } : {}),
      nodeType: "folder",
      name,
      updatedAt: now,
      createdAt: now,
      favourite: false,
      pinnedOffline: false,
      syncState: "local_only",
    };
    this.state.nodes.set(node.id, node);
    return publicNode(node);
  }

  async nodesRename({ nodeId, name }: { nodeId: string; name: string }) {
    await sleep(80);
    const problem = nameProblem(name);
    if (problem) throw invalidInput(problem);
    const node = this.node(nodeId);
    node.name = name;
    node.updatedAt = nowSeconds();
    return publicNode(node);
  }

  async nodesMove({ nodeIds, newParentId }: { nodeIds: string[]; newParentId?: string }) {
    await sleep(80);
    this.eachNode(nodeIds, (n) => {
      // As the core does: a folder cannot go into itself or below itself.
      if (newParentId && this.subtree(n).some((d) => d.id === newParentId)) {
        throw unsupported("move:cycle");
      }
      if (newParentId) n.parentId = newParentId;
      else delete n.parentId;
      n.updatedAt = nowSeconds();
    });
  }

  async nodesTrash({ nodeIds }: { nodeIds: string[] }) {
    await sleep(80);
    const now = nowSeconds();
    this.eachNode(nodeIds, (n) => this.subtree(n).forEach((d) => (d.trashedAt = now)));
  }

  async nodesRestore({ nodeIds }: { nodeIds: string[] }) {
    await sleep(80);
    this.eachNode(nodeIds, (n) => this.subtree(n).forEach((d) => delete d.trashedAt));
  }

  async nodesDeletePermanent({ nodeIds }: { nodeIds: string[] }) {
    await sleep(80);
    this.eachNode(nodeIds, (n) =>
      this.subtree(n).forEach((d) => {
        this.state.nodes.delete(d.id);
        this.state.versions.delete(d.id);
      }),
    );
  }

  async nodesSetFavourite({ nodeId, favourite }: { nodeId: string; favourite: boolean }) {
    await sleep(80);
    const node = this.node(nodeId);
    node.favourite = favourite;
    return publicNode(node);
  }

  async nodesSetPinned({ nodeId, pinnedOffline }: { nodeId: string; pinnedOffline: boolean }) {
    await sleep(80);
    const node = this.node(nodeId);
    node.pinnedOffline = pinnedOffline;
    return publicNode(node);
  }

  async nodesImport({ parentId, sourcePaths }: { parentId?: string; sourcePaths: string[] }) {
    await sleep(150);
    let imported = 0;
    const nodeIds: string[] = [];
    const failures: ImportFailureDto[] = [];
    const leaveOut = (path: string, code: string, detail: string) => {
      const { message } = reportFor(code, detail, "");
      failures.push({ path, code, detail, message });
    };
    const now = nowSeconds();
    for (const path of sourcePaths) {
      // The mock has no files: a path ending in "/" stands for a folder the user picked.
      if (path.endsWith("/")) {
        leaveOut(path, "unsupported_file_operation", "import:not_a_regular_file");
        continue;
      }
      const name = path.slice(path.lastIndexOf("/") + 1);
      const problem = nameProblem(name);
      if (problem) {
        leaveOut(path, "invalid_input", problem);
        continue;
      }
      const size = 1024 + Math.floor(Math.random() * 2_000_000);
      const node: MockNode = {
        id: newId(),
        ...(parentId ? { parentId } : {}),
        nodeType: "file",
        name,
        sizeBytes: size,
        updatedAt: now,
        createdAt: now,
        favourite: false,
        pinnedOffline: false,
        syncState: "queued",
      };
      this.state.nodes.set(node.id, node);
      // The file's one chunk (the mock's files are smaller than the core's 4 MiB chunks; it
      // leaves out the core's upload of the manifest).
      this.state.transfers.unshift({
        id: newId(),
        direction: "upload",
        status: "queued",
        priority: 0,
        bytesTotal: size,
        bytesCompleted: 0,
        retryCount: 0,
        createdAt: now,
        nodeId: node.id,
        fileName: name,
        part: "chunk",
        chunkIndex: 0,
        chunkCount: 1,
      });
      nodeIds.push(node.id);
      imported++;
    }
    // The core reports the new pending uploads once, when the whole import is done.
    this.emitter.sync.emit(this.syncStatusNow());
    return { imported, failed: failures.length, nodeIds, failures };
  }

  async nodesExport({ nodeId }: { nodeId: string; destPath: string; overwrite: boolean }) {
    await sleep(150);
    this.node(nodeId);
    this.audit("file_exported");
  }

  /** As the core answers it: the drive's root folder first (the mock keeps no root node of its
   *  own, so one stands in for it), the node itself last. */
  async nodesPath({ nodeId }: { nodeId: string }) {
    await sleep(80);
    const path: MockNode[] = [];
    let node: MockNode | undefined = this.node(nodeId);
    while (node) {
      path.unshift(node);
      node = node.parentId ? this.state.nodes.get(node.parentId) : undefined;
    }
    const root: NodeDto = {
      id: MOCK_ROOT_ID,
      nodeType: "folder",
      name: "/",
      updatedAt: 0,
      createdAt: 0,
      favourite: false,
      pinnedOffline: false,
      syncState: "local_only",
    };
    return [root, ...path.map(publicNode)];
  }

  async trashList() {
    await sleep(80);
    return this.sorted([...this.state.nodes.values()].filter((n) => n.trashedAt !== undefined));
  }

  async versionsList({ nodeId }: { nodeId: string }) {
    await sleep(80);
    return copy(this.state.versions.get(nodeId) ?? []);
  }

  async versionsRestore({ versionId }: { versionId: string }) {
    await sleep(80);
    for (const [nodeId, list] of this.state.versions) {
      const found = list.find((v) => v.id === versionId);
      if (!found) continue;
      const now = nowSeconds();
      const restored: VersionDto = {
        id: newId(),
        versionNumber: Math.max(...list.map((v) => v.versionNumber)) + 1,
        sizeBytes: found.sizeBytes,
        createdAt: now,
        deviceName: "This Mac",
        changeType: "restored",
        isCurrent: true,
        comment: `Restored from version ${found.versionNumber}`,
      };
      list.forEach((v) => (v.isCurrent = false));
      list.push(restored);
      const node = this.state.nodes.get(nodeId);
      if (node) {
        node.currentVersionId = restored.id;
        node.sizeBytes = restored.sizeBytes;
        node.updatedAt = now;
      }
      return copy(restored);
    }
    throw notFound("version");
  }

  async searchQuery({ query }: { query: string }) {
    await sleep(80);
    const q = query.trim().toLowerCase();
    // The empty query feeds the Recent, Favourites and Offline views: every live node, most
    // recently changed first, within the search's limit; nothing while the drive is locked.
    if (q === "") {
      if (!this.state.unlocked) return [];
      return this.live()
        .sort((a, b) => b.updatedAt - a.updatedAt)
        .slice(0, MOCK_SEARCH_LIMIT)
        .map(publicNode);
    }
    return this.sorted(this.live().filter((n) => n.name.toLowerCase().includes(q)));
  }

  // ---- transfers and conflicts ----

  async transfersList() {
    await sleep(80);
    return copy(this.state.transfers);
  }

  async transfersPause({ id }: { id: string }) {
    await sleep(80);
    this.transfer(id).status = "paused";
  }

  async transfersResume({ id }: { id: string }) {
    await sleep(80);
    const t = this.transfer(id);
    if (t.status === "failed") {
      // A retry: queued again with a fresh attempt count, for the next sync pass to pick up.
      Object.assign(t, { status: "queued", retryCount: 0 });
      delete t.lastErrorCode;
      return;
    }
    t.status = "running";
    this.startProgress(id);
  }

  async transfersCancel({ id }: { id: string }) {
    await sleep(80);
    this.transfer(id).status = "cancelled";
  }

  async conflictsList() {
    await sleep(80);
    return copy(this.state.conflicts.filter((c) => c.resolvedAt === undefined));
  }

  async conflictsResolve({ conflictId, resolution }: Parameters<Backend["conflictsResolve"]>[0]) {
    await sleep(80);
    const conflict = this.state.conflicts.find((c) => c.id === conflictId);
    if (!conflict) throw notFound("conflict");
    conflict.resolvedAt = nowSeconds();
    conflict.resolutionType = resolution;
    const node = this.state.nodes.get(conflict.nodeId);
    if (node) node.syncState = "synced";
    this.audit("conflict_resolved");
  }

  // ---- providers and sync ----

  async providersList() {
    await sleep(80);
    return copy(this.state.providers);
  }

  async providersAdd({ providerType, displayName, config }: Parameters<Backend["providersAdd"]>[0]) {
    await sleep(200);
    // The core's own refusals of a configuration it cannot build; it keeps the whole
    // configuration in the keychain, the mock keeps none of it.
    const required = REQUIRED_CONFIG[providerType];
    if (!required) throw invalidInput("provider:type_unsupported");
    const missing = required.find((key) => !config[key]);
    if (missing) throw invalidInput(`provider:missing_config_field:${missing}`);
    if (providerType === "local_folder" && !config.root!.startsWith("/")) {
      throw invalidInput("provider:root_not_absolute");
    }
    const address = config.baseUrl ?? config.endpoint;
    if (address?.startsWith("http://")) {
      throw mockError(
        "network_denied",
        "network_denied: endpoint must use https, or http to a loopback host with the development switch",
      );
    }
    // Like the core, the new provider is checked as it is added, and the answer carries what
    // the check found.
    const provider: MockState["providers"][number] = {
      id: newId(),
      providerType,
      displayName,
      isEnabled: true,
      isPrimary: this.state.providers.length === 0,
      lastHealthStatus: "healthy",
      lastHealthCheckAt: nowSeconds(),
      lastHealthMessage: "storage is reachable and writable",
    };
    this.state.providers.push(provider);
    this.audit("provider_created");
    return copy(provider);
  }

  async providersTest({ id }: { id: string }) {
    await sleep(300);
    const p = this.provider(id);
    const checkedAt = nowSeconds();
    const status = p.isEnabled ? ("healthy" as const) : ("unreachable" as const);
    const message = p.isEnabled ? "storage is reachable and writable" : "storage root does not exist";
    p.lastHealthStatus = status;
    p.lastHealthCheckAt = checkedAt;
    p.lastHealthMessage = message;
    return { status, message, checkedAt };
  }

  async providersRemove({ id }: { id: string }) {
    await sleep(80);
    const p = this.provider(id);
    this.state.providers = this.state.providers.filter((x) => x !== p);
  }

  async providersSetPrimary({ id }: { id: string }) {
    await sleep(80);
    const p = this.provider(id);
    this.state.providers.forEach((x) => (x.isPrimary = x === p));
  }

  async syncStatus() {
    await sleep(80);
    return this.syncStatusNow();
  }

  async syncNow() {
    await sleep(400);
    this.state.syncGlobalState = "syncing";
    this.emitter.sync.emit(this.syncStatusNow());
    await sleep(400);
    this.state.lastSyncAt = nowSeconds();
    this.state.syncGlobalState = "idle";
    if (this.canSync()) this.startQueued();
    this.emitter.sync.emit(this.syncStatusNow());
    const conflicts = this.state.conflicts.filter((c) => c.resolvedAt === undefined).length;
    return { pulled: 0, applied: 0, conflicts, pushed: 0, integrityFailures: 0, warnings: [] };
  }

  // ---- devices and pairing ----

  async devicesList() {
    await sleep(80);
    return copy(this.state.devices);
  }

  async pairingStart() {
    await sleep(150);
    const pick = (list: string[]) => list[Math.floor(Math.random() * list.length)]!;
    const phrase = `${pick(PHRASE_FIRST)}-${pick(PHRASE_SECOND)}-${100 + Math.floor(Math.random() * 900)}`;
    const expiresAt = nowSeconds() + 300;
    const qrPayload = JSON.stringify({ v: 1, driveId: this.state.driveId, phrase, expiresAt });
    return { qrPayload, phrase, expiresAt };
  }

  /** What a pasted response claims; the mock's claim depends on the text alone. */
  private pairingClaim(payload: string) {
    // The core reads a pairing response as JSON with its own members; anything else is refused.
    let response: unknown;
    try {
      response = JSON.parse(payload);
    } catch {
      throw invalidInput("pairing:payload_malformed");
    }
    if (typeof response !== "object" || response === null) throw invalidInput("pairing:payload_malformed");
    return {
      deviceId: newId(),
      displayName: "Newly Paired Device",
      platform: "unknown",
      fingerprint: mockFingerprint(payload),
    };
  }

  async pairingPreview({ payload }: { payload: string }): Promise<PairingPreviewDto> {
    await sleep(150);
    return { ...this.pairingClaim(payload), answersOffer: true };
  }

  async pairingComplete({ payload, fingerprint }: { payload: string; fingerprint: string }) {
    await sleep(300);
    const claim = this.pairingClaim(payload);
    if (claim.fingerprint !== fingerprint) throw invalidInput("pairing:fingerprint_mismatch");
    const now = nowSeconds();
    const device = {
      id: claim.deviceId,
      displayName: claim.displayName,
      platform: claim.platform,
      trustState: "trusted" as const,
      isSelf: false,
      approvedAt: now,
      lastSeenAt: now,
      fingerprint: claim.fingerprint,
    };
    this.state.devices.push(device);
    this.audit("device_paired");
    return copy(device);
  }

  async pairingFetchKeys({ passphrase }: { passphrase: string }) {
    await sleep(300);
    if (new TextEncoder().encode(passphrase).length < 8) throw invalidInput("passphrase:too_short");
  }

  async devicesRevoke({ id }: { id: string }) {
    await sleep(80);
    const device = this.state.devices.find((d) => d.id === id);
    if (!device) throw notFound("device");
    device.trustState = "revoked";
    this.audit("device_revoked");
  }

  // ---- sharing ----

  async sharesList() {
    await sleep(80);
    return copy({ byMe: this.state.sharesByMe, withMe: this.state.sharesWithMe });
  }

  async shareCreate(args: Parameters<Backend["shareCreate"]>[0]) {
    await sleep(200);
    if (args.recipientPublicKey.trim() === "") {
      throw invalidInput("recipient_key:invalid");
    }
    const node = this.state.nodes.get(args.nodeId);
    if (!node) throw invalidInput("node:not_found");
    const share = {
      id: newId(),
      nodeId: node.id,
      nodeName: node.name,
      shareType: node.nodeType === "folder" ? ("shared_folder" as const) : ("direct_recipient" as const),
      permission: args.permission,
      status: "active" as const,
      createdAt: nowSeconds(),
      ...(args.expiresAt !== undefined ? { expiresAt: args.expiresAt } : {}),
    };
    this.state.sharesByMe.unshift(share);
    this.audit("share_created");
    const invitation = {
      v: 1,
      shareId: share.id,
      nodeRef: { nodeId: node.id, nodeType: node.nodeType },
      permission: args.permission,
      expiresAt: args.expiresAt ?? null,
      recipientPublicKey: args.recipientPublicKey,
      hasMessage: args.message !== undefined,
      note: "mock invitation — not cryptographically real",
    };
    return { invitationJson: JSON.stringify(invitation, null, 2) };
  }

  /** The mock reads back what its own shareCreate wrote; anything else is refused. */
  private readInvitation(invitationJson: string) {
    let invitation: unknown;
    try {
      invitation = JSON.parse(invitationJson);
    } catch {
      throw mockError("share_invalid", "share:json");
    }
    const inv = (invitation ?? {}) as {
      shareId?: unknown;
      nodeRef?: { nodeId?: unknown; nodeType?: unknown };
      permission?: unknown;
    };
    const permissions = ["view_only", "view_download", "edit", "upload_only", "manager"] as const;
    const permission = permissions.find((p) => p === inv.permission) ?? "view_only";
    const shareId = typeof inv.shareId === "string" ? inv.shareId : newId();
    const nodeId = typeof inv.nodeRef?.nodeId === "string" ? inv.nodeRef.nodeId : newId();
    const nodeType = inv.nodeRef?.nodeType === "folder" ? ("folder" as const) : ("file" as const);
    const state = this.state.sharesByMe.some((s) => s.id === shareId)
      ? ("own_invitation" as const)
      : this.state.sharesWithMe.some((s) => s.id === shareId)
        ? ("already_accepted" as const)
        : ("ready" as const);
    return { shareId, nodeId, nodeType, permission, state, senderFingerprint: mockFingerprint("the mock's one sender") };
  }

  async shareInspect({ invitationJson }: { invitationJson: string }): Promise<InvitationPreviewDto> {
    await sleep(150);
    const { shareId, nodeType, permission, state, senderFingerprint } = this.readInvitation(invitationJson);
    return { shareId, nodeType, permission, senderFingerprint, state };
  }

  async shareAccept({ invitationJson, senderFingerprint }: { invitationJson: string; senderFingerprint?: string }) {
    await sleep(200);
    const read = this.readInvitation(invitationJson);
    const refuse = (detail: string) => mockError("share_invalid", detail);
    if (read.state === "own_invitation") throw refuse("share:own_invitation");
    if (read.state === "already_accepted") throw refuse("share:already_accepted");
    if (senderFingerprint !== read.senderFingerprint) throw refuse("share:sender_unconfirmed");
    const share = {
      id: read.shareId,
      nodeId: read.nodeId,
      nodeName: "Shared item",
      shareType: "direct_recipient" as const,
      permission: read.permission,
      status: "active" as const,
      createdAt: nowSeconds(),
    };
    this.state.sharesWithMe.unshift(share);
    return copy(share);
  }

  async sharingKey() {
    await sleep(60);
    return { publicKey: MOCK_SHARING_KEY, fingerprint: mockFingerprint("this device") };
  }

  async shareRevoke({ shareId }: { shareId: string }) {
    await sleep(200);
    const share = this.state.sharesByMe.find((s) => s.id === shareId);
    if (!share) throw invalidInput("share:not_found");
    share.status = "revoked";
    share.revokedAt = nowSeconds();
    this.audit("share_revoked");
    return {
      shareId,
      cuts: [...REVOKE_CUTS],
      cannotUndo: [...REVOKE_CANNOT_UNDO],
      rotationRequired: share.shareType === "shared_folder",
    };
  }

  // ---- audit, backup, settings ----

  async auditList({ limit, beforeId }: { limit: number; beforeId?: string }) {
    await sleep(80);
    const at = beforeId === undefined ? -1 : this.state.audit.findIndex((e) => e.id === beforeId);
    return copy(this.state.audit.slice(at + 1, at + 1 + limit));
  }

  async auditVerify() {
    await sleep(300);
    const n = this.state.audit.length;
    return {
      valid: true,
      checkedEntries: n,
      message: `Audit chain verified — ${n}${n === 1 ? " event" : " events"}, no gaps.`,
    };
  }

  async backupCreate({ destPath, mode }: Parameters<Backend["backupCreate"]>[0]) {
    await sleep(400);
    this.audit("backup_created");
    return {
      archivePath: destPath,
      sizeBytes: mode === "full" ? 640_000_000 : 2_400_000,
      createdAt: nowSeconds(),
    };
  }

  async backupRestore({ mode }: Parameters<Backend["backupRestore"]>[0]) {
    await sleep(500);
    this.audit("backup_restored");
    let versions = 0;
    for (const list of this.state.versions.values()) versions += list.length;
    return {
      mode,
      nodesRestored: this.state.nodes.size,
      versionsRestored: versions,
      objectsVerified: this.state.nodes.size,
      warnings: [],
    };
  }

  async recoveryCreate({ destPath }: Parameters<Backend["recoveryCreate"]>[0]) {
    await sleep(300);
    return { destPath, createdAt: nowSeconds() };
  }

  async settingsGet() {
    await sleep(80);
    return copy(this.state.settings);
  }

  async settingsSet(next: Parameters<Backend["settingsSet"]>[0]) {
    await sleep(80);
    const s = this.state;
    s.settings = {
      ...s.settings,
      ...next,
      versionRetention: { ...s.settings.versionRetention, ...next.versionRetention },
    };
    s.lockTimeoutSeconds = s.settings.lockTimeoutSeconds;
    s.syncEnabled = s.settings.syncEnabled;
    s.cacheLimitBytes = s.settings.cacheLimitBytes;
    return copy(s.settings);
  }

  // ---- events ----

  onTransferProgress(handler: (t: TransferDto) => void): Unsubscribe {
    return this.emitter.transfer.add(handler);
  }

  onSyncStatusChanged(handler: (s: SyncStatusDto) => void): Unsubscribe {
    return this.emitter.sync.add(handler);
  }

  onLockStateChanged(handler: (s: LockStateDto) => void): Unsubscribe {
    return this.emitter.lock.add(handler);
  }
}
