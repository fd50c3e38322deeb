import type { ShellBridge } from "./bridge";

// The shell's native file dialogs. Kept in a module of its own so that it is fetched only when a
// screen first asks for a path.
export function openDialog(
  bridge: ShellBridge,
  options: { multiple: boolean; directory: boolean },
): Promise<unknown> {
  return bridge.invoke("plugin:dialog|open", { options });
}

export function saveDialog(bridge: ShellBridge, options: { defaultPath: string; replace?: false }): Promise<unknown> {
  return bridge.invoke("plugin:dialog|save", { options });
}
