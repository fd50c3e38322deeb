import type { MatcherFunction } from "@testing-library/react";

/** Matches the innermost element whose whole text is `text`, child elements included: a sentence
 *  with a name in it ("Exported <bdi>notes.txt</bdi>"), which the default matcher, reading only
 *  an element's own text, does not see whole. */
export const fullText =
  (text: string): MatcherFunction =>
  (_content, element) =>
    element !== null &&
    element.textContent === text &&
    ![...element.children].some((child) => child.textContent === text);
