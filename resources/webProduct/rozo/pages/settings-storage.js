// Settings' storage and update groups: how much the program's cache takes on this computer, with
// a way to clear it, and the program's own update.
import { MainCmd } from "/rozo/lib/commands.js";
import { button, el } from "/rozo/lib/dom.js";
import { formatSize } from "/rozo/lib/format.js";
import { t } from "/rozo/lib/i18n.js";
import { Orvalle } from "/rozo/lib/native.js";
import { announce } from "/rozo/lib/status.js";
import { UpdatePanel, UPDATE_PATH } from "/rozo/lib/update.js";
import { relayToCloud } from "/rozo/pages/account.js";

function sizeOf(reply) {
  const data = (reply && reply.responseInfo && reply.responseInfo.data) || {};
  const size = Number(data.size);
  return Number.isFinite(size) && size >= 0 ? size : null;
}

// The cloud's answer through the program's relay, as {code, message, data}.
function askCloud(path, body) {
  return relayToCloud(path, body).then((data) => ({ code: 0, message: "", data: data }),
    (error) => ({ code: typeof error.code === "number" ? error.code : -1,
      message: error.message || "", data: {} }));
}

export class StorageSettings {
  // `rerender()` draws the settings page again.
  constructor(rerender) {
    this.rerender = rerender;
    this.size = null; // bytes, once read
    this.busy = false;
    this.failed = false;
    this.update = new UpdatePanel({
      id: "setting-update",
      commands: { download: MainCmd.DOWNLOAD_UPDATE, progress: MainCmd.UPDATE_PROGRESS,
        open: MainCmd.OPEN_UPDATE },
      askCloud: (body) => askCloud(UPDATE_PATH, body),
      version: () => Orvalle.send(MainCmd.APP_VERSION, {}).then((reply) =>
        ((reply.responseInfo && reply.responseInfo.data) || {}).version || "", () => ""),
    });
  }

  read() {
    this.busy = true;
    return Orvalle.send(MainCmd.CACHE_SIZE, {}).then((reply) => this.took(reply),
      () => this.took(null));
  }

  clear() {
    if (this.busy) return;
    this.busy = true;
    this.rerender();
    Orvalle.send(MainCmd.CLEAR_CACHE, {}).then((reply) => {
      this.took(reply);
      if (!this.failed) announce(t("cache.cleared"), "success");
    }, () => this.took(null));
  }

  took(reply) {
    this.busy = false;
    const size = Orvalle.codeOf(reply) === 0 ? sizeOf(reply) : null;
    this.failed = size === null;
    if (!this.failed) this.size = size;
    this.rerender();
  }

  // The groups, for the settings page's `group(title, rows)`.
  groups(row) {
    const cache = row("setting-cache", t("cache.size"),
      this.failed ? t("cache.failed") : this.size === null ? t("cache.reading")
        : t("cache.sizeValue", { size: formatSize(this.size) }));
    if (this.failed) cache.querySelector(".pref-subtitle").classList.add("pref-warning");
    const clear = button(this.busy && this.size !== null ? t("cache.clearing") : t("cache.clear"),
      { className: "btn-plain", onClick: () => this.clear() });
    clear.id = "setting-cache-clear";
    clear.disabled = this.busy || this.size === null;
    clear.setAttribute("aria-describedby", "setting-cache-subtitle");
    cache.appendChild(clear);
    cache.dataset.size = this.size === null ? "" : String(this.size);

    const update = el("div", "pref-row pref-row-update");
    update.dataset.setting = "setting-update";
    update.appendChild(this.update.element());
    return [[t("cache.title"), [cache]], [t("update.title"), [update]]];
  }
}
