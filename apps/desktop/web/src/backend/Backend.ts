import type {
  AuditEventDto,
  AuditVerifyDto,
  BackupMode,
  BackupResultDto,
  ConflictDto,
  DeviceDto,
  DriveStatusDto,
  ImportResultDto,
  InvitationDto,
  LockStateDto,
  NodeDto,
  NodeListDto,
  InvitationPreviewDto,
  PairingOfferDto,
  PairingPreviewDto,
  PassphraseStrengthDto,
  ProviderDto,
  ProviderHealthDto,
  ProviderType,
  RecoveryResultDto,
  ResolutionType,
  RestoreResultDto,
  RevokeResultDto,
  SettingsDto,
  ShareDto,
  SharePermission,
  SharesListDto,
  SharingKeyDto,
  SyncReportDto,
  SyncStatusDto,
  TransferDto,
  VersionDto,
} from "./schemas";

export type Unsubscribe = () => void;

/** The interface's one view of the core. Every method fails with a TxError and nothing else. */
export interface Backend {
  driveStatus(): Promise<DriveStatusDto>;
  driveCreate(args: { passphrase: string; displayName?: string }): Promise<DriveStatusDto>;
  driveUnlock(args: { passphrase: string }): Promise<DriveStatusDto>;
  driveLock(): Promise<void>;
  driveChangePassphrase(args: { currentPassphrase: string; newPassphrase: string }): Promise<void>;
  passphraseStrength(args: { passphrase: string }): Promise<PassphraseStrengthDto>;

  nodesList(args: { parentId?: string }): Promise<NodeListDto>;
  nodesCreateFolder(args: { parentId?: string; name: string }): Promise<NodeDto>;
  nodesRename(args: { nodeId: string; name: string }): Promise<NodeDto>;
  nodesMove(args: { nodeIds: string[]; newParentId?: string }): Promise<void>;
  nodesTrash(args: { nodeIds: string[] }): Promise<void>;
  nodesRestore(args: { nodeIds: string[] }): Promise<void>;
  nodesDeletePermanent(args: { nodeIds: string[] }): Promise<void>;
  nodesSetFavourite(args: { nodeId: string; favourite: boolean }): Promise<NodeDto>;
  nodesSetPinned(args: { nodeId: string; pinnedOffline: boolean }): Promise<NodeDto>;
  nodesImport(args: { parentId?: string; sourcePaths: string[] }): Promise<ImportResultDto>;
  nodesExport(args: { nodeId: string; destPath: string; overwrite: boolean }): Promise<void>;
  nodesPath(args: { nodeId: string }): Promise<NodeDto[]>;
  trashList(): Promise<NodeDto[]>;

  versionsList(args: { nodeId: string }): Promise<VersionDto[]>;
  versionsRestore(args: { versionId: string }): Promise<VersionDto>;
  searchQuery(args: { query: string }): Promise<NodeDto[]>;

  transfersList(): Promise<TransferDto[]>;
  transfersPause(args: { id: string }): Promise<void>;
  transfersResume(args: { id: string }): Promise<void>;
  transfersCancel(args: { id: string }): Promise<void>;

  conflictsList(): Promise<ConflictDto[]>;
  conflictsResolve(args: { conflictId: string; resolution: ResolutionType }): Promise<void>;

  providersList(): Promise<ProviderDto[]>;
  providersAdd(args: {
    providerType: ProviderType;
    displayName: string;
    config: Record<string, string>;
  }): Promise<ProviderDto>;
  providersTest(args: { id: string }): Promise<ProviderHealthDto>;
  providersRemove(args: { id: string }): Promise<void>;
  providersSetPrimary(args: { id: string }): Promise<void>;

  syncNow(): Promise<SyncReportDto>;
  syncStatus(): Promise<SyncStatusDto>;

  devicesList(): Promise<DeviceDto[]>;
  pairingStart(): Promise<PairingOfferDto>;
  pairingPreview(args: { payload: string }): Promise<PairingPreviewDto>;
  pairingComplete(args: { payload: string; fingerprint: string }): Promise<DeviceDto>;
  pairingFetchKeys(args: { passphrase: string }): Promise<void>;
  devicesRevoke(args: { id: string }): Promise<void>;

  sharesList(): Promise<SharesListDto>;
  shareCreate(args: {
    nodeId: string;
    recipientPublicKey: string;
    permission: SharePermission;
    expiresAt?: number;
    message?: string;
  }): Promise<InvitationDto>;
  shareInspect(args: { invitationJson: string }): Promise<InvitationPreviewDto>;
  shareAccept(args: { invitationJson: string; senderFingerprint?: string }): Promise<ShareDto>;
  shareRevoke(args: { shareId: string }): Promise<RevokeResultDto>;
  sharingKey(): Promise<SharingKeyDto>;

  auditList(args: { limit: number; beforeId?: string }): Promise<AuditEventDto[]>;
  auditVerify(): Promise<AuditVerifyDto>;

  backupCreate(args: {
    destPath: string;
    mode: BackupMode;
    backupPassphrase: string;
  }): Promise<BackupResultDto>;
  backupRestore(args: {
    archivePath: string;
    passphrase: string;
    mode: BackupMode;
  }): Promise<RestoreResultDto>;
  recoveryCreate(args: {
    destPath: string;
    recoveryPassphrase: string;
  }): Promise<RecoveryResultDto>;

  settingsGet(): Promise<SettingsDto>;
  settingsSet(args: SettingsDto): Promise<SettingsDto>;

  onTransferProgress(handler: (t: TransferDto) => void): Unsubscribe;
  onSyncStatusChanged(handler: (s: SyncStatusDto) => void): Unsubscribe;
  onLockStateChanged(handler: (s: LockStateDto) => void): Unsubscribe;
}

export type BackendMethod = Exclude<
  keyof Backend,
  "onTransferProgress" | "onSyncStatusChanged" | "onLockStateChanged"
>;
