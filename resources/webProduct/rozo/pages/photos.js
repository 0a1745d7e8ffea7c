// The photo viewer (route "/image-preview/index", the photo window): shows the pictures the
// program handed over, one at a time, with previous and next, zoom, turning, full screen, the
// download of the current picture into the download folder and its folder in the desktop page.
// The program calls reloadImgData('') when it hands over new pictures and backHomePosition(0|1)
// when the window enters or leaves full screen.
import { PhotoCmd, PhotoWebType } from "/rozo/lib/commands.js";
import { el } from "/rozo/lib/dom.js";
import { t as translate } from "/rozo/lib/i18n.js";
import { Orvalle } from "/rozo/lib/native.js";
import { choosePageLanguage } from "/rozo/lib/page-language.js";

const ZOOM_STEPS = [0.25, 0.5, 0.75, 1, 1.5, 2, 3, 4];
const NOTICE_SECONDS = 3;

const state = {
  pictures: [],
  index: 0,
  zoom: 0, // 0: fit the window
  turn: 0, // quarter turns
  canTurn: false,
  fullScreen: false,
  loading: true,
  error: "",
  notice: "",
  noticeKind: "",
};
let root = null;
let noticeTimer = 0;

function t(key, values) {
  return translate("photos." + key, values);
}

function current() {
  return state.pictures[state.index] || null;
}

// Where a picture is on the device: its folder, "/" for the top.
function folderOf(diskPath) {
  const at = diskPath.lastIndexOf("/");
  return at > 0 ? diskPath.slice(0, at) : "/";
}

function showNotice(text, kind) {
  state.notice = text;
  state.noticeKind = kind || "";
  window.clearTimeout(noticeTimer);
  noticeTimer = window.setTimeout(() => {
    state.notice = "";
    render();
  }, NOTICE_SECONDS * 1000);
  render();
}

function select(index) {
  if (!state.pictures.length) return;
  state.index = (index + state.pictures.length) % state.pictures.length;
  state.zoom = 0;
  state.turn = 0;
  render();
}

function zoomBy(direction) {
  const now = state.zoom || 1;
  const steps = direction > 0 ? ZOOM_STEPS : ZOOM_STEPS.slice().reverse();
  const next = steps.find((step) => (direction > 0 ? step > now : step < now));
  if (next !== undefined) state.zoom = next;
  render();
}

function loadList() {
  return Orvalle.send(PhotoCmd.FILE_LIST, {})
    .then((reply) => {
      const info = reply.responseInfo || {};
      state.loading = false;
      if (info.code !== 0) {
        state.pictures = [];
        state.error = info.message || t("noPictures");
        render();
        return;
      }
      const list = (info.data && info.data.file_list) || [];
      state.pictures = list.filter((entry) => entry && typeof entry.path === "string");
      // The picture the person clicked comes first on screen.
      const clicked = state.pictures.findIndex((entry) => entry.is_click === true || entry.is_click === 1);
      state.index = clicked >= 0 ? clicked : 0;
      state.zoom = 0;
      state.turn = 0;
      state.error = "";
      render();
    })
    .catch(() => {
      state.loading = false;
      state.error = t("noBridge");
      render();
    });
}

function download() {
  const picture = current();
  if (!picture || picture.is_local_file) return;
  Orvalle.send(
    PhotoCmd.DOWNLOAD_OR_OPEN,
    { file_list: [{ path: picture.disk_path || picture.path, is_dir: false }] },
    PhotoWebType.DOWNLOAD
  ).then((reply) => {
    const code = Orvalle.codeOf(reply);
    const info = reply.responseInfo || {};
    if (code === 0) showNotice(t("downloadQueued", { name: picture.name || "" }), "ok");
    else if (code !== -20003) showNotice(info.message || t("downloadFailed"), "error");
  });
}

function showInFolder() {
  const picture = current();
  if (!picture || picture.is_local_file || !picture.disk_path) return;
  Orvalle.send(PhotoCmd.SHOW_FOLDER, {
    folderPath: folderOf(picture.disk_path),
    isSecret: picture.is_encrypt_file ? "1" : "0",
  }).then(() => showNotice(t("folderShown"), "ok"));
}

function toggleFullScreen() {
  // 0 enters full screen, 1 leaves it; the window tells the page when it did.
  Orvalle.send(PhotoCmd.WINDOW_CONTROL, { controlType: state.fullScreen ? 1 : 0 });
}

function toolButton(id, label, glyph, onClick, disabled) {
  const button = el("button", "photo-tool");
  button.type = "button";
  button.id = id;
  button.title = label;
  button.setAttribute("aria-label", label);
  button.disabled = !!disabled;
  button.appendChild(el("span", "photo-glyph photo-glyph-" + glyph));
  button.addEventListener("click", onClick);
  return button;
}

function headerView() {
  const picture = current();
  const header = el("header", "photo-header");
  const title = el("div", "photo-title");
  title.appendChild(el("span", "photo-name", picture ? picture.name || "" : t("title")));
  if (picture) {
    title.appendChild(
      el("span", "photo-count", t("position", { n: state.index + 1, total: state.pictures.length }))
    );
  }
  header.appendChild(title);

  const tools = el("div", "photo-tools");
  const none = !picture;
  const zoomText = state.zoom ? Math.round(state.zoom * 100) + "%" : t("fit");
  tools.appendChild(toolButton("photo-zoom-out", t("zoomOut"), "minus", () => zoomBy(-1), none));
  const zoomLabel = el("button", "photo-zoom-level", zoomText);
  zoomLabel.type = "button";
  zoomLabel.id = "photo-zoom-fit";
  zoomLabel.title = t("fitHint");
  zoomLabel.disabled = none;
  zoomLabel.addEventListener("click", () => {
    state.zoom = state.zoom ? 0 : 1;
    render();
  });
  tools.appendChild(zoomLabel);
  tools.appendChild(toolButton("photo-zoom-in", t("zoomIn"), "plus", () => zoomBy(1), none));
  if (state.canTurn) {
    tools.appendChild(
      toolButton("photo-turn", t("turn"), "turn", () => {
        state.turn = (state.turn + 1) % 4;
        render();
      }, none)
    );
  }
  tools.appendChild(el("span", "photo-sep"));
  const onDevice = picture && !picture.is_local_file;
  tools.appendChild(toolButton("photo-folder", t("showInFolder"), "folder", showInFolder, !onDevice));
  tools.appendChild(toolButton("photo-download", t("download"), "download", download, !onDevice));
  tools.appendChild(
    toolButton(
      "photo-fullscreen",
      state.fullScreen ? t("leaveFullScreen") : t("fullScreen"),
      state.fullScreen ? "shrink" : "expand",
      toggleFullScreen
    )
  );
  header.appendChild(tools);
  return header;
}

function stageView() {
  const stage = el("main", "photo-stage");
  stage.id = "photo-stage";
  const picture = current();
  if (state.loading) {
    stage.appendChild(el("div", "photo-empty", t("loading")));
    return stage;
  }
  if (!picture) {
    const empty = el("div", "photo-empty");
    empty.appendChild(el("div", "photo-empty-title", state.error || t("noPictures")));
    empty.appendChild(el("div", "photo-empty-hint", t("noPicturesHint")));
    stage.appendChild(empty);
    return stage;
  }
  const frame = el("div", "photo-frame" + (state.zoom ? " photo-zoomed" : ""));
  const image = el("img", "photo-image");
  image.id = "photo-image";
  image.alt = picture.name || "";
  image.draggable = false;
  image.src = picture.path;
  if (state.turn) image.style.transform = "rotate(" + state.turn * 90 + "deg)";
  // At a zoom level the picture takes its own size times the level, and the stage scrolls.
  if (state.zoom) image.style.zoom = String(state.zoom);
  image.addEventListener("error", () => {
    frame.classList.add("photo-broken");
    frame.textContent = "";
    frame.appendChild(el("div", "photo-empty-title", t("cannotShow")));
    frame.appendChild(el("div", "photo-empty-hint", picture.name || ""));
  });
  frame.appendChild(image);
  stage.appendChild(frame);

  if (state.pictures.length > 1) {
    const previous = toolButton("photo-previous", t("previous"), "left", () => select(state.index - 1));
    previous.classList.add("photo-nav", "photo-nav-previous");
    const next = toolButton("photo-next", t("next"), "right", () => select(state.index + 1));
    next.classList.add("photo-nav", "photo-nav-next");
    stage.appendChild(previous);
    stage.appendChild(next);
  }
  if (state.fullScreen) {
    stage.appendChild(el("div", "photo-fullscreen-notice", t("fullScreenNotice")));
  }
  return stage;
}

function stripView() {
  const strip = el("nav", "photo-strip");
  strip.id = "photo-strip";
  strip.setAttribute("aria-label", t("allPictures"));
  state.pictures.forEach((picture, index) => {
    const item = el("button", "photo-thumb" + (index === state.index ? " photo-thumb-current" : ""));
    item.type = "button";
    item.title = picture.name || "";
    item.dataset.index = String(index);
    const image = el("img");
    image.src = picture.path;
    image.alt = "";
    image.loading = "lazy";
    item.appendChild(image);
    item.addEventListener("click", () => select(index));
    strip.appendChild(item);
  });
  return strip;
}

function render() {
  if (!root) return;
  root.textContent = "";
  const shown = current();
  document.title = shown && shown.name ? shown.name : t("title");
  const page = el("div", "photo-page" + (state.fullScreen ? " photo-page-fullscreen" : ""));
  page.appendChild(headerView());
  page.appendChild(stageView());
  if (state.pictures.length > 1 && !state.fullScreen) page.appendChild(stripView());
  if (state.notice) {
    const notice = el("div", "photo-notice photo-notice-" + (state.noticeKind || "info"), state.notice);
    notice.id = "photo-notice";
    notice.setAttribute("role", "status");
    page.appendChild(notice);
  }
  root.appendChild(page);
  const currentThumb = root.querySelector(".photo-thumb-current");
  if (currentThumb && currentThumb.scrollIntoView) currentThumb.scrollIntoView({ block: "nearest", inline: "nearest" });
  document.body.dataset.photoIndex = String(state.index);
  document.body.dataset.photoCount = String(state.pictures.length);
}

function onKey(event) {
  if (event.target && /input|textarea/i.test(event.target.tagName)) return;
  const keys = {
    ArrowLeft: () => select(state.index - 1),
    ArrowRight: () => select(state.index + 1),
    "+": () => zoomBy(1),
    "=": () => zoomBy(1),
    "-": () => zoomBy(-1),
    "0": () => {
      state.zoom = 0;
      render();
    },
    f: toggleFullScreen,
    F: toggleFullScreen,
  };
  const action = keys[event.key];
  if (!action || event.ctrlKey || event.altKey || event.metaKey) return;
  event.preventDefault();
  action();
}

// Called by the program: new pictures were handed over.
function reloadImgData() {
  loadList();
  return true;
}

// Called by the program: 0 the window entered full screen, 1 it left it.
function backHomePosition(position) {
  state.fullScreen = Number(position) === 0;
  render();
  return true;
}

export const PhotosPage = {
  show(target) {
    root = target;
    // The functions the program calls in this page (other pages' modules define their own).
    window.reloadImgData = reloadImgData;
    window.backHomePosition = backHomePosition;
    render();
    document.removeEventListener("keydown", onKey);
    document.addEventListener("keydown", onKey);
    choosePageLanguage(PhotoCmd.GET_PREFERENCE, PhotoCmd.LANGUAGE)
      .then(() =>
        Orvalle.send(PhotoCmd.CAPABILITIES, {}).then((reply) => {
          const data = (reply.responseInfo && reply.responseInfo.data) || {};
          state.canTurn = data.supportTransform === 1;
        })
      )
      .catch(() => {})
      .then(loadList);
  },
};
