// The desktop page ("#/desktop"): every command of the desktop table, grouped, with its request
// fields, a send button and the formatted reply.
(function () {
  "use strict";

  var state = { group: "session", filter: "", replies: {}, pending: {}, confirming: null };
  var root = null;

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function query() {
    return window.Orvalle.query();
  }

  function resolveDefault(value) {
    if (typeof value === "string" && value.charAt(0) === "@") return query()[value.slice(1)] || "";
    return value;
  }

  // Pretty JSON with token classes for colouring.
  function renderJson(value) {
    var pre = el("pre", "json");
    var text = JSON.stringify(value, null, 2);
    var pattern = /("(?:\\.|[^"\\])*")(\s*:)?|\b(true|false|null)\b|(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)/g;
    var last = 0;
    var match;
    while ((match = pattern.exec(text)) !== null) {
      if (match.index > last) pre.appendChild(document.createTextNode(text.slice(last, match.index)));
      var cls = match[1] ? (match[2] ? "json-key" : "json-string") : match[3] ? "json-literal" : "json-number";
      pre.appendChild(el("span", cls, match[1] || match[3] || match[4]));
      if (match[2]) pre.appendChild(document.createTextNode(match[2]));
      last = pattern.lastIndex;
    }
    if (last < text.length) pre.appendChild(document.createTextNode(text.slice(last)));
    return pre;
  }

  function fieldInput(command, field) {
    var id = "f-" + command.cmd + "-" + field.name;
    var wrap = el("label", "field" + (field.type === "json" || field.type === "object" ? " field-wide" : ""));
    wrap.htmlFor = id;
    wrap.appendChild(el("span", "field-label", field.type === "object" ? "requestInfo" : field.name));
    var value = resolveDefault(field.value);
    var input;
    if (field.type === "bool") {
      input = el("input", "switch");
      input.type = "checkbox";
      input.checked = !!value;
      wrap.classList.add("field-bool");
    } else if (field.type === "json" || field.type === "object") {
      input = el("textarea", "input mono");
      input.rows = 2;
      input.spellcheck = false;
      input.value = JSON.stringify(value);
    } else {
      input = el("input", "input");
      input.type = field.type === "number" ? "number" : "text";
      if (field.type === "number") input.step = "any";
      input.value = value;
      input.spellcheck = false;
    }
    input.id = id;
    input.dataset.field = field.name;
    input.dataset.type = field.type;
    wrap.appendChild(input);
    return wrap;
  }

  // The command number and requestInfo from the row's inputs; an error text when one is invalid.
  function readRequest(command, row) {
    var info = {};
    var cmd = command.cmd;
    var error = null;
    row.querySelectorAll("[data-field]").forEach(function (input) {
      var type = input.dataset.type;
      var name = input.dataset.field;
      var value;
      if (type === "bool") value = input.checked;
      else if (type === "number") value = input.value === "" ? 0 : Number(input.value);
      else if (type === "json" || type === "object") {
        try {
          value = JSON.parse(input.value || "null");
        } catch (e) {
          error = name;
          return;
        }
      } else value = input.value;
      if (command.cmd === "other" && name === "cmd") cmd = value;
      else if (type === "object") info = value && typeof value === "object" ? value : {};
      else info[name] = value;
    });
    return { cmd: cmd, info: info, error: error };
  }

  function send(command, row) {
    var request = readRequest(command, row);
    var key = String(command.cmd);
    if (request.error) {
      state.replies[key] = { error: request.error };
      renderReply(command, row);
      return;
    }
    var started = performance.now();
    state.pending[key] = true;
    renderReply(command, row);
    if (command.silent) {
      window.Orvalle.send(request.cmd, request.info, command.webType);
      state.pending[key] = false;
      state.replies[key] = { silent: true };
      renderReply(command, row);
      return;
    }
    window.Orvalle.send(request.cmd, request.info, command.webType, function (reply) {
      state.pending[key] = false;
      state.replies[key] = { reply: reply, ms: Math.round(performance.now() - started) };
      renderReply(command, row);
    }).catch(function () {
      state.pending[key] = false;
      state.replies[key] = { missing: true };
      renderReply(command, row);
    });
  }

  function renderReply(command, row) {
    var t = window.I18n.t;
    var box = row.querySelector(".reply");
    var button = row.querySelector(".send");
    var key = String(command.cmd);
    box.textContent = "";
    button.disabled = !!state.pending[key];
    button.textContent = state.pending[key] ? t("sending") : t("send");
    var entry = state.replies[key];
    if (!entry) {
      box.hidden = true;
      return;
    }
    box.hidden = false;
    if (entry.error) {
      box.appendChild(el("p", "reply-note reply-error", entry.error + ": JSON"));
      return;
    }
    if (entry.missing) {
      box.appendChild(el("p", "reply-note reply-error", t("bridgeMissing")));
      return;
    }
    if (entry.silent) {
      box.appendChild(el("p", "reply-note", t("noReplyExpected")));
      return;
    }
    var code = window.Orvalle.codeOf(entry.reply);
    var head = el("div", "reply-head");
    head.appendChild(el("span", "status " + (code === 0 ? "status-ok" : "status-error"), String(code)));
    head.appendChild(el("span", "reply-title", t("reply")));
    head.appendChild(el("span", "reply-time", entry.ms + " ms"));
    box.appendChild(head);
    box.appendChild(renderJson(entry.reply));
  }

  function commandRow(command) {
    var t = window.I18n.t;
    var row = el("section", "command card");
    row.dataset.cmd = String(command.cmd);
    var head = el("div", "command-head");
    head.appendChild(el("span", "badge", command.cmd === "other" ? "#" : String(command.cmd)));
    var title = el("div", "command-title");
    title.appendChild(el("span", "command-name", window.I18n.pick(command.name)));
    if (command.webType !== 1) title.appendChild(el("span", "tag", t("webType") + " " + command.webType));
    if (command.destructive) title.appendChild(el("span", "tag tag-danger", "!"));
    head.appendChild(title);
    var button = el("button", "btn send " + (command.destructive ? "btn-danger" : "btn-primary"), t("send"));
    button.type = "button";
    head.appendChild(button);
    row.appendChild(head);

    if (command.fields.length) {
      var fields = el("div", "fields");
      command.fields.forEach(function (field) {
        fields.appendChild(fieldInput(command, field));
      });
      row.appendChild(fields);
    }

    var confirm = el("div", "confirm");
    confirm.hidden = true;
    confirm.appendChild(el("span", "confirm-text", t("confirmTitle")));
    var cancel = el("button", "btn btn-plain confirm-cancel", t("cancel"));
    var go = el("button", "btn btn-danger confirm-send", t("confirmSend"));
    cancel.type = go.type = "button";
    confirm.appendChild(cancel);
    confirm.appendChild(go);
    row.appendChild(confirm);

    var reply = el("div", "reply");
    row.appendChild(reply);

    button.addEventListener("click", function () {
      if (command.destructive) {
        confirm.hidden = false;
        go.focus();
        return;
      }
      send(command, row);
    });
    cancel.addEventListener("click", function () {
      confirm.hidden = true;
    });
    go.addEventListener("click", function () {
      confirm.hidden = true;
      send(command, row);
    });
    renderReply(command, row);
    return row;
  }

  function matches(command) {
    if (!state.filter) return true;
    var needle = state.filter.toLowerCase();
    return String(command.cmd).indexOf(needle) === 0 ||
      command.name.en.toLowerCase().indexOf(needle) >= 0 || command.name.zh.indexOf(state.filter) >= 0;
  }

  function render() {
    var t = window.I18n.t;
    var params = query();
    root.textContent = "";
    var app = el("div", "app");

    var header = el("header", "app-header");
    var brand = el("div", "brand");
    brand.appendChild(el("span", "brand-mark"));
    brand.appendChild(el("span", "brand-name", t("appName")));
    header.appendChild(brand);
    var meta = el("div", "header-meta");
    [["device", params.deviceId ? params.deviceId + (params.deviceType ? " · " + params.deviceType : "") : t("noDevice")],
     ["account", params.userName || params.userId || t("noAccount")]].forEach(function (item) {
      var box = el("div", "meta");
      box.appendChild(el("span", "meta-label", t(item[0])));
      box.appendChild(el("span", "meta-value", item[1]));
      box.id = "meta-" + item[0];
      meta.appendChild(box);
    });
    var pill = el("span", "link-pill");
    pill.id = "link-state";
    meta.insertBefore(pill, meta.firstChild);
    header.appendChild(meta);
    app.appendChild(header);

    var body = el("div", "app-body");
    var nav = el("nav", "sidebar");
    var search = el("input", "input search");
    search.type = "search";
    search.placeholder = t("filter");
    search.value = state.filter;
    search.addEventListener("input", function () {
      state.filter = search.value.trim();
      renderList();
    });
    nav.appendChild(search);
    nav.appendChild(el("div", "sidebar-title", t("commands")));
    var list = el("ul", "nav-list");
    window.DesktopCommands.groups.forEach(function (group) {
      var item = el("li", "nav-item" + (group.id === state.group ? " active" : ""));
      item.dataset.group = group.id;
      item.tabIndex = 0;
      item.appendChild(el("span", "nav-name", window.I18n.pick(group.name)));
      item.appendChild(el("span", "nav-count", String(group.commands.length)));
      item.addEventListener("click", function () {
        state.group = group.id;
        state.filter = "";
        render();
      });
      list.appendChild(item);
    });
    nav.appendChild(list);
    body.appendChild(nav);

    var content = el("main", "content");
    content.id = "command-list";
    body.appendChild(content);
    body.appendChild(eventPanel());
    app.appendChild(body);
    root.appendChild(app);
    renderList();
    renderLink();
    renderEvents();
  }

  function renderList() {
    var content = document.getElementById("command-list");
    content.textContent = "";
    var groups = window.DesktopCommands.groups;
    var shown = 0;
    groups.forEach(function (group) {
      if (!state.filter && group.id !== state.group) return;
      var commands = group.commands.filter(matches);
      if (!commands.length) return;
      content.appendChild(el("h2", "group-title", window.I18n.pick(group.name)));
      commands.forEach(function (command) {
        content.appendChild(commandRow(command));
        shown++;
      });
    });
    if (!shown) content.appendChild(el("p", "empty-state", window.I18n.t("empty")));
  }

  // --- Events the program hands the page ------------------------------------------------------
  // The program calls these page functions by name; the last events show in the side panel.
  var MAX_EVENTS = 30;
  var events = [];
  var link = null; // "up", "down" or null while unknown

  var EVENT_KINDS = {
    websocket: { en: "Device", zh: "设备" },
    deviceInfo: { en: "Device info", zh: "设备信息" },
    network: { en: "Network", zh: "网络" },
    transfer: { en: "Transfer", zh: "传输" },
    zoom: { en: "Zoom", zh: "缩放" },
    window: { en: "Window", zh: "窗口" },
    cloud: { en: "Cloud", zh: "云" },
    folder: { en: "Folder", zh: "文件夹" }
  };
  var TEXTS = {
    events: { en: "Events", zh: "事件" },
    noEvents: { en: "Nothing has happened yet. Messages from the device appear here.",
                zh: "暂无事件。来自设备的消息会显示在这里。" },
    linkUp: { en: "Connected", zh: "已连接" },
    linkDown: { en: "Connection lost", zh: "连接已断开" },
    linkUnknown: { en: "Connecting…", zh: "正在连接…" },
    linkOpened: { en: "Link to the device is open", zh: "与设备的连接已建立" },
    linkFailed: { en: "Link to the device failed", zh: "与设备的连接失败" },
    fullScreen: { en: "Entered full screen", zh: "已进入全屏" },
    leftFullScreen: { en: "Left full screen", zh: "已退出全屏" },
    bindToken: { en: "Cloud binding token received", zh: "已收到云绑定令牌" },
    reloadImages: { en: "Pictures changed", zh: "图片已更新" },
    zoomTo: { en: "Page zoom ", zh: "页面缩放 " },
    clear: { en: "Clear", zh: "清除" }
  };
  function tx(key) { return window.I18n.pick(TEXTS[key]); }

  function summary(value) {
    if (typeof value === "string") return value;
    try { return JSON.stringify(value); } catch (e) { return String(value); }
  }

  function record(kind, title, detail) {
    events.unshift({ kind: kind, title: title, detail: detail === undefined ? "" : summary(detail), at: new Date() });
    if (events.length > MAX_EVENTS) events.length = MAX_EVENTS;
    renderEvents();
  }

  // A device message that names a transfer is a transfer notice.
  function isTransferNotice(message) {
    var text = summary(message).toLowerCase();
    return text.indexOf("transfer") >= 0 || text.indexOf("upload") >= 0 || text.indexOf("download") >= 0;
  }

  window.receiveWebsocketMsg = function (message) {
    var code = message && typeof message === "object" ? message.code : undefined;
    if (code === -2000 || code === "-2000") {
      link = "up";
      record("network", tx("linkOpened"), message);
    } else if (code === -1000 || code === "-1000") {
      link = "down";
      record("network", tx("linkFailed"), message);
    } else {
      // A message from the device shows the link works, also when its opening notice came
      // before this page was there to hear it.
      link = "up";
      record(isTransferNotice(message) ? "transfer" : "websocket",
             (message && (message.event || message.type || message.topic)) || "", message);
    }
    renderLink();
  };
  window.receiveDeviceInfosocketMsg = function (message) {
    link = "up";
    record(isTransferNotice(message) ? "transfer" : "deviceInfo",
           (message && (message.event || message.type || message.topic)) || "", message);
    renderLink();
  };
  window.backHomePosition = function (position) {
    record("window", Number(position) === 0 ? tx("fullScreen") : tx("leftFullScreen"), "");
  };
  window.receiveCloudBindToken = function (token) {
    // The token itself is a secret: only its arrival is shown.
    record("cloud", tx("bindToken"), token ? "••••" + String(token).slice(-4) : "");
  };
  window.openFolderLocation = function (path, isSecret) {
    record("folder", path, isSecret === "1" ? "🔒" : "");
  };
  window.reloadImgData = function () {
    record("cloud", tx("reloadImages"), "");
  };

  // The page zoom the program applies shows as a change of the device pixel ratio.
  var lastRatio = window.devicePixelRatio;
  window.addEventListener("resize", function () {
    if (window.devicePixelRatio !== lastRatio) {
      lastRatio = window.devicePixelRatio;
      record("zoom", tx("zoomTo") + Math.round(lastRatio * 100) + "%", "");
    }
  });

  function renderLink() {
    var pill = document.getElementById("link-state");
    if (!pill) return;
    pill.className = "link-pill" + (link === "up" ? " link-up" : link === "down" ? " link-down" : "");
    pill.textContent = link === "up" ? tx("linkUp") : link === "down" ? tx("linkDown") : tx("linkUnknown");
  }

  function pad(n) { return (n < 10 ? "0" : "") + n; }

  function renderEvents() {
    var list = document.getElementById("event-list");
    if (!list) return;
    list.textContent = "";
    if (!events.length) {
      list.appendChild(el("li", "event-empty", tx("noEvents")));
      return;
    }
    events.forEach(function (event) {
      var item = el("li", "event event-" + event.kind);
      item.dataset.kind = event.kind;
      var head = el("div", "event-head");
      head.appendChild(el("span", "event-kind", window.I18n.pick(EVENT_KINDS[event.kind])));
      head.appendChild(el("span", "event-time",
        pad(event.at.getHours()) + ":" + pad(event.at.getMinutes()) + ":" + pad(event.at.getSeconds())));
      item.appendChild(head);
      if (event.title) item.appendChild(el("div", "event-title", event.title));
      if (event.detail) item.appendChild(el("code", "event-detail", event.detail));
      list.appendChild(item);
    });
  }

  function eventPanel() {
    var panel = el("aside", "events");
    panel.id = "event-panel";
    var head = el("div", "events-head");
    head.appendChild(el("span", "sidebar-title events-title", tx("events")));
    var clear = el("button", "btn btn-plain btn-small", tx("clear"));
    clear.type = "button";
    clear.addEventListener("click", function () {
      events = [];
      renderEvents();
    });
    head.appendChild(clear);
    panel.appendChild(head);
    var list = el("ul", "event-list");
    list.id = "event-list";
    panel.appendChild(list);
    return panel;
  }

  // The panel's own look (light and dark follow the page's colours).
  (function addStyle() {
    if (document.getElementById("desktop-style")) return;
    var link = document.createElement("link");
    link.id = "desktop-style";
    link.rel = "stylesheet";
    link.href = "/rozo/pages/desktop.css";
    document.head.appendChild(link);
  })();

  window.DesktopPage = {
    show: function (element) {
      root = element;
      render();
      if (!window.Orvalle.available()) return;
      window.Orvalle.send(1000, {}, 1).then(function (reply) {
        var data = (reply.responseInfo && reply.responseInfo.data) || {};
        if (data.language) {
          window.I18n.setLanguageTag(data.language);
          render();
        }
      });
    },
    // The events shown, newest first (tests read them).
    events: function () {
      return events.map(function (event) {
        return { kind: event.kind, title: event.title, detail: event.detail };
      });
    },
    // Opens a group and sends one command with its default fields (tests and demos).
    sendDefault: function (cmd) {
      var found = null;
      window.DesktopCommands.groups.forEach(function (group) {
        group.commands.forEach(function (command) {
          if (String(command.cmd) === String(cmd)) found = group.id;
        });
      });
      if (!found) return false;
      if (state.group !== found) {
        state.group = found;
        state.filter = "";
        render();
      }
      var button = root.querySelector('[data-cmd="' + cmd + '"] .send');
      if (button) button.click();
      return !!button;
    }
  };
})();
