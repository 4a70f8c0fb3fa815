import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { App } from "./frame/App";
import { renderWhenStartDataIn, startRoute } from "./frame/startRender";
import { installDragRegions } from "./lib/dragRegion";
import { installFocusKeeper } from "./lib/focus";
import { createQueryClient, prefetchStartData } from "./lib/queries";
import { isNativeShell } from "./lib/shell";
import { applyTheme, readStoredTheme, setWindowTheme } from "./lib/theme";
import "./index.css";

// The start's commands go out before anything else: the core answers while the page renders.
const cache = createQueryClient();
const startData = prefetchStartData(cache, startRoute(location.hash));

const theme = readStoredTheme();
applyTheme(theme);
// The GTK window has no material behind the page, so the page keeps its own backgrounds (no
// "native" class) and only the window theme follows the choice.
if (isNativeShell()) void setWindowTheme(theme);
// A file dropped on the window must never replace the page.
for (const type of ["dragover", "drop"]) window.addEventListener(type, (event) => event.preventDefault());
installDragRegions();
installFocusKeeper();

const root = createRoot(document.getElementById("root")!);
void renderWhenStartDataIn(startData, () =>
  root.render(
    <StrictMode>
      <App cache={cache} />
    </StrictMode>,
  ),
);
