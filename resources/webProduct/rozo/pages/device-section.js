// The settings' device part: whether the signed-in account is bound to this device and how, the
// device's model and version, and its disks with the default one, which a person may change. The
// answers come from the cloud, which asks the device's storage service.
import { CloudDiskCmd, WebType } from "/rozo/lib/commands.js";
import { button, el } from "/rozo/lib/dom.js";
import { formatSize } from "/rozo/lib/format.js";
import { t } from "/rozo/lib/i18n.js";
import { Orvalle } from "/rozo/lib/native.js";
import { announce } from "/rozo/lib/status.js";

function ask(cmd, extra) {
  const q = Orvalle.query();
  const info = Object.assign({ accessToken: q.ak || "", deviceId: q.deviceId || "" }, extra || {});
  return Orvalle.send(cmd, info, WebType.CLOUD_DISK).then((reply) => ({
    code: Orvalle.codeOf(reply),
    data: (reply.responseInfo && reply.responseInfo.data) || {},
  }), () => ({ code: -1, data: {} }));
}

// Who the device is bound to, from the cloud's "bindInfo".
function ownerOf(info) {
  const o = info || {};
  const phone = o.phone ? (o.area ? "+" + String(o.area).replace(/^\+/, "") + " " : "") + o.phone
    : "";
  return o.email || phone || t("device.someone");
}

export class DeviceSection {
  // `redraw()` draws the settings again.
  constructor(redraw) {
    this.redraw = redraw;
    this.loaded = false;
    this.loading = false;
    this.binding = null; // {code, data}
    this.info = null;
    this.disks = null;
    this.defaultSet = null;
    this.changing = "";
  }

  load() {
    if (this.loading) return Promise.resolve();
    this.loading = true;
    const q = Orvalle.query();
    return Promise.all([
      ask(CloudDiskCmd.ACCOUNT_BINDING, { userId: q.userId || "", deviceType: q.deviceType || "" })
        .then((answer) => { this.binding = answer; }),
      ask(CloudDiskCmd.DEVICE_INFO).then((answer) => { this.info = answer; }),
      this.readDisks(),
    ]).then(() => {
      this.loading = false;
      this.loaded = true;
      this.redraw();
    });
  }

  readDisks() {
    return Promise.all([
      ask(CloudDiskCmd.DISK_LIST).then((answer) => { this.disks = answer; }),
      ask(CloudDiskCmd.DEFAULT_DISK).then((answer) => {
        this.defaultSet = answer.code === 0 ? !!answer.data.status : null;
      }),
    ]);
  }

  makeDefault(disk) {
    const label = String(disk.diskLable || "");
    this.changing = label;
    this.redraw();
    ask(CloudDiskCmd.UPDATE_DISK, { diskLable: label }).then((answer) => {
      if (answer.code !== 0) {
        this.changing = "";
        announce(t("device.defaultFailed", { code: answer.code }), "error");
        this.redraw();
        return null;
      }
      return this.readDisks().then(() => {
        this.changing = "";
        announce(t("device.defaultSet", { name: disk.name || label }), "success");
        this.redraw();
      });
    });
  }

  bindingText() {
    const b = this.binding;
    if (!b) return t("device.reading");
    if (b.code !== 0) return t("device.bindingFailed", { code: b.code });
    const status = Number(b.data.bindStatus) || 0;
    const owner = ownerOf(b.data.bindInfo);
    if (status >= 1 && status <= 5) return t("device.bind" + status, { owner: owner });
    return t("device.bindUnknown");
  }

  // The settings' groups: [title, rows] pairs, drawn with `view`'s rows.
  groups(view) {
    if (!this.loaded && !this.loading) this.load();
    const rows = [];
    const bind = view.row("setting-device-binding", t("device.binding"), this.bindingText());
    const status = this.binding && this.binding.code === 0 ? Number(this.binding.data.bindStatus)
      : 0;
    if (status >= 3) bind.querySelector(".pref-subtitle").classList.add("pref-warning");
    rows.push(bind);
    const info = this.info && this.info.code === 0 ? this.info.data : null;
    if (info) {
      const parts = [info.name, info.model, info.version ? t("device.version",
        { version: info.version }) : ""].filter(Boolean);
      rows.push(view.row("setting-device-info", t("device.model"), parts.join(" · ")));
    }

    const diskRows = [];
    const disks = this.disks && this.disks.code === 0 && Array.isArray(this.disks.data.disks)
      ? this.disks.data.disks : null;
    if (!this.disks) {
      diskRows.push(view.row("setting-disks-reading", t("device.disks"), t("device.reading")));
    } else if (!disks) {
      diskRows.push(view.row("setting-disks-failed", t("device.disks"),
        t("device.disksFailed", { code: this.disks.code })));
    } else if (!disks.length) {
      diskRows.push(view.row("setting-disks-none", t("device.disks"), t("device.noDisks")));
    } else {
      if (this.defaultSet === false) {
        const none = view.row("setting-disks-no-default", t("device.noDefault"),
          t("device.noDefaultHint"));
        none.querySelector(".pref-subtitle").classList.add("pref-warning");
        diskRows.push(none);
      }
      disks.forEach((disk) => diskRows.push(this.diskRow(view, disk)));
    }
    return [[t("device.title"), rows], [t("device.disks"), diskRows]];
  }

  diskRow(view, disk) {
    const label = String(disk.diskLable || "");
    const size = Number(disk.size) || 0;
    const used = Number(disk.used) || 0;
    const detail = [label, size ? t("device.used", { used: formatSize(used),
      size: formatSize(size) }) : ""].filter(Boolean).join(" · ");
    const row = view.row("setting-disk-" + label, disk.name || label, detail);
    row.classList.add("disk-row");
    row.dataset.disk = label;
    if (disk.isDefault) {
      row.appendChild(el("span", "tag tag-ok disk-default", t("device.default")));
    } else {
      const make = button(t("device.makeDefault"), { className: "btn-plain btn-small",
        onClick: () => this.makeDefault(disk) });
      make.id = "setting-disk-" + label + "-default";
      make.classList.add("disk-make-default");
      make.setAttribute("aria-describedby", "setting-disk-" + label + "-title");
      make.disabled = !!this.changing;
      row.appendChild(make);
    }
    return row;
  }

  // For tests.
  snapshot() {
    const disks = this.disks && Array.isArray(this.disks.data.disks) ? this.disks.data.disks : [];
    return { loaded: this.loaded, binding: this.binding, defaultSet: this.defaultSet,
      defaultDisk: (disks.find((disk) => disk.isDefault) || {}).diskLable || "" };
  }
}
