import { afterEach, describe, expect, it } from "vitest";
import { keepBrowserMenuToTextFields } from "./browserMenu";

describe("keepBrowserMenuToTextFields", () => {
  let remove: (() => void) | undefined;
  afterEach(() => {
    remove?.();
    document.body.innerHTML = "";
  });

  it.each<[string, string, boolean]>([
    ["an empty area", "<div><span id='t'>text</span></div>", true],
    ["a button", "<button id='t'>Lock now</button>", true],
    ["a checkbox", "<input id='t' type='checkbox'>", true],
    ["a text field", "<input id='t'>", false],
    ["a password field", "<input id='t' type='password'>", false],
    ["a text area", "<textarea id='t'></textarea>", false],
    ["text inside an editable element", "<div contenteditable='true'><b id='t'>x</b></div>", false],
  ])("on %s the browser's menu is prevented: %s", (_, html, prevented) => {
    document.body.innerHTML = html;
    remove = keepBrowserMenuToTextFields(document);
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    document.getElementById("t")!.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(prevented);
  });
});
