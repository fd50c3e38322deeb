import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// Whole-page tests wait through several mock delays; on a loaded machine one second is short.
configure({ asyncUtilTimeout: 15_000 });

afterEach(() => {
  cleanup();
  localStorage.clear();
});
