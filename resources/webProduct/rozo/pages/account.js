// The signed-in account and the device in the page's header: their names (the account's
// nickname or e-mail, the device's name, never their identifiers), and a menu to switch to
// another device of the account, send feedback, read about the program and log out. The names
// and the account's devices come from the cloud through the program's relay.
import { LINKS_PATH, webLinks } from "/rozo/lib/cloud-links.js";
import { MainCmd } from "/rozo/lib/commands.js";
import { showDialog } from "/rozo/lib/dialog.js";
import { el } from "/rozo/lib/dom.js";
import { t } from "/rozo/lib/i18n.js";
import { icon } from "/rozo/lib/icons.js";
import { attachMenu } from "/rozo/lib/menu.js";
import { Orvalle } from "/rozo/lib/native.js";
import { announce } from "/rozo/lib/status.js";
import { openFeedback } from "/rozo/pages/desktop-feedback.js";

// The cloud's routes the menu reads (relayed to the cloud's base).
const CLOUD = 1;
const CANCELLED = -20003;
// The device's web server; the program maps it to the port that carries it.
const DEVICE_WEB_PORT = 80;
export const PROFILE_PATH = "/account/app/cloud/v1/userInfo";
export const BIND_LIST_PATH = "/app/api/cloud/v2/accountBindList";
export const DEVICE_TOKEN_PATH = "/app/api/cloud/v1/deviceToken";

export function relayToCloud(path, params) {
  return Orvalle.send(MainCmd.RELAY, {
    relatePath: path, method: "POST", params: params, query: {}, headers: {}, domainType: CLOUD,
  }).then((reply) => {
    const info = reply.responseInfo || {};
    if (info.error_code !== 0) {
      const error = new Error(info.error_msg || info.message || "");
      error.code = info.error_code;
      throw error;
    }
    return info.data || {};
  });
}

export function deviceLabel(device) {
  return (device && (device.deviceNickName || device.deviceName || device.dev_name)) || "";
}

export class AccountMenu {
  // `isBusy()` tells whether transfers are moving (logging out stops them).
  constructor(isBusy) {
    this.isBusy = isBusy;
    const query = Orvalle.query();
    this.query = query;
    this.profile = null; // {nickName, email, phone}
    this.devices = null; // the account's devices, once read
    this.switching = null;
    this.failed = false;
    this.reached = null; // how the program reaches the device (command 102)
    this.links = {}; // the cloud's addresses of its help and site
  }

  // The account's nickname, else its e-mail, else its phone; "" while none is known.
  knownName() {
    const p = this.profile || {};
    return p.nickName || p.email || this.query.userName || p.phone || "";
  }

  accountName() {
    return this.knownName() || t("account.signedIn");
  }

  // The account's initial, or a person's outline when its name starts with no letter.
  avatar(className) {
    const picture = this.profile && this.profile.avatar;
    if (picture) {
      const avatar = el("span", className + " avatar-picture");
      const image = el("img");
      image.src = picture;
      image.alt = "";
      avatar.appendChild(image);
      return avatar;
    }
    const first = Array.from(this.knownName().trim())[0] || "";
    const letter = /\p{L}/u.test(first);
    const avatar = el("span", className, letter ? first.toUpperCase() : "");
    if (!letter) avatar.appendChild(icon("person"));
    return avatar;
  }

  accountDetail() {
    const p = this.profile || {};
    return p.nickName && p.email ? p.email : "";
  }

  currentDevice() {
    return (this.devices || []).find((device) => device.deviceId === this.query.deviceId) || null;
  }

  deviceName() {
    return deviceLabel(this.currentDevice()) || this.query.deviceType || t("account.yourDevice");
  }

  // The button for the header.
  button() {
    if (this.trigger) {
      this.renderButton();
      return this.trigger;
    }
    const trigger = el("button", "account-button");
    trigger.type = "button";
    trigger.id = "account-button";
    this.trigger = trigger;
    attachMenu(trigger, () => this.items(), { className: "account-menu" });
    this.renderButton();
    return trigger;
  }

  renderButton() {
    const trigger = this.trigger;
    trigger.textContent = "";
    const name = this.accountName();
    trigger.appendChild(this.avatar("avatar"));
    const text = el("span", "account-text");
    const account = el("span", "account-name", name);
    account.id = "meta-account";
    text.appendChild(account);
    const device = el("span", "account-device", this.deviceName());
    device.id = "meta-device";
    text.appendChild(device);
    trigger.appendChild(text);
    trigger.appendChild(icon("chevronUp"));
    trigger.setAttribute("aria-label", t("account.menuLabel", { account: name,
      device: this.deviceName() }));
    trigger.title = trigger.getAttribute("aria-label");
  }

  // Reads the account's names and devices.
  load() {
    if (!Orvalle.available() || !this.query.ak) return Promise.resolve();
    const ak = this.query.ak;
    const profile = relayToCloud(PROFILE_PATH, { ak: ak }).then((data) => {
      this.profile = data.userInfo || data;
    }, () => {});
    const devices = this.readDevices();
    relayToCloud(LINKS_PATH, {}).then((data) => {
      this.links = webLinks(data, ["help", "site"]);
    }, () => {});
    this.readReach();
    return Promise.all([profile, devices]).then(() => this.renderButton());
  }

  readDevices() {
    const ak = this.query.ak;
    return relayToCloud(BIND_LIST_PATH + "?accessToken=" + encodeURIComponent(ak) +
      "&page=1&limit=100", { ak: ak }).then((data) => {
      this.devices = Array.isArray(data.devices) ? data.devices : [];
      this.failed = false;
    }, () => {
      this.failed = true;
    });
  }

  // How the device is reached: 0 on the local network, 2 or 3 through the program's tunnel
  // (relay, or the tunnel's own local path); anything else is not reached right now.
  readReach() {
    return Orvalle.quietly(MainCmd.CONNECTION_TYPE, {}).then((reply) => {
      const data = (reply.responseInfo && reply.responseInfo.data) || {};
      this.reached = typeof data.connectType === "number" ? data.connectType : null;
    }, () => {});
  }

  reachText() {
    if (this.reached === 0 || this.reached === 3) return t("account.reachedLocal");
    if (this.reached === 2) return t("account.reachedRelay");
    return this.reached === null ? "" : t("account.reachedNone");
  }

  items() {
    // Asked again for the next opening: the way to the device changes with the network.
    this.readReach();
    const header = el("div", "account-card");
    header.appendChild(this.avatar("avatar avatar-large"));
    const text = el("div", "account-card-text");
    text.appendChild(el("span", "account-card-name", this.accountName()));
    if (this.accountDetail()) text.appendChild(el("span", "account-card-detail", this.accountDetail()));
    header.appendChild(text);
    const items = [{ header: header }, { separator: true }];
    items.push({ header: el("span", "menu-section-title", t("account.devices")) });
    const devices = this.devices || [];
    if (!devices.length) {
      items.push({ label: this.deviceName(), icon: "device", checked: true, disabled: false,
        onSelect: () => {} });
      if (this.failed) items.push({ header: el("span", "menu-note", t("account.devicesFailed")) });
    }
    devices.forEach((device) => {
      const current = device.deviceId === this.query.deviceId;
      const online = device.online === undefined ? "" : device.online ? t("account.online")
        : t("account.offline");
      items.push({
        label: deviceLabel(device) || device.deviceType || t("account.yourDevice"),
        detail: [device.deviceType, online].filter(Boolean).join(" · "),
        icon: "device",
        checked: current,
        id: "device-" + String(device.deviceId || "").replace(/[^A-Za-z0-9_-]/g, "_"),
        disabled: !!this.switching,
        onSelect: () => {
          if (!current) this.switchTo(device);
        },
      });
    });
    if (this.reachText()) {
      const reach = el("span", "menu-note", this.reachText());
      reach.id = "menu-reach";
      items.push({ header: reach });
    }
    items.push({ label: t("account.deviceWeb"), icon: "globe", id: "menu-device-web",
      onSelect: () => this.openDeviceWeb() });
    items.push({ separator: true });
    items.push({ label: t("account.changePicture"), icon: "picture", id: "menu-change-picture",
      onSelect: () => this.changePicture() });
    items.push({ label: t("account.bindCloud"), icon: "cloud", id: "menu-bind-cloud",
      onSelect: () => this.bindCloud() });
    items.push({ label: t("account.saveQrCode"), icon: "qrcode", id: "menu-save-qr",
      onSelect: () => this.saveQrCode() });
    items.push({ separator: true });
    items.push({ label: t("account.help"), icon: "help", id: "menu-help",
      onSelect: () => this.openLink("help") });
    items.push({ label: t("account.site"), icon: "open", id: "menu-site",
      onSelect: () => this.openLink("site") });
    items.push({ label: t("account.feedback"), icon: "feedback", id: "menu-feedback",
      onSelect: () => openFeedback() });
    items.push({ label: t("account.about"), icon: "about", id: "menu-about",
      onSelect: () => this.about() });
    items.push({ separator: true });
    items.push({ label: t("account.logOut"), icon: "logout", id: "menu-log-out",
      onSelect: () => this.logOut() });
    return items;
  }

  // Switches the program to `device`: the cloud gives its token, the program logs in to it and
  // loads this page again for it.
  async switchTo(device) {
    const name = deviceLabel(device) || t("account.yourDevice");
    this.switching = device;
    announce(t("account.switching", { device: name }));
    try {
      const token = await relayToCloud(DEVICE_TOKEN_PATH, { ak: this.query.ak,
        deviceId: device.deviceId });
      const reply = await Orvalle.send(MainCmd.SWITCH_DEVICE, {
        device_info: device, localAccountLogin: true, DeviceAccessToken: token.kid || "",
      });
      const info = reply.responseInfo || {};
      if (info.error_code !== 0) {
        const reason = info.message || info.error_msg;
        announce(reason ? t("account.switchFailedWith", { device: name, reason: reason })
          : t("account.switchFailed", { device: name }), "error");
      }
      // On success the program loads this page again for the new device.
    } catch (error) {
      announce(error.message ? t("account.switchFailedWith", { device: name, reason: error.message })
        : t("account.switchFailed", { device: name }), "error");
    } finally {
      this.switching = null;
    }
  }

  // The cloud's own sign-in, in a window of its own, binds an account to this device; the
  // program passes the result to this page (receiveCloudBindToken).
  bindCloud() {
    Orvalle.send(MainCmd.OPEN_CLOUD_BINDING, {}).then((reply) => {
      if (Orvalle.codeOf(reply) !== 0) announce(t("account.bindCloudFailed"), "error");
    }, () => announce(t("status.noProgram"), "error"));
  }

  logOut() {
    const go = () => {
      announce(t("account.loggingOut"));
      Orvalle.send(MainCmd.LOG_OUT, {}).then(() => {}, () => {
        announce(t("status.noProgram"), "error");
      });
    };
    if (!this.isBusy()) {
      go();
      return;
    }
    showDialog({
      id: "log-out-dialog",
      title: t("account.logOutTitle"),
      body: el("p", "dialog-text", t("account.logOutBusy")),
      actions: [
        { label: t("dialog.cancel") },
        { label: t("account.logOut"), danger: true, id: "log-out-confirm", onClick: () => go() },
      ],
    });
  }

  // The account's picture, chosen on this computer and sent to the cloud by the program.
  changePicture() {
    Orvalle.send(MainCmd.CHANGE_AVATAR, {}).then((reply) => {
      const info = reply.responseInfo || {};
      const code = Orvalle.codeOf(reply);
      if (code === 0) {
        const path = (info.data || {}).path;
        if (typeof path === "string" && /^https?:\/\//i.test(path)) {
          this.profile = Object.assign({}, this.profile, { avatar: path });
          this.renderButton();
        }
        announce(t("account.pictureChanged"), "success");
      } else if (code !== CANCELLED) {
        announce(t("account.pictureFailed", { reason: info.message || info.error_msg ||
          String(code) }), "error");
      }
    }, () => announce(t("status.noProgram"), "error"));
  }

  saveQrCode() {
    Orvalle.send(MainCmd.SAVE_QR_CODE, {}).then((reply) => {
      const info = reply.responseInfo || {};
      if (Orvalle.codeOf(reply) === 0) announce(t("account.qrSaved"), "success");
      else announce(t("account.qrFailed", { reason: info.error_msg || info.message ||
        String(Orvalle.codeOf(reply)) }), "error");
    }, () => announce(t("status.noProgram"), "error"));
  }

  // The device's own web pages (its web server's port) in the browser.
  openDeviceWeb() {
    announce(t("account.deviceWebOpening"));
    Orvalle.send(MainCmd.OPEN_DEVICE_PORT, { port: DEVICE_WEB_PORT, relatePath: "/" })
      .then((reply) => {
        const info = reply.responseInfo || {};
        if (Orvalle.codeOf(reply) !== 0) {
          announce(t("account.deviceWebFailed", { reason: info.error_msg || info.message ||
            String(Orvalle.codeOf(reply)) }), "error");
        }
      }, () => announce(t("status.noProgram"), "error"));
  }

  openLink(name) {
    const address = this.links[name];
    if (!address) {
      announce(t("account.linksMissing"), "error");
      return;
    }
    Orvalle.send(MainCmd.OPEN_URL, { url: address }).then((reply) => {
      if (Orvalle.codeOf(reply) !== 0) announce(t("account.linkFailed"), "error");
    }, () => announce(t("status.noProgram"), "error"));
  }

  about() {
    const body = el("div", "about");
    body.appendChild(el("span", "brand-mark about-mark"));
    body.appendChild(el("p", "about-name", t("appName")));
    const version = el("p", "about-version", "");
    version.id = "about-version";
    body.appendChild(version);
    body.appendChild(el("p", "about-text", t("about.text")));
    showDialog({ id: "about-dialog", title: t("account.about"), body: body, className: "about-dialog",
      actions: [{ label: t("dialog.close"), primary: true }] });
    Orvalle.send(MainCmd.APP_VERSION, {}).then((reply) => {
      const data = (reply.responseInfo && reply.responseInfo.data) || {};
      version.textContent = data.version ? t("about.version", { version: data.version }) : "";
    }, () => {});
  }
}
