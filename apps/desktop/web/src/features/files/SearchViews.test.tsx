import { screen, within } from "@testing-library/react";
import { expect, it } from "vitest";
import type { NodeDto } from "../../backend/schemas";
import { withWindowSizedBoxes } from "../../testing/layout";
import { demoBackend, renderAt } from "../../testing/render";
import { RECENT_LIMIT, recentNodes } from "./SearchViews";

withWindowSizedBoxes();

it("recent keeps the 50 most recently changed nodes, newest first", () => {
  const nodes = Array.from({ length: 60 }, (_, i) => ({ name: `n${i}`, updatedAt: (i * 37) % 61 }) as NodeDto);
  const newest = nodes.map((n) => n.updatedAt).sort((a, b) => b - a).slice(0, RECENT_LIMIT);
  expect(recentNodes(nodes).map((n) => n.updatedAt)).toEqual(newest);
});

const names = async () => {
  const table = await screen.findByRole("grid", { name: "Files and folders" });
  await within(table).findAllByRole("gridcell");
  return [...table.querySelectorAll("[role=row][data-node-id] [role=gridcell]:first-child")].map((c) => c.textContent);
};

it.each<[string, string, string[]]>([
  ["favourites", "/favourites", ["Budget.xlsx", "holiday.jpg"]],
  ["offline", "/offline", ["lease-agreement.pdf", "holiday.jpg"]],
])("the %s view filters the live nodes of the empty search", async (_name, path, expected) => {
  const mock = demoBackend((m) => m.dispose());
  renderAt(path, mock);
  expect((await names()).sort()).toEqual(expected.sort());
  mock.dispose();
});

it("the offline view shows the cache meter, and the views are empty while nothing matches", async () => {
  const mock = demoBackend((m) => {
    m.dispose();
    for (const n of m.state.nodes.values()) n.pinnedOffline = false;
  });
  renderAt("/offline", mock);
  expect(await screen.findByText("Cache: 591.3 MiB of 4.66 GiB used")).toBeTruthy();
  expect(await screen.findByText("Nothing pinned for offline")).toBeTruthy();
  mock.dispose();
});
