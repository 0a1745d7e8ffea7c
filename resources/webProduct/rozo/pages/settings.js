// The program's settings, as a GNOME preferences page: starting at login, whether closing the
// window quits, the page's zoom and language, where downloads go, and the player application.
// Each value is read from the program when the page is shown and written back as soon as it
// changes; a change the program refuses goes back and says why.
import { MainCmd } from "/rozo/lib/commands.js";
import { button, clear, el } from "/rozo/lib/dom.js";
import { I18n, t } from "/rozo/lib/i18n.js";
import { Orvalle } from "/rozo/lib/native.js";
import { announce } from "/rozo/lib/status.js";
import { StorageSettings } from "/rozo/pages/settings-storage.js";
import { DeviceSection } from "/rozo/pages/device-section.js";
import { Wallpaper } from "/rozo/pages/wallpaper.js";

const CANCELLED = -20003;
export const ZOOM_STEPS = [0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2];
// The page's own preferences (commands 4 and 5).
export const LANGUAGE_KEY = "desktop-language";
export const PLAYER_KEY = "desktop-player-app";

function dataOf(reply) {
  return (reply && reply.responseInfo && reply.responseInfo.data) || {};
}

function failed(reply) {
  return Orvalle.codeOf(reply) !== 0;
}

function reasonOf(reply) {
  const info = (reply && reply.responseInfo) || {};
  return info.message || info.error_msg || t("settings.failedCode", { code: Orvalle.codeOf(reply) });
}

export class SettingsView {
  // `onLanguage(tag)` applies a language chosen here ("" for the program's).
  constructor(onLanguage) {
    this.onLanguage = onLanguage;
    this.values = {};
    this.pending = {};
    this.storage = new StorageSettings(() => this.render());
    this.device = new DeviceSection(() => this.render());
    Wallpaper.listen(() => this.render());
  }

  mount(parent) {
    this.element = el("section", "view settings-view");
    this.element.id = "settings-view";
    parent.appendChild(this.element);
    this.render();
    this.read();
  }

  // Reads every value from the program.
  read() {
    const ask = (cmd, info) => Orvalle.send(cmd, info || {}).catch(() => null);
    const reads = [
      ask(MainCmd.GET_START_AT_LOGIN).then((r) => { if (r && !failed(r)) this.values.startAtLogin = !!dataOf(r).isOpen; }),
      ask(MainCmd.GET_CLOSE_QUITS).then((r) => { if (r && !failed(r)) this.values.closeQuits = !!dataOf(r).quit; }),
      ask(MainCmd.GET_ZOOM).then((r) => { if (r && !failed(r)) this.values.zoom = Number(dataOf(r).factor) || 1; }),
      ask(MainCmd.GET_DOWNLOAD_FOLDER).then((r) => { if (r && !failed(r)) this.values.downloadPath = dataOf(r).downloadPath || ""; }),
      ask(MainCmd.GET_USE_DEFAULT_FOLDER).then((r) => { if (r && !failed(r)) this.values.useDefault = !!dataOf(r).use; }),
      ask(MainCmd.GET_PREFERENCE, { key: PLAYER_KEY }).then((r) => {
        this.values.player = r && typeof dataOf(r).value === "string" ? dataOf(r).value : "";
        if (this.values.player) return this.checkPlayer(this.values.player);
        return null;
      }),
      ask(MainCmd.GET_PREFERENCE, { key: LANGUAGE_KEY }).then((r) => {
        this.values.language = r && typeof dataOf(r).value === "string" ? dataOf(r).value : "";
      }),
      this.storage.read(),
    ];
    return Promise.all(reads).then(() => {
      this.values.loaded = true;
      this.render();
    });
  }

  checkPlayer(path) {
    return Orvalle.send(MainCmd.CHECK_PLAYER, { path: path }).then((reply) => {
      this.values.playerProblem = failed(reply) ? reasonOf(reply) : "";
    }, () => {});
  }

  // Runs a change: shows it at once, sends it, and puts the old value back when refused.
  change(key, value, send) {
    const before = this.values[key];
    this.values[key] = value;
    this.pending[key] = true;
    this.render();
    return send().then((reply) => {
      this.pending[key] = false;
      if (reply && failed(reply)) {
        this.values[key] = before;
        announce(t("settings.failed", { reason: reasonOf(reply) }), "error");
      }
      this.render();
      return reply;
    }, () => {
      this.pending[key] = false;
      this.values[key] = before;
      announce(t("status.noProgram"), "error");
      this.render();
    });
  }

  setStartAtLogin(on) {
    this.change("startAtLogin", on, () => Orvalle.send(MainCmd.SET_START_AT_LOGIN, { isOpen: on })
      .then((reply) => {
        // The program says what it stored.
        if (!failed(reply) && dataOf(reply).isOpen !== undefined) {
          this.values.startAtLogin = !!dataOf(reply).isOpen;
        }
        return reply;
      }));
  }

  setCloseQuits(on) {
    this.change("closeQuits", on, () => Orvalle.send(MainCmd.SET_CLOSE_QUITS, { quit: on }));
  }

  setZoom(factor) {
    this.change("zoom", factor, () => Orvalle.send(MainCmd.SET_ZOOM, { factor: factor }));
  }

  setAskEachTime(ask) {
    this.change("useDefault", !ask, () =>
      Orvalle.send(MainCmd.SET_USE_DEFAULT_FOLDER, { use: !ask }));
  }

  // Asks the program to let the person pick something (`cmd`); `chosen(data)` takes a pick,
  // `refusedKey` names the text of a refusal; a cancel says nothing.
  pick(key, cmd, chosen, refusedKey) {
    this.pending[key] = true;
    this.render();
    Orvalle.send(cmd, {}).then((reply) => {
      this.pending[key] = false;
      const code = Orvalle.codeOf(reply);
      if (code === 0) chosen(dataOf(reply));
      else if (code !== CANCELLED) announce(t(refusedKey, { reason: reasonOf(reply) }), "error");
      this.render();
    }, () => {
      this.pending[key] = false;
      this.render();
    });
  }

  chooseDownloadFolder() {
    this.pick("downloadPath", MainCmd.CHOOSE_DOWNLOAD_FOLDER, (data) => {
      this.values.downloadPath = data.downloadPath || this.values.downloadPath;
      announce(t("settings.downloadFolderSet", { path: this.values.downloadPath }), "success");
    }, "settings.downloadFolderRefused");
  }

  choosePlayer() {
    this.pick("player", MainCmd.CHOOSE_PLAYER, (data) => {
      if (!data.path) return;
      this.values.player = data.path;
      this.values.playerProblem = "";
      Orvalle.send(MainCmd.SET_PREFERENCE, { key: PLAYER_KEY, value: this.values.player });
    }, "settings.playerRefused");
  }

  useBuiltInPlayer() {
    this.values.player = "";
    this.values.playerProblem = "";
    // The program forgets the application too, so the device's setting cannot start it.
    Orvalle.send(MainCmd.CHOOSE_PLAYER, { builtIn: true }).catch(() => {});
    Orvalle.send(MainCmd.SET_PREFERENCE, { key: PLAYER_KEY, value: "" });
    this.render();
  }

  setLanguage(tag) {
    this.values.language = tag;
    Orvalle.send(MainCmd.SET_PREFERENCE, { key: LANGUAGE_KEY, value: tag }).then(() => {
      this.onLanguage(tag);
    }, () => this.onLanguage(tag));
  }

  // --- Drawing -------------------------------------------------------------------------------

  // Draws the page again; the focused control keeps the focus.
  render() {
    if (!this.element) return;
    const active = document.activeElement;
    const focusId = active && this.element.contains(active) ? active.id : null;
    clear(this.element);
    this.element.appendChild(el("h1", "view-title", t("settings.title")));
    const v = this.values;
    const busy = (key) => !!this.pending[key] || !v.loaded;

    this.group(t("settings.general"), [
      this.switchRow("setting-start-at-login", t("settings.startAtLogin"),
        t("settings.startAtLoginHint"), v.startAtLogin, busy("startAtLogin"),
        (on) => this.setStartAtLogin(on)),
      this.switchRow("setting-close-quits", t("settings.closeQuits"), t("settings.closeQuitsHint"),
        v.closeQuits, busy("closeQuits"), (on) => this.setCloseQuits(on)),
      this.selectRow("setting-language", t("settings.language"), t("settings.languageHint"),
        [["", t("settings.languageSystem")], ["en", "English"], ["zh-Hans", "简体中文"]],
        v.language || "", !v.loaded, (tag) => this.setLanguage(tag)),
    ]);

    const zoom = ZOOM_STEPS.indexOf(v.zoom) >= 0 ? v.zoom
      : ZOOM_STEPS.reduce((a, b) => (Math.abs(b - (v.zoom || 1)) < Math.abs(a - (v.zoom || 1)) ? b : a));
    this.group(t("settings.appearance"), [
      this.selectRow("setting-zoom", t("settings.zoom"), t("settings.zoomHint"),
        ZOOM_STEPS.map((step) => [String(step), Math.round(step * 100) + "%"]), String(zoom),
        busy("zoom"), (value) => this.setZoom(Number(value))),
      this.wallpaperRow(),
    ]);

    const folderRow = this.row("setting-download-folder", t("settings.downloadFolder"),
      v.downloadPath || t("settings.none"));
    folderRow.querySelector(".pref-subtitle").classList.add("pref-path");
    if (v.downloadPath) {
      // A folder chosen here gets a folder of this name inside it for the downloads.
      const name = v.downloadPath.replace(/\/+$/, "").split("/").pop();
      const where = el("span", "pref-subtitle", t("settings.downloadFolderWhere", { name: name }));
      where.id = "setting-download-folder-where";
      folderRow.querySelector(".pref-text").appendChild(where);
    }
    const chooseFolder = button(t("settings.change"), { className: "btn-plain",
      onClick: () => this.chooseDownloadFolder() });
    chooseFolder.id = "setting-download-folder-change";
    chooseFolder.disabled = busy("downloadPath");
    chooseFolder.setAttribute("aria-describedby",
      "setting-download-folder-subtitle setting-download-folder-where");
    folderRow.appendChild(chooseFolder);
    this.group(t("settings.downloads"), [
      folderRow,
      this.switchRow("setting-ask-each-time", t("settings.askEachTime"),
        t("settings.askEachTimeHint"), v.useDefault === undefined ? false : !v.useDefault,
        busy("useDefault"), (on) => this.setAskEachTime(on)),
    ]);

    const playerRow = this.row("setting-player", t("settings.player"),
      v.playerProblem || v.player || t("settings.builtInPlayer"));
    if (v.playerProblem) playerRow.querySelector(".pref-subtitle").classList.add("pref-warning");
    else if (v.player) playerRow.querySelector(".pref-subtitle").classList.add("pref-path");
    const controls = el("div", "pref-controls");
    if (v.player) {
      const builtIn = button(t("settings.useBuiltIn"), { className: "btn-flat",
        onClick: () => this.useBuiltInPlayer() });
      builtIn.id = "setting-player-built-in";
      controls.appendChild(builtIn);
    }
    const choosePlayer = button(t("settings.choose"), { className: "btn-plain",
      onClick: () => this.choosePlayer() });
    choosePlayer.id = "setting-player-choose";
    choosePlayer.disabled = busy("player");
    controls.appendChild(choosePlayer);
    playerRow.appendChild(controls);
    this.group(t("settings.playback"), [playerRow]);
    this.storage.groups((id, title, subtitle) => this.row(id, title, subtitle))
      .forEach(([title, rows]) => this.group(title, rows));
    this.device.groups(this).forEach((pair) => this.group(pair[0], pair[1]));

    const again = focusId && document.getElementById(focusId);
    if (again) again.focus();
    this.element.dataset.loaded = v.loaded ? "1" : "";
  }

  wallpaperRow() {
    const path = Wallpaper.path();
    const row = this.row("setting-wallpaper", t("wallpaper.title"),
      path ? path.replace(/^.*\//, "") : t("wallpaper.none"));
    const controls = el("div", "pref-controls");
    if (path) {
      const remove = button(t("wallpaper.remove"), { className: "btn-flat",
        onClick: () => Wallpaper.remove() });
      remove.id = "setting-wallpaper-remove";
      controls.appendChild(remove);
    }
    const choose = button(t("settings.choose"), { className: "btn-plain",
      onClick: () => Wallpaper.choose() });
    choose.id = "setting-wallpaper-choose";
    choose.setAttribute("aria-describedby", "setting-wallpaper-subtitle");
    controls.appendChild(choose);
    row.appendChild(controls);
    return row;
  }

  group(title, rows) {
    const group = el("section", "pref-group");
    const heading = el("h2", "pref-group-title", title);
    group.appendChild(heading);
    const list = el("div", "boxed-list");
    rows.forEach((row) => list.appendChild(row));
    group.appendChild(list);
    this.element.appendChild(group);
  }

  row(id, title, subtitle) {
    const row = el("div", "pref-row");
    row.dataset.setting = id;
    const text = el("div", "pref-text");
    const label = el("span", "pref-title", title);
    label.id = id + "-title";
    text.appendChild(label);
    if (subtitle) {
      const sub = el("span", "pref-subtitle", subtitle);
      sub.id = id + "-subtitle";
      text.appendChild(sub);
    }
    row.appendChild(text);
    return row;
  }

  switchRow(id, title, subtitle, on, disabled, onChange) {
    const row = this.row(id, title, subtitle);
    const toggle = el("button", "switch-toggle");
    toggle.type = "button";
    toggle.id = id;
    toggle.setAttribute("role", "switch");
    toggle.setAttribute("aria-checked", on ? "true" : "false");
    toggle.setAttribute("aria-labelledby", id + "-title");
    if (subtitle) toggle.setAttribute("aria-describedby", id + "-subtitle");
    toggle.appendChild(el("span", "switch-knob"));
    toggle.disabled = disabled;
    toggle.addEventListener("click", () => onChange(toggle.getAttribute("aria-checked") !== "true"));
    row.appendChild(toggle);
    // The whole row toggles, as in GNOME's settings.
    row.classList.add("pref-row-activatable");
    row.addEventListener("click", (event) => {
      if (event.target === row || row.firstChild.contains(event.target)) toggle.click();
    });
    return row;
  }

  selectRow(id, title, subtitle, options, value, disabled, onChange) {
    const row = this.row(id, title, subtitle);
    const select = el("select", "select");
    select.id = id;
    select.setAttribute("aria-labelledby", id + "-title");
    if (subtitle) select.setAttribute("aria-describedby", id + "-subtitle");
    options.forEach((pair) => {
      const option = el("option", "", pair[1]);
      option.value = pair[0];
      select.appendChild(option);
    });
    select.value = value;
    select.disabled = disabled;
    select.addEventListener("change", () => onChange(select.value));
    row.appendChild(select);
    return row;
  }

  // Tests read these.
  snapshot() {
    return Object.assign({ language: I18n.language, cacheSize: this.storage.size,
      update: this.storage.update.snapshot(), device: this.device.snapshot(),
      wallpaper: Wallpaper.path() }, this.values);
  }
}
