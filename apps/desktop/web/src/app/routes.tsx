import type { ReactNode } from "react";
import { Navigate, type RouteObject, useParams } from "react-router";
import { ConflictsPage } from "../features/conflicts/ConflictsPage";
import { FirstRunWizard } from "../features/first-run/FirstRunWizard";
import { LockScreen } from "../features/lock/LockScreen";
import { ProvidersPage } from "../features/providers/ProvidersPage";
import { TransfersPage } from "../features/transfers/TransfersPage";
import { RouteGuard } from "./RouteGuard";

// The screens of the drive (folders, sharing, transfers, devices, providers, settings) are
// built on this frame separately; until then each route shows its title only.
function UpcomingScreen({ title }: { title: string }) {
  const { id } = useParams();
  return (
    <section>
      <h1 className="text-xl font-semibold">{title}</h1>
      {id && <p className="text-xs text-ink-500">{id}</p>}
      <p className="mt-2 text-sm text-ink-500">This screen is not available yet.</p>
    </section>
  );
}

const guarded: [string, string][] = [
  ["/", "My Drive"],
  ["/folder/:id", "Folder"],
  ["/recent", "Recent"],
  ["/favourites", "Favourites"],
  ["/offline", "Offline"],
  ["/shared-with-me", "Shared with me"],
  ["/shared-by-me", "Shared by me"],
  ["/transfers", "Transfers"],
  ["/conflicts", "Conflicts"],
  ["/trash", "Trash"],
  ["/devices", "Devices"],
  ["/providers", "Providers"],
  ["/audit", "Audit"],
  ["/settings", "Settings"],
  ["/node/:id/versions", "Version history"],
];

// The screens built so far, by path; the other paths show their title.
const screens: Record<string, ReactNode> = {
  "/transfers": <TransfersPage />,
  "/conflicts": <ConflictsPage />,
  "/providers": <ProvidersPage />,
};

export const routes: RouteObject[] = [
  { path: "/first-run", element: <FirstRunWizard /> },
  { path: "/lock", element: <LockScreen /> },
  {
    element: <RouteGuard />,
    children: guarded.map(([path, title]) => ({
      path,
      element: screens[path] ?? <UpcomingScreen title={title} />,
    })),
  },
  { path: "*", element: <Navigate to="/" replace /> },
];
