// The desktop page's transfer list: a panel in the corner of the page that reads the transfer
// engine's task list through the program, shows each task's progress, and pauses or resumes a
// task. It refreshes every second while a task moves and every few seconds otherwise.
import { MainCmd } from "/rozo/lib/commands.js";
import { el } from "/rozo/lib/dom.js";
import { t as translate } from "/rozo/lib/i18n.js";
import { Orvalle } from "/rozo/lib/native.js";

var STATUS = { running: 0, waiting: 2, paused: 3, failed: 4, finished: 5 };
var state = { tasks: [], collapsed: true, touched: false, error: false, timer: null, busy: {} };
var panel = null;

function t(key) {
  return translate("transfer." + key);
}


function size(bytes) {
  var units = ["B", "KB", "MB", "GB", "TB"];
  var value = Number(bytes) || 0;
  var unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return (unit === 0 ? value : value.toFixed(1)) + " " + units[unit];
}

function statusKey(status) {
  for (var key in STATUS) if (STATUS[key] === status) return key;
  return "waiting";
}

function percent(task) {
  var total = Number(task.total_size) || 0;
  if (total <= 0) return task.status === STATUS.finished ? 100 : 0;
  return Math.max(0, Math.min(100, Math.floor((Number(task.completed_size) * 100) / total)));
}

function act(task, cmd) {
  state.busy[task.id] = true;
  render();
  Orvalle.quietly(cmd, { task_ids: [task.id] }).then(function () {
    delete state.busy[task.id];
    refresh();
  }, function () {
    delete state.busy[task.id];
    render();
  });
}

function row(task) {
  var key = statusKey(task.status);
  var node = el("div", "transfer-row " + key);
  node.dataset.taskId = String(task.id);
  node.dataset.status = String(task.status);
  var upload = Number(task.type) !== 0;
  var dir = el("span", "transfer-dir", upload ? "↑" : "↓");
  dir.title = t(upload ? "upload" : "download");
  node.appendChild(dir);
  node.appendChild(el("span", "transfer-name", task.task_name || task.src || ""));
  var action = null;
  if (task.status === STATUS.running || task.status === STATUS.waiting) {
    action = el("button", "transfer-action", t("pause"));
    action.dataset.action = "pause";
    action.addEventListener("click", function () { act(task, MainCmd.STOP_TASKS); });
  } else if (task.status === STATUS.paused) {
    action = el("button", "transfer-action", t("resume"));
    action.dataset.action = "resume";
    action.addEventListener("click", function () { act(task, MainCmd.START_TASKS); });
  } else if (task.status === STATUS.failed) {
    action = el("button", "transfer-action", t("retry"));
    action.dataset.action = "resume";
    action.addEventListener("click", function () { act(task, MainCmd.START_TASKS); });
  }
  if (action) {
    action.type = "button";
    action.disabled = !!state.busy[task.id];
    node.appendChild(action);
  }
  var bar = el("div", "transfer-bar");
  var fill = el("span");
  fill.style.width = percent(task) + "%";
  bar.appendChild(fill);
  node.appendChild(bar);
  var parts = [t(key), size(task.completed_size) + " / " + size(task.total_size)];
  if (task.status === STATUS.running && task.speed) parts.push(size(task.speed) + "/s");
  // Each part stays whole; a line too narrow for all of them wraps between parts.
  var meta = el("span", "transfer-meta");
  parts.forEach(function (part, index) {
    if (index > 0) meta.appendChild(document.createTextNode(" · "));
    meta.appendChild(el("span", "", part));
  });
  node.appendChild(meta);
  return node;
}

function render() {
  if (!panel) return;
  panel.classList.toggle("collapsed", state.collapsed);
  panel.setAttribute("aria-label", t("title"));
  panel.querySelector(".transfer-title").textContent = t("title");
  panel.querySelector(".transfer-count").textContent = String(state.tasks.length);
  var body = panel.querySelector(".transfer-body");
  body.textContent = "";
  if (state.error) body.appendChild(el("div", "transfer-error", t("unreachable")));
  if (!state.tasks.length) {
    body.appendChild(el("div", "transfer-empty", t("empty")));
    return;
  }
  state.tasks.forEach(function (task) { body.appendChild(row(task)); });
}

function schedule() {
  if (state.timer) clearTimeout(state.timer);
  var moving = state.tasks.some(function (task) {
    return task.status === STATUS.running || task.status === STATUS.waiting;
  });
  state.timer = setTimeout(refresh, state.error ? 15000 : moving ? 1000 : 4000);
}

function refresh() {
  if (!Orvalle.available()) return Promise.resolve();
  var request = { task_status: 1, task_type: 2, offset: 0, len: 1000 };
  return Orvalle.quietly(MainCmd.TASK_LIST, request).then(function (reply) {
    var info = reply.responseInfo || {};
    state.error = info.error_code !== 0;
    if (!state.error) {
      var data = info.data || {};
      state.tasks = Array.isArray(data.task_list) ? data.task_list : [];
      // The panel opens by itself the first time there is something to show.
      if (state.tasks.length && !state.touched) state.collapsed = false;
    }
    render();
    schedule();
  }, function () {
    state.error = true;
    render();
    schedule();
  });
}

function build() {
  panel = el("section", "transfer-panel");
  panel.id = "transfer-panel";
  panel.setAttribute("aria-label", t("title"));
  var head = el("div", "transfer-head");
  head.appendChild(el("span", "transfer-title", t("title")));
  head.appendChild(el("span", "transfer-count", "0"));
  head.addEventListener("click", function () {
    state.touched = true;
    state.collapsed = !state.collapsed;
    render();
  });
  panel.appendChild(head);
  panel.appendChild(el("div", "transfer-body"));
  document.body.appendChild(panel);
}


// The panel belongs to the desktop page only.
function follow() {
  var onDesktop = Orvalle.route() === "/desktop";
  if (onDesktop && !panel) {
    build();
    render();
    refresh();
  } else if (!onDesktop && panel) {
    if (state.timer) clearTimeout(state.timer);
    state.timer = null;
    panel.remove();
    panel = null;
  }
}

export const TransferList = {
  // Reads the list now (tests and the page's own actions).
  refresh: refresh,
  tasks: function () { return state.tasks.slice(); },
  // Presses the pause or resume button of a task; false when it has none.
  press: function (taskId) {
    if (!panel) return false;
    var button = panel.querySelector('[data-task-id="' + taskId + '"] .transfer-action');
    if (!button || button.disabled) return false;
    button.click();
    return true;
  }
};

// The program tells the page its language after the panel is built.
new MutationObserver(render).observe(document.documentElement, {
  attributes: true,
  attributeFilter: ["lang"]
});
window.addEventListener("hashchange", follow);
if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", follow);
else follow();

// Tests read the list and press its buttons from here.
window.TransferList = TransferList;
