// The command console behind the desktop page's "Developer" entry: every command of the
// desktop table, grouped, with its request fields, a send button and the formatted reply.
import { el } from "/rozo/lib/dom.js";
import { t } from "/rozo/lib/i18n.js";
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
  if (!root) return;
  root.textContent = "";
  const view = el("div", "console");
  const nav = el("nav", "console-nav");
  nav.setAttribute("aria-label", t("console.commands"));
  const search = el("input", "input search");
  search.type = "search";
  search.id = "console-filter";
  search.placeholder = t("console.filter");
  search.setAttribute("aria-label", t("console.filter"));
  search.value = state.filter;
  search.addEventListener("input", function () {
    state.filter = search.value.trim();
    renderList();
  });
  nav.appendChild(search);
  const list = el("ul", "nav-list");
  consoleGroups.forEach(function (group) {
    const item = el("li");
    const link = el("button", "nav-item" + (group.id === state.group ? " active" : ""));
    link.type = "button";
    link.dataset.group = group.id;
    if (group.id === state.group) link.setAttribute("aria-current", "true");
    link.appendChild(el("span", "nav-name", t("group." + group.id)));
    link.appendChild(el("span", "nav-count", String(group.commands.length)));
    link.addEventListener("click", function () {
      state.group = group.id;
      state.filter = "";
      render();
      const again = root.querySelector('[data-group="' + group.id + '"]');
      if (again) again.focus();
    });
    item.appendChild(link);
    list.appendChild(item);
  });
  nav.appendChild(list);
  view.appendChild(nav);
  const content = el("div", "console-list");
  content.id = "command-list";
  view.appendChild(content);
  root.appendChild(view);
  renderList();
}

function renderList() {
  var content = root.querySelector("#command-list");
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

export const CommandConsole = {
  // Draws the console into `element`.
  mount(element) {
    root = element;
    render();
  },

  // Opens a group and sends one command with its default fields (tests and demos); false when
  // the console is not shown or has no such command.
  sendDefault(cmd) {
    if (!root || !root.isConnected) return false;
    let found = null;
    consoleGroups.forEach(function (group) {
      group.commands.forEach(function (command) {
        if (String(command.cmd) === String(cmd)) found = group.id;
      });
    });
    if (!found) return false;
    if (state.group !== found || state.filter) {
      state.group = found;
      state.filter = "";
      render();
    }
    const button = root.querySelector('[data-cmd="' + cmd + '"] .send');
    if (button) button.click();
    return !!button;
  },
};
