import { fireEvent, render, screen } from "@testing-library/react";
import { expect, it, vi } from "vitest";
import { ContextMenu } from "./ContextMenu";

it("focuses the first item, moves with the arrows past separators and disabled items, and closes on Escape or a click elsewhere", () => {
  const onClose = vi.fn();
  const chosen = vi.fn();
  render(
    <ContextMenu
      x={10}
      y={10}
      label="Actions"
      onClose={onClose}
      entries={[
        { label: "One", onSelect: () => chosen("one") },
        { label: "Off", onSelect: () => chosen("off"), disabled: true },
        "separator",
        { label: "Two", onSelect: () => chosen("two") },
      ]}
    />,
  );
  const menu = screen.getByRole("menu", { name: "Actions" });
  expect(document.activeElement?.textContent).toBe("One");
  fireEvent.keyDown(menu, { key: "ArrowDown" });
  expect(document.activeElement?.textContent).toBe("Two");
  fireEvent.keyDown(menu, { key: "ArrowDown" });
  expect(document.activeElement?.textContent).toBe("One");
  fireEvent.keyDown(menu, { key: "ArrowUp" });
  fireEvent.click(document.activeElement!);
  expect(chosen).toHaveBeenCalledWith("two");
  expect(onClose).toHaveBeenCalledTimes(1);

  fireEvent.keyDown(menu, { key: "Escape" });
  expect(onClose).toHaveBeenCalledTimes(2);
  fireEvent.pointerDown(menu);
  expect(onClose).toHaveBeenCalledTimes(2);
  fireEvent.pointerDown(document.body);
  expect(onClose).toHaveBeenCalledTimes(3);
});
