import { useId, useState } from "react";
import type { InvitationPreviewDto } from "../../backend/schemas";
import { Button, Textarea } from "../../kit/controls";
import { CopyButton } from "../../kit/CopyButton";
import { EmptyState, FingerprintChip } from "../../kit/display";
import { ErrorNotice, LoadFailure } from "../../kit/errors";
import { Name, visibleName } from "../../kit/names";
import { formatDate } from "../../kit/format";
import { PeopleIcon } from "../../kit/icons";
import { useAcceptShare, useInspectInvitation } from "../../state/mutations";
import { useShares, useSharingKey } from "../../state/queries";
import { permissionWords } from "./permissions";

export function SharedWithMePage() {
  const shares = useShares();
  const withMe = shares.data?.withMe ?? [];
  return (
    <section className="flex flex-col gap-4">
      <h1 className="text-xl font-semibold">Shared with me</h1>
      <SharingKeyPanel />
      <InvitationPasteBox />
      {shares.isError ? (
        <LoadFailure title="The shares could not be listed." error={shares.error} onRetry={() => void shares.refetch()} />
      ) : !shares.isLoading && withMe.length === 0 ? (
        <EmptyState icon={<PeopleIcon />} title="No shares yet" description="Accept an invitation above to mount a shared item here." />
      ) : (
        <ul className="flex flex-col gap-2">
          {withMe.map((s) => (
            <li key={s.id} aria-label={visibleName(s.nodeName)} className="rounded-lg border border-ink-200 p-3 dark:border-ink-800">
              <p className="font-medium">
                <Name value={s.nodeName} />
              </p>
              <p className="text-xs text-ink-500">
                {permissionWords(s.permission)} · accepted {formatDate(s.createdAt)}
              </p>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

/** This device's key for people who want to share with it, and the fingerprint its own
 *  invitations show, which their recipients compare. */
export function SharingKeyPanel() {
  const key = useSharingKey();
  if (key.isError) {
    return <LoadFailure title="Your sharing key could not be read." error={key.error} onRetry={() => void key.refetch()} />;
  }
  if (!key.data) return null;
  const { publicKey, fingerprint } = key.data;
  return (
    <section aria-label="Your sharing key" className="flex flex-col gap-2 rounded-lg border border-ink-200 p-4 dark:border-ink-800">
      <h2 className="text-sm font-medium">Your sharing key</h2>
      <p className="text-xs text-ink-500">Give this key to anyone who wants to share a file or folder with this device.</p>
      <code className="break-all rounded bg-ink-100 p-2 font-mono text-xs dark:bg-ink-800">{publicKey}</code>
      <div>
        <CopyButton text={publicKey} label="Copy key" />
      </div>
      <p className="text-xs text-ink-500">
        Invitations you send show the fingerprint <FingerprintChip value={fingerprint} />; read it to their recipients so they can check it.
      </p>
    </section>
  );
}

const NODE_WORDS: Record<InvitationPreviewDto["nodeType"], string> = {
  file: "a file",
  folder: "a folder",
  symlink_placeholder: "a link",
  shared_mount: "a shared folder",
  conflict_copy: "a file",
};

/**
 * Accepting in two steps: the pasted text is first reviewed (the core reads it and records
 * nothing), showing what it shares and who signed it; an invitation from outside this drive is
 * accepted only once the user confirms that its sender's fingerprint is the one the sender reads
 * out. The text is sent exactly as pasted and stays until one is accepted.
 */
export function InvitationPasteBox() {
  const inspect = useInspectInvitation();
  const accept = useAcceptShare();
  const id = useId();
  const [text, setText] = useState("");
  const [preview, setPreview] = useState<InvitationPreviewDto>();
  const [error, setError] = useState<unknown>(undefined);
  const review = async () => {
    setError(undefined);
    try {
      setPreview(await inspect.mutateAsync({ invitationJson: text }));
    } catch (e) {
      setError(e);
    }
  };
  const submit = async () => {
    if (!preview) return;
    setError(undefined);
    try {
      await accept.mutateAsync({ invitationJson: text, senderFingerprint: preview.senderFingerprint });
    } catch (e) {
      setError(e);
      return;
    }
    setText("");
    setPreview(undefined);
  };
  const back = () => {
    setError(undefined);
    setPreview(undefined);
  };
  const fromOwnDevice = preview?.senderName !== undefined;
  return (
    <div className="flex flex-col gap-2 rounded-lg border border-ink-200 p-4 dark:border-ink-800">
      {preview ? (
        <p className="text-sm font-medium">Invitation to accept</p>
      ) : (
        <label htmlFor={id} className="text-sm font-medium">
          Paste an invitation
        </label>
      )}
      {preview ? (
        <div aria-label="Invitation to accept" role="group" className="flex flex-col gap-2 text-sm">
          <p>
            Shares {NODE_WORDS[preview.nodeType]} ({permissionWords(preview.permission)})
            {preview.expiresAt !== undefined ? ` until ${formatDate(preview.expiresAt)}` : ""}
          </p>
          <p>
            From{" "}
            {fromOwnDevice ? (
              <>
                <Name value={preview.senderName ?? ""} />, one of this drive's devices
              </>
            ) : (
              "someone outside this drive"
            )}
            , signed with the fingerprint <FingerprintChip value={preview.senderFingerprint} />
          </p>
          {preview.state === "already_accepted" && <p role="status">You have already accepted this invitation.</p>}
          {preview.state === "own_invitation" && (
            <p role="status">This invitation was made on this drive for someone else: send it to its recipient. It cannot be accepted here.</p>
          )}
          {preview.state === "ready" && !fromOwnDevice && (
            <p className="text-xs text-ink-500">
              Ask the sender to read you the fingerprint shown under “Your sharing key” on their device. Accept only if it is exactly this one.
            </p>
          )}
        </div>
      ) : (
        <Textarea id={id} rows={5} spellCheck={false} className="font-mono text-xs" value={text} onChange={(e) => setText(e.target.value)} />
      )}
      {error !== undefined && <ErrorNotice error={error} />}
      <div className="flex gap-2">
        {preview ? (
          <>
            <Button variant="ghost" onClick={back}>
              Back
            </Button>
            {preview.state === "ready" && (
              <Button variant="primary" disabled={accept.isPending} onClick={() => void submit()}>
                {accept.isPending ? "Accepting…" : fromOwnDevice ? "Accept invitation" : "Fingerprints match — accept"}
              </Button>
            )}
          </>
        ) : (
          <Button variant="primary" disabled={inspect.isPending || text.trim() === ""} onClick={() => void review()}>
            {inspect.isPending ? "Checking…" : "Review invitation"}
          </Button>
        )}
      </div>
    </div>
  );
}
