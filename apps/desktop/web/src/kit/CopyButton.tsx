import { useEffect, useState } from "react";
import { Button } from "./controls";

const SHOWN_MS = 2000;

/** Copies `text` to the clipboard and says whether it did: the button reads "Copied" for a
 *  moment, and a failure (no clipboard in this web view, or one that refused) tells the user to
 *  copy by hand. Both are announced to screen readers. */
export function CopyButton({ text, label = "Copy" }: { text: string; label?: string }) {
  const [outcome, setOutcome] = useState<"copied" | "failed" | undefined>(undefined);
  useEffect(() => {
    if (outcome !== "copied") return;
    const timer = setTimeout(() => setOutcome(undefined), SHOWN_MS);
    return () => clearTimeout(timer);
  }, [outcome]);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
      setOutcome("copied");
    } catch {
      setOutcome("failed");
    }
  };
  return (
    <span className="inline-flex items-center gap-2">
      <Button size="sm" onClick={() => void copy()}>
        {outcome === "copied" ? "Copied" : label}
      </Button>
      {outcome !== undefined && (
        <span role="status" className="text-xs text-ink-500">
          {outcome === "copied" ? "Copied to the clipboard." : "Could not copy: select the text and copy it by hand."}
        </span>
      )}
    </span>
  );
}
