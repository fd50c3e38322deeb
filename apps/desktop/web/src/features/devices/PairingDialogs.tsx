import { useEffect, useState } from "react";
import { wordsFor } from "../../backend/messages";
import type { PairingOfferDto, PairingPreviewDto } from "../../backend/schemas";
import { Button, Textarea } from "../../kit/controls";
import { CopyButton } from "../../kit/CopyButton";
import { Modal } from "../../kit/dialogs";
import { FingerprintChip } from "../../kit/display";
import { ErrorNotice } from "../../kit/errors";
import { platformLabel } from "../../kit/labels";
import { Name } from "../../kit/names";
import { useCompletePairing, usePreviewPairing, useStartPairing } from "../../state/mutations";

const CLOCK_TICK_MS = 1000;
const nowSeconds = () => Math.floor(Date.now() / 1000);

/** Shows a fresh pairing offer at every opening, with the time left until it expires. */
export function PairDeviceDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  // `mutateAsync` stays the same function for the dialog's life; the mutation object does not.
  const { mutateAsync: startPairing } = useStartPairing();
  const [offer, setOffer] = useState<PairingOfferDto>();
  const [failure, setFailure] = useState<unknown>(undefined);
  const [clock, setClock] = useState(nowSeconds);

  useEffect(() => {
    if (!open) return;
    // Cleared when this opening ends, so that its offer never shows in a later one.
    let current = true;
    setOffer(undefined);
    setFailure(undefined);
    setClock(nowSeconds());
    startPairing().then(
      (made) => current && setOffer(made),
      // A failed offer says why; reopening asks again.
      (e: unknown) => current && setFailure(e),
    );
    const timer = setInterval(() => setClock(nowSeconds()), CLOCK_TICK_MS);
    return () => {
      clearInterval(timer);
      current = false;
    };
  }, [open, startPairing]);

  const left = offer ? offer.expiresAt - clock : 0;
  return (
    <Modal
      open={open}
      onOpenChange={onOpenChange}
      title="Pair a new device"
      description="Copy this offer to the device that is to join, and check that it shows the same phrase."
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
          <Textarea
            aria-label="Pairing offer"
            readOnly
            rows={5}
            spellCheck={false}
            className="break-all font-mono text-xs"
            value={offer.qrPayload}
          />
          <div>
            <CopyButton text={offer.qrPayload} label="Copy offer" />
          </div>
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

/** Why a previewed response cannot be paired: the words the core's refusal of it would carry. */
function offerProblem(code: string): string {
  const words = wordsFor("invalid_input", code);
  return words ? `${words.message} ${words.action}` : code;
}

/**
 * Pairing in two steps: the pasted text is first reviewed (the core reads it and records nothing),
 * showing who the response claims to be and its fingerprint; the device is paired only when the
 * user confirms that fingerprint matches the one the other device shows. The text is sent as it
 * was pasted and stays until a pairing succeeds.
 */
export function AcceptPairingDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const review = usePreviewPairing();
  const complete = useCompletePairing();
  const [text, setText] = useState("");
  const [preview, setPreview] = useState<PairingPreviewDto>();
  const [error, setError] = useState<unknown>(undefined);
  const close = () => {
    setError(undefined);
    setPreview(undefined);
    onOpenChange(false);
  };
  const check = async () => {
    setError(undefined);
    try {
      setPreview(await review.mutateAsync({ payload: text }));
    } catch (e) {
      setError(e);
    }
  };
  const pair = async () => {
    if (!preview) return;
    setError(undefined);
    try {
      await complete.mutateAsync({ payload: text, fingerprint: preview.fingerprint });
    } catch (e) {
      setError(e);
      return;
    }
    setText("");
    close();
  };
  const back = () => {
    setError(undefined);
    setPreview(undefined);
  };
  const problem = preview && !preview.answersOffer ? offerProblem(preview.offerProblem ?? "") : undefined;
  return (
    <Modal
      open={open}
      onOpenChange={(next) => (next ? onOpenChange(true) : close())}
      title={preview ? "Compare the fingerprint" : "Accept a pairing"}
      description={
        preview
          ? "Nothing is paired yet. Check that the other device shows exactly this name and fingerprint for itself."
          : "Paste the joining device's response: the text it shows once it has read this drive's offer."
      }
      maxWidthClassName="max-w-lg"
      footer={
        preview ? (
          <>
            <Button variant="ghost" onClick={back}>
              Back
            </Button>
            <Button variant="primary" disabled={complete.isPending || !preview.answersOffer} onClick={() => void pair()}>
              {complete.isPending ? "Pairing…" : "Fingerprints match — pair device"}
            </Button>
          </>
        ) : (
          <>
            <Button variant="ghost" onClick={close}>
              Cancel
            </Button>
            <Button variant="primary" disabled={review.isPending || text.trim() === ""} onClick={() => void check()}>
              {review.isPending ? "Checking…" : "Review device"}
            </Button>
          </>
        )
      }
    >
      <div className="flex flex-col gap-2">
        {preview ? (
          <dl aria-label="Device to pair" className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-2 text-sm">
            <dt className="text-ink-500">Name</dt>
            <dd className="min-w-0 break-words">
              <Name value={preview.displayName} />
            </dd>
            <dt className="text-ink-500">Platform</dt>
            <dd className="min-w-0 break-words">
              <Name value={platformLabel(preview.platform)} />
            </dd>
            <dt className="text-ink-500">Fingerprint</dt>
            <dd>
              <FingerprintChip value={preview.fingerprint} />
            </dd>
          </dl>
        ) : (
          <Textarea
            aria-label="Joining device's response"
            rows={4}
            spellCheck={false}
            className="font-mono text-xs"
            value={text}
            onChange={(e) => setText(e.target.value)}
          />
        )}
        {problem !== undefined && (
          <p role="alert" className="text-xs text-red-600">
            This response cannot be paired. {problem}
          </p>
        )}
        {error !== undefined && <ErrorNotice error={error} />}
      </div>
    </Modal>
  );
}
