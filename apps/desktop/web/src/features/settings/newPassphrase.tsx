import { type RefObject, useRef, useState } from "react";
import type { PassphraseStrengthDto } from "../../backend/schemas";
import { Field, Input } from "../../kit/controls";
import { usePassphraseStrength } from "../../state/mutations";

// The core's bounds for the passphrase of a backup or a recovery package. It counts bytes of
// UTF-8; the words count characters, which is what a user counts and never wrong here: a text
// refused for fewer than 12 bytes has fewer than 12 characters.
const MIN_BYTES = 12;
const MAX_BYTES = 1024;
const byteLength = (text: string) => new TextEncoder().encode(text).length;

export interface PassphraseProblems {
  passphrase?: string;
  confirm?: string;
}

/** What keeps a new passphrase and its confirmation from being used: its length, then whether
 *  the confirmation is the same text. */
export function passphraseProblems(passphrase: string, confirm: string): PassphraseProblems {
  const bytes = byteLength(passphrase);
  return {
    ...(bytes < MIN_BYTES ? { passphrase: `Use at least ${MIN_BYTES} characters.` } : {}),
    ...(bytes > MAX_BYTES ? { passphrase: "Use a shorter passphrase: at most 1,024 bytes." } : {}),
    ...(confirm !== passphrase ? { confirm: "The passphrases do not match." } : {}),
  };
}

/**
 * A passphrase chosen for a file (a backup, a recovery package): typed twice, rated as it is
 * typed, and checked before the file is asked for. Its problems show once the user has tried to
 * use it (or left the confirmation field with a text in it), and each goes as soon as the field
 * is corrected.
 */
export function useNewPassphrase() {
  const strength = usePassphraseStrength();
  const [passphrase, setPassphrase] = useState("");
  const [confirm, setConfirm] = useState("");
  const [rating, setRating] = useState<PassphraseStrengthDto>();
  const [tried, setTried] = useState(false);
  const [confirmLeft, setConfirmLeft] = useState(false);
  const latestRating = useRef(0);
  const passphraseRef = useRef<HTMLInputElement>(null);
  const confirmRef = useRef<HTMLInputElement>(null);

  const changePassphrase = (text: string) => {
    setPassphrase(text);
    // Only the answer to the latest text may show; an earlier one arriving late is dropped.
    const call = ++latestRating.current;
    setRating(undefined);
    if (text === "") return;
    strength.mutateAsync({ passphrase: text }).then(
      (result) => call === latestRating.current && setRating(result),
      () => undefined,
    );
  };

  const problems = passphraseProblems(passphrase, confirm);
  const shown: PassphraseProblems = {
    ...(tried && problems.passphrase ? { passphrase: problems.passphrase } : {}),
    ...((tried || (confirmLeft && confirm !== "")) && problems.confirm ? { confirm: problems.confirm } : {}),
  };

  return {
    passphrase,
    confirm,
    rating,
    shown,
    changePassphrase,
    changeConfirm: setConfirm,
    leaveConfirm: () => setConfirmLeft(true),
    passphraseRef,
    confirmRef,
    /** Whether the passphrase may be used; when not, its problems show and the first field at
     *  fault takes the focus. */
    check: () => {
      setTried(true);
      if (problems.passphrase) passphraseRef.current?.focus();
      else if (problems.confirm) confirmRef.current?.focus();
      return problems.passphrase === undefined && problems.confirm === undefined;
    },
  };
}

/** The two fields of `useNewPassphrase` and the strength of what is typed. */
export function NewPassphraseFields(props: {
  id: string;
  label: string;
  hint: string;
  state: ReturnType<typeof useNewPassphrase>;
  onChange: () => void;
}) {
  const { state } = props;
  const field = (suffix: string, value: string, error: string | undefined, ref: RefObject<HTMLInputElement | null>, change: (text: string) => void) => (
    <Input
      id={`${props.id}-${suffix}`}
      ref={ref}
      type="password"
      autoComplete="new-password"
      aria-invalid={error !== undefined}
      value={value}
      onChange={(e) => {
        change(e.target.value);
        props.onChange();
      }}
      {...(suffix === "confirm" ? { onBlur: state.leaveConfirm } : {})}
    />
  );
  return (
    <>
      <Field label={props.label} htmlFor={`${props.id}-pass`} hint={props.hint} error={state.shown.passphrase}>
        {field("pass", state.passphrase, state.shown.passphrase, state.passphraseRef, state.changePassphrase)}
      </Field>
      {state.rating && (
        <p className="text-xs text-ink-500">
          Strength: {state.rating.score}/4{state.rating.warning !== undefined ? ` — ${state.rating.warning}` : ""}
        </p>
      )}
      <Field label={`Confirm ${props.label.toLowerCase()}`} htmlFor={`${props.id}-confirm`} error={state.shown.confirm}>
        {field("confirm", state.confirm, state.shown.confirm, state.confirmRef, state.changeConfirm)}
      </Field>
    </>
  );
}
