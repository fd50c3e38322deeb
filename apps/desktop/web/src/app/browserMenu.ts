/** Whether the browser's own context menu may open for `target`: only in text a user edits,
 *  where it cuts, copies and pastes. Elsewhere it offers to go back, reload or inspect a page
 *  that is the whole application. */
function editable(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const field = target.closest("input, textarea, [contenteditable=''], [contenteditable='true']");
  if (field instanceof HTMLInputElement) return !["checkbox", "radio", "button", "submit", "range", "file"].includes(field.type);
  return field !== null;
}

/** Keeps the browser's context menu to text fields, for a right click and the menu key alike.
 *  The screens' own menus (a row's) prevent it themselves and open theirs. Returns the remover. */
export function keepBrowserMenuToTextFields(doc: Document): () => void {
  const guard = (e: Event) => {
    if (!editable(e.target)) e.preventDefault();
  };
  doc.addEventListener("contextmenu", guard);
  return () => doc.removeEventListener("contextmenu", guard);
}
