import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { App } from "./frame/App";
import { installDragRegions } from "./lib/dragRegion";
import { isNativeShell } from "./lib/shell";
import { applyTheme, readStoredTheme, setWindowTheme } from "./lib/theme";
import "./index.css";

const theme = readStoredTheme();
applyTheme(theme);
// The GTK window has no material behind the page, so the page keeps its own backgrounds (no
// "native" class) and only the window theme follows the choice.
if (isNativeShell()) void setWindowTheme(theme);
// A file dropped on the window must never replace the page.
for (const type of ["dragover", "drop"]) window.addEventListener(type, (event) => event.preventDefault());
installDragRegions();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
