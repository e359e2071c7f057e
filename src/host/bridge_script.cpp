#include "host/gtk_host.h"

namespace host {

// Gives the page `__BRIMLA__.invoke(name, args)` → Promise and the four event operations. A command's
// answer resolves the promise with its JSON value; an error rejects it with the error text. The
// request carries no custom header, so the engine sends it as a simple request with its own Origin.
const char* const kBridgeScript = R"js((() => {
  if (window.__BRIMLA__) return;
  const invoke = async (name, args) => {
    const response = await fetch("ipc://localhost/" + String(name), {
      method: "POST",
      body: JSON.stringify(args === undefined ? {} : args),
      cache: "no-store",
      credentials: "omit",
    });
    const text = await response.text();
    let value;
    try { value = JSON.parse(text); } catch (e) { value = text; }
    if (response.ok) return value;
    throw value;
  };
  const listeners = new Map();
  const event = Object.freeze({
    listen: async (name, handler) => {
      const id = await invoke("plugin:event|listen", { event: name });
      listeners.set(id, { name, handler });
      return () => event.unlisten(name, id);
    },
    unlisten: async (name, id) => {
      listeners.delete(id);
      await invoke("plugin:event|unlisten", { event: name, eventId: id });
    },
    emit: (name, payload) => invoke("plugin:event|emit", { event: name, payload }),
    emit_to: (target, name, payload) => invoke("plugin:event|emit_to", { target, event: name, payload }),
    deliver: (name, payload) => {
      for (const [id, listener] of listeners) {
        if (listener.name === name) {
          try { listener.handler({ event: name, id, payload }); } catch (e) { console.error(e); }
        }
      }
    },
  });
  Object.defineProperty(window, "__BRIMLA__", {
    value: Object.freeze({ invoke, event }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();)js";

}  // namespace host
