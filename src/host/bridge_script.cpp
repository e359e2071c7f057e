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

// Runs in a script world of its own in the top frame of internal documents: it tells the host, before
// the engine asks about the navigation, that the top document itself is following a link. Page script
// and frames cannot reach this world's message handler.
const char* const kNavigationWorld = "brimla-navigation";
const char* const kNavigationMessage = "ownNavigation";
const char* const kNavigationWatchScript = R"js((() => {
  const post = (url) => {
    try { window.webkit.messageHandlers.ownNavigation.postMessage(url); } catch (e) {}
  };
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented) return;
    // The path, not the target: a link inside a shadow tree is seen from the window as its host.
    const link = event.composedPath().find((node) => node instanceof Element && node.matches("a[href], area[href]"));
    if (!link || typeof link.href !== "string") return;
    const target = (link.getAttribute("target") || "").toLowerCase();
    if (target !== "" && target !== "_self" && target !== "_top" && target !== "_parent") return;
    post(link.href);
  });
})();)js";

}  // namespace host
