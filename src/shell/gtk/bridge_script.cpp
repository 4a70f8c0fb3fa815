#include "shell/gtk/bridge_script.h"

namespace corvane {

const char* const kBridgeScript = R"JS(((bridgeKey) => {
  "use strict";
  const channel = window.webkit.messageHandlers.corvane;
  const listeners = new Map();

  // The shell answers with the text of a rejection, an envelope; text that is none is the view's
  // own refusal.
  async function send(message) {
    try {
      await channel.postMessage(message);
    } catch (answer) {
      const text = String(answer && answer.message);
      try {
        return JSON.parse(text);
      } catch {
        return { ok: false, error: text };
      }
    }
    return { ok: false, error: "The shell gave no answer." };
  }

  async function invoke(command, args) {
    const message = { cmd: String(command), args: JSON.stringify(args === undefined ? {} : args), key: bridgeKey };
    let envelope = await send(message);
    if (envelope.more === undefined) {
      if (envelope.ok) return envelope.value;
      throw envelope.error;
    }
    // A long list comes in parts, each read while the shell writes the next.
    const parts = [];
    while (envelope.more !== undefined) {
      parts.push(envelope.value);
      envelope = await send({ next: envelope.more, key: bridgeKey });
    }
    if (!envelope.ok) throw envelope.error;
    parts.push(envelope.value);
    return parts.flat();
  }

  async function listen(event, handler) {
    const id = await invoke("shell:event.listen", { event });
    listeners.set(id, { event, handler });
    return async () => {
      if (listeners.delete(id)) await invoke("shell:event.unlisten", { event, id });
    };
  }

  function deliver(event, payloadJson) {
    const payload = JSON.parse(payloadJson);
    for (const [id, listener] of listeners) {
      if (listener.event !== event) continue;
      try {
        listener.handler({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  Object.defineProperty(window, "__CORVANE__", { value: Object.freeze({ invoke, listen }) });
  Object.defineProperty(window, "__CORVANE_DELIVER__", { value: deliver });
}))JS";

std::string bridge_user_script(std::string_view key) {
  // Only the top frame of the program's own page runs this script, so only its messages carry the
  // key; the key stays inside the function, out of reach of other frames.
  return std::string(kBridgeScript) + "(\"" + std::string(key) + "\");\n";
}

const char* const kDeliverEventBody =
    "const deliver = window.__CORVANE_DELIVER__;\n"
    "if (typeof deliver === 'function') deliver(event, payload);\n";

}  // namespace corvane
