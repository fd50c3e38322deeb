import type { ZodTypeAny } from "zod";
import type { Backend, BackendMethod, Unsubscribe } from "./Backend";
import type { ShellBridge } from "./bridge";
import { COMMANDS, EVENTS } from "./commands";
import { toTxError } from "./TxError";

type Args = Record<string, unknown> | undefined;

/** A delivered event as the bridge hands it to a registered callback. */
interface BridgeEvent {
  event: string;
  id: number;
  payload: unknown;
}

/** The backend inside the desktop shell: each method invokes its command over the bridge and
 *  checks the result. Holds no state of its own; the bridge keeps the listeners. */
// The interface below of the same name types the command methods the constructor installs.
// eslint-disable-next-line @typescript-eslint/no-unsafe-declaration-merging
export class ShellBackend {
  constructor(private readonly bridge: ShellBridge) {
    for (const [method, [command, schema]] of Object.entries(COMMANDS)) {
      (this as Record<string, unknown>)[method] = schema
        ? (args?: Args) => this.invokeParsed(command, schema, args)
        : (args?: Args) => this.invokeVoid(command, args);
    }
  }

  async invokeParsed(command: string, schema: ZodTypeAny, args?: Args): Promise<unknown> {
    let raw: unknown;
    try {
      raw = await this.bridge.invoke(command, args ?? {});
    } catch (failure) {
      throw toTxError(failure);
    }
    const checked = schema.safeParse(raw);
    if (!checked.success) {
      throw toTxError(new Error(JSON.stringify(checked.error.issues, null, 2)));
    }
    return checked.data;
  }

  async invokeVoid(command: string, args?: Args): Promise<void> {
    try {
      await this.bridge.invoke(command, args ?? {});
    } catch (failure) {
      throw toTxError(failure);
    }
  }

  subscribeEvent<T>(event: string, schema: ZodTypeAny, handler: (payload: T) => void): Unsubscribe {
    const callbackId = this.bridge.registerCallback((delivered) => {
      const checked = schema.safeParse((delivered as BridgeEvent | null)?.payload);
      if (checked.success) handler(checked.data as T);
    });
    let eventId: number | undefined;
    let ended = false;
    const unlisten = (id: number) => {
      this.bridge.unregisterCallback(callbackId);
      this.bridge.invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => {});
    };
    this.bridge
      .invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: callbackId })
      .then(
        (id) => {
          eventId = id as number;
          if (ended) unlisten(eventId);
        },
        // A failed listen leaves the subscription without effect.
        () => this.bridge.unregisterCallback(callbackId),
      );
    return () => {
      if (ended) return;
      ended = true;
      if (eventId !== undefined) unlisten(eventId);
    };
  }

  onTransferProgress(handler: Parameters<Backend["onTransferProgress"]>[0]): Unsubscribe {
    return this.subscribeEvent(EVENTS.transferProgress[0], EVENTS.transferProgress[1], handler);
  }

  onSyncStatusChanged(handler: Parameters<Backend["onSyncStatusChanged"]>[0]): Unsubscribe {
    return this.subscribeEvent(EVENTS.syncStatus[0], EVENTS.syncStatus[1], handler);
  }

  onLockStateChanged(handler: Parameters<Backend["onLockStateChanged"]>[0]): Unsubscribe {
    return this.subscribeEvent(EVENTS.lockState[0], EVENTS.lockState[1], handler);
  }
}

// The command methods are installed by the constructor from the command table, whose type has an
// entry for every one of them; this interface, merged into the class, gives them their types.
// eslint-disable-next-line @typescript-eslint/no-unsafe-declaration-merging, @typescript-eslint/no-empty-object-type
export interface ShellBackend extends Pick<Backend, BackendMethod> {}
