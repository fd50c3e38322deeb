import { useEffect, useRef, useState } from "react";
import type { PairingOfferDto } from "../../backend/schemas";
import { Button, Textarea } from "../../kit/controls";
import { Modal } from "../../kit/dialogs";
import { ErrorNotice } from "../../kit/errors";
import { useCompletePairing, useStartPairing } from "../../state/mutations";

const CLOCK_TICK_MS = 1000;
const nowSeconds = () => Math.floor(Date.now() / 1000);

/** Shows a fresh pairing offer at every opening, with the time left until it expires. */
export function PairDeviceDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const start = useStartPairing();
  const [offer, setOffer] = useState<PairingOfferDto>();
  const [failure, setFailure] = useState<unknown>(undefined);
  const [clock, setClock] = useState(nowSeconds);
  // Counts openings, so that an offer asked for by an earlier opening never shows in a later one.
  const opening = useRef(0);

  useEffect(() => {
    if (!open) return;
    const current = ++opening.current;
    setOffer(undefined);
    setFailure(undefined);
    setClock(nowSeconds());
    start.mutateAsync().then(
      (made) => current === opening.current && setOffer(made),
      // A failed offer says why; reopening asks again.
      (e: unknown) => current === opening.current && setFailure(e),
    );
    const timer = setInterval(() => setClock(nowSeconds()), CLOCK_TICK_MS);
    return () => {
      clearInterval(timer);
      opening.current++;
    };
    // Runs once per opening: `start` changes on every render.
  }, [open]);

  const left = offer ? offer.expiresAt - clock : 0;
  return (
    <Modal
      open={open}
      onOpenChange={onOpenChange}
      title="Pair a new device"
      description="Scan this on the other device, or type the phrase there."
      maxWidthClassName="max-w-lg"
      footer={
        <Button variant="primary" onClick={() => onOpenChange(false)}>
          Close
        </Button>
      }
    >
      {failure !== undefined ? (
        <ErrorNotice error={failure} />
      ) : offer === undefined ? (
        <p className="text-sm text-ink-500">Generating pairing code…</p>
      ) : (
        <div className="flex flex-col gap-3">
          <pre data-testid="pairing-payload" className="overflow-x-auto rounded-md bg-ink-100 p-3 font-mono text-xs dark:bg-ink-800">
            {offer.qrPayload}
          </pre>
          <p className="text-sm">
            Phrase: <strong className="font-mono">{offer.phrase}</strong>
          </p>
          <p aria-live="polite" className="text-sm text-ink-500">
            {left > 0 ? `Expires in ${left}s` : "Expired — reopen this dialog for a new code."}
          </p>
        </div>
      )}
    </Modal>
  );
}

/** Sends a pasted pairing text as it is; the text stays until a pairing succeeds. */
export function AcceptPairingDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const complete = useCompletePairing();
  const [text, setText] = useState("");
  const [error, setError] = useState<unknown>(undefined);
  const close = () => {
    setError(undefined);
    onOpenChange(false);
  };
  const pair = async () => {
    setError(undefined);
    try {
      await complete.mutateAsync({ payload: text });
    } catch (e) {
      setError(e);
      return;
    }
    setText("");
    close();
  };
  return (
    <Modal
      open={open}
      onOpenChange={(next) => (next ? onOpenChange(true) : close())}
      title="Accept a pairing"
      description="Paste the code or phrase shown on the other device."
      footer={
        <>
          <Button variant="ghost" onClick={close}>
            Cancel
          </Button>
          <Button variant="primary" disabled={complete.isPending || text.trim() === ""} onClick={() => void pair()}>
            {complete.isPending ? "Pairing…" : "Pair device"}
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-2">
        <Textarea
          aria-label="Pairing payload"
          rows={4}
          spellCheck={false}
          className="font-mono text-xs"
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
        {error !== undefined && <ErrorNotice error={error} />}
      </div>
    </Modal>
  );
}
