// The desktop page ("#/desktop"): every command of the desktop table, grouped, with its request
// fields, a send button and the formatted reply.
import { MainCmd } from "/rozo/lib/commands.js";
import { el } from "/rozo/lib/dom.js";
import { I18n, t } from "/rozo/lib/i18n.js";
import { Orvalle } from "/rozo/lib/native.js";
import { consoleGroups } from "/rozo/pages/desktop-commands.js";

var state = { group: "session", filter: "", replies: {}, pending: {}, confirming: null };
var root = null;

function query() {
  return Orvalle.query();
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
    Orvalle.send(request.cmd, request.info, command.webType);
    state.pending[key] = false;
    state.replies[key] = { silent: true };
    renderReply(command, row);
    return;
  }
  Orvalle.send(request.cmd, request.info, command.webType, function (reply) {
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
    var box = row.querySelector(".reply");
  var button = row.querySelector(".send");
  var key = String(command.cmd);
  box.textContent = "";
  button.disabled = !!state.pending[key];
  button.textContent = state.pending[key] ? t("console.sending") : t("console.send");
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
    box.appendChild(el("p", "reply-note reply-error", t("console.bridgeMissing")));
    return;
  }
  if (entry.silent) {
    box.appendChild(el("p", "reply-note", t("console.noReplyExpected")));
    return;
  }
  var code = Orvalle.codeOf(entry.reply);
  var head = el("div", "reply-head");
  head.appendChild(el("span", "status " + (code === 0 ? "status-ok" : "status-error"), String(code)));
  head.appendChild(el("span", "reply-title", t("console.reply")));
  head.appendChild(el("span", "reply-time", entry.ms + " ms"));
  box.appendChild(head);
  box.appendChild(renderJson(entry.reply));
}

function commandRow(command) {
    var row = el("section", "command card");
  row.dataset.cmd = String(command.cmd);
  var head = el("div", "command-head");
  head.appendChild(el("span", "badge", command.cmd === "other" ? "#" : String(command.cmd)));
  var title = el("div", "command-title");
  title.appendChild(el("span", "command-name", commandName(command)));
  if (command.webType !== 1) title.appendChild(el("span", "tag", t("console.webType") + " " + command.webType));
  if (command.destructive) title.appendChild(el("span", "tag tag-danger", "!"));
  head.appendChild(title);
  var button = el("button", "btn send " + (command.destructive ? "btn-danger" : "btn-primary"), t("console.send"));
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
  confirm.appendChild(el("span", "confirm-text", t("console.confirmTitle")));
  var cancel = el("button", "btn btn-plain confirm-cancel", t("console.cancel"));
  var go = el("button", "btn btn-danger confirm-send", t("console.confirmSend"));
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

function commandName(command) {
  return t("cmd." + command.cmd);
}

function matches(command) {
  if (!state.filter) return true;
  var needle = state.filter.toLowerCase();
  return String(command.cmd).indexOf(needle) === 0 ||
    commandName(command).toLowerCase().indexOf(needle) >= 0;
}

function render() {
    var params = query();
  root.textContent = "";
  var app = el("div", "app");

  var header = el("header", "app-header");
  var brand = el("div", "brand");
  brand.appendChild(el("span", "brand-mark"));
  brand.appendChild(el("span", "brand-name", t("appName")));
  header.appendChild(brand);
  var meta = el("div", "header-meta");
  [["device", params.deviceId ? params.deviceId + (params.deviceType ? " · " + params.deviceType : "") : t("desktop.noDevice")],
   ["account", params.userName || params.userId || t("desktop.noAccount")]].forEach(function (item) {
    var box = el("div", "meta");
    box.appendChild(el("span", "meta-label", t("desktop." + item[0])));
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
  search.placeholder = t("console.filter");
  search.value = state.filter;
  search.addEventListener("input", function () {
    state.filter = search.value.trim();
    renderList();
  });
  nav.appendChild(search);
  nav.appendChild(el("div", "sidebar-title", t("console.commands")));
  var list = el("ul", "nav-list");
  consoleGroups.forEach(function (group) {
    var item = el("li", "nav-item" + (group.id === state.group ? " active" : ""));
    item.dataset.group = group.id;
    item.tabIndex = 0;
    item.appendChild(el("span", "nav-name", t("group." + group.id)));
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
  var groups = consoleGroups;
  var shown = 0;
  groups.forEach(function (group) {
    if (!state.filter && group.id !== state.group) return;
    var commands = group.commands.filter(matches);
    if (!commands.length) return;
    content.appendChild(el("h2", "group-title", t("group." + group.id)));
    commands.forEach(function (command) {
      content.appendChild(commandRow(command));
      shown++;
    });
  });
  if (!shown) content.appendChild(el("p", "empty-state", t("console.empty")));
}

// --- Events the program hands the page ------------------------------------------------------
// The program calls these page functions by name; the last events show in the side panel.
var MAX_EVENTS = 30;
var events = [];
var link = null; // "up", "down" or null while unknown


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
    record("network", t("link.opened"), message);
  } else if (code === -1000 || code === "-1000") {
    link = "down";
    record("network", t("link.failed"), message);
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
  record("window", Number(position) === 0 ? t("events.fullScreen") : t("events.leftFullScreen"), "");
};
window.receiveCloudBindToken = function (token) {
  // The token itself is a secret: only its arrival is shown.
  record("cloud", t("events.bindToken"), token ? "••••" + String(token).slice(-4) : "");
};
window.openFolderLocation = function (path, isSecret) {
  record("folder", path, isSecret === "1" ? "🔒" : "");
};
window.reloadImgData = function () {
  record("cloud", t("events.reloadImages"), "");
};

// The page zoom the program applies shows as a change of the device pixel ratio.
var lastRatio = window.devicePixelRatio;
window.addEventListener("resize", function () {
  if (window.devicePixelRatio !== lastRatio) {
    lastRatio = window.devicePixelRatio;
    record("zoom", t("events.zoomTo", { percent: Math.round(lastRatio * 100) }), "");
  }
});

function renderLink() {
  var pill = document.getElementById("link-state");
  if (!pill) return;
  pill.className = "link-pill" + (link === "up" ? " link-up" : link === "down" ? " link-down" : "");
  pill.textContent = link === "up" ? t("link.up") : link === "down" ? t("link.down") : t("link.unknown");
}

function pad(n) { return (n < 10 ? "0" : "") + n; }

function renderEvents() {
  var list = document.getElementById("event-list");
  if (!list) return;
  list.textContent = "";
  if (!events.length) {
    list.appendChild(el("li", "event-empty", t("events.none")));
    return;
  }
  events.forEach(function (event) {
    var item = el("li", "event event-" + event.kind);
    item.dataset.kind = event.kind;
    var head = el("div", "event-head");
    head.appendChild(el("span", "event-kind", t("events.kind." + event.kind)));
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
  head.appendChild(el("span", "sidebar-title events-title", t("events.title")));
  var clear = el("button", "btn btn-plain btn-small", t("events.clear"));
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

export const DesktopPage = {
  show: function (element) {
    root = element;
    render();
    if (!Orvalle.available()) return;
    Orvalle.send(MainCmd.LANGUAGE, {}).then(function (reply) {
      var data = (reply.responseInfo && reply.responseInfo.data) || {};
      if (data.language) {
        I18n.setLanguageTag(data.language);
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
    consoleGroups.forEach(function (group) {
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

// Tests read the events and send commands from here.
window.DesktopPage = DesktopPage;
