import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { expect, it, vi } from "vitest";
import { Field, Input } from "./controls";
import { ConfirmDialog } from "./dialogs";
import { ProgressBar } from "./display";

function Harness({ onConfirm }: { onConfirm: () => void }) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button onClick={() => setOpen(true)}>reopen</button>
      <ConfirmDialog
        open={open}
        onOpenChange={setOpen}
        title="Delete forever?"
        count={3}
        confirmLabel="Move to trash"
        danger
        requireTypedConfirmation="delete"
        onConfirm={onConfirm}
      />
    </>
  );
}

it("ConfirmDialog: count in the label, typed word required exactly, cleared on close", () => {
  const onConfirm = vi.fn();
  render(<Harness onConfirm={onConfirm} />);
  const confirm = screen.getByRole("button", { name: "Move to trash (3)" }) as HTMLButtonElement;
  const input = screen.getByLabelText(/to confirm/) as HTMLInputElement;
  for (const text of ["Delete", "delete ", "delet"]) {
    fireEvent.change(input, { target: { value: text } });
    expect(confirm.disabled).toBe(true);
  }
  fireEvent.change(input, { target: { value: "delete" } });
  expect(confirm.disabled).toBe(false);
  fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
  expect(screen.queryByRole("dialog")).toBeNull();
  fireEvent.click(screen.getByText("reopen"));
  expect((screen.getByLabelText(/to confirm/) as HTMLInputElement).value).toBe("");
  fireEvent.change(screen.getByLabelText(/to confirm/), { target: { value: "delete" } });
  fireEvent.click(screen.getByRole("button", { name: "Move to trash (3)" }));
  expect(onConfirm).toHaveBeenCalledTimes(1);
  expect(screen.queryByRole("dialog")).toBeNull();
});

it("ConfirmDialog: Enter confirms from where the focus starts, Escape cancels, a wrong word keeps Enter inert", () => {
  const onConfirm = vi.fn();
  const Simple = () => {
    const [open, setOpen] = useState(true);
    return (
      <>
        <button onClick={() => setOpen(true)}>reopen</button>
        <ConfirmDialog open={open} onOpenChange={setOpen} title="Restore items?" confirmLabel="Restore" onConfirm={onConfirm} />
      </>
    );
  };
  const { unmount } = render(<Simple />);
  // The primary action has the focus, not Cancel: Enter on it confirms.
  const confirm = screen.getByRole("button", { name: "Restore" });
  expect(document.activeElement).toBe(confirm);
  fireEvent.submit(confirm.closest("form")!);
  expect(onConfirm).toHaveBeenCalledTimes(1);
  expect(screen.queryByRole("dialog")).toBeNull();
  fireEvent.click(screen.getByText("reopen"));
  fireEvent(screen.getByRole("dialog"), new Event("cancel", { cancelable: true }));
  expect(screen.queryByRole("dialog")).toBeNull();
  expect(onConfirm).toHaveBeenCalledTimes(1);
  unmount();

  // With a word to type, the field has the focus; Enter confirms only once the word is right.
  const typed = vi.fn();
  render(<Harness onConfirm={typed} />);
  const input = screen.getByLabelText(/to confirm/) as HTMLInputElement;
  expect(document.activeElement).toBe(input);
  fireEvent.change(input, { target: { value: "delet" } });
  fireEvent.submit(input.closest("form")!);
  expect(typed).not.toHaveBeenCalled();
  fireEvent.change(input, { target: { value: "delete" } });
  fireEvent.submit(input.closest("form")!);
  expect(typed).toHaveBeenCalledTimes(1);
});

it("Field shows only the error when it has an error and a hint", () => {
  render(
    <Field label="Name" htmlFor="n" error="Required." hint="Any text">
      <Input id="n" />
    </Field>,
  );
  expect(screen.getByRole("alert").textContent).toBe("Required.");
  expect(screen.queryByText("Any text")).toBeNull();
});

it.each([
  [150, 100, "100%"],
  [5, 0, "0%"],
])("ProgressBar %s of %s fills %s", (value, max, width) => {
  const { container } = render(<ProgressBar value={value} max={max} />);
  expect((container.querySelector("[role=progressbar] > div") as HTMLElement).style.width).toBe(width);
});
