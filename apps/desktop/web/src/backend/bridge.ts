/** The IPC bridge that the desktop window injects into the page as `window.__TX_IPC__`.
 *  `invoke` resolves with the command's JSON result and rejects with its failure value: an
 *  error report object for a failed command, a plain text for the shell's own refusals.
 *  Event listening goes through the "plugin:event|listen" / "plugin:event|unlisten" commands
 *  with a callback registered here. */
export interface ShellBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  registerCallback(callback: (payload: unknown) => void): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __TX_IPC__?: ShellBridge;
  }
}

export function shellBridge(): ShellBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__TX_IPC__;
}

export function isDesktopShell(): boolean {
  return shellBridge() !== undefined;
}
