import { fireEvent, screen, waitFor } from "@testing-library/react";
import { expect, it } from "vitest";
import { MOCK_DEMO_PASSPHRASE } from "../../backend/mock/MockBackend";
import { demoBackend, renderAt, route } from "../../testing/render";

const locked = () => demoBackend((m) => (m.state.unlocked = false));

it("keeps Unlock disabled while the field is empty", async () => {
  renderAt("/lock", locked());
  const unlock = await screen.findByRole("button", { name: "Unlock" });
  expect((unlock as HTMLButtonElement).disabled).toBe(true);
  const field = screen.getByLabelText("Passphrase");
  expect(document.activeElement).toBe(field);
  fireEvent.change(field, { target: { value: " " } });
  expect((unlock as HTMLButtonElement).disabled).toBe(false);
});

it("shows the backend's message and shakes for 400 ms on a wrong passphrase, then unlocks", async () => {
  const mock = locked();
  renderAt("/lock", mock);
  const field = await screen.findByLabelText("Passphrase");
  fireEvent.change(field, { target: { value: "not it" } });
  const form = field.closest("form")!;
  fireEvent.submit(form);
  // Watched from the submit on: the shake starts with the refusal and may be over by the time
  // a wait begun after the message had shown looked for it.
  await waitFor(() => expect(form.getAttribute("data-shaking")).toBe("true"));
  expect(await screen.findByRole("alert")).toHaveProperty("textContent", "The passphrase is incorrect.");
  await waitFor(() => expect(form.getAttribute("data-shaking")).toBeNull());
  expect((field as HTMLInputElement).value).toBe("not it");

  // Blanks around the passphrase are part of it.
  fireEvent.change(field, { target: { value: ` ${MOCK_DEMO_PASSPHRASE}` } });
  fireEvent.submit(form);
  await screen.findByRole("button", { name: "Unlocking…" });
  await screen.findByRole("button", { name: "Unlock" });
  expect(screen.getByRole("alert").textContent).toBe("The passphrase is incorrect.");
  expect(mock.state.audit.filter((e) => e.eventType === "unlock_failed")).toHaveLength(3);
  fireEvent.change(field, { target: { value: MOCK_DEMO_PASSPHRASE } });
  fireEvent.submit(form);
  await screen.findByRole("navigation", { name: "Main" });
  expect(route()).toBe("/");
  mock.dispose();
});
