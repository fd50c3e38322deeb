import type { SharePermission } from "../../backend/schemas";
import { PERMISSION_LABELS } from "../../kit/labels";

/** The permissions offered when sharing, in the order shown; the first is the default. */
const OFFERED: readonly SharePermission[] = ["view_only", "view_download", "edit", "upload_only", "manager"];
export const PERMISSIONS: readonly (readonly [SharePermission, string])[] = OFFERED.map((p) => [p, PERMISSION_LABELS[p]] as const);

/** A permission as read in lists. */
export const permissionWords = (permission: SharePermission) => PERMISSION_LABELS[permission];
