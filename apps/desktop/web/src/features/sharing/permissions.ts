import type { SharePermission } from "../../backend/schemas";

/** The permissions offered when sharing, in the order shown; the first is the default. */
export const PERMISSIONS: readonly (readonly [SharePermission, string])[] = [
  ["view_only", "View only"],
  ["view_download", "View and download"],
  ["edit", "Edit"],
  ["upload_only", "Upload only"],
  ["manager", "Manager (full control)"],
];

/** A permission value as read in lists: view_download reads "view download". */
export const permissionWords = (permission: SharePermission) => permission.replaceAll("_", " ");
