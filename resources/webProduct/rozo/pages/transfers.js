// The desktop page's transfer list: a panel beside the page's content that reads the transfer
// engine's task list through the program, shows each task's progress and destination, and
// pauses, resumes, retries or removes a task, or clears the finished ones. Rows are updated in
// place, so a focused button keeps its focus while the list refreshes: every second while a
// task moves, every 6 s otherwise (the pace of the program's own task poll), not at all while the
// window is hidden.
import { MainCmd } from "/rozo/lib/commands.js";
import { showDialog } from "/rozo/lib/dialog.js";
import { button, el, setText, sidePanel } from "/rozo/lib/dom.js";
import { formatSize } from "/rozo/lib/format.js";
import { t as translate } from "/rozo/lib/i18n.js";
import { icon } from "/rozo/lib/icons.js";
import { Orvalle } from "/rozo/lib/native.js";
import { announce } from "/rozo/lib/status.js";

const STATUS = { running: 0, waiting: 2, paused: 3, failed: 4, finished: 5 };
const UPLOAD = 1;
// Reasons the engine gives for a failed task (its "err_no").
const KNOWN_ERRORS = 8;
const POLL_MOVING_MS = 1000;
const POLL_IDLE_MS = 6000;
const POLL_ERROR_MS = 15000;

const state = {
  tasks: [],
  collapsed: true,
  touched: false,
  error: false,
  timer: null,
  busy: {},
  statuses: new Map(), // task id -> status last seen
  listedOnce: false, // whether the list has been read since the page loaded
  local: new Map(), // finished download's id -> "checking", "here" or "gone"
};
let panel = null;
const rows = new Map(); // task id -> row element

function t(key, values) {
  return translate("transfer." + key, values);
}

function statusKey(status) {
  for (const key in STATUS) if (STATUS[key] === status) return key;
  return "waiting";
}

function percent(task) {
  const total = Number(task.total_size) || 0;
  if (total <= 0) return task.status === STATUS.finished ? 100 : 0;
  return Math.max(0, Math.min(100, Math.floor((Number(task.completed_size) * 100) / total)));
}

// The end of a long path, so the row keeps the part that tells two destinations apart.
function shortPath(path) {
  const text = String(path || "");
  if (text.length <= 36) return text;
  const parts = text.split("/").filter(Boolean);
  let tail = parts.pop() || "";
  while (parts.length && tail.length + parts[parts.length - 1].length < 32) {
    tail = parts.pop() + "/" + tail;
  }
  return "…/" + tail;
}

// Where the task's bytes go: {text} for the row, {full} for its tooltip.
function destination(task) {
  let key = "toDevice";
  let path = task.des || "";
  if (Number(task.type) !== UPLOAD) {
    key = "toComputer";
    const local = task.local_path || task.des || "";
    path = task.is_dir ? local : local.replace(/\/[^/]*$/, "") || local;
  }
  return { text: t(key, { path: shortPath(path) }), full: t(key, { path: path }),
    known: !!path };
}

function failureReason(task) {
  const code = Number(task.err_no) || 0;
  if (code > 0 && code <= KNOWN_ERRORS) return t("error." + code);
  return t("error.unknown");
}

function act(task, cmd, requestInfo) {
  state.busy[task.id] = true;
  render();
  return Orvalle.quietly(cmd, requestInfo || { task_ids: [task.id] }).then((reply) => {
    delete state.busy[task.id];
    const info = reply.responseInfo || {};
    if (info.error_code) announce(t("actionFailed", { code: info.error_code }), "error");
    return refresh();
  }, () => {
    delete state.busy[task.id];
    render();
  });
}

function makeRow(task) {
  const row = el("li", "transfer-row");
  row.dataset.taskId = String(task.id);
  const dir = el("span", "transfer-dir");
  row.appendChild(dir);
  const main = el("div", "transfer-main");
  main.appendChild(el("span", "transfer-name"));
  main.appendChild(el("span", "transfer-dest"));
  const bar = el("div", "transfer-bar");
  bar.setAttribute("role", "progressbar");
  bar.setAttribute("aria-valuemin", "0");
  bar.setAttribute("aria-valuemax", "100");
  bar.appendChild(el("span"));
  main.appendChild(bar);
  main.appendChild(el("span", "transfer-meta"));
  row.appendChild(main);
  const actions = el("div", "transfer-actions");
  const action = el("button", "btn btn-small transfer-action");
  action.type = "button";
  action.addEventListener("click", () => {
    const current = row.task;
    if (!current) return;
    act(current, action.dataset.action === "pause" ? MainCmd.STOP_TASKS : MainCmd.START_TASKS);
  });
  actions.appendChild(action);
  const remove = button(t("remove"), { icon: "remove", iconOnly: true,
    className: "btn-flat transfer-remove" });
  remove.addEventListener("click", () => {
    const current = row.task;
    if (!current) return;
    // The focus goes to the next row's button (or the panel) rather than getting lost.
    const next = row.nextElementSibling || row.previousElementSibling;
    act(current, MainCmd.DELETE_TASKS).then(() => {
      const target = next && next.isConnected ? next.querySelector(".transfer-remove") : null;
      (target || panel.querySelector(".panel-toggle")).focus();
    });
  });
  actions.appendChild(remove);
  row.appendChild(actions);
  row.appendChild(localActions(row));
  return row;
}

// --- A finished download's local copy: open it, show it in its folder, or remove it. ---------

// The local file of a finished download ("" when the task names none).
function localPathOf(task) {
  return String(task.local_path || "");
}

function isFinishedDownload(task) {
  return task.status === STATUS.finished && Number(task.type) !== UPLOAD && !!localPathOf(task);
}

// Asks once whether the copy is still on this computer.
function checkLocal(task) {
  if (state.local.has(task.id)) return;
  state.local.set(task.id, "checking");
  Orvalle.quietly(MainCmd.LOCAL_FILE_EXISTS, { path: localPathOf(task) }).then((reply) => {
    const data = (reply.responseInfo && reply.responseInfo.data) || {};
    state.local.set(task.id, Number(data.is_exist) === 1 ? "here" : "gone");
    render();
  }, () => state.local.delete(task.id));
}

function openLocal(path, failureKey) {
  Orvalle.quietly(MainCmd.OPEN_LOCAL_FILE, { file_local_path: path }).then((reply) => {
    const info = reply.responseInfo || {};
    if (info.error_code) announce(t(failureKey, { reason: info.message || "" }), "error");
  }, () => announce(translate("status.noProgram"), "error"));
}

function removeLocal(task) {
  const name = task.task_name || localPathOf(task).replace(/^.*\//, "");
  showDialog({
    id: "transfer-remove-local-dialog",
    title: t("removeLocalTitle", { name: name }),
    body: el("p", "dialog-text", t("removeLocalBody")),
    actions: [
      { label: translate("dialog.cancel") },
      {
        label: t("removeLocal"), danger: true, id: "transfer-remove-local-confirm",
        onClick: () => {
          Orvalle.quietly(MainCmd.DELETE_LOCAL_FILES, { file_list: [localPathOf(task)] })
            .then((reply) => {
              const info = reply.responseInfo || {};
              if (info.error_code) {
                announce(t("removeLocalFailed", { name: name, reason: info.message || "" }),
                  "error");
                return;
              }
              state.local.set(task.id, "gone");
              announce(t("removedLocal", { name: name }), "success");
              render();
            }, () => announce(translate("status.noProgram"), "error"));
          return false;
        },
      },
    ],
  });
}

function localActions(row) {
  const box = el("div", "transfer-local");
  const add = (kind, onClick) => {
    const node = button(t(kind), { className: "btn-flat btn-small transfer-" + kind });
    node.addEventListener("click", () => {
      if (row.task) onClick(row.task);
    });
    box.appendChild(node);
  };
  add("openLocal", (task) => openLocal(localPathOf(task), "openFailed"));
  add("showLocal", (task) => {
    const path = localPathOf(task);
    openLocal(task.is_dir ? path : path.replace(/\/[^/]*$/, "") || path, "showFailed");
  });
  add("removeLocal", (task) => removeLocal(task));
  box.appendChild(el("span", "transfer-local-gone"));
  return box;
}

function updateLocalActions(row, task) {
  const box = row.querySelector(".transfer-local");
  const finished = isFinishedDownload(task);
  if (finished) checkLocal(task);
  const where = finished ? state.local.get(task.id) : "";
  box.hidden = !finished || where === "checking";
  box.dataset.local = where || "";
  const here = where === "here";
  box.querySelectorAll(".btn").forEach((node) => {
    node.hidden = !here;
  });
  const name = task.task_name || "";
  box.querySelector(".transfer-openLocal").setAttribute("aria-label",
    t("openLocalNamed", { name: name }));
  box.querySelector(".transfer-showLocal").setAttribute("aria-label",
    t("showLocalNamed", { name: name }));
  box.querySelector(".transfer-removeLocal").setAttribute("aria-label",
    t("removeLocalNamed", { name: name }));
  const gone = box.querySelector(".transfer-local-gone");
  gone.hidden = where !== "gone";
  setText(gone, t("localGone"));
}

function updateRow(row, task) {
  row.task = task;
  const key = statusKey(task.status);
  const upload = Number(task.type) === UPLOAD;
  row.className = "transfer-row " + key;
  row.dataset.status = String(task.status);
  const dir = row.querySelector(".transfer-dir");
  if (dir.dataset.dir !== String(upload)) {
    dir.textContent = "";
    dir.appendChild(icon(upload ? "upload" : "download"));
    dir.dataset.dir = String(upload);
  }
  dir.title = t(upload ? "upload" : "download");
  const name = row.querySelector(".transfer-name");
  setText(name, task.task_name || task.src || "");
  name.title = task.task_name || task.src || "";
  const dest = row.querySelector(".transfer-dest");
  const where = destination(task);
  setText(dest, where.text);
  dest.title = where.full;
  dest.hidden = !where.known;

  const bar = row.querySelector(".transfer-bar");
  const failed = task.status === STATUS.failed;
  bar.hidden = failed;
  const width = percent(task) + "%";
  if (bar.firstChild.style.width !== width) bar.firstChild.style.width = width;
  bar.setAttribute("aria-valuenow", String(percent(task)));
  bar.setAttribute("aria-label", task.task_name || "");

  const parts = [t(key)];
  if (failed) parts.push(failureReason(task));
  else if (task.status === STATUS.finished) parts.push(formatSize(task.total_size));
  else parts.push(formatSize(task.completed_size) + " / " + formatSize(task.total_size));
  if (task.status === STATUS.running && task.speed) parts.push(formatSize(task.speed) + "/s");
  const meta = row.querySelector(".transfer-meta");
  const text = parts.join(" · ");
  if (meta.dataset.text !== text) {
    meta.dataset.text = text;
    meta.textContent = "";
    // Each part stays whole; a line too narrow for all of them wraps between parts.
    parts.forEach((part, index) => {
      if (index > 0) meta.appendChild(document.createTextNode(" · "));
      meta.appendChild(el("span", index === 1 && failed ? "transfer-reason" : "", part));
    });
  }

  const action = row.querySelector(".transfer-action");
  let kind = null;
  if (task.status === STATUS.running || task.status === STATUS.waiting) kind = "pause";
  else if (task.status === STATUS.paused) kind = "resume";
  else if (failed) kind = "retry";
  action.hidden = !kind;
  if (kind) {
    action.dataset.action = kind === "pause" ? "pause" : "resume";
    setText(action, t(kind));
  }
  action.disabled = !!state.busy[task.id];
  const remove = row.querySelector(".transfer-remove");
  remove.disabled = !!state.busy[task.id];
  remove.setAttribute("aria-label", t("removeNamed", { name: task.task_name || "" }));
  remove.title = t("remove");
  updateLocalActions(row, task);
}

// The order of the list: what moves first, then what waits or is paused, then what failed, then
// what is done; the newest first within each.
const SHOWN_FIRST = [STATUS.running, STATUS.waiting, STATUS.paused, STATUS.failed, STATUS.finished];
function shownOrder(tasks) {
  const rank = (task) => {
    const at = SHOWN_FIRST.indexOf(task.status);
    return at < 0 ? SHOWN_FIRST.length : at;
  };
  return tasks.slice().sort((a, b) => rank(a) - rank(b) || Number(b.id) - Number(a.id));
}

function render() {
  if (!panel) return;
  panel.classList.toggle("collapsed", state.collapsed);
  const toggle = panel.querySelector(".panel-toggle");
  toggle.setAttribute("aria-expanded", state.collapsed ? "false" : "true");
  setText(panel.querySelector(".transfer-title"), t("title"));
  setText(panel.querySelector(".transfer-count"), String(state.tasks.length));
  const clearButton = panel.querySelector(".transfer-clear");
  setText(clearButton.querySelector(".btn-label"), t("clearFinished"));
  clearButton.hidden = !state.tasks.some((task) => task.status === STATUS.finished);
  const error = panel.querySelector(".transfer-error");
  error.hidden = !state.error;
  setText(error, t("unreachable"));
  const empty = panel.querySelector(".transfer-empty");
  empty.hidden = state.tasks.length > 0;
  setText(empty, t("empty"));

  const list = panel.querySelector(".transfer-list");
  const seen = new Set();
  let before = list.firstChild;
  shownOrder(state.tasks).forEach((task) => {
    const id = String(task.id);
    seen.add(id);
    let row = rows.get(id);
    if (!row) {
      row = makeRow(task);
      rows.set(id, row);
    }
    updateRow(row, task);
    if (row !== before) list.insertBefore(row, before);
    else before = before.nextSibling;
  });
  rows.forEach((row, id) => {
    if (seen.has(id)) return;
    rows.delete(id);
    row.remove();
  });
}

function schedule() {
  if (state.timer) clearTimeout(state.timer);
  state.timer = null;
  if (!panel || document.visibilityState === "hidden") return;
  const moving = state.tasks.some((task) =>
    task.status === STATUS.running || task.status === STATUS.waiting);
  state.timer = setTimeout(refresh, state.error ? POLL_ERROR_MS : moving ? POLL_MOVING_MS
    : POLL_IDLE_MS);
}

// Tells the rest of the page about tasks that have just finished, a small one that was added and
// finished between two reads included. What was already finished at the first read is old news.
function noticeFinished(tasks) {
  const firstRead = !state.listedOnce;
  state.listedOnce = true;
  tasks.forEach((task) => {
    const was = state.statuses.get(task.id);
    if (task.status === STATUS.finished && !firstRead && was !== STATUS.finished) {
      window.dispatchEvent(new CustomEvent("orvalle:transfer-finished", { detail: task }));
    }
  });
  state.statuses = new Map(tasks.map((task) => [task.id, task.status]));
}

function refresh() {
  if (!Orvalle.available()) return Promise.resolve();
  const request = { task_status: 1, task_type: 2, offset: 0, len: 1000 };
  return Orvalle.quietly(MainCmd.TASK_LIST, request).then((reply) => {
    const info = reply.responseInfo || {};
    state.error = info.error_code !== 0;
    if (!state.error) {
      const data = info.data || {};
      state.tasks = Array.isArray(data.task_list) ? data.task_list : [];
      noticeFinished(state.tasks);
      // The panel opens by itself the first time there is something to show.
      if (state.tasks.length && !state.touched) state.collapsed = false;
    }
    render();
    schedule();
  }, () => {
    state.error = true;
    render();
    schedule();
  });
}

function build(parent) {
  const parts = sidePanel("transfer-panel", "transfer-panel", "transfer-body", () => {
    state.touched = true;
    state.collapsed = !state.collapsed;
    render();
  });
  panel = parts.panel;
  parts.title.classList.add("transfer-title");
  parts.toggle.appendChild(el("span", "transfer-count"));
  const head = parts.head;
  const clearButton = button("", { className: "btn-flat btn-small transfer-clear",
    onClick: () => {
      act({ id: "clear" }, MainCmd.CLEAR_TASKS, { task_type: 2 });
    } });
  head.appendChild(clearButton);
  const body = el("div", "panel-body transfer-body");
  body.id = "transfer-body";
  body.appendChild(el("div", "transfer-error"));
  body.appendChild(el("div", "transfer-empty"));
  body.appendChild(el("ul", "transfer-list"));
  panel.appendChild(body);
  parent.appendChild(panel);
}

export const TransferList = {
  // Builds the panel into `parent` and starts reading the list.
  mount(parent) {
    if (panel) {
      parent.appendChild(panel);
      render();
      return;
    }
    build(parent);
    render();
    refresh();
  },
  // Reads the list now (tests and the page's own actions).
  refresh: refresh,
  tasks() {
    return state.tasks.slice();
  },
  // Whether a next read of the list is due (none while the window is hidden).
  polling() {
    return state.timer !== null;
  },
  // Presses the pause or resume button of a task; false when it has none.
  press(taskId) {
    if (!panel) return false;
    const action = panel.querySelector('[data-task-id="' + taskId + '"] .transfer-action');
    if (!action || action.disabled || action.hidden) return false;
    action.click();
    return true;
  },
};

window.addEventListener("orvalle:transfers-changed", () => {
  state.touched = false;
  refresh();
});
document.addEventListener("visibilitychange", () => {
  if (document.visibilityState === "visible") refresh();
  else schedule();
});

// Tests read the list and press its buttons from here.
window.TransferList = TransferList;
