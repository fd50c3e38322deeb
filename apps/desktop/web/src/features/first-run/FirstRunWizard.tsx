import { useEffect, useEffectEvent, useRef, useState } from "react";
import { useNavigate } from "react-router";
import type { PassphraseStrengthDto } from "../../backend/schemas";
import { errorMessage } from "../../backend/TxError";
import { Button, Field, Input } from "../../kit/controls";
import { joinClasses } from "../../kit/format";
import { RECOVERY_PACKAGE_LIMIT, RECOVERY_PACKAGE_PURPOSE } from "../../kit/labels";
import { useCreateDrive, usePassphraseStrength } from "../../state/mutations";

export const STEP_NAMES = ["Welcome", "Passphrase", "Storage", "Recovery", "Create"] as const;
export const RATING_DEBOUNCE_MS = 200;

type StorageChoice = "local-only" | "configure-later";

const STORAGE_CHOICES: { value: StorageChoice; title: string; description: string }[] = [
  {
    value: "local-only",
    title: "Local folder only",
    description: "Keep everything on this device for now. No sync until you add a provider.",
  },
  {
    value: "configure-later",
    title: "Configure a provider now",
    description: "Go straight to Providers after setup to connect cloud storage.",
  },
];

interface Driver {
  step: number;
  displayName: string;
  passphrase: string;
  confirmPassphrase: string;
  useAnywayWeak: boolean;
  storageChoice: StorageChoice;
  score: number;
}

type Update = (change: Partial<Driver>) => void;

export function FirstRunWizard() {
  const [d, setD] = useState<Driver>({
    step: 0,
    displayName: "",
    passphrase: "",
    confirmPassphrase: "",
    useAnywayWeak: false,
    storageChoice: "local-only",
    score: 0,
  });
  const update: Update = (change) => setD((prev) => ({ ...prev, ...change }));
  const go = (step: number) => () => update({ step });

  return (
    <main className="flex min-h-screen items-start justify-center p-6 sm:items-center">
      <div className="flex w-full max-w-lg flex-col gap-6">
        <ProgressIndicator step={d.step} />
        {d.step === 0 && <WelcomeStep onNext={go(1)} />}
        {d.step === 1 && <PassphraseStep driver={d} update={update} onBack={go(0)} onNext={go(2)} />}
        {d.step === 2 && <StorageStep driver={d} update={update} onBack={go(1)} onNext={go(3)} />}
        {d.step === 3 && <RecoveryStep onBack={go(2)} onNext={go(4)} />}
        {d.step === 4 && <CreateStep driver={d} update={update} onBack={go(3)} />}
      </div>
    </main>
  );
}

function ProgressIndicator({ step }: { step: number }) {
  return (
    <ol aria-label="Setup progress" className="flex gap-2">
      {STEP_NAMES.map((name, j) => (
        <li
          key={name}
          data-filled={j <= step || undefined}
          className={joinClasses("h-1.5 flex-1 rounded-full", j <= step ? "bg-accent-500" : "bg-ink-200")}
        >
          <span className="sr-only">
            {name}
            {j === step ? " (current step)" : ""}
          </span>
        </li>
      ))}
    </ol>
  );
}

/** One step: a form whose submit button is the step's primary action, so Enter in a field, or
 *  on the focused button, goes forward; while that button is disabled, Enter does nothing. */
function StepFrame(props: {
  title: string;
  text?: string;
  children?: React.ReactNode;
  buttons: React.ReactNode;
  onSubmit: () => void;
}) {
  return (
    <form
      className="flex flex-col gap-4"
      onSubmit={(e) => {
        e.preventDefault();
        const primary = e.currentTarget.querySelector<HTMLButtonElement>("button[type=submit]");
        if (primary && !primary.disabled) props.onSubmit();
      }}
    >
      <h1 className="text-2xl font-semibold">{props.title}</h1>
      {props.text && <p className="text-sm text-ink-600 dark:text-ink-300">{props.text}</p>}
      {props.children}
      <div className="flex justify-end gap-2">{props.buttons}</div>
    </form>
  );
}

export function WelcomeStep({ onNext }: { onNext: () => void }) {
  return (
    <StepFrame
      title="Welcome to Tamblorix Drive"
      text="Your files are encrypted on this device before anything ever leaves it. A few things worth knowing before you start:"
      onSubmit={onNext}
      buttons={
        <Button type="submit" variant="primary" autoFocus>
          Get started
        </Button>
      }
    >
      <ul className="list-disc space-y-1 pl-5 text-sm">
        <li>
          Tamblorix cannot reset a lost passphrase — there is no "forgot password" link, because
          there is no plaintext copy of your key anywhere to reset it from.
        </li>
        <li>Storage providers only ever see encrypted bytes — never file names, never contents.</li>
        <li>You can set up a recovery method later from Settings; it is optional, not required.</li>
      </ul>
    </StepFrame>
  );
}

export function PassphraseStep(props: {
  driver: Driver;
  update: Update;
  onBack: () => void;
  onNext: () => void;
}) {
  const { driver: d, update } = props;
  const [debounced, setDebounced] = useState(d.passphrase);
  const [rating, setRating] = useState<PassphraseStrengthDto | undefined>(undefined);
  // `mutateAsync` stays the same function for the step's life; the mutation object does not.
  const { mutateAsync: rate } = usePassphraseStrength();
  // The wizard hands a new `update` at every render; the rating must not start again for that.
  const setScore = useEffectEvent((score: number) => update({ score }));
  const latest = useRef(0);

  useEffect(() => {
    const timer = setTimeout(() => setDebounced(d.passphrase), RATING_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [d.passphrase]);

  useEffect(() => {
    if (debounced === "") {
      setScore(0);
      return;
    }
    // Only the latest call may update the score; an older answer that arrives late is ignored.
    const call = ++latest.current;
    setRating(undefined);
    rate({ passphrase: debounced }).then(
      (result) => {
        if (call !== latest.current) return;
        setRating(result);
        setScore(result.score);
      },
      () => {
        if (call === latest.current) setRating(undefined);
      },
    );
  }, [debounced, rate]);

  const mismatch = d.confirmPassphrase !== "" && d.confirmPassphrase !== d.passphrase;
  const canGo =
    d.passphrase !== "" && d.passphrase === d.confirmPassphrase && (d.score >= 3 || d.useAnywayWeak);

  return (
    <StepFrame
      title="Choose a passphrase"
      text="This unlocks your drive. Tamblorix cannot reset a lost passphrase, so keep it somewhere durable."
      onSubmit={props.onNext}
      buttons={
        <>
          <Button variant="ghost" onClick={props.onBack}>
            Back
          </Button>
          <Button type="submit" variant="primary" disabled={!canGo}>
            Next
          </Button>
        </>
      }
    >
      <Field label="Passphrase" htmlFor="wizard-passphrase">
        <Input
          id="wizard-passphrase"
          autoFocus
          type="password"
          autoComplete="new-password"
          value={d.passphrase}
          onChange={(e) => update({ passphrase: e.target.value })}
        />
      </Field>
      <Field
        label="Confirm passphrase"
        htmlFor="wizard-confirm"
        error={mismatch ? "Passphrases do not match." : undefined}
      >
        <Input
          id="wizard-confirm"
          type="password"
          autoComplete="new-password"
          value={d.confirmPassphrase}
          onChange={(e) => update({ confirmPassphrase: e.target.value })}
        />
      </Field>
      {rating && <StrengthDisplay rating={rating} />}
      {rating && rating.score < 3 && (
        <label className="flex items-center gap-2 text-sm">
          <input
            type="checkbox"
            checked={d.useAnywayWeak}
            onChange={(e) => update({ useAnywayWeak: e.target.checked })}
          />
          Use this passphrase anyway
        </label>
      )}
    </StepFrame>
  );
}

function StrengthDisplay({ rating }: { rating: PassphraseStrengthDto }) {
  const strong = rating.score >= 3;
  return (
    <div aria-live="polite" className="flex flex-col gap-1 text-sm">
      <div className="flex gap-1" data-testid="strength-meter">
        {[0, 1, 2, 3].map((i) => (
          <span
            key={i}
            data-filled={i < rating.score || undefined}
            className={joinClasses(
              "h-1.5 flex-1 rounded-full",
              i < rating.score ? (strong ? "bg-green-500" : "bg-amber-500") : "bg-ink-200",
            )}
          />
        ))}
      </div>
      <p>
        Strength: {rating.score}/4{rating.warning !== undefined ? ` — ${rating.warning}` : ""}
      </p>
      {rating.suggestions.map((s) => (
        <p key={s} className="text-xs text-ink-500">
          {s}
        </p>
      ))}
    </div>
  );
}

export function StorageStep(props: {
  driver: Driver;
  update: Update;
  onBack: () => void;
  onNext: () => void;
}) {
  return (
    <StepFrame
      title="Where should files live?"
      text="You can add or change storage providers any time from Providers in the sidebar."
      onSubmit={props.onNext}
      buttons={
        <>
          <Button variant="ghost" onClick={props.onBack}>
            Back
          </Button>
          <Button type="submit" variant="primary" autoFocus>
            Next
          </Button>
        </>
      }
    >
      <div role="radiogroup" aria-label="Storage choice" className="flex flex-col gap-2">
        {STORAGE_CHOICES.map((c) => {
          const chosen = props.driver.storageChoice === c.value;
          return (
            <label
              key={c.value}
              className={joinClasses(
                "flex cursor-pointer flex-col rounded-md border p-3",
                chosen ? "border-accent-500 bg-accent-500/15" : "border-ink-200",
              )}
            >
              <span className="flex items-center gap-2 text-sm font-medium">
                <input
                  type="radio"
                  name="storage-choice"
                  value={c.value}
                  checked={chosen}
                  aria-label={c.title}
                  aria-describedby={`storage-${c.value}`}
                  onChange={() => props.update({ storageChoice: c.value })}
                />
                {c.title}
              </span>
              <span id={`storage-${c.value}`} className="pl-6 text-xs text-ink-500">
                {c.description}
              </span>
            </label>
          );
        })}
      </div>
    </StepFrame>
  );
}

export function RecoveryStep(props: { onBack: () => void; onNext: () => void }) {
  return (
    <StepFrame
      title="Recovery (optional)"
      onSubmit={props.onNext}
      buttons={
        <>
          <Button variant="ghost" onClick={props.onBack}>
            Back
          </Button>
          <Button type="submit" variant="primary" autoFocus>
            Configure later
          </Button>
        </>
      }
    >
      <p className="text-sm text-ink-600 dark:text-ink-300">{RECOVERY_PACKAGE_PURPOSE}</p>
      <p className="text-sm text-ink-600 dark:text-ink-300">{RECOVERY_PACKAGE_LIMIT}</p>
      <p className="text-sm text-ink-600 dark:text-ink-300">
        It is not required to finish setup — you can create one later from Settings.
      </p>
    </StepFrame>
  );
}

export function CreateStep(props: { driver: Driver; update: Update; onBack: () => void }) {
  const { driver: d } = props;
  const create = useCreateDrive();
  const navigate = useNavigate();
  const busy = create.isPending;
  const submit = () =>
    create.mutate(
      d.displayName === "" ? { passphrase: d.passphrase } : { passphrase: d.passphrase, displayName: d.displayName },
      {
        onSuccess: () =>
          navigate(d.storageChoice === "configure-later" ? "/providers" : "/", { replace: true }),
      },
    );
  return (
    <StepFrame
      title="Name your drive"
      text="This is just a label — you can rename it later."
      onSubmit={submit}
      buttons={
        <>
          <Button variant="ghost" disabled={busy} onClick={props.onBack}>
            Back
          </Button>
          <Button type="submit" variant="primary" disabled={busy}>
            {busy ? "Creating…" : "Create drive"}
          </Button>
        </>
      }
    >
      <Field label="Drive name (optional)" htmlFor="wizard-name">
        <Input
          id="wizard-name"
          autoFocus
          placeholder="My Drive"
          value={d.displayName}
          onChange={(e) => props.update({ displayName: e.target.value })}
        />
      </Field>
      {create.error && (
        <p role="alert" className="text-sm text-red-600">
          {errorMessage(create.error)}
        </p>
      )}
    </StepFrame>
  );
}
