import { afterAll, beforeAll } from "vitest";

/** jsdom lays nothing out, so every box is 0 high and a virtualised list shows no row. This gives
 *  the boxes of the calling test file a window's size; the real layout is tried in Chromium
 *  (e2e/). */
export function withWindowSizedBoxes(size = { clientHeight: 600, clientWidth: 1000 }) {
  beforeAll(() => {
    for (const [key, value] of Object.entries(size)) {
      Object.defineProperty(HTMLElement.prototype, key, { configurable: true, get: () => value });
    }
  });
  afterAll(() => {
    for (const key of Object.keys(size)) delete (HTMLElement.prototype as unknown as Record<string, unknown>)[key];
  });
}
