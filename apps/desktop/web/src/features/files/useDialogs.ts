import { useState } from "react";

/** At most one of a screen's dialogs open at a time: `show(name)` opens one, `close()` closes
 *  it, `props(name)` gives a dialog its open flag and change handler. */
export function useDialogs<Name extends string>() {
  const [open, setOpen] = useState<Name | undefined>(undefined);
  return {
    show: (name: Name) => setOpen(name),
    close: () => setOpen(undefined),
    props: (name: Name) => ({
      open: open === name,
      onOpenChange: (o: boolean) => setOpen(o ? name : undefined),
    }),
  };
}
