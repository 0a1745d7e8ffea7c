// The page library: numbered commands to the program through window.Native, and the page
// functions the program calls (mounted on EasyJS). No framework; every page uses it.
import { WebType } from "/rozo/lib/commands.js";

function bridge() {
  return window.Native && typeof window.Native.sendRequest === "function" ? window.Native : null;
}

function parseReply(text) {
  try {
    return JSON.parse(text);
  } catch (error) {
    return { cmd: -1, responseInfo: {}, unreadable: text };
  }
}

export const Orvalle = {
  // Every reply received, newest last: { cmd, text, reply, at }.
  received: [],

  available() {
    return !!bridge();
  },

  // Sends command `cmd` with `requestInfo` (an object) under `webType` (the desktop's unless
  // given). Resolves with the parsed reply {cmd, responseInfo}; `onEvery` also hears later
  // answers to the same call (progress replies answer the same callback again).
  send(cmd, requestInfo, webType, onEvery) {
    const native = bridge();
    const request = {
      webType: webType === undefined ? WebType.DESKTOP : webType,
      cmd: cmd,
      requestInfo: requestInfo || {},
    };
    return new Promise((resolve, reject) => {
      if (!native) {
        reject(new Error("native bridge unavailable"));
        return;
      }
      let first = true;
      native.sendRequest(JSON.stringify(request), (text) => {
        const reply = parseReply(text);
        Orvalle.received.push({ cmd: cmd, text: text, reply: reply, at: Date.now() });
        if (onEvery) onEvery(reply);
        if (first) {
          first = false;
          resolve(reply);
        }
      });
    });
  },

  // Sends like `send` without keeping the reply in `received` (a page's own polling).
  quietly(cmd, requestInfo, webType) {
    const native = bridge();
    return new Promise((resolve, reject) => {
      if (!native) {
        reject(new Error("native bridge unavailable"));
        return;
      }
      let done = false;
      const request = {
        webType: webType === undefined ? WebType.DESKTOP : webType,
        cmd: cmd,
        requestInfo: requestInfo || {},
      };
      native.sendRequest(JSON.stringify(request), (text) => {
        if (done) return;
        done = true;
        try {
          resolve(JSON.parse(text));
        } catch (error) {
          reject(error);
        }
      });
    });
  },

  // Makes `handler` callable by the program under `name` (EasyJS.invokeJS).
  mount(name, handler) {
    if (window.EasyJS) window.EasyJS.mount(name, handler);
  },

  // The address's query parameters (before or after the route's "#").
  query() {
    const params = {};
    const parts = [window.location.search.replace(/^\?/, "")];
    const hash = window.location.hash;
    const at = hash.indexOf("?");
    if (at >= 0) parts.push(hash.slice(at + 1));
    parts.forEach((part) => {
      part.split("&").forEach((pair) => {
        if (!pair) return;
        const eq = pair.indexOf("=");
        const key = decodeURIComponent(eq < 0 ? pair : pair.slice(0, eq));
        const value = eq < 0 ? "" : pair.slice(eq + 1).replace(/\+/g, " ");
        try {
          params[key] = decodeURIComponent(value);
        } catch (error) {
          params[key] = value;
        }
      });
    });
    return params;
  },

  // The route of the address: the part of its "#" before any query, "/" when empty.
  route() {
    const hash = window.location.hash.replace(/^#/, "");
    const at = hash.indexOf("?");
    return (at >= 0 ? hash.slice(0, at) : hash) || "/";
  },

  // The reply's code: "error_code", else "code".
  codeOf(reply) {
    const info = (reply && reply.responseInfo) || {};
    if (typeof info.error_code === "number") return info.error_code;
    if (typeof info.code === "number") return info.code;
    return 0;
  },
};

// Tests read the replies from here.
window.Orvalle = Orvalle;
