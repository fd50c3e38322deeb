import type { LockStateDto, SyncStatusDto, TransferDto } from "../schemas";

class ListenerSet<T> {
  private readonly listeners = new Set<(value: T) => void>();

  add(listener: (value: T) => void): () => void {
    // A wrapper per registration, so the same function added twice is removed once per remover.
    const entry = (value: T) => listener(value);
    this.listeners.add(entry);
    return () => void this.listeners.delete(entry);
  }

  emit(value: T): void {
    for (const listener of [...this.listeners]) listener(value);
  }
}

/** The mock's event hub: one listener set per pushed event, called in the order added. */
export class MockEmitter {
  readonly transfer = new ListenerSet<TransferDto>();
  readonly sync = new ListenerSet<SyncStatusDto>();
  readonly lock = new ListenerSet<LockStateDto>();
}
