// The desktop page ("#/desktop"): the device's files, the transfers and what the device says
// beside them, the settings, and the account with its devices at the foot of the sidebar. The
// command console stays behind the "Developer" entry.
import { MainCmd } from "/rozo/lib/commands.js";
import { clear, el } from "/rozo/lib/dom.js";
import { I18n, t } from "/rozo/lib/i18n.js";
import { icon } from "/rozo/lib/icons.js";
import { Orvalle } from "/rozo/lib/native.js";
import { currentNotice, mountStatus } from "/rozo/lib/status.js";
import { AccountMenu } from "/rozo/pages/account.js";
import { AlbumView } from "/rozo/pages/album.js";
import { CameraList } from "/rozo/pages/cameras.js";
import { CommandConsole } from "/rozo/pages/console.js";
import { ContainerList } from "/rozo/pages/containers.js";
import { EventPanel, askLinkState } from "/rozo/pages/events.js";
import { FileBrowser } from "/rozo/pages/files.js";
import { LANGUAGE_KEY, SettingsView } from "/rozo/pages/settings.js";
import { TransferList } from "/rozo/pages/transfers.js";
import { MovieWall } from "/rozo/pages/videos.js";
import { Wallpaper } from "/rozo/pages/wallpaper.js";

const VIEWS = [
  { id: "files", icon: "files" },
  { id: "photos", icon: "photos" },
  { id: "videos", icon: "videos" },
  { id: "cameras", icon: "camera" },
  { id: "containers", icon: "containers" },
  { id: "settings", icon: "settings" },
];
const DEVELOPER = { id: "developer", icon: "developer" };

let root = null;
let current = "files";
let programLanguage = "";
let started = false;

const account = new AccountMenu(() => TransferList.tasks().some((task) =>
  task.status === 0 || task.status === 2));
const files = new FileBrowser({ deviceName: () => account.deviceName() });
const settings = new SettingsView((tag) => applyLanguage(tag));
const cameras = new CameraList();
const album = new AlbumView();
const videos = new MovieWall();
const containers = new ContainerList();

function navButton(view) {
  const item = el("button", "nav-item" + (view.id === current ? " active" : ""));
  item.type = "button";
  item.id = "nav-" + view.id;
  item.dataset.view = view.id;
  if (view.id === current) item.setAttribute("aria-current", "page");
  item.appendChild(icon(view.icon));
  item.appendChild(el("span", "nav-name", t("nav." + view.id)));
  item.title = t("nav." + view.id);
  item.addEventListener("click", () => show(view.id, true));
  return item;
}

function render() {
  if (!root) return;
  const active = document.activeElement;
  const focusId = active && root.contains(active) ? active.id : null;
  clear(root);
  document.title = t("appName");
  const app = el("div", "app desktop");

  const header = el("header", "app-header");
  const brand = el("div", "brand");
  brand.appendChild(el("span", "brand-mark"));
  brand.appendChild(el("span", "brand-name", t("appName")));
  header.appendChild(brand);
  const meta = el("div", "header-meta");
  meta.appendChild(EventPanel.linkPill());
  header.appendChild(meta);
  app.appendChild(header);

  const body = el("div", "app-body");
  const nav = el("nav", "sidebar");
  nav.setAttribute("aria-label", t("nav.label"));
  const top = el("div", "nav-list");
  VIEWS.forEach((view) => top.appendChild(navButton(view)));
  nav.appendChild(top);
  // The window moves from the header's top band, which takes the presses there: the header
  // holds nothing to press, and the account sits at the foot of the sidebar.
  const bottom = el("div", "nav-list nav-bottom");
  bottom.appendChild(navButton(DEVELOPER));
  bottom.appendChild(account.button());
  nav.appendChild(bottom);
  body.appendChild(nav);

  const content = el("main", "content");
  content.id = "content";
  content.dataset.view = current;
  if (current === "files") files.mount(content);
  else if (current === "cameras") cameras.mount(content);
  else if (current === "photos") album.mount(content);
  else if (current === "videos") videos.mount(content);
  else if (current === "containers") containers.mount(content);
  else if (current === "settings") settings.mount(content);
  else {
    const consoleView = el("section", "view console-view");
    consoleView.id = "console-view";
    consoleView.appendChild(el("h1", "view-title", t("nav.developer")));
    consoleView.appendChild(el("p", "view-hint", t("console.hint")));
    const holder = el("div", "console-holder");
    consoleView.appendChild(holder);
    content.appendChild(consoleView);
    CommandConsole.mount(holder);
  }
  body.appendChild(content);

  const side = el("aside", "side-column");
  side.setAttribute("aria-label", t("side.label"));
  TransferList.mount(side);
  EventPanel.mount(side);
  body.appendChild(side);
  app.appendChild(body);
  mountStatus(app);
  root.appendChild(app);

  const again = focusId && document.getElementById(focusId);
  if (again) again.focus();
}

// Shows view `id`; `focus` moves the keyboard focus into it.
function show(id, focus) {
  current = id;
  render();
  if (!focus) return;
  const target = id === "files" ? document.getElementById("file-grid")
    : document.getElementById("nav-" + id);
  if (target) target.focus();
}

// The page's language: the one chosen in the settings, else the program's.
function applyLanguage(chosen) {
  I18n.setLanguageTag(chosen || programLanguage || navigator.language);
  render();
}

function start() {
  if (!Orvalle.available()) return;
  Promise.all([
    Orvalle.send(MainCmd.LANGUAGE, {}).then((reply) => {
      const data = (reply.responseInfo && reply.responseInfo.data) || {};
      programLanguage = data.language || "";
    }, () => {}),
    Orvalle.send(MainCmd.GET_PREFERENCE, { key: LANGUAGE_KEY }).then((reply) => {
      const data = (reply.responseInfo && reply.responseInfo.data) || {};
      return typeof data.value === "string" ? data.value : "";
    }, () => ""),
  ]).then((results) => {
    if (results[1] || programLanguage) applyLanguage(results[1]);
  });
  askLinkState();
  Wallpaper.load();
  account.load().then(() => {
    account.button();
    files.renderCrumbs();
  });
}

// Another window asked for a device folder: the files show it.
window.addEventListener("orvalle:open-folder", (event) => {
  const path = event.detail && typeof event.detail.path === "string" ? event.detail.path : "";
  if (!path.startsWith("/")) return;
  if (current !== "files") show("files", false);
  files.load(path);
});

export const DesktopPage = {
  show(element) {
    root = element;
    render();
    if (!started) {
      started = true;
      start();
    }
  },
  // What the page shows, for tests: the view, the events, the files, the settings, the notice.
  view: () => current,
  open: (id) => show(id, true),
  events: () => EventPanel.events(),
  files: () => files.snapshot(),
  // Lists folder `path` as the breadcrumbs would (the benchmark's start).
  listFolder: (path) => files.load(path),
  settings: () => settings.snapshot(),
  cameras: () => cameras.snapshot(),
  album: () => album.snapshot(),
  videos: () => videos.snapshot(),
  containers: () => containers.snapshot(),
  notice: () => currentNotice(),
  // Opens the console and sends one command with its default fields (tests and demos).
  sendDefault(cmd) {
    if (current !== "developer") show("developer", false);
    return CommandConsole.sendDefault(cmd);
  },
};

// Tests read the page from here.
window.DesktopPage = DesktopPage;
