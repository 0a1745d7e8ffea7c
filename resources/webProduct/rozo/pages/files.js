// The device's files: breadcrumbs of the folder shown, its entries in a sortable list, and what
// can be done with a selection (open, download to the download folder or to a chosen folder)
// or with the folder (upload files or a folder into it, or drop files on it). Every action goes
// through the program's commands; the listing comes from the device through the gateway.
import { MainCmd } from "/rozo/lib/commands.js";
import { listFolder, childPath, parentPath, pathParts, ListingError } from "/rozo/lib/device-files.js";
import { button, clear, el } from "/rozo/lib/dom.js";
import { formatCount, formatSize } from "/rozo/lib/format.js";
import { I18n, t } from "/rozo/lib/i18n.js";
import { icon } from "/rozo/lib/icons.js";
import { kindOf } from "/rozo/lib/kinds.js";
import { attachMenu } from "/rozo/lib/menu.js";
import { Orvalle } from "/rozo/lib/native.js";
import { announce } from "/rozo/lib/status.js";
import { FileList } from "/rozo/pages/file-list.js";

// Codes of the program's file commands that the page tells apart.
const CANCELLED = -20003;

// How long a listing may take before the page says it is loading.
const LOADING_NOTICE_MS = 200;

// A name's key for sorting without the collator: lower case, digit runs padded so that they
// compare as numbers ("file2" before "file10"). Only plain ASCII names use it; the others go to
// the language's collator.
const ASCII = /^[\x20-\x7e]*$/;
const DIGITS = /\d+/g;
function nameKey(name) {
  return ASCII.test(name)
    ? name.toLowerCase().replace(DIGITS, (digits) => digits.padStart(16, "0")) : null;
}

function normalise(raw, folder) {
  const name = String(raw.name || "");
  const isDir = !!raw.is_dir;
  return {
    name: name,
    key: nameKey(name),
    isDir: isDir,
    size: Number(raw.size) || 0,
    mtime: Number(raw.mtime) || 0,
    kind: kindOf(name, isDir, raw.kind),
    path: childPath(folder, name),
  };
}

// Merges two lists sorted by `compare` into one.
function merge(a, b, compare) {
  const out = new Array(a.length + b.length);
  let i = 0;
  let j = 0;
  let k = 0;
  while (i < a.length && j < b.length) out[k++] = compare(b[j], a[i]) < 0 ? b[j++] : a[i++];
  while (i < a.length) out[k++] = a[i++];
  while (j < b.length) out[k++] = b[j++];
  return out;
}

export class FileBrowser {
  // `session`: {deviceName()} gives the name of the device's top folder.
  constructor(session) {
    this.session = session;
    this.path = "/";
    this.loaded = [];
    this.view = []; // the loaded entries in the list's order
    this.total = 0;
    this.state = "loading"; // "loading", "ready" or "error"
    this.error = null;
    this.generation = 0;
    this.abort = null;
    this.focusAfterLoad = null;
    this.sort = { key: "name", dir: 1 };
    this.timing = {};
    this.list = new FileList({
      onOpen: (entries) => this.open(entries),
      onSelectionChange: () => this.renderSelection(),
      onSort: (key) => this.sortBy(key),
      onParent: () => this.goUp(),
    });
    window.addEventListener("orvalle:transfer-finished", (event) => {
      const task = event.detail || {};
      // An upload that lands in the folder shown adds to it.
      if (Number(task.type) === 1 && sameFolder(String(task.des || ""), this.path) &&
          this.generation > 0) {
        this.reload(false);
      }
    });
    window.addEventListener("orvalle:link-changed", (event) => {
      // The device is back: the folder shown is read again, whatever the last reading gave.
      const change = event.detail || {};
      this.linkDown = change.state === "down";
      if (change.state === "up" && change.was === "down" && this.generation > 0) {
        this.reload(false);
      }
    });
  }

  // The view's element; made once and kept across language changes.
  mount(parent) {
    if (!this.element) this.build();
    parent.appendChild(this.element);
    this.renderTexts();
    if (!this.started) {
      this.started = true;
      this.start();
    }
  }

  build() {
    const section = el("section", "view files-view");
    section.id = "files-view";
    this.element = section;

    const bar = el("div", "files-toolbar");
    this.crumbs = el("nav", "breadcrumbs");
    this.crumbs.id = "breadcrumbs";
    bar.appendChild(this.crumbs);

    const actions = el("div", "toolbar-actions");
    this.upButton = button("", { icon: "up", iconOnly: true, className: "btn-flat",
      onClick: () => this.goUp() });
    this.upButton.id = "files-up";
    this.refreshButton = button("", { icon: "refresh", iconOnly: true, className: "btn-flat",
      onClick: () => this.reload(true) });
    this.refreshButton.id = "files-refresh";
    this.uploadButton = button("", { icon: "upload", className: "btn-plain" });
    this.uploadButton.id = "files-upload";
    attachMenu(this.uploadButton, () => [
      { label: t("files.uploadFiles"), icon: "upload", id: "upload-files",
        onSelect: () => this.upload(false) },
      { label: t("files.uploadFolder"), icon: "files", id: "upload-folder",
        onSelect: () => this.upload(true) },
    ]);
    this.openButton = button("", { icon: "open", className: "btn-plain",
      onClick: () => this.open(this.list.selectedEntries()) });
    this.openButton.id = "files-open";
    const split = el("div", "split-button");
    this.downloadButton = button("", { icon: "download", className: "btn-primary",
      onClick: () => this.download(false) });
    this.downloadButton.id = "files-download";
    this.downloadMore = button("", { icon: "chevronDown", iconOnly: true,
      className: "btn-primary split-arrow" });
    this.downloadMore.id = "files-download-more";
    attachMenu(this.downloadMore, () => [
      { label: t("files.downloadHere"), icon: "download", id: "download-default",
        onSelect: () => this.download(false) },
      { label: t("files.downloadTo"), icon: "files", id: "download-to",
        onSelect: () => this.download(true) },
    ], { alignEnd: true });
    split.appendChild(this.downloadButton);
    split.appendChild(this.downloadMore);
    [this.upButton, this.refreshButton, this.uploadButton, this.openButton, split]
      .forEach((node) => actions.appendChild(node));
    bar.appendChild(actions);
    section.appendChild(bar);

    const body = el("div", "files-body");
    body.appendChild(this.list.element);
    this.placard = el("div", "files-placard");
    this.placard.id = "files-placard";
    this.placard.hidden = true;
    body.appendChild(this.placard);
    this.dropHint = el("div", "drop-hint");
    this.dropHint.hidden = true;
    body.appendChild(this.dropHint);
    section.appendChild(body);

    this.footer = el("div", "files-footer");
    this.footer.id = "files-footer";
    section.appendChild(this.footer);

    this.watchDrops(section);
  }

  // --- Listing -------------------------------------------------------------------------------

  // Opens the signed-in user's own space, or the device's top folder when the program does not
  // know it.
  start() {
    if (!Orvalle.available()) {
      this.load("/");
      return;
    }
    Orvalle.send(MainCmd.USER_SPACE, {}).then((reply) => {
      const data = (reply.responseInfo && reply.responseInfo.data) || {};
      const space = typeof data.path === "string" && data.path.charAt(0) === "/" ? data.path : "/";
      if (this.generation === 0) this.load(space);
    }, () => this.load("/"));
  }

  async load(path, focusName) {
    const generation = ++this.generation;
    if (this.abort) this.abort.abort();
    const abort = new AbortController();
    this.abort = abort;
    const changedFolder = path !== this.path || !this.loadedOnce;
    this.path = path;
    this.loaded = [];
    this.view = [];
    this.showFrame = 0;
    this.total = 0;
    this.state = "loading";
    this.error = null;
    this.focusAfterLoad = focusName || null;
    if (changedFolder) {
      this.list.reset();
      this.list.setItems([], 0);
    }
    this.timing = { requested: performance.now() };
    const notice = setTimeout(() => {
      if (generation === this.generation && this.state === "loading") this.renderState();
    }, LOADING_NOTICE_MS);
    this.renderCrumbs();
    this.renderState(true);
    try {
      await listFolder(path, (entries, offset, total) => {
        if (generation !== this.generation) return;
        const first = this.loaded.length === 0;
        this.total = total;
        const page = entries.map((raw) => normalise(raw, path));
        page.forEach((entry) => this.loaded.push(entry));
        // Each page is sorted and merged into what is shown; the first one is drawn at once,
        // later ones together once per frame.
        this.view = merge(this.view, page.sort(this.comparator()), this.comparator());
        if (first) this.timing.firstReply = performance.now();
        this.timing.lastReply = performance.now();
        if (first) this.show(true);
        else this.showSoon();
      }, abort.signal);
      if (generation !== this.generation) return;
      this.loadedOnce = true;
      this.state = "ready";
      this.total = this.loaded.length;
      this.show(false);
      this.renderState();
      this.markDrawn("allDrawn");
    } catch (error) {
      if (generation !== this.generation || abort.signal.aborted) return;
      let failure = error instanceof ListingError ? error : new ListingError(-1, "");
      // The gateway answers a bare 404 both when the device lacks the service and when it
      // cannot be reached at all: the program's link to the device tells them apart.
      if (failure.code === 404 && (this.linkDown || await deviceIsAway())) {
        failure = new ListingError(-1, "");
      }
      if (generation !== this.generation || abort.signal.aborted) return;
      this.state = "error";
      this.error = failure;
      this.loaded = [];
      this.view = [];
      this.total = 0;
      this.list.setItems([], 0);
      this.renderState();
      this.renderSelection();
    } finally {
      clearTimeout(notice);
    }
  }

  // Notes when the list as it stands now has been drawn: the task right after the next frame's
  // rendering.
  markDrawn(name) {
    const timing = this.timing;
    requestAnimationFrame(() => {
      const after = new MessageChannel();
      after.port1.onmessage = () => {
        timing[name] = performance.now();
      };
      after.port2.postMessage(0);
    });
  }

  // Reads the folder shown again; `announceIt` says how it went once the reading has ended.
  reload(announceIt) {
    const focus = this.list.items[this.list.focusIndex];
    const reading = this.load(this.path, focus ? focus.name : null);
    if (!announceIt) return;
    const generation = this.generation;
    reading.then(() => {
      if (generation !== this.generation) return; // a later reading speaks for itself
      if (this.state === "ready") announce(t("files.refreshed"));
      else if (this.state === "error") {
        announce(t("files.refreshFailed", { reason: listingErrorText(this.error) }), "error");
      }
    });
  }

  showSoon() {
    if (this.showFrame) return;
    this.showFrame = requestAnimationFrame(() => {
      this.showFrame = 0;
      this.show(false);
    });
  }

  // Shows what has been listed, in order.
  show(firstPage) {
    if (this.showFrame) {
      cancelAnimationFrame(this.showFrame);
      this.showFrame = 0;
    }
    const sorted = this.view;
    const keep = this.focusAfterLoad && sorted.some((e) => e.name === this.focusAfterLoad)
      ? this.focusAfterLoad : null;
    if (keep) this.focusAfterLoad = null;
    this.list.setItems(sorted, this.total, keep);
    if (firstPage) {
      this.state = this.loaded.length ? "ready" : this.state;
      this.renderState();
      this.markDrawn("firstDrawn");
    }
    this.renderSelection();
  }

  // The order of the list: folders first, then by the sorting column, then by name.
  comparator() {
    const collator = new Intl.Collator(I18n.language, { numeric: true, sensitivity: "base" });
    const key = this.sort.key;
    const dir = this.sort.dir;
    const byName = (a, b) => {
      if (a.key !== null && b.key !== null) {
        if (a.key !== b.key) return a.key < b.key ? -1 : 1;
        return a.name < b.name ? -1 : a.name > b.name ? 1 : 0;
      }
      return collator.compare(a.name, b.name);
    };
    return (a, b) => {
      if (a.isDir !== b.isDir) return a.isDir ? -1 : 1;
      let order = 0;
      if (key === "size") order = a.size - b.size;
      else if (key === "mtime") order = a.mtime - b.mtime;
      if (order === 0) order = byName(a, b);
      return order * dir;
    };
  }

  sortBy(key) {
    if (this.sort.key === key) this.sort.dir = -this.sort.dir;
    else this.sort = { key: key, dir: 1 };
    this.list.sort = this.sort;
    this.list.renderHead();
    const focus = this.list.items[this.list.focusIndex];
    const selected = this.list.selected;
    this.view = this.loaded.slice().sort(this.comparator());
    this.list.setItems(this.view, this.total);
    this.list.selected = selected;
    if (focus) {
      this.list.focusIndex = this.list.items.indexOf(focus);
      this.list.reveal(this.list.focusIndex);
    }
    this.list.render();
  }

  // --- Moving around -------------------------------------------------------------------------

  enter(folder) {
    this.load(folder.path);
    this.list.element.focus({ preventScroll: true });
  }

  goUp() {
    if (this.path === "/") return;
    const from = pathParts(this.path).pop();
    this.load(parentPath(this.path), from);
  }

  // --- Actions -------------------------------------------------------------------------------

  open(entries) {
    if (!entries.length) return;
    if (entries.length === 1 && entries[0].isDir) {
      this.enter(entries[0]);
      return;
    }
    const files = entries.filter((entry) => !entry.isDir);
    if (!files.length) return;
    const list = files.map((entry) => ({ path: entry.path, name: entry.name, is_dir: false,
      size: entry.size }));
    Orvalle.send(MainCmd.OPEN_FILES, { file_list: list }).then((reply) => {
      const code = Orvalle.codeOf(reply);
      if (code === 0) {
        announce(files.length === 1 ? t("files.opening", { name: files[0].name })
          : formatCount("files.openingMany", files.length));
      } else if (code !== CANCELLED) {
        announce(failureText("files.openFailed", reply), "error");
      }
    }, () => announce(t("status.noProgram"), "error"));
  }

  async download(chooseFolder) {
    const entries = this.list.selectedEntries();
    if (!entries.length) return;
    const list = entries.map((entry) => ({ path: entry.path, is_dir: entry.isDir }));
    try {
      let restore = false;
      if (chooseFolder) {
        // The program asks where to save when the download folder is not in use; it is turned
        // off for this one download and back on after.
        const use = await Orvalle.send(MainCmd.GET_USE_DEFAULT_FOLDER, {});
        const data = (use.responseInfo && use.responseInfo.data) || {};
        if (data.use) {
          await Orvalle.send(MainCmd.SET_USE_DEFAULT_FOLDER, { use: false });
          restore = true;
        }
      }
      let reply;
      try {
        reply = await Orvalle.send(MainCmd.DOWNLOAD_FILES, { file_list: list });
      } finally {
        if (restore) await Orvalle.send(MainCmd.SET_USE_DEFAULT_FOLDER, { use: true });
      }
      const code = Orvalle.codeOf(reply);
      if (code === 0) {
        announce(entries.length === 1 ? t("files.downloading", { name: entries[0].name })
          : formatCount("files.downloadingMany", entries.length), "success");
        window.dispatchEvent(new CustomEvent("orvalle:transfers-changed"));
      } else if (code !== CANCELLED) {
        announce(failureText("files.downloadFailed", reply), "error");
      }
    } catch (error) {
      announce(t("status.noProgram"), "error");
    }
  }

  upload(folder) {
    const into = this.path;
    Orvalle.send(MainCmd.UPLOAD, { des_path: into, is_dir: folder }).then((reply) => {
      this.afterUpload(reply, into);
    }, () => announce(t("status.noProgram"), "error"));
  }

  afterUpload(reply, into) {
    const code = Orvalle.codeOf(reply);
    if (code === 0) {
      announce(t("files.uploading", { folder: this.folderName(into) }), "success");
      window.dispatchEvent(new CustomEvent("orvalle:transfers-changed"));
    } else if (code !== CANCELLED) {
      announce(failureText("files.uploadFailed", reply), "error");
    }
  }

  // Files dragged from the desktop onto the list: the program kept them; it uploads them into
  // the folder shown.
  watchDrops(zone) {
    let depth = 0;
    const carriesFiles = (event) =>
      event.dataTransfer && Array.from(event.dataTransfer.types || []).indexOf("Files") >= 0;
    zone.addEventListener("dragenter", (event) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      depth++;
      this.dropHint.textContent = t("files.dropHere", { folder: this.folderName(this.path) });
      this.dropHint.hidden = false;
    });
    zone.addEventListener("dragover", (event) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = "copy";
    });
    zone.addEventListener("dragleave", () => {
      depth = Math.max(0, depth - 1);
      if (!depth) this.dropHint.hidden = true;
    });
    zone.addEventListener("drop", (event) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      depth = 0;
      this.dropHint.hidden = true;
      this.uploadDropped();
    });
  }

  uploadDropped() {
    const into = this.path;
    Orvalle.send(MainCmd.UPLOAD_DROPPED, { desPath: into }).then((reply) => {
      this.afterUpload(reply, into);
    }, () => announce(t("status.noProgram"), "error"));
  }

  // --- Drawing -------------------------------------------------------------------------------

  folderName(path) {
    const parts = pathParts(path);
    return parts.length ? parts[parts.length - 1] : this.session.deviceName();
  }

  renderTexts() {
    this.upButton.setAttribute("aria-label", t("files.up"));
    this.upButton.title = t("files.up");
    this.refreshButton.setAttribute("aria-label", t("files.refresh"));
    this.refreshButton.title = t("files.refresh");
    this.uploadButton.querySelector(".btn-label") ||
      this.uploadButton.appendChild(el("span", "btn-label"));
    this.uploadButton.querySelector(".btn-label").textContent = t("files.upload");
    [[this.openButton, "files.open"], [this.downloadButton, "files.download"]].forEach((pair) => {
      const label = pair[0].querySelector(".btn-label") ||
        pair[0].appendChild(el("span", "btn-label"));
      label.textContent = t(pair[1]);
    });
    this.downloadMore.setAttribute("aria-label", t("files.downloadOptions"));
    this.downloadMore.title = t("files.downloadOptions");
    this.crumbs.setAttribute("aria-label", t("files.location"));
    this.list.renderHead();
    this.list.refreshTexts();
    this.renderCrumbs();
    this.renderState();
    this.renderSelection();
  }

  renderCrumbs() {
    if (!this.crumbs) return;
    clear(this.crumbs);
    const list = el("ol", "crumb-list");
    const parts = pathParts(this.path);
    const stops = [{ label: this.session.deviceName(), path: "/" }];
    parts.forEach((part, index) => {
      stops.push({ label: part, path: "/" + parts.slice(0, index + 1).join("/"), from: parts[index + 1] });
    });
    stops[0].from = parts[0];
    // A deep folder shows the top, the folder it is in and itself; the ones between are in a
    // menu behind "…".
    const hidden = stops.length > 3 ? stops.slice(1, stops.length - 2) : [];
    const shown = hidden.length ? [stops[0], null].concat(stops.slice(-2)) : stops;
    shown.forEach((stop, index) => {
      const item = el("li", "crumb");
      if (index > 0) item.appendChild(icon("chevronRight"));
      if (!stop) {
        const more = el("button", "crumb-button crumb-more", "…");
        more.type = "button";
        more.id = "crumb-more";
        more.setAttribute("aria-label", t("files.moreFolders"));
        more.title = t("files.moreFolders");
        attachMenu(more, () => hidden.map((folder) => ({
          label: folder.label, icon: "files", onSelect: () => this.load(folder.path, folder.from),
        })));
        item.appendChild(more);
        list.appendChild(item);
        return;
      }
      const current = stop.path === this.path;
      const link = el("button", "crumb-button" + (stop.path === "/" ? " crumb-root" : ""));
      link.type = "button";
      if (stop.path === "/") link.appendChild(icon("device"));
      link.appendChild(el("span", "crumb-label", stop.label));
      link.dataset.path = stop.path;
      link.title = stop.label;
      if (current) link.setAttribute("aria-current", "location");
      link.addEventListener("click", () => {
        if (!current) this.load(stop.path, stop.from);
      });
      item.appendChild(link);
      list.appendChild(item);
    });
    this.crumbs.appendChild(list);
    this.upButton.disabled = this.path === "/";
    this.list.setLabel(t("files.listLabel", { folder: this.folderName(this.path) }));
  }

  // The placard over the list: loading, empty or failed.
  renderState(quietly) {
    if (!this.placard) return;
    const element = this.element;
    element.dataset.state = this.state === "ready" && !this.loaded.length ? "empty" : this.state;
    clear(this.placard);
    let show = false;
    if (this.state === "loading" && !this.loaded.length && !quietly) {
      show = true;
      this.placard.appendChild(el("span", "spinner large"));
      this.placard.appendChild(el("p", "placard-title", t("files.loading")));
    } else if (this.state === "error") {
      show = true;
      this.placard.appendChild(icon("warning"));
      this.placard.appendChild(el("p", "placard-title", t("files.errorTitle")));
      this.placard.appendChild(el("p", "placard-text", listingErrorText(this.error)));
      const retry = button(t("files.retry"), { icon: "refresh", className: "btn-primary",
        onClick: () => {
          this.load(this.path);
          this.list.element.focus({ preventScroll: true });
        } });
      retry.id = "files-retry";
      this.placard.appendChild(retry);
    } else if (this.state === "ready" && !this.loaded.length) {
      show = true;
      this.placard.appendChild(icon("empty"));
      this.placard.appendChild(el("p", "placard-title", t("files.emptyTitle")));
      this.placard.appendChild(el("p", "placard-text", t("files.emptyText")));
    }
    this.placard.hidden = !show;
    this.placard.setAttribute("role", this.state === "error" ? "alert" : "status");
  }

  renderSelection() {
    if (!this.footer) return;
    const chosen = this.list.selectedEntries();
    const files = chosen.filter((entry) => !entry.isDir);
    this.openButton.disabled = !chosen.length ||
      (chosen.length > 1 && !files.length) || (files.length === 0 && chosen.length !== 1);
    this.downloadButton.disabled = !chosen.length;
    this.downloadMore.disabled = !chosen.length;
    const count = this.state === "ready" || this.loaded.length ? this.total : 0;
    let text = formatCount("files.items", count);
    if (chosen.length) {
      const bytes = files.reduce((sum, entry) => sum + entry.size, 0);
      text = formatCount("files.selected", chosen.length) +
        (files.length ? " · " + formatSize(bytes) : "") + " · " + text;
    }
    this.footer.textContent = this.state === "error" ? "" : text;
  }

  // Tests and the benchmark read these.
  snapshot() {
    return {
      path: this.path,
      state: this.state,
      total: this.total,
      loaded: this.loaded.length,
      shown: this.list.items.map((entry) => entry.name),
      selected: this.list.selectedEntries().map((entry) => entry.name),
      focus: this.list.focusIndex,
      timing: Object.assign({}, this.timing),
    };
  }
}

// A failed command's text for people: the program's message when it gave one, else the
// page's own with the code.
function failureText(key, reply) {
  const info = (reply && reply.responseInfo) || {};
  const said = info.message || info.error_msg || "";
  const code = Orvalle.codeOf(reply);
  return said ? t(key + ".with", { reason: said }) : t(key, { code: code });
}

// Whether two device paths name the same folder ("/a/" and "/a" do).
function sameFolder(a, b) {
  const trim = (path) => path.replace(/\/+$/, "") || "/";
  return trim(a) === trim(b);
}

// Whether the program's link to the device is down.
async function deviceIsAway() {
  if (!Orvalle.available()) return false;
  try {
    const reply = await Orvalle.send(MainCmd.LINK_STATE, {});
    const data = (reply && reply.responseInfo && reply.responseInfo.data) || {};
    return Orvalle.codeOf(reply) === 0 && data.link === "down";
  } catch (error) {
    return false;
  }
}

function listingErrorText(error) {
  if (!error || error.code === -1) return t("files.errorUnreachable");
  if (error.code === 7) return t("files.errorNoFolder");
  if (error.code === 404) return t("files.errorNoService");
  return error.message ? t("files.errorWith", { reason: error.message })
    : t("files.errorCode", { code: error.code });
}
