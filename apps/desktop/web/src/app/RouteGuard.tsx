import { useQueryClient } from "@tanstack/react-query";
import { Suspense, useEffect } from "react";
import { Navigate, Outlet } from "react-router";
import { useBackend } from "../backend/context";
import { errorMessage } from "../backend/TxError";
import { Button } from "../kit/controls";
import { subscribeCacheEvents } from "../state/events";
import { useDriveStatus } from "../state/queries";
import { useSessionStore } from "../state/stores";
import { AppShell } from "./AppShell";
import { Loading } from "./Loading";

/** While the status call keeps failing it is tried again at this pace, so the guard does not
 *  sit on "Loading…" after the core comes back. */
export const STATUS_RETRY_MS = 3000;

export function RouteGuard() {
  const backend = useBackend();
  const client = useQueryClient();
  const status = useDriveStatus({ retryWhileFailing: STATUS_RETRY_MS });
  const { data } = status;

  useEffect(() => {
    if (!data) return;
    const session = useSessionStore.getState();
    session.setUnlocked(data.unlocked);
    session.setDriveExists(data.exists);
  }, [data]);

  useEffect(() => subscribeCacheEvents(backend, client), [backend, client]);

  if (!data) {
    if (status.isError) {
      return (
        <div role="alert" className="flex h-screen flex-col items-center justify-center gap-3 p-6 text-center">
          <p className="text-sm font-medium">The drive status could not be read.</p>
          <p className="text-sm text-ink-500">{errorMessage(status.error)}</p>
          <Button variant="primary" onClick={() => void status.refetch()}>
            Retry
          </Button>
        </div>
      );
    }
    return <Loading fullScreen />;
  }
  if (!data.exists) return <Navigate to="/first-run" replace />;
  if (!data.unlocked) return <Navigate to="/lock" replace />;
  return (
    <AppShell>
      <Suspense fallback={<Loading />}>
        <Outlet />
      </Suspense>
    </AppShell>
  );
}
