import type {
  AuditEventDto,
  AuditEventType,
  ConflictDto,
  DeviceDto,
  JournalGapDto,
  NodeDto,
  ProviderDto,
  SettingsDto,
  Severity,
  ShareDto,
  TransferDto,
  VersionDto,
} from "../schemas";

export interface MockNode extends NodeDto {
  trashedAt?: number;
}

export interface MockState {
  exists: boolean;
  unlocked: boolean;
  driveId?: string;
  displayName?: string;
  lockTimeoutSeconds: number;
  syncEnabled: boolean;
  cacheLimitBytes: number;
  cacheUsedBytes: number;
  nodes: Map<string, MockNode>;
  versions: Map<string, VersionDto[]>;
  transfers: TransferDto[];
  conflicts: ConflictDto[];
  providers: ProviderDto[];
  devices: DeviceDto[];
  sharesByMe: ShareDto[];
  sharesWithMe: ShareDto[];
  audit: AuditEventDto[];
  settings: SettingsDto;
  lastSyncAt?: number;
  syncGlobalState: "idle" | "syncing" | "offline" | "error" | "disabled";
  journalGaps: JournalGapDto[];
}

const DAY = 86_400;

export const nowSeconds = () => Math.floor(Date.now() / 1000);
export const newId = () => crypto.randomUUID();

export const AUDIT_SUMMARIES: Partial<Record<AuditEventType, string>> = {
  drive_created: "Drive created.",
  unlock_succeeded: "Drive unlocked.",
  provider_created: "Storage provider added.",
  file_imported: "1 file imported.",
  share_created: "A share was created.",
  device_paired: "A new device was paired.",
  sync_integrity_failure: "A synced object failed integrity verification.",
  conflict_resolved: "A sync conflict was resolved.",
  unlock_failed: "An unlock attempt failed.",
  locked: "Drive locked.",
  device_revoked: "A device was revoked.",
  share_revoked: "A share was revoked.",
  file_exported: "1 file exported.",
  backup_created: "A backup archive was created.",
  backup_restored: "A backup archive was restored.",
};

const AUDIT_SEVERITIES: Partial<Record<AuditEventType, Severity>> = {
  sync_integrity_failure: "critical",
  unlock_failed: "warning",
  device_revoked: "warning",
};

export function auditEvent(eventType: AuditEventType, createdAt: number): AuditEventDto {
  return {
    id: newId(),
    eventType,
    severity: AUDIT_SEVERITIES[eventType] ?? "info",
    summary: AUDIT_SUMMARIES[eventType] ?? eventType,
    createdAt,
  };
}

function defaultSettings(): SettingsDto {
  return {
    lockTimeoutSeconds: 900,
    trashRetentionDays: 30,
    versionRetention: { keepLast: 20, keepDailyDays: 30, keepWeeklyWeeks: 12 },
    cacheLimitBytes: 5_000_000_000,
    syncEnabled: true,
    uploadSlots: 3,
    downloadSlots: 3,
  };
}

export function createMockState(fresh: boolean): MockState {
  const settings = defaultSettings();
  const base: MockState = {
    exists: false,
    unlocked: false,
    lockTimeoutSeconds: settings.lockTimeoutSeconds,
    syncEnabled: settings.syncEnabled,
    cacheLimitBytes: settings.cacheLimitBytes,
    cacheUsedBytes: 0,
    nodes: new Map(),
    versions: new Map(),
    transfers: [],
    conflicts: [],
    providers: [],
    devices: [],
    sharesByMe: [],
    sharesWithMe: [],
    audit: [],
    settings,
    syncGlobalState: "disabled",
    journalGaps: [],
  };
  if (fresh) return base;

  const now = nowSeconds();
  const state: MockState = {
    ...base,
    exists: true,
    unlocked: true,
    driveId: newId(),
    displayName: "Tovi's Drive",
    cacheUsedBytes: 620_000_000,
    lastSyncAt: now - 600,
    syncGlobalState: "idle",
  };

  const add = (
    parentId: string | undefined,
    nodeType: "file" | "folder",
    name: string,
    more: Partial<MockNode> = {},
  ): MockNode => {
    const node: MockNode = {
      id: newId(),
      nodeType,
      name,
      updatedAt: now - DAY,
      createdAt: now - DAY,
      favourite: false,
      pinnedOffline: false,
      syncState: "synced",
      ...(parentId ? { parentId } : {}),
      ...more,
    };
    state.nodes.set(node.id, node);
    return node;
  };

  const documents = add(undefined, "folder", "Documents");
  const photos = add(undefined, "folder", "Photos");
  const large = add(undefined, "folder", "Large Import (demo)");
  add(undefined, "file", "Welcome.txt", { sizeBytes: 812, mimeHint: "text/plain" });
  const budget = add(undefined, "file", "Budget.xlsx", {
    sizeBytes: 48_211,
    mimeHint: "application/vnd.ms-excel",
    favourite: true,
    syncState: "conflicted",
    updatedAt: now - 3600,
  });
  const contracts = add(documents.id, "folder", "Contracts");
  add(documents.id, "file", "notes.md", { sizeBytes: 2048, mimeHint: "text/markdown" });
  add(contracts.id, "file", "lease-agreement.pdf", {
    sizeBytes: 190_442,
    mimeHint: "application/pdf",
    pinnedOffline: true,
  });
  add(photos.id, "file", "holiday.jpg", {
    sizeBytes: 3_400_000,
    mimeHint: "image/jpeg",
    favourite: true,
    pinnedOffline: true,
  });
  add(photos.id, "file", "family.png", {
    sizeBytes: 2_100_000,
    mimeHint: "image/png",
    syncState: "downloading",
  });
  for (let n = 1; n <= 120; n++) {
    add(large.id, "file", `scan-${String(n).padStart(4, "0")}.tif`, {
      sizeBytes: 1_200_000 + 37 * n,
      mimeHint: "image/tiff",
    });
  }

  const version = (
    versionNumber: number,
    sizeBytes: number,
    createdAt: number,
    deviceName: string,
    changeType: "created" | "modified",
    isCurrent: boolean,
  ): VersionDto => ({
    id: newId(),
    versionNumber,
    sizeBytes,
    createdAt,
    deviceName,
    changeType,
    isCurrent,
  });
  const budgetVersions = [
    version(1, 40_000, now - 5 * DAY, "This Mac", "created", false),
    version(2, 44_500, now - 2 * DAY, "Tovi's iPhone", "modified", false),
    version(3, 48_211, now - 3600, "This Mac", "modified", true),
  ];
  state.versions.set(budget.id, budgetVersions);
  budget.currentVersionId = budgetVersions[2]!.id;

  state.conflicts.push({
    id: newId(),
    nodeId: budget.id,
    nodeName: budget.name,
    conflictType: "concurrent_edit",
    detectedAt: now - 1800,
    localVersionId: budgetVersions[2]!.id,
    remoteVersionId: budgetVersions[1]!.id,
  });

  const transfer = (t: Omit<TransferDto, "id" | "priority">): TransferDto => ({
    id: newId(),
    priority: 0,
    ...t,
  });
  state.transfers.push(
    transfer({ direction: "upload", status: "queued", bytesTotal: 2_500_000, bytesCompleted: 0, retryCount: 0, createdAt: now - 60 }),
    transfer({ direction: "upload", status: "running", bytesTotal: 12_000_000, bytesCompleted: 3_000_000, retryCount: 0, createdAt: now - 120 }),
    transfer({ direction: "download", status: "paused", bytesTotal: 900_000, bytesCompleted: 450_000, retryCount: 0, createdAt: now - 300 }),
    transfer({ direction: "upload", status: "failed", bytesTotal: 5_000_000, bytesCompleted: 1_200_000, retryCount: 3, lastErrorCode: "provider_authentication_failed", createdAt: now - 900 }),
    transfer({ direction: "download", status: "waiting_for_network", bytesTotal: 700_000, bytesCompleted: 0, retryCount: 1, createdAt: now - 30 }),
  );

  state.providers.push(
    { id: newId(), providerType: "local_folder", displayName: "Local Folder", isEnabled: true, isPrimary: true, lastHealthStatus: "healthy", lastHealthCheckAt: now - 600 },
    { id: newId(), providerType: "webdav", displayName: "My WebDAV", isEnabled: false, isPrimary: false, lastHealthStatus: "unreachable", lastHealthCheckAt: now - 7200, lastHealthMessage: "webdav root responded with 401 Unauthorized" },
  );

  state.devices.push(
    { id: newId(), displayName: "This Mac", platform: "macos", trustState: "trusted", isSelf: true, approvedAt: now - 30 * DAY, lastSeenAt: now, fingerprint: "4F3A-9C21-7B0E-11D6" },
    { id: newId(), displayName: "Tovi's iPhone", platform: "ios", trustState: "trusted", isSelf: false, approvedAt: now - 20 * DAY, lastSeenAt: now - 3600, fingerprint: "8D02-55A1-C9E4-0F7B" },
  );

  state.sharesByMe.push({ id: newId(), nodeId: contracts.id, nodeName: contracts.name, shareType: "shared_folder", permission: "view_download", status: "active", createdAt: now - 4 * DAY });
  state.sharesWithMe.push({ id: newId(), nodeId: newId(), nodeName: "Team Assets", shareType: "direct_recipient", permission: "edit", status: "active", createdAt: now - 2 * DAY });

  const auditOrder: AuditEventType[] = [
    "drive_created",
    "unlock_succeeded",
    "provider_created",
    "file_imported",
    "share_created",
    "device_paired",
    "sync_integrity_failure",
    "conflict_resolved",
    "unlock_failed",
    "locked",
  ];
  state.audit = auditOrder.map((type, i) => auditEvent(type, now - (10 - i) * 3600));
  return state;
}
