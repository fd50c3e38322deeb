import type { ReactNode } from "react";
import { z } from "zod";
import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import type { TransferDto } from "../backend/schemas";

interface SessionState {
  unlocked: boolean;
  driveExists: boolean;
  setUnlocked: (unlocked: boolean) => void;
  setDriveExists: (exists: boolean) => void;
}

export const useSessionStore = create<SessionState>()((set) => ({
  unlocked: false,
  driveExists: false,
  setUnlocked: (unlocked) => set({ unlocked }),
  setDriveExists: (driveExists) => set({ driveExists }),
}));

export const VIEW_PREFS_KEY = "tx-view-prefs";

const ViewMode = z.enum(["list", "grid"]);
const SortBy = z.enum(["name", "updatedAt", "sizeBytes"]);
const SortDir = z.enum(["asc", "desc"]);
export type SortKey = z.infer<typeof SortBy>;
export type SortDir = z.infer<typeof SortDir>;

interface ViewPrefs {
  viewMode: z.infer<typeof ViewMode>;
  sortBy: SortKey;
  sortDir: SortDir;
}

interface ViewPrefsState extends ViewPrefs {
  setViewMode: (mode: ViewPrefs["viewMode"]) => void;
  setSort: (key: SortKey) => void;
}

// Stored preferences come from outside the page's control: each member is taken only when it is
// one of its listed values, so a hand-edited entry cannot put an unknown mode into the screens.
const storedMember = {
  viewMode: ViewMode,
  sortBy: SortBy,
  sortDir: SortDir,
} as const;

function validPrefs(stored: unknown): Partial<ViewPrefs> {
  if (typeof stored !== "object" || stored === null) return {};
  const out: Record<string, unknown> = {};
  for (const [key, schema] of Object.entries(storedMember)) {
    const value = (stored as Record<string, unknown>)[key];
    if (schema.safeParse(value).success) out[key] = value;
  }
  return out as Partial<ViewPrefs>;
}

export const useViewPrefsStore = create<ViewPrefsState>()(
  persist(
    (set, get) => ({
      viewMode: "list",
      sortBy: "name",
      sortDir: "asc",
      setViewMode: (viewMode) => set({ viewMode }),
      setSort: (key) =>
        set(
          key === get().sortBy
            ? { sortDir: get().sortDir === "asc" ? "desc" : "asc" }
            : { sortBy: key, sortDir: "asc" },
        ),
    }),
    {
      name: VIEW_PREFS_KEY,
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: ({ viewMode, sortBy, sortDir }) => ({ viewMode, sortBy, sortDir }),
      merge: (persisted, current) => ({ ...current, ...validPrefs(persisted) }),
    },
  ),
);

interface SelectionState {
  selected: Set<string>;
  lastClickedId: string | undefined;
  click: (id: string, orderedIds: string[], modifiers: { shift: boolean; meta: boolean }) => void;
  toggle: (id: string) => void;
  clear: () => void;
}

const toggled = (set: Set<string>, id: string) => {
  const next = new Set(set);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  return next;
};

export const useSelectionStore = create<SelectionState>()((set, get) => ({
  selected: new Set(),
  lastClickedId: undefined,
  click: (id, orderedIds, { shift, meta }) => {
    const { selected, lastClickedId } = get();
    if (shift && lastClickedId !== undefined) {
      const a = orderedIds.indexOf(lastClickedId);
      const b = orderedIds.indexOf(id);
      if (a >= 0 && b >= 0) {
        const next = new Set(selected);
        for (const x of orderedIds.slice(Math.min(a, b), Math.max(a, b) + 1)) next.add(x);
        set({ selected: next });
        return;
      }
    }
    if (meta) set({ selected: toggled(selected, id), lastClickedId: id });
    else set({ selected: new Set([id]), lastClickedId: id });
  },
  toggle: (id) => set({ selected: toggled(get().selected, id), lastClickedId: id }),
  clear: () => set({ selected: new Set(), lastClickedId: undefined }),
}));

export interface Toast {
  id: string;
  kind: "success" | "error" | "info";
  // Elements, so that a name in a notice is shown isolated (kit/names.tsx).
  title: ReactNode;
  description?: ReactNode;
  /** The failure's detail, shown small under the description. */
  detail?: string;
  /** A button on the notice, such as "Show" for the list of what an import left out. */
  action?: { label: string; run: () => void };
}

interface ToastState {
  toasts: Toast[];
  push: (toast: Omit<Toast, "id">) => string;
  dismiss: (id: string) => void;
}

export const TOAST_LIFETIME_MS = 5000;
/** A failure, or a notice with something to act on, stays longer: there is more to read. */
export const LONG_TOAST_LIFETIME_MS = 15_000;

export const useToastStore = create<ToastState>()((set, get) => ({
  toasts: [],
  push: (toast) => {
    const id = crypto.randomUUID();
    set({ toasts: [...get().toasts, { ...toast, id }] });
    const long = toast.kind === "error" || toast.action !== undefined;
    setTimeout(() => get().dismiss(id), long ? LONG_TOAST_LIFETIME_MS : TOAST_LIFETIME_MS);
    return id;
  },
  dismiss: (id) => set({ toasts: get().toasts.filter((t) => t.id !== id) }),
}));

/** A transfer the core reported complete, as the list last showed it, and when (ms). */
export interface CompletedTransfer {
  transfer: TransferDto;
  at: number;
}

/** How many completions are kept: enough for a screen opened during a large import. */
export const COMPLETED_KEPT = 2000;

interface CompletedTransfersState {
  completed: CompletedTransfer[];
  record: (transfer: TransferDto, at: number) => void;
}

/** The transfers completed while the window is open, newest last. The transfer list holds only
 *  open transfers: a completed one leaves it, and only this record says it is done. */
export const useCompletedTransfers = create<CompletedTransfersState>()((set) => ({
  completed: [],
  record: (transfer, at) =>
    set(({ completed }) => ({
      completed: [...completed.filter((c) => c.transfer.id !== transfer.id), { transfer, at }].slice(
        -COMPLETED_KEPT,
      ),
    })),
}));
