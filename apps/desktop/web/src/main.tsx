import { createRoot } from "react-dom/client";
import { App } from "./app/App";
import { keepBrowserMenuToTextFields } from "./app/browserMenu";
import { isDesktopShell } from "./backend/bridge";
import "./index.css";

// In the window the page is the application: no browser menu to go back, reload or inspect it.
// (A browser on the development server keeps its menu, for its developer tools.)
if (isDesktopShell()) keepBrowserMenuToTextFields(document);

createRoot(document.getElementById("root")!).render(<App />);
