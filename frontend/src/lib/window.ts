import { shellCommand } from "./shell";

// No theme lets the window follow the system again.
export const setTheme = (theme: "light" | "dark" | null) => shellCommand<null>("window.set_theme", { theme });
