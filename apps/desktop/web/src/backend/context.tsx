import { type ReactNode, createContext, useContext, useMemo } from "react";
import type { Backend } from "./Backend";
import { selectBackend } from "./select";

const BackendContext = createContext<Backend | null>(null);

/** Makes one backend available below it: the given one, or the one `selectBackend` picks
 *  (chosen once per provider). Without any backend it shows why the interface cannot run. */
export function BackendProvider({ backend, children }: { backend?: Backend; children: ReactNode }) {
  const chosen = useMemo(() => backend ?? selectBackend(), [backend]);
  if (!chosen) return <CoreUnreachable />;
  return <BackendContext.Provider value={chosen}>{children}</BackendContext.Provider>;
}

export function useBackend(): Backend {
  const backend = useContext(BackendContext);
  if (!backend) throw new Error("useBackend() called outside <BackendProvider>");
  return backend;
}

function CoreUnreachable() {
  return (
    <main role="alert" className="flex h-screen flex-col items-center justify-center gap-2 p-6 text-center">
      <h1 className="text-lg font-semibold">Tamblorix Drive cannot reach the application core</h1>
      <p className="max-w-md text-sm text-ink-500">
        This page must run inside the Tamblorix Drive window. Restart the application; if it
        persists, reinstall it.
      </p>
    </main>
  );
}
