import { useId, useState } from "react";
import { Button, Textarea } from "../../kit/controls";
import { EmptyState } from "../../kit/display";
import { ErrorNotice, LoadFailure } from "../../kit/errors";
import { Name, visibleName } from "../../kit/names";
import { formatDate } from "../../kit/format";
import { PeopleIcon } from "../../kit/icons";
import { useAcceptShare } from "../../state/mutations";
import { useShares } from "../../state/queries";
import { permissionWords } from "./permissions";

export function SharedWithMePage() {
  const shares = useShares();
  const withMe = shares.data?.withMe ?? [];
  return (
    <section className="flex flex-col gap-4">
      <h1 className="text-xl font-semibold">Shared with me</h1>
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

/** Sends a pasted invitation exactly as pasted; the text stays until one is accepted. */
export function InvitationPasteBox() {
  const accept = useAcceptShare();
  const id = useId();
  const [text, setText] = useState("");
  const [error, setError] = useState<unknown>(undefined);
  const submit = async () => {
    setError(undefined);
    try {
      await accept.mutateAsync({ invitationJson: text });
    } catch (e) {
      setError(e);
      return;
    }
    setText("");
  };
  return (
    <div className="flex flex-col gap-2 rounded-lg border border-ink-200 p-4 dark:border-ink-800">
      <label htmlFor={id} className="text-sm font-medium">
        Paste an invitation
      </label>
      <Textarea id={id} rows={5} spellCheck={false} className="font-mono text-xs" value={text} onChange={(e) => setText(e.target.value)} />
      {error !== undefined && <ErrorNotice error={error} />}
      <div>
        <Button variant="primary" disabled={accept.isPending || text.trim() === ""} onClick={() => void submit()}>
          {accept.isPending ? "Accepting…" : "Accept invitation"}
        </Button>
      </div>
    </div>
  );
}
