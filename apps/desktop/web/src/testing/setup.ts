import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// Whole-page tests wait through several mock delays; on a loaded machine one second is short.
configure({ asyncUtilTimeout: 15_000 });

afterEach(() => {
  cleanup();
  localStorage.clear();
});

// jsdom's own style sheet leaves out the elements a name is drawn with; a browser draws them
// inline, so accessible names hold no blank around a name ("Revoke "Tovi"?", not "Revoke " Tovi "?").
const inline = document.createElement("style");
inline.textContent = "bdi, abbr { display: inline; }";
document.head.append(inline);
