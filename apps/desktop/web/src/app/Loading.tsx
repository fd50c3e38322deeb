import { joinClasses } from "../kit/format";

/** The window's look while something it needs is on its way: "Loading…", centred and announced
 *  as a status, over the whole window or over the area it is placed in. */
export function Loading({ fullScreen = false }: { fullScreen?: boolean }) {
  return (
    <div
      role="status"
      className={joinClasses("flex items-center justify-center text-sm text-ink-500", fullScreen ? "h-screen" : "h-full")}
    >
      Loading…
    </div>
  );
}
