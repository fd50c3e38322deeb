import { Button } from "../../kit/controls";
import { Modal } from "../../kit/dialogs";
import { Name } from "../../kit/names";
import { useImportStore } from "./flows";

/** The files the last import left out, each with why; opened from the import's notice. */
export function ImportLeftOutDialog() {
  const leftOut = useImportStore((s) => s.leftOut);
  const close = () => useImportStore.getState().showLeftOut(undefined);
  return (
    <Modal
      open={leftOut !== undefined}
      onOpenChange={(open) => !open && close()}
      title="Files not imported"
      description="These files were left out; the originals are still where they were."
      maxWidthClassName="max-w-2xl"
      footer={
        <Button variant="primary" autoFocus onClick={close}>
          Close
        </Button>
      }
    >
      <ul aria-label="Files not imported" className="flex max-h-80 flex-col gap-2 overflow-y-auto text-sm">
        {(leftOut ?? []).map((failure, i) => (
          <li key={i} className="rounded border border-ink-200 p-2 dark:border-ink-700">
            <p className="break-all font-mono text-xs">
              <Name value={failure.path} />
            </p>
            <p className="text-red-700 dark:text-red-300">{failure.message}</p>
          </li>
        ))}
      </ul>
    </Modal>
  );
}
