import { type ComponentType, Suspense, lazy } from "react";
import { Navigate, type RouteObject } from "react-router";
import { Loading } from "./Loading";
import { RouteGuard } from "./RouteGuard";

/** A screen whose code is fetched the first time it is shown, so the first page the window
 *  opens loads only its own screen's code. */
function screen<K extends string>(load: () => Promise<Record<K, ComponentType>>, name: K) {
  return lazy(() => load().then((module) => ({ default: module[name] })));
}

const FirstRunWizard = screen(() => import("../features/first-run/FirstRunWizard"), "FirstRunWizard");
const LockScreen = screen(() => import("../features/lock/LockScreen"), "LockScreen");
const FolderView = screen(() => import("../features/files/FolderView"), "FolderView");
const RecentView = screen(() => import("../features/files/SearchViews"), "RecentView");
const FavouritesView = screen(() => import("../features/files/SearchViews"), "FavouritesView");
const OfflineView = screen(() => import("../features/files/SearchViews"), "OfflineView");
const TrashPage = screen(() => import("../features/files/TrashPage"), "TrashPage");
const TransfersPage = screen(() => import("../features/transfers/TransfersPage"), "TransfersPage");
const ConflictsPage = screen(() => import("../features/conflicts/ConflictsPage"), "ConflictsPage");
const ProvidersPage = screen(() => import("../features/providers/ProvidersPage"), "ProvidersPage");
const DevicesPage = screen(() => import("../features/devices/DevicesPage"), "DevicesPage");
const AuditPage = screen(() => import("../features/audit/AuditPage"), "AuditPage");
const SettingsPage = screen(() => import("../features/settings/SettingsPage"), "SettingsPage");
const VersionHistoryPage = screen(() => import("../features/versions/VersionHistoryPage"), "VersionHistoryPage");
const SharedWithMePage = screen(() => import("../features/sharing/SharedWithMePage"), "SharedWithMePage");
const SharedByMePage = screen(() => import("../features/sharing/SharedByMePage"), "SharedByMePage");

// The guarded screens wait for their code inside the frame (RouteGuard); the two screens shown
// without it wait over the whole window.
const unframed = (Screen: ComponentType) => (
  <Suspense fallback={<Loading fullScreen />}>
    <Screen />
  </Suspense>
);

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
  { path: "/shared-with-me", element: <SharedWithMePage /> },
  { path: "/shared-by-me", element: <SharedByMePage /> },
];

export const routes: RouteObject[] = [
  { path: "/first-run", element: unframed(FirstRunWizard) },
  { path: "/lock", element: unframed(LockScreen) },
  {
    element: <RouteGuard />,
    children: screens,
  },
  { path: "*", element: <Navigate to="/" replace /> },
];
