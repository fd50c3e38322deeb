import { useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { errorMessage } from "../../backend/TxError";
import { Button, Input, Field } from "../../kit/controls";
import { joinClasses } from "../../kit/format";
import { useUnlockDrive } from "../../state/mutations";

export const SHAKE_MS = 400;

export function LockScreen() {
  const [passphrase, setPassphrase] = useState("");
  const [shaking, setShaking] = useState(false);
  const unlock = useUnlockDrive();
  const navigate = useNavigate();
  const shakeTimer = useRef<ReturnType<typeof setTimeout>>(undefined);

  useEffect(() => () => clearTimeout(shakeTimer.current), []);

  const submit = (e: React.FormEvent) => {
    e.preventDefault();
    if (passphrase === "" || unlock.isPending) return;
    unlock.mutate(
      { passphrase },
      {
        onSuccess: () => navigate("/", { replace: true }),
        onError: () => {
          setShaking(true);
          clearTimeout(shakeTimer.current);
          shakeTimer.current = setTimeout(() => setShaking(false), SHAKE_MS);
        },
      },
    );
  };

  return (
    <main className="flex h-screen items-center justify-center p-6">
      <form
        onSubmit={submit}
        data-shaking={shaking || undefined}
        className={joinClasses("flex w-full max-w-sm flex-col gap-4", shaking && "animate-shake")}
      >
        <div>
          <h1 className="text-xl font-semibold">Tamblorix Drive is locked</h1>
          <p className="text-sm text-ink-500">Enter your passphrase to unlock it.</p>
        </div>
        <Field
          label="Passphrase"
          htmlFor="lock-passphrase"
          error={unlock.error ? errorMessage(unlock.error) : undefined}
        >
          <Input
            id="lock-passphrase"
            type="password"
            autoComplete="current-password"
            autoFocus
            value={passphrase}
            onChange={(e) => setPassphrase(e.target.value)}
          />
        </Field>
        <Button
          type="submit"
          variant="primary"
          className="w-full"
          disabled={unlock.isPending || passphrase === ""}
        >
          {unlock.isPending ? "Unlocking…" : "Unlock"}
        </Button>
      </form>
    </main>
  );
}
