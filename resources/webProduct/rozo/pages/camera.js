// The camera monitor (route "/realtime-monitor", the camera window): the camera the desktop page
// opened, its live view (a still frame refreshed every second), what the device reports about it
// as the reports arrive (receiveWebsocketMsg), and turning it, sent to the device over its
// web-server socket. The page comes from the program's server or from the device's own.
import { CameraCmd } from "/rozo/lib/commands.js";
import { el } from "/rozo/lib/dom.js";
import { I18n, t as translate } from "/rozo/lib/i18n.js";
import { Orvalle } from "/rozo/lib/native.js";
import { choosePageLanguage } from "/rozo/lib/page-language.js";

const REFRESH_MS = 1000;
const MAX_EVENTS = 100;
const NOTICE_MS = 3000;
const LINK_OPENED = -2000;
const LINK_FAILED = -1000;

const state = {
  camera: null,
  loaded: false,
  link: "unknown", // "up", "down" or "unknown"
  events: [],
  frameFailed: false,
  notice: "",
  noticeKind: "",
  sending: false,
};
let root = null;
let frameTimer = 0;
let noticeTimer = 0;

function t(key, values) {
  return translate("camera." + key, values);
}

function timeText(seconds) {
  const date = seconds ? new Date(seconds * 1000) : new Date();
  return date.toLocaleTimeString(I18n.language === "zh-Hans" ? "zh-CN" : "en-GB");
}

function eventTitle(message) {
  const kind = String(message.event || "").replace(/^camera\./, "");
  const key = "event." + kind;
  const text = t(key);
  return text === "camera." + key ? message.event || t("event.message") : text;
}

function showNotice(text, kind) {
  state.notice = text;
  state.noticeKind = kind;
  window.clearTimeout(noticeTimer);
  noticeTimer = window.setTimeout(() => {
    state.notice = "";
    renderNotice();
  }, NOTICE_MS);
  renderNotice();
}

function frameAddress() {
  return "/camera/v1/snapshot?id=" + encodeURIComponent(state.camera.id) + "&t=" + Date.now();
}

// The live view: the next frame replaces the shown one once it has arrived.
function refreshFrame() {
  window.clearTimeout(frameTimer);
  const image = root && root.querySelector("#camera-frame");
  if (!image || !state.camera || state.camera.online === false) return;
  const next = new Image();
  next.onload = () => {
    image.src = next.src;
    if (state.frameFailed) {
      state.frameFailed = false;
      render();
    }
    frameTimer = window.setTimeout(refreshFrame, REFRESH_MS);
  };
  next.onerror = () => {
    if (!state.frameFailed) {
      state.frameFailed = true;
      render();
    }
    frameTimer = window.setTimeout(refreshFrame, REFRESH_MS * 3);
  };
  next.src = frameAddress();
}

function turn(direction) {
  if (!state.camera || state.sending) return;
  state.sending = true;
  Orvalle.send(CameraCmd.SEND_SOCKET_MESSAGE, {
    message: { cmd: "camera.ptz", cameraId: state.camera.id, direction: direction },
  })
    .then((reply) => {
      const info = reply.responseInfo || {};
      if (info.error_code === 0) showNotice(t("turnSent", { direction: t("dir." + direction) }), "ok");
      else showNotice(info.message || t("sendFailed"), "error");
    })
    .catch(() => showNotice(t("sendFailed"), "error"))
    .then(() => {
      state.sending = false;
    });
}

function headerView() {
  const camera = state.camera || {};
  const header = el("header", "camera-header");
  const title = el("div", "camera-title");
  title.appendChild(el("span", "camera-name", camera.name || t("title")));
  const meta = [camera.location, camera.model, camera.resolution].filter(Boolean).join(" · ");
  if (meta) title.appendChild(el("span", "camera-meta", meta));
  header.appendChild(title);
  const badges = el("div", "camera-badges");
  if (state.camera) {
    const online = camera.online !== false;
    badges.appendChild(el("span", "tag " + (online ? "tag-ok" : "tag-danger"), online ? t("online") : t("offline")));
  }
  const link = el("span", "link-pill link-" + state.link, t("link." + state.link));
  link.id = "camera-link";
  badges.appendChild(link);
  header.appendChild(badges);
  return header;
}

function viewView() {
  const view = el("section", "camera-view");
  if (!state.loaded) {
    view.appendChild(el("div", "camera-empty", t("loading")));
    return view;
  }
  if (!state.camera || !state.camera.id) {
    view.appendChild(el("div", "camera-empty", t("noCamera")));
    return view;
  }
  if (state.camera.online === false) {
    view.appendChild(el("div", "camera-empty", t("cameraOffline")));
    return view;
  }
  const screen = el("div", "camera-screen");
  const image = el("img", "camera-frame");
  image.id = "camera-frame";
  image.alt = t("liveView", { name: state.camera.name || state.camera.id });
  screen.appendChild(image);
  screen.appendChild(el("span", "camera-live", t("live")));
  if (state.frameFailed) screen.appendChild(el("div", "camera-frame-error", t("frameFailed")));
  view.appendChild(screen);

  const controls = el("div", "camera-controls");
  controls.setAttribute("role", "group");
  controls.setAttribute("aria-label", t("turnGroup"));
  [
    ["left", "◀"],
    ["up", "▲"],
    ["down", "▼"],
    ["right", "▶"],
  ].forEach(([direction, glyph]) => {
    const button = el("button", "btn btn-plain camera-turn", glyph);
    button.type = "button";
    button.id = "camera-turn-" + direction;
    button.title = t("turn", { direction: t("dir." + direction) });
    button.setAttribute("aria-label", button.title);
    button.addEventListener("click", () => turn(direction));
    controls.appendChild(button);
  });
  view.appendChild(controls);
  return view;
}

function eventsView() {
  const panel = el("aside", "camera-events");
  const head = el("div", "camera-events-head");
  head.appendChild(el("h2", "sidebar-title camera-events-title", t("events")));
  panel.appendChild(head);
  const list = el("ol", "event-list camera-event-list");
  list.id = "camera-events";
  if (!state.events.length) {
    panel.appendChild(el("div", "event-empty", t("noEvents")));
  }
  state.events.forEach((entry) => {
    const item = el("li", "event event-websocket");
    item.dataset.event = entry.event;
    const row = el("div", "event-head");
    row.appendChild(el("span", "event-kind", entry.kind));
    row.appendChild(el("span", "event-time", entry.time));
    item.appendChild(row);
    item.appendChild(el("div", "event-title", entry.title));
    list.appendChild(item);
  });
  panel.appendChild(list);
  return panel;
}

function renderNotice() {
  if (!root) return;
  const old = root.querySelector("#camera-notice");
  if (old) old.remove();
  if (!state.notice) return;
  const notice = el("div", "page-notice page-notice-" + state.noticeKind, state.notice);
  notice.id = "camera-notice";
  notice.setAttribute("role", "status");
  const page = root.querySelector(".camera-page");
  if (page) page.appendChild(notice);
}

function render() {
  if (!root) return;
  const keepFrame = root.querySelector("#camera-frame");
  const lastFrame = keepFrame ? keepFrame.src : "";
  root.textContent = "";
  const page = el("div", "camera-page");
  page.appendChild(headerView());
  const body = el("div", "camera-body");
  body.appendChild(viewView());
  body.appendChild(eventsView());
  page.appendChild(body);
  root.appendChild(page);
  const image = root.querySelector("#camera-frame");
  if (image && lastFrame) image.src = lastFrame;
  renderNotice();
  document.body.dataset.cameraId = state.camera && state.camera.id ? String(state.camera.id) : "";
  document.body.dataset.cameraEvents = String(state.events.length);
}

// Called by the program with each message of the device's web-server socket for this camera.
function receiveWebsocketMsg(message) {
  if (!message || typeof message !== "object") return false;
  if (message.code === LINK_OPENED || message.code === LINK_FAILED) {
    state.link = message.code === LINK_OPENED ? "up" : "down";
    render();
    return true;
  }
  state.link = "up";
  const forThisCamera = message.cameraId !== undefined;
  state.events.unshift({
    event: String(message.event || ""),
    kind: forThisCamera ? t("kindCamera") : t("kindDevice"),
    title: eventTitle(message),
    time: timeText(message.time),
  });
  state.events.length = Math.min(state.events.length, MAX_EVENTS);
  if (message.event === "camera.offline" && state.camera) state.camera.online = false;
  if (message.event === "camera.online" && state.camera) state.camera.online = true;
  render();
  if (message.event === "camera.online") refreshFrame();
  return true;
}

export const CameraPage = {
  show(target) {
    root = target;
    // The function the program calls in this page (the desktop's modules define their own).
    window.receiveWebsocketMsg = receiveWebsocketMsg;
    render();
    choosePageLanguage(CameraCmd.GET_PREFERENCE, CameraCmd.LANGUAGE)
      .then(() => Orvalle.send(CameraCmd.DESCRIPTION, {}))
      .then((reply) => {
        const data = (reply.responseInfo && reply.responseInfo.data) || {};
        state.camera = data && data.id !== undefined ? data : null;
      })
      .catch(() => {
        state.camera = null;
      })
      .then(() => {
        state.loaded = true;
        render();
        refreshFrame();
      });
  },
};
