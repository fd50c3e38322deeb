import { type KeyboardEvent, type ReactNode, useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { joinClasses } from "../../kit/format";

export type MenuEntry = { label: string; onSelect: () => void; disabled?: boolean; danger?: boolean } | "separator";

/** A right-click menu at a point of the window. Escape, a click elsewhere or choosing an item
 *  closes it; the arrow keys move between items. */
export function ContextMenu(props: { x: number; y: number; entries: MenuEntry[]; onClose: () => void; label: string }) {
  const ref = useRef<HTMLDivElement>(null);
  const { onClose } = props;
  // Focus comes back to where the menu was opened from (the row), unless an item moved it on.
  // Taken when the menu first renders, before it takes the focus.
  const [opener] = useState(() => (document.activeElement instanceof HTMLElement ? document.activeElement : undefined));

  useEffect(() => {
    // The menu this effect ran for: by the time the cleanup runs at unmount, `ref` is empty.
    const menu = ref.current;
    menu?.querySelector<HTMLButtonElement>("[role=menuitem]:not(:disabled)")?.focus();
    const away = (e: PointerEvent) => {
      if (!menu?.contains(e.target as Node)) onClose();
    };
    document.addEventListener("pointerdown", away, true);
    window.addEventListener("blur", onClose);
    return () => {
      document.removeEventListener("pointerdown", away, true);
      window.removeEventListener("blur", onClose);
      const focus = document.activeElement;
      const lost = focus === null || focus === document.body || !focus.isConnected || menu?.contains(focus);
      if (opener?.isConnected && lost) {
        opener.focus();
      }
    };
  }, [onClose, opener]);

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "Escape" || e.key === "Tab") {
      e.preventDefault();
      onClose();
      return;
    }
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    const items = [...(ref.current?.querySelectorAll<HTMLButtonElement>("[role=menuitem]:not(:disabled)") ?? [])];
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    const step = e.key === "ArrowDown" ? 1 : -1;
    items[(at + step + items.length) % items.length]?.focus();
  };

  // Kept inside the window: a menu opened near the right or bottom edge opens towards the middle.
  const left = Math.max(0, Math.min(props.x, window.innerWidth - 200));
  const top = Math.max(0, Math.min(props.y, window.innerHeight - 40 * props.entries.length));
  const menu: ReactNode = (
    <div
      ref={ref}
      role="menu"
      aria-label={props.label}
      onKeyDown={onKeyDown}
      onContextMenu={(e) => e.preventDefault()}
      style={{ left, top }}
      className="fixed z-50 min-w-[180px] rounded-md border border-ink-200 bg-white py-1 text-sm shadow-lg dark:border-ink-700 dark:bg-ink-900"
    >
      {props.entries.map((entry, i) =>
        entry === "separator" ? (
          <div key={`sep-${i}`} role="separator" className="my-1 border-t border-ink-200 dark:border-ink-700" />
        ) : (
          <button
            key={entry.label}
            type="button"
            role="menuitem"
            disabled={entry.disabled}
            onClick={() => {
              onClose();
              entry.onSelect();
            }}
            className={joinClasses(
              "block w-full px-3 py-1.5 text-left hover:bg-ink-100 focus:bg-ink-100 focus:outline-none disabled:opacity-50 dark:hover:bg-ink-800 dark:focus:bg-ink-800",
              entry.danger && "text-red-600",
            )}
          >
            {entry.label}
          </button>
        ),
      )}
    </div>
  );
  return createPortal(menu, document.body);
}
