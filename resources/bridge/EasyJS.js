// The page object: how a page calls the program's interface objects and how the program answers
// through page callbacks. It is injected at document start into the top frame of pages that the
// program loads; the program fills in the page token, which proves that a message came from here.
(function () {
  if (window.EasyJS) return;
  var token = "@PAGE_TOKEN@";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var listener = handlers && handlers.NativeListener;
  var post = listener ? listener.postMessage.bind(listener) : null;

  var EasyJS = {
    __callbacks: {},
    __events: {},
    retValue: undefined,

    // Native code calls a page function by the name it was mounted under (invokeJS).
    mount: function (funcName, handler) {
      EasyJS.__events[funcName] = handler;
    },

    invokeJS: function (funcID, paramsJson) {
      var handler = EasyJS.__events[funcID];
      if (typeof handler !== "function") {
        console.log(funcID + "函数未定义");
        return undefined;
      }
      try {
        var parsed = JSON.parse(paramsJson);
        return handler(parsed !== null && typeof parsed === "object" ? parsed : paramsJson);
      } catch (error) {
        console.error(error);
        return handler(paramsJson);
      }
    },

    invokeCallback: function (cbID, removeAfterExecute) {
      var args = [];
      for (var i = 2; i < arguments.length; i++) args.push(decodeURIComponent(arguments[i]));
      var callback = EasyJS.__callbacks[cbID];
      if (removeAfterExecute) EasyJS.__callbacks[cbID] = undefined;
      return callback.apply(null, args);
    },

    call: function (obj, functionName, args) {
      var list = [];
      for (var i = 0; i < args.length; i++) {
        var arg = args[i];
        if (typeof arg === "function") {
          var id = "__cb" + Date.now() + Math.random();
          EasyJS.__callbacks[id] = arg;
          list.push("f", id);
        } else {
          list.push("s", encodeURIComponent(arg));
        }
      }
      var message = obj + ":" + encodeURIComponent(functionName);
      if (list.length > 0) message += ":" + encodeURIComponent(list.join(":"));
      if (post) post(token + "\n" + message);
      var value = EasyJS.retValue;
      EasyJS.retValue = undefined;
      if (value) return decodeURIComponent(value);
      return undefined;
    },

    inject: function (obj, methods) {
      var proxy = {};
      methods.forEach(function (method) {
        proxy[method.replace(/:/g, "")] = function () {
          return EasyJS.call(obj, method, Array.prototype.slice.call(arguments));
        };
      });
      window[obj] = proxy;
    }
  };
  window.EasyJS = EasyJS;
})();
