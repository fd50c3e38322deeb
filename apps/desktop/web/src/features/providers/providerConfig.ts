import type { ProviderType } from "../../backend/schemas";

/** The provider types the dialog offers, in order; the first is the default. */
export const OFFERED_TYPES = [
  ["local_folder", "Local folder"],
  ["webdav", "WebDAV"],
  ["s3_compatible", "S3-compatible"],
] as const satisfies readonly (readonly [ProviderType, string])[];

export type OfferedType = (typeof OFFERED_TYPES)[number][0];

/** The dialog's text fields; each type uses some of them. */
export interface ProviderFields {
  rootPath: string;
  hostUrl: string;
  username: string;
  password: string;
  endpoint: string;
  bucket: string;
  accessKey: string;
  secretKey: string;
}

export const EMPTY_FIELDS: ProviderFields = {
  rootPath: "",
  hostUrl: "",
  username: "",
  password: "",
  endpoint: "",
  bucket: "",
  accessKey: "",
  secretKey: "",
};

// Each type's fields under the configuration keys the core reads when it builds the provider.
// Fields of the other types are never sent, so a password typed for WebDAV does not end up in a
// local folder's keychain item.
const CONFIG_KEYS: Record<OfferedType, readonly (readonly [string, keyof ProviderFields])[]> = {
  local_folder: [["root", "rootPath"]],
  webdav: [
    ["baseUrl", "hostUrl"],
    ["username", "username"],
    ["password", "password"],
  ],
  s3_compatible: [
    ["endpoint", "endpoint"],
    ["bucket", "bucket"],
    ["accessKey", "accessKey"],
    ["secretKey", "secretKey"],
  ],
};

/** The configuration sent for the chosen type: its fields as typed, nothing else. */
export function providerConfig(type: OfferedType, fields: ProviderFields): Record<string, string> {
  return Object.fromEntries(CONFIG_KEYS[type].map(([key, field]) => [key, fields[field]]));
}

/** Whether a server URL names this machine: without its scheme, it begins with localhost,
 *  127.0.0.1 or [::1] (any letter case), followed by a port or nothing. */
export function isLoopbackHost(url: string): boolean {
  const rest = url.replace(/^https?:\/\//, "");
  return /^(localhost|127\.0\.0\.1|\[::1\])(:|$)/i.test(rest);
}

/** The dialog field a refusal of the core concerns, when it concerns one: the empty setting
 *  named in "provider:missing_config_field:<key>", a relative root, an address that is no URL
 *  or that the plain-HTTP rule refuses. Anything else (the keyring, say) concerns the dialog. */
export function fieldOfRefusal(type: OfferedType, code: string, detail: string): keyof ProviderFields | "name" | undefined {
  if (detail === "provider:display_name_invalid") return "name";
  const missing = /^provider:missing_config_field:(.+)$/.exec(detail)?.[1];
  if (missing !== undefined) return CONFIG_KEYS[type].find(([key]) => key === missing)?.[1];
  if (detail === "provider:root_not_absolute") return "rootPath";
  if (detail === "provider:endpoint_invalid" || code === "network_denied") {
    return type === "webdav" ? "hostUrl" : type === "s3_compatible" ? "endpoint" : undefined;
  }
  return undefined;
}
