import { useState } from "react";
import { create } from "zustand";

/** At most one of a screen's dialogs open at a time: `show(name)` opens one, `close()` closes
 *  it, `props(name)` gives a dialog its open flag and change handler. `onClosed` learns which
 *  dialog closed, however it closed. */
export function useDialogs<Name extends string>(onClosed?: (name: Name) => void) {
  const [open, setOpen] = useState<Name | undefined>(undefined);
  const close = () => {
    if (open === undefined) return;
    setOpen(undefined);
    onClosed?.(open);
  };
  return {
    show: (name: Name) => setOpen(name),
    close,
    props: (name: Name) => ({
      open: open === name,
      onOpenChange: (o: boolean) => (o ? setOpen(name) : open === name && close()),
    }),
  };
}

interface RowFocusState {
  /** The node whose row the listing is to focus next, if any. */
  pending: string | undefined;
  request: (nodeId: string) => void;
  done: () => void;
}

/** Where the keyboard goes when a dialog about a row closes: back to that row (or, when it left
 *  the listing, to the row now in its place), so the arrow keys go on from there. */
export const useRowFocus = create<RowFocusState>()((set) => ({
  pending: undefined,
  request: (pending) => set({ pending }),
  done: () => set({ pending: undefined }),
}));
