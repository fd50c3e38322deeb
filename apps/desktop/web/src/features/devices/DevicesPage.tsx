import { useState } from "react";
import type { DeviceDto } from "../../backend/schemas";
import { Button } from "../../kit/controls";
import { ConfirmDialog } from "../../kit/dialogs";
import { Badge, EmptyState, FingerprintChip } from "../../kit/display";
import { LoadFailure } from "../../kit/errors";
import { TRUST_LABELS, platformLabel } from "../../kit/labels";
import { Name, visibleName } from "../../kit/names";
import { formatDate } from "../../kit/format";
import { ShieldIcon } from "../../kit/icons";
import { useRevokeDevice } from "../../state/mutations";
import { useDevices } from "../../state/queries";
import { AcceptPairingDialog, PairDeviceDialog } from "./PairingDialogs";

const trustTone = (state: DeviceDto["trustState"]) =>
  state === "trusted" ? "success" : state === "revoked" ? "critical" : "warning";

export function DevicesPage() {
  const devices = useDevices();
  const revoke = useRevokeDevice();
  const [pairing, setPairing] = useState(false);
  const [accepting, setAccepting] = useState(false);
  const [revoking, setRevoking] = useState<DeviceDto>();
  const list = devices.data ?? [];
  return (
    <section>
      <header className="mb-4 flex items-center justify-between gap-2">
        <h1 className="text-xl font-semibold">Devices</h1>
        <div className="flex gap-2">
          <Button size="sm" onClick={() => setPairing(true)}>
            Pair a new device
          </Button>
          <Button size="sm" onClick={() => setAccepting(true)}>
            Accept pairing
          </Button>
        </div>
      </header>
      {devices.isError ? (
        <LoadFailure title="The devices could not be listed." error={devices.error} onRetry={() => void devices.refetch()} />
      ) : !devices.isLoading && list.length === 0 ? (
        <EmptyState icon={<ShieldIcon />} title="No devices yet" />
      ) : (
        <ul className="grid grid-cols-1 gap-3 sm:grid-cols-2 lg:grid-cols-3">
          {list.map((d) => (
            <li key={d.id} aria-label={visibleName(d.displayName)} className="flex flex-col gap-2 rounded-lg border border-ink-200 p-4 dark:border-ink-800">
              <div className="flex items-start justify-between gap-2">
                <span className="min-w-0 font-medium">
                  <Name value={d.displayName} />
                  {d.isSelf && <span className="ml-1 text-xs font-normal text-ink-500">(this device)</span>}
                </span>
                <Badge tone={trustTone(d.trustState)}>{TRUST_LABELS[d.trustState]}</Badge>
              </div>
              <p className="text-sm text-ink-500">
                <Name value={platformLabel(d.platform)} />
              </p>
              <div>
                <FingerprintChip value={d.fingerprint} />
              </div>
              <p className="text-xs text-ink-500">
                {d.lastSeenAt !== undefined ? `Last seen ${formatDate(d.lastSeenAt)}` : "Last seen never"}
              </p>
              {!d.isSelf && d.trustState === "trusted" && (
                <div>
                  <Button size="sm" variant="danger" onClick={() => setRevoking(d)}>
                    Revoke
                  </Button>
                </div>
              )}
            </li>
          ))}
        </ul>
      )}
      <ConfirmDialog
        open={revoking !== undefined}
        onOpenChange={(open) => !open && setRevoking(undefined)}
        title={
          <>
            Revoke "<Name value={revoking?.displayName ?? ""} />"?
          </>
        }
        description="Revoking a device stops it from receiving new sync journal entries or key rotations. It keeps whatever it already synced — revocation cannot reach into that device and delete files."
        confirmLabel="Revoke device"
        danger
        onConfirm={() => revoking && revoke.mutate({ id: revoking.id })}
      />
      <PairDeviceDialog open={pairing} onOpenChange={setPairing} />
      <AcceptPairingDialog open={accepting} onOpenChange={setAccepting} />
    </section>
  );
}
