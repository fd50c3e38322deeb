import { Navigate, type RouteObject, useParams } from "react-router";
import { AuditPage } from "../features/audit/AuditPage";
import { ConflictsPage } from "../features/conflicts/ConflictsPage";
import { DevicesPage } from "../features/devices/DevicesPage";
import { FolderView } from "../features/files/FolderView";
import { FavouritesView, OfflineView, RecentView } from "../features/files/SearchViews";
import { TrashPage } from "../features/files/TrashPage";
import { FirstRunWizard } from "../features/first-run/FirstRunWizard";
import { LockScreen } from "../features/lock/LockScreen";
import { ProvidersPage } from "../features/providers/ProvidersPage";
import { SettingsPage } from "../features/settings/SettingsPage";
import { TransfersPage } from "../features/transfers/TransfersPage";
import { VersionHistoryPage } from "../features/versions/VersionHistoryPage";
import { RouteGuard } from "./RouteGuard";

// The screens of sharing are built on this frame separately; until
// then each of those routes shows its title only.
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

const upcoming: [string, string][] = [
  ["/shared-with-me", "Shared with me"],
  ["/shared-by-me", "Shared by me"],
];

const screens: RouteObject[] = [
  { path: "/", element: <FolderView /> },
  { path: "/folder/:id", element: <FolderView /> },
  { path: "/recent", element: <RecentView /> },
  { path: "/favourites", element: <FavouritesView /> },
  { path: "/offline", element: <OfflineView /> },
  { path: "/trash", element: <TrashPage /> },
  { path: "/transfers", element: <TransfersPage /> },
  { path: "/conflicts", element: <ConflictsPage /> },
  { path: "/providers", element: <ProvidersPage /> },
  { path: "/devices", element: <DevicesPage /> },
  { path: "/audit", element: <AuditPage /> },
  { path: "/settings", element: <SettingsPage /> },
  { path: "/node/:id/versions", element: <VersionHistoryPage /> },
  ...upcoming.map(([path, title]) => ({ path, element: <UpcomingScreen title={title} /> })),
];

export const routes: RouteObject[] = [
  { path: "/first-run", element: <FirstRunWizard /> },
  { path: "/lock", element: <LockScreen /> },
  {
    element: <RouteGuard />,
    children: screens,
  },
  { path: "*", element: <Navigate to="/" replace /> },
];
