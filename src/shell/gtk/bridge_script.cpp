/*
 * Holds the page's half of the bridge as script text, together with the function that makes it
 * runnable. In the page, invoke posts a command, read parses the text that comes back, and unpack
 * rebuilds values sent in the packed form. listen stores a handler under the id the shell
 * returned, and deliver walks that same map when the shell calls in with an event. The two
 * directions share only the listener map.
 */
#include "shell/gtk/bridge_script.h"

namespace corvane {

// The raw string ends at the first )JS" so the script must not contain that sequence. Unpacking,
// for example, turns [[7,"a",0],-1] with shapes [["id","name"]] into [{id: 7, name: "a"}]. In
// invoke, `more` marks a part and is the number to ask with. Every later part must begin with
// exactly the text of partHead: otherwise no new question goes out, and the loop would await the
// same settled promise and add the same part without end. flat() removes one level, so parts [1,2]
// and [3] give [1,2,3].
const char* const kBridgeScript = R"JS(((bridgeKey) => {
  "use strict";
  const channel = window.webkit.messageHandlers.corvane;
  const listeners = new Map();

  // The shell answers with the text of a rejection, an envelope; text that is none is the view's
  // own refusal. Null: the view settled the message without an answer.
  async function post(message) {
    try {
      await channel.postMessage(message);
    } catch (answer) {
      return String(answer && answer.message);
    }
    return null;
  }

  // A long value comes packed: each object an array of its values ending with the index of its
  // keys in `shapes`, each array its items ending with -1. Built back in place of the arrays.
  function unpack(packed, shapes) {
    const build = (value) => {
      if (!Array.isArray(value)) return value;
      const last = value.length - 1;
      const shape = value[last];
      if (shape === -1) {
        value.length = last;
        for (let i = 0; i < last; i += 1) value[i] = build(value[i]);
        return value;
      }
      const keys = shapes[shape];
      const object = {};
      for (let i = 0; i < last; i += 1) object[keys[i]] = build(value[i]);
      return object;
    };
    return build(packed);
  }

  function read(text) {
    if (text === null) return { ok: false, error: "The shell gave no answer." };
    let envelope;
    try {
      envelope = JSON.parse(text);
    } catch {
      return { ok: false, error: text };
    }
    if (envelope.packed !== undefined) envelope.value = unpack(envelope.packed, envelope.shapes);
    // Parts that waited for the page, side by side: each packed or plain, all arrays.
    if (envelope.joined !== undefined) {
      envelope.value = envelope.joined.flatMap((part) =>
        part.packed !== undefined ? unpack(part.packed, part.shapes) : part.value,
      );
    }
    return envelope;
  }

  const partHead = '{"ok":true,"more":';

  async function invoke(command, args) {
    const message = { cmd: String(command), args: JSON.stringify(args === undefined ? {} : args), key: bridgeKey };
    let envelope = read(await post(message));
    if (envelope.more === undefined) {
      if (envelope.ok) return envelope.value;
      throw envelope.error;
    }
    // A long list comes in parts, each read while the shell writes the next; the question for
    // the next part goes out before a part is read.
    const ask = { next: envelope.more, key: bridgeKey };
    const parts = [envelope.value];
    let asked = post(ask);
    for (;;) {
      const text = await asked;
      if (text !== null && text.startsWith(partHead)) asked = post(ask);
      envelope = read(text);
      if (envelope.more === undefined) break;
      parts.push(envelope.value);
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

// The key goes between the quotes unescaped, so a quote or backslash in it would break the script.
// A key of 0af3 gives a text ending in ("0af3");
std::string bridge_user_script(std::string_view key) {
  // Only the top frame of the program's own page runs this script, so only its messages carry the
  // key; the key stays inside the function, out of reach of other frames.
  return std::string(kBridgeScript) + "(\"" + std::string(key) + "\");\n";
}

// The names event and payload must match the keys of the dictionary EventHub::deliver builds. The
// typeof test lets a document that never ran the bridge script ignore the event instead of
// throwing.
const char* const kDeliverEventBody =
    "const deliver = window.__CORVANE_DELIVER__;\n"
    "if (typeof deliver === 'function') deliver(event, payload);\n";

}  // namespace corvane
