// The program's own update, where a person looks for it (Settings, the sign-in page): ask the
// cloud whether a newer version is offered, download it into the Downloads folder with its
// progress, and hand it to the desktop, which opens it with the program that installs it. The
// program then closes so that the new version can take its place.
import { button, clear, el } from "/rozo/lib/dom.js";
import { formatSize } from "/rozo/lib/format.js";
import { t } from "/rozo/lib/i18n.js";
import { Orvalle } from "/rozo/lib/native.js";

// The cloud's answer to "is there a newer version than mine?".
export const UPDATE_PATH = "/app/api/cloud/v1/appUpdate";
export const UPDATE_PLATFORM = "linux";
const POLL_MS = 400;
// Download states: 0 running, 1 finished, anything else failed.
const RUNNING = 0;
const FINISHED = 1;

function infoOf(reply) {
  return (reply && reply.responseInfo) || {};
}

function textOf(info) {
  return info.error_msg || info.errMsg || info.message || "";
}

export class UpdatePanel {
  // `askCloud(body)` resolves with the cloud's {code, message, data} for UPDATE_PATH; `version()`
  // gives the program's version; `id` prefixes the controls' ids.
  constructor(options) {
    this.askCloud = options.askCloud;
    // The page's numbers for the download, its progress and opening it: {download, progress, open}.
    this.commands = options.commands;
    this.version = options.version;
    this.id = options.id || "update";
    this.state = "idle"; // idle, checking, current, offered, downloading, downloaded, opening, failed
    this.offer = null;
    this.progress = { received: 0, total: 0 };
    this.error = "";
    this.timer = null;
  }

  // The panel's element, drawn now and on every change.
  element() {
    if (!this.root) {
      this.root = el("div", "update-panel");
      this.root.id = this.id + "-panel";
    }
    this.render();
    return this.root;
  }

  check() {
    if (this.state === "checking" || this.state === "downloading" || this.state === "opening") {
      return Promise.resolve();
    }
    this.set("checking");
    return Promise.resolve(this.version())
      .then((version) => this.askCloud({ version: version || "", platform: UPDATE_PLATFORM }))
      .then((reply) => {
        if (!reply || reply.code !== 0) {
          this.fail(t("update.checkFailed", { reason: (reply && reply.message) ||
            t("update.unreachable") }));
          return;
        }
        const data = reply.data || {};
        if (!data.version || !data.downloadUrl || !(Number(data.fileSize) > 0)) {
          this.offer = null;
          this.set("current");
          return;
        }
        this.offer = data;
        this.set("offered");
      }, () => this.fail(t("update.checkFailed", { reason: t("update.unreachable") })));
  }

  download() {
    if (!this.offer || this.state === "downloading") return;
    this.progress = { received: 0, total: Number(this.offer.fileSize) || 0 };
    this.set("downloading");
    Orvalle.send(this.commands.download, {
      downloadUrl: this.offer.downloadUrl,
      fileName: this.offer.fileName || "",
      fileSize: Number(this.offer.fileSize),
    }).then((reply) => {
      const info = infoOf(reply);
      if (Orvalle.codeOf(reply) !== 0) {
        this.fail(t("update.downloadFailed", { reason: textOf(info) || t("update.unknown") }));
        return;
      }
      this.poll();
    }, () => this.fail(t("status.noProgram")));
  }

  poll() {
    window.clearTimeout(this.timer);
    Orvalle.quietly(this.commands.progress, {}).then((reply) => {
      const info = infoOf(reply);
      this.progress = {
        received: Number(info.receiveSize) || 0,
        total: Number(info.totalSize) || this.progress.total,
      };
      if (info.status === FINISHED) {
        this.progress.received = this.progress.total;
        this.set("downloaded");
      } else if (info.status === RUNNING || info.status === undefined) {
        this.render();
        this.timer = window.setTimeout(() => this.poll(), POLL_MS);
      } else {
        this.fail(t("update.downloadFailed", { reason: info.errMsg || t("update.unknown") }));
      }
    }, () => this.fail(t("status.noProgram")));
  }

  open() {
    if (this.state !== "downloaded") return;
    this.set("opening");
    Orvalle.send(this.commands.open, {}).then((reply) => {
      if (Orvalle.codeOf(reply) !== 0) {
        this.state = "downloaded";
        this.error = t("update.openFailed", { reason: textOf(infoOf(reply)) || t("update.unknown") });
        this.render();
      }
      // Otherwise the program closes in a moment; the panel says so meanwhile.
    }, () => {
      this.state = "downloaded";
      this.error = t("status.noProgram");
      this.render();
    });
  }

  set(state) {
    this.state = state;
    this.error = "";
    this.render();
  }

  fail(text) {
    window.clearTimeout(this.timer);
    this.state = "failed";
    this.error = text;
    this.render();
  }

  percent() {
    const total = this.progress.total;
    return total > 0 ? Math.min(100, Math.floor((this.progress.received * 100) / total)) : 0;
  }

  // --- Drawing -------------------------------------------------------------------------------

  render() {
    const root = this.root;
    if (!root) return;
    const focused = document.activeElement && root.contains(document.activeElement)
      ? document.activeElement.id : null;
    clear(root);
    root.dataset.state = this.state;
    const text = el("div", "update-text");
    const title = el("span", "update-title", this.title());
    title.id = this.id + "-title";
    text.appendChild(title);
    const detail = this.detail();
    if (detail) {
      const line = el("span", "update-detail", detail);
      line.id = this.id + "-detail";
      text.appendChild(line);
    }
    if (this.error) {
      const error = el("span", "update-error", this.error);
      error.id = this.id + "-error";
      error.setAttribute("role", "alert");
      text.appendChild(error);
    }
    root.appendChild(text);
    if (this.state === "downloading" || this.state === "downloaded" || this.state === "opening") {
      const bar = el("div", "progress update-progress");
      bar.setAttribute("role", "progressbar");
      bar.setAttribute("aria-labelledby", title.id);
      bar.setAttribute("aria-valuemin", "0");
      bar.setAttribute("aria-valuemax", "100");
      bar.setAttribute("aria-valuenow", String(this.percent()));
      const fill = el("div", "progress-fill" + (this.state === "downloading" ? "" : " progress-done"));
      fill.style.width = this.percent() + "%";
      bar.appendChild(fill);
      root.appendChild(bar);
    }
    const action = this.action();
    if (action) {
      const node = button(action.label, { className: action.primary ? "btn-primary" : "btn-plain",
        onClick: action.run });
      node.id = this.id + "-action";
      node.disabled = !!action.disabled;
      root.appendChild(node);
    }
    const again = focused && document.getElementById(focused);
    if (again) again.focus();
    else if (focused && action) root.querySelector("#" + this.id + "-action").focus();
  }

  title() {
    const offered = this.offer ? this.offer.version : "";
    switch (this.state) {
      case "checking": return t("update.checking");
      case "current": return t("update.current");
      case "offered": return t("update.available", { version: offered });
      case "downloading": return t("update.downloading", { version: offered });
      case "downloaded": return t("update.downloaded", { version: offered });
      case "opening": return t("update.opening");
      case "failed": return this.offer ? t("update.available", { version: offered })
        : t("update.checkTitle");
      default: return t("update.checkTitle");
    }
  }

  detail() {
    switch (this.state) {
      case "offered":
        return [this.offer.notes, formatSize(this.offer.fileSize)].filter(Boolean).join(" · ");
      case "downloading":
        return t("update.progress", { percent: this.percent(),
          received: formatSize(this.progress.received), total: formatSize(this.progress.total) });
      case "downloaded": return t("update.downloadedHint");
      case "opening": return t("update.openingHint");
      case "idle": return t("update.hint");
      default: return "";
    }
  }

  action() {
    switch (this.state) {
      case "idle":
      case "current":
        return { label: t("update.check"), run: () => this.check() };
      case "checking":
        return { label: t("update.check"), disabled: true };
      case "offered":
        return { label: t("update.download"), primary: true, run: () => this.download() };
      case "downloading":
        return { label: t("update.download"), primary: true, disabled: true };
      case "downloaded":
        return { label: t("update.open"), primary: true, run: () => this.open() };
      case "opening":
        return { label: t("update.open"), primary: true, disabled: true };
      case "failed":
        return this.offer ? { label: t("update.retry"), primary: true, run: () => this.download() }
          : { label: t("update.check"), run: () => this.check() };
      default:
        return null;
    }
  }

  // Tests read these.
  snapshot() {
    return { state: this.state, percent: this.percent(), error: this.error,
      version: this.offer ? this.offer.version : "" };
  }
}
