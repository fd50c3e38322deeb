import { render } from "@testing-library/react";
import { App } from "../app/App";
import type { Backend } from "../backend/Backend";
import { MockBackend } from "../backend/mock/MockBackend";

/** A demo mock drive, optionally changed before the page starts. */
export function demoBackend(change?: (mock: MockBackend) => void): MockBackend {
  const mock = new MockBackend({ fresh: false });
  change?.(mock);
  return mock;
}

/** Renders the whole interface at the given route over the given backend. */
export function renderAt(path: string, backend: Backend) {
  window.location.hash = `#${path}`;
  return render(<App backend={backend} />);
}

export const route = () => window.location.hash.replace(/^#/, "");
