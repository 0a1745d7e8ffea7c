// What the program and the device tell the desktop page: the page functions the program calls
// by name, the event panel that lists the last of them, and the indicator of the link to the
// device. A run of the same event (a link that keeps failing) is one entry with a count; a
// failure is drawn as one. The indicator asks the program for the link's state when the page
// loads, so a reload does not show "Connecting…" while the link is up. An event changes only
// what it adds (one entry, or the count and time of the entry it repeats), and the indicator is
// touched only when the link's state changes, so an idle page draws nothing it already shows.
import { MainCmd } from "/rozo/lib/commands.js";
import { button, el, setText, sidePanel } from "/rozo/lib/dom.js";
import { t } from "/rozo/lib/i18n.js";
import { Orvalle } from "/rozo/lib/native.js";

const MAX_EVENTS = 30;
const LINK_OPENED = -2000;
const LINK_FAILED = -1000;

let events = [];
let link = null; // "up", "down" or null while unknown
let linkChanges = 0; // events that told the link's state since the page loaded
let collapsed = false;
let panel = null;
let pill = null;

// The most of a device's text that an entry shows.
const MAX_TEXT = 160;

function summary(value) {
  if (typeof value === "string") return value;
  try {
    return JSON.stringify(value);
  } catch (error) {
    return String(value);
  }
}

function clip(text) {
  const whole = String(text);
  return whole.length > MAX_TEXT ? whole.slice(0, MAX_TEXT - 1) + "…" : whole;
}

// A text of an entry: plain text (a path, a device's own words) or a key of the text table with
// its values, read in the page's language whenever the entry is drawn.
function said(key, values) {
  return { key: key, values: values };
}

function textOf(text) {
  if (!text) return "";
  return typeof text === "string" ? text : t(text.key, text.values);
}

// "storage.usage" as words: "storage usage".
function words(name) {
  return clip(String(name).replace(/[._-]+/g, " ").trim());
}

// The members of an unknown event as "name: value" pairs, its name left out.
function members(message) {
  return clip(Object.keys(message).filter((key) => key !== "event" && key !== "type" &&
    key !== "topic").map((key) => {
    const value = message[key];
    const shown = value !== null && typeof value === "object" ? "…" : String(value);
    return words(key) + ": " + shown;
  }).join(" · "));
}

// What a device's message says, as a title and a sentence.
function describe(message) {
  if (!message || typeof message !== "object") {
    return { title: said("events.device.message"), detail: clip(summary(message)) };
  }
  const name = String(titleOf(message));
  const value = (key) => clip(message[key] === undefined ? "" : message[key]);
  if (name === "storage.usage") {
    return { title: said("events.device.storage"),
      detail: said("events.device.storageDetail", { pool: value("pool"),
        percent: value("usedPercent") }) };
  }
  if (name === "system.temperature") {
    return { title: said("events.device.temperature"),
      detail: said("events.device.temperatureDetail", { sensor: value("sensor"),
        celsius: value("celsius") }) };
  }
  if (name === "photos.indexed") {
    return { title: said("events.device.photos"),
      detail: said("events.device.photosDetail", { count: value("count"),
        album: value("album") }) };
  }
  if (name.indexOf("camera.") === 0) {
    const kind = name.slice("camera.".length);
    return { title: said("events.device.camera", { camera: value("cameraId") }),
      detail: kind === "motion" ? said("events.device.cameraMotion")
        : said("events.device.cameraOther", { what: words(kind) }) };
  }
  if (typeof message.message === "string" && message.message) {
    return { title: said("events.device.message"), detail: clip(message.message) };
  }
  return { title: name ? said("events.device.notice", { what: words(name) })
    : said("events.device.message"), detail: members(message) };
}

// Adds an event; the same event as the newest one only counts again. `level` is "ok",
// "error" or "info"; `name` is the device's name of the event, when it has one.
function record(kind, title, detail, level, name) {
  const same = JSON.stringify([title || "", detail || ""]);
  const newest = events[0];
  if (newest && newest.kind === kind && newest.same === same) {
    newest.count++;
    newest.at = new Date();
    if (panel && newest.node) updateItem(newest);
    return;
  }
  events.unshift({ kind: kind, title: title, detail: detail, same: same, name: name || "",
    level: level || "info", count: 1, at: new Date(), node: null });
  const dropped = events.length > MAX_EVENTS ? events.splice(MAX_EVENTS) : [];
  if (!panel) return;
  const list = panel.querySelector(".event-list");
  if (!list.querySelector(".event")) {
    renderEvents();
    return;
  }
  list.insertBefore(eventItem(events[0]), list.firstChild);
  dropped.forEach((event) => {
    if (event.node) event.node.remove();
  });
}

function setLink(state) {
  const was = link;
  link = state;
  linkChanges++;
  renderLink();
  // The rest of the page hears when the link goes and comes back (the file list reloads).
  if (was !== state) {
    window.dispatchEvent(new CustomEvent("orvalle:link-changed", { detail: { state: state,
      was: was } }));
  }
}

function codeOf(message) {
  const code = message && typeof message === "object" ? Number(message.code) : NaN;
  return Number.isFinite(code) ? code : null;
}

// A device message that names a transfer is a transfer notice.
function isTransferNotice(message) {
  const text = summary(message).toLowerCase();
  return text.indexOf("transfer") >= 0 || text.indexOf("upload") >= 0 ||
    text.indexOf("download") >= 0;
}

function titleOf(message) {
  return (message && (message.event || message.type || message.topic)) || "";
}

window.receiveWebsocketMsg = function (message) {
  const code = codeOf(message);
  if (code === LINK_OPENED) {
    setLink("up");
    record("network", said("link.opened"), said("events.linkOpenedDetail"), "ok");
  } else if (code === LINK_FAILED) {
    setLink("down");
    record("network", said("link.failed"), said("events.linkFailedDetail"), "error");
  } else {
    // A message from the device shows the link works, also when its opening notice came
    // before this page was there to hear it.
    setLink("up");
    const text = describe(message);
    record(isTransferNotice(message) ? "transfer" : "websocket", text.title, text.detail, "info",
      titleOf(message));
  }
};
window.receiveDeviceInfosocketMsg = function (message) {
  setLink("up");
  const text = describe(message);
  record(isTransferNotice(message) ? "transfer" : "deviceInfo", text.title, text.detail, "info",
    titleOf(message));
};
window.backHomePosition = function (position) {
  record("window", said(Number(position) === 0 ? "events.fullScreen" : "events.leftFullScreen"),
    "");
};
window.receiveCloudBindToken = function (token) {
  // The token itself is a secret: only its arrival is shown.
  record("cloud", said("events.bindToken"), token ? "••••" + String(token).slice(-4) : "");
};
window.openFolderLocation = function (path, isSecret) {
  record("folder", path, isSecret === "1" ? "🔒" : "");
  // The page shows that folder (the photo window's "Show in folder").
  window.dispatchEvent(new CustomEvent("orvalle:open-folder", { detail: { path: path } }));
};
window.reloadImgData = function () {
  record("cloud", said("events.reloadImages"), "");
};

// The page zoom the program applies shows as a change of the device pixel ratio.
let lastRatio = window.devicePixelRatio;
window.addEventListener("resize", () => {
  if (window.devicePixelRatio !== lastRatio) {
    lastRatio = window.devicePixelRatio;
    record("zoom", said("events.zoomTo", { percent: Math.round(lastRatio * 100) }), "");
  }
});

// Asks the program for the link's state; an event that arrives meanwhile knows better.
export function askLinkState() {
  if (!Orvalle.available()) return;
  const before = linkChanges;
  Orvalle.send(MainCmd.LINK_STATE, {}).then((reply) => {
    const data = (reply.responseInfo && reply.responseInfo.data) || {};
    if (linkChanges !== before || Orvalle.codeOf(reply) !== 0) return;
    if (data.link === "up" || data.link === "down") {
      link = data.link;
      renderLink();
    }
  }, () => {});
}

function renderLink() {
  if (!pill) return;
  const className = "link-pill" + (link === "up" ? " link-up" : link === "down" ? " link-down"
    : "");
  const text = link === "up" ? t("link.up") : link === "down" ? t("link.down") : t("link.unknown");
  if (pill.className !== className) pill.className = className;
  if (pill.textContent !== text) pill.textContent = text;
}

function pad(n) {
  return (n < 10 ? "0" : "") + n;
}

function clock(at) {
  return pad(at.getHours()) + ":" + pad(at.getMinutes()) + ":" + pad(at.getSeconds());
}

// The entry of `event`, kept on the event so that a repeat updates it in place.
function eventItem(event) {
  const item = el("li", "event event-" + event.kind + " event-level-" + event.level);
  item.dataset.kind = event.kind;
  item.dataset.level = event.level;
  if (event.name) item.dataset.event = event.name;
  const head = el("div", "event-head");
  head.appendChild(el("span", "event-kind", t("events.kind." + event.kind)));
  head.appendChild(el("span", "event-time"));
  item.appendChild(head);
  if (event.title) item.appendChild(el("div", "event-title", textOf(event.title)));
  if (event.detail) item.appendChild(el("div", "event-detail", textOf(event.detail)));
  event.node = item;
  updateItem(event);
  return item;
}

// The parts of an entry that a repeat changes: its count and its time.
function updateItem(event) {
  const head = event.node.querySelector(".event-head");
  const time = head.querySelector(".event-time");
  if (event.count > 1) {
    let count = head.querySelector(".event-count");
    if (!count) {
      count = el("span", "event-count");
      head.insertBefore(count, time);
    }
    count.textContent = "×" + event.count;
    count.setAttribute("aria-label", t("events.repeated", { count: event.count }));
  }
  setText(time, clock(event.at));
}

// Draws the whole panel (on mount, a language change, a toggle or a clear).
function renderEvents() {
  if (!panel) return;
  panel.classList.toggle("collapsed", collapsed);
  const toggle = panel.querySelector(".panel-toggle");
  toggle.setAttribute("aria-expanded", collapsed ? "false" : "true");
  setText(panel.querySelector(".panel-title"), t("events.title"));
  const clearButton = panel.querySelector(".events-clear");
  setText(clearButton.querySelector(".btn-label"), t("events.clear"));
  clearButton.hidden = !events.length;
  const list = panel.querySelector(".event-list");
  list.textContent = "";
  if (!events.length) {
    list.appendChild(el("li", "event-empty", t("events.none")));
    return;
  }
  events.forEach((event) => list.appendChild(eventItem(event)));
}

export const EventPanel = {
  // The indicator for the header.
  linkPill() {
    if (!pill) {
      pill = el("span", "link-pill");
      pill.id = "link-state";
      pill.setAttribute("role", "status");
    }
    renderLink();
    return pill;
  },

  // The panel, built into `parent`.
  mount(parent) {
    if (!panel) {
      const parts = sidePanel("event-panel", "events", "event-list", () => {
        collapsed = !collapsed;
        renderEvents();
      });
      panel = parts.panel;
      const head = parts.head;
      const toggle = parts.toggle;
      head.appendChild(button("", { className: "btn-flat btn-small events-clear", onClick: () => {
        events = [];
        renderEvents();
        toggle.focus();
      } }));
      const list = el("ul", "event-list");
      list.id = "event-list";
      panel.appendChild(list);
    }
    parent.appendChild(panel);
    renderEvents();
  },

  // The events shown, newest first (tests read them).
  events() {
    return events.map((event) => ({ kind: event.kind, title: textOf(event.title),
      detail: textOf(event.detail), level: event.level, count: event.count }));
  },
};
