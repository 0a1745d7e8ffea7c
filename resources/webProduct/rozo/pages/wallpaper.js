// The desktop's wallpaper: a picture the person picks on this computer goes to the device, and
// the device's copy shows behind the desktop's views, now and at every later start (the page
// keeps where it is among its own preferences, for each device).
import { MainCmd } from "/rozo/lib/commands.js";
import { deviceFileAddress } from "/rozo/lib/device-service.js";
import { t } from "/rozo/lib/i18n.js";
import { Orvalle } from "/rozo/lib/native.js";
import { announce } from "/rozo/lib/status.js";

const CANCELLED = -20003;
export const WALLPAPER_KEY = "desktop-wallpaper";

// Each device has its own wallpaper.
function key() {
  return WALLPAPER_KEY + ":" + (Orvalle.query().deviceId || "");
}

// {path, version}: the device path of the picture, and when it was set (a new upload under the
// same name is a new picture).
let current = null;
let busy = false;
const listeners = new Set();

function changed() {
  listeners.forEach((listener) => listener());
}

function apply() {
  const body = document.body;
  if (!body) return;
  if (current && current.path) {
    const address = deviceFileAddress(current.path) + "&v=" + encodeURIComponent(current.version);
    body.style.setProperty("--desktop-wallpaper", 'url("' + address + '")');
    body.classList.add("has-wallpaper");
  } else {
    body.style.removeProperty("--desktop-wallpaper");
    body.classList.remove("has-wallpaper");
  }
  body.dataset.wallpaper = current && current.path ? current.path : "";
}

function store(value) {
  current = value;
  apply();
  changed();
  return Orvalle.send(MainCmd.SET_PREFERENCE, { key: key(), value: value })
    .catch(() => null);
}

export const Wallpaper = {
  // Reads the wallpaper kept by an earlier run and shows it.
  load() {
    return Orvalle.send(MainCmd.GET_PREFERENCE, { key: key() }).then((reply) => {
      const value = (reply.responseInfo && reply.responseInfo.data || {}).value;
      current = value && typeof value.path === "string" && value.path ? value : null;
      apply();
      changed();
    }, () => {});
  },

  // Lets the person pick a picture; the device keeps it and the desktop shows it.
  choose() {
    busy = true;
    changed();
    return Orvalle.send(MainCmd.UPLOAD_WALLPAPER, {}).then((reply) => {
      busy = false;
      const code = Orvalle.codeOf(reply);
      const info = reply.responseInfo || {};
      const path = (info.data && info.data.path) || "";
      if (code === 0 && path) {
        announce(t("wallpaper.set"), "success");
        return store({ path: path, version: Date.now() });
      }
      if (code === 0) announce(t("wallpaper.failed", { reason: t("wallpaper.noPath") }), "error");
      else if (code !== CANCELLED) {
        announce(t("wallpaper.failed", {
          reason: info.error_msg || info.message || t("settings.failedCode", { code: code }),
        }), "error");
      }
      changed();
      return null;
    }, () => {
      busy = false;
      announce(t("status.noProgram"), "error");
      changed();
    });
  },

  // Shows no wallpaper any more (the device keeps its copy).
  remove() {
    announce(t("wallpaper.removed"));
    return store(null);
  },

  path: () => (current && current.path) || "",
  busy: () => busy,
  // `listener()` hears every change.
  listen(listener) {
    listeners.add(listener);
  },
};
