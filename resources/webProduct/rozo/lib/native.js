// The page library: numbered commands to the program through window.Native, and the page
// functions the program calls (mounted on EasyJS). No framework; every page uses it.
(function () {
  "use strict";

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

  var Orvalle = {
    // Every reply received, newest last: { cmd, text, reply, at }.
    received: [],

    available: function () {
      return !!bridge();
    },

    // Sends command `cmd` with `requestInfo` (an object) under `webType` (1 unless given).
    // Resolves with the parsed reply {cmd, responseInfo}; `onEvery` also hears later answers to
    // the same call (progress replies answer the same callback again).
    send: function (cmd, requestInfo, webType, onEvery) {
      var native = bridge();
      var request = {
        webType: webType === undefined ? 1 : webType,
        cmd: cmd,
        requestInfo: requestInfo || {}
      };
      return new Promise(function (resolve, reject) {
        if (!native) {
          reject(new Error("native bridge unavailable"));
          return;
        }
        var first = true;
        native.sendRequest(JSON.stringify(request), function (text) {
          var reply = parseReply(text);
          Orvalle.received.push({ cmd: cmd, text: text, reply: reply, at: Date.now() });
          if (onEvery) onEvery(reply);
          if (first) {
            first = false;
            resolve(reply);
          }
        });
      });
    },

    // Makes `handler` callable by the program under `name` (EasyJS.invokeJS).
    mount: function (name, handler) {
      if (window.EasyJS) window.EasyJS.mount(name, handler);
    },

    // The address's query parameters (before or after the route's "#").
    query: function () {
      var params = {};
      var parts = [window.location.search.replace(/^\?/, "")];
      var hash = window.location.hash;
      var at = hash.indexOf("?");
      if (at >= 0) parts.push(hash.slice(at + 1));
      parts.forEach(function (part) {
        part.split("&").forEach(function (pair) {
          if (!pair) return;
          var eq = pair.indexOf("=");
          var key = decodeURIComponent(eq < 0 ? pair : pair.slice(0, eq));
          var value = eq < 0 ? "" : pair.slice(eq + 1).replace(/\+/g, " ");
          try {
            params[key] = decodeURIComponent(value);
          } catch (error) {
            params[key] = value;
          }
        });
      });
      return params;
    },

    // The reply's code: "error_code", else "code".
    codeOf: function (reply) {
      var info = (reply && reply.responseInfo) || {};
      if (typeof info.error_code === "number") return info.error_code;
      if (typeof info.code === "number") return info.code;
      return 0;
    }
  };

  window.Orvalle = Orvalle;
})();
