import { Navigate, type RouteObject } from "react-router";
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
import { SharedByMePage } from "../features/sharing/SharedByMePage";
import { SharedWithMePage } from "../features/sharing/SharedWithMePage";
import { TransfersPage } from "../features/transfers/TransfersPage";
import { VersionHistoryPage } from "../features/versions/VersionHistoryPage";
import { RouteGuard } from "./RouteGuard";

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
  { path: "/first-run", element: <FirstRunWizard /> },
  { path: "/lock", element: <LockScreen /> },
  {
    element: <RouteGuard />,
    children: screens,
  },
  { path: "*", element: <Navigate to="/" replace /> },
];
