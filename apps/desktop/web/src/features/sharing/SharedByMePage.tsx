import { useState } from "react";
import type { RevokeResultDto, ShareDto } from "../../backend/schemas";
import { Button } from "../../kit/controls";
import { Modal } from "../../kit/dialogs";
import { Badge, EmptyState } from "../../kit/display";
import { ErrorNotice, LoadFailure } from "../../kit/errors";
import { SHARE_STATUS_LABELS } from "../../kit/labels";
import { Name } from "../../kit/names";
import { formatDate } from "../../kit/format";
import { PeopleIcon } from "../../kit/icons";
import { useRevokeShare } from "../../state/mutations";
import { useShares } from "../../state/queries";
import { permissionWords } from "./permissions";

// An owner's share stays "pending" on the owner's drive (the recipient accepts elsewhere), so
// pending shares are revocable too, as the backend allows; expired and revoked ones are over.
const revocable = (status: ShareDto["status"]) => status === "pending" || status === "active";

const statusTone = (status: ShareDto["status"]) =>
  status === "active" ? "success" : status === "revoked" ? "critical" : "neutral";

export function SharedByMePage() {
  const shares = useShares();
  const [revoking, setRevoking] = useState<ShareDto>();
  const byMe = shares.data?.byMe ?? [];
  return (
    <section>
      <h1 className="mb-4 text-xl font-semibold">Shared by me</h1>
      {shares.isError ? (
        <LoadFailure title="The shares could not be listed." error={shares.error} onRetry={() => void shares.refetch()} />
      ) : !shares.isLoading && byMe.length === 0 ? (
        <EmptyState icon={<PeopleIcon />} title="Nothing shared yet" description="Share a file or folder from My Drive to see it here." />
      ) : (
        <table className="w-full text-left text-sm">
          <thead className="text-xs text-ink-500">
            <tr>
              <th className="py-2">Item</th>
              <th>Permission</th>
              <th>Status</th>
              <th>Shared</th>
              <th>Expires</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {byMe.map((s) => (
              <tr key={s.id} className="border-t border-ink-200 dark:border-ink-800">
                <td className="py-2">
                  <Name value={s.nodeName} />
                </td>
                <td>{permissionWords(s.permission)}</td>
                <td>
                  <Badge tone={statusTone(s.status)}>{SHARE_STATUS_LABELS[s.status]}</Badge>
                </td>
                <td>{formatDate(s.createdAt)}</td>
                <td>{s.expiresAt !== undefined ? formatDate(s.expiresAt) : "Never"}</td>
                <td className="text-right">
                  {revocable(s.status) && (
                    <button type="button" className="text-sm text-red-600 hover:underline" onClick={() => setRevoking(s)}>
                      Revoke
                    </button>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {revoking && (
        <RevokeShareDialog
          open
          onOpenChange={(open) => !open && setRevoking(undefined)}
          shareId={revoking.id}
          nodeName={revoking.nodeName}
        />
      )}
    </section>
  );
}

/** Asks before revoking, then spells out what the revocation stops and what it cannot reach. */
export function RevokeShareDialog(props: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  shareId: string;
  nodeName: string;
}) {
  const revoke = useRevokeShare();
  const [result, setResult] = useState<RevokeResultDto>();
  const [refusal, setRefusal] = useState<unknown>(undefined);
  const confirm = async () => {
    setRefusal(undefined);
    try {
      setResult(await revoke.mutateAsync({ shareId: props.shareId }));
    } catch (e) {
      // The question stays, with why it failed; the owner may try again.
      setRefusal(e);
    }
  };
  const close = () => props.onOpenChange(false);

  if (result) {
    return (
      <Modal
        open={props.open}
        onOpenChange={props.onOpenChange}
        title="Share revoked"
        maxWidthClassName="max-w-lg"
        footer={
          <Button variant="primary" onClick={close}>
            Close
          </Button>
        }
      >
        <div className="flex flex-col gap-3 text-sm">
          <ResultList heading="This stops:" items={result.cuts} />
          <ResultList heading="This cannot undo:" items={result.cannotUndo} />
          {result.rotationRequired && (
            <p className="rounded-md bg-amber-50 p-3 text-amber-800 dark:bg-amber-950 dark:text-amber-200">
              This was a folder share — a key rotation is required so future versions are unreadable to the revoked recipient.
            </p>
          )}
        </div>
      </Modal>
    );
  }
  return (
    <Modal
      open={props.open}
      onOpenChange={props.onOpenChange}
      title={
        <>
          Revoke share of "<Name value={props.nodeName} />"?
        </>
      }
      description="Revoking stops future access. It cannot undo what the recipient already has — you will see exactly what that means after you confirm."
      maxWidthClassName="max-w-lg"
      footer={
        <>
          <Button variant="ghost" onClick={close}>
            Cancel
          </Button>
          <Button variant="danger" data-autofocus disabled={revoke.isPending} onClick={() => void confirm()}>
            Revoke
          </Button>
        </>
      }
    >
      {refusal !== undefined && <ErrorNotice error={refusal} />}
    </Modal>
  );
}

function ResultList({ heading, items }: { heading: string; items: string[] }) {
  return (
    <div>
      <p className="font-medium">{heading}</p>
      <ul aria-label={heading} className="ml-5 list-disc">
        {items.map((item, i) => (
          <li key={i}>{item}</li>
        ))}
      </ul>
    </div>
  );
}
