// Keys held down across a wait, for the tests that drive radio groups by keyboard.
import { waitFor } from "./harness.mjs";

// WebDriver's key codes for the arrows the harness does not name.
export const ArrowRight = "\uE014";

// Presses `key` and keeps it down until `until` holds, then lets go. A radio group chooses the
// option its arrow keys move to while the arrow is down, as under a finger; a press and release
// sent at once can end before the group has moved.
export async function holdKey(h, session, key, what, until) {
  const send = (type) =>
    h.must("POST", `${session.base}/actions`, {
      actions: [{ type: "key", id: "keyboard", actions: [{ type, value: key }] }],
    });
  await send("keyDown");
  try {
    return await waitFor(what, until);
  } finally {
    await send("keyUp");
  }
}
