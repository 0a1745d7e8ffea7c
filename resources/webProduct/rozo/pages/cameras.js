// The device's cameras on the desktop page: each with its name, where it is, whether it is
// online and its latest picture. Opening one shows it in the camera window; removing one takes
// it off the device and closes its camera window when that shows it. The list is read through
// the program's gateway from the device's camera service.
import { MainCmd } from "/rozo/lib/commands.js";
import { deviceService } from "/rozo/lib/device-service.js";
import { showDialog } from "/rozo/lib/dialog.js";
import { button, clear, el } from "/rozo/lib/dom.js";
import { t } from "/rozo/lib/i18n.js";
import { Orvalle } from "/rozo/lib/native.js";
import { announce } from "/rozo/lib/status.js";

export const LIST_ROUTE = "/olmcloud/v1/camera/list";
export const DELETE_ROUTE = "/olmcloud/v1/camera/delete";
const SERVICE = "olm-camera";
const SNAPSHOT_PATH = "/camera/v1/snapshot";

// A call of the device's camera service: resolves with its data, fails with its code.
function cameraService(route, body) {
  return deviceService(SERVICE, route, body);
}

export class CameraList {
  constructor() {
    this.cameras = null; // null: not read yet
    this.error = "";
    this.loading = false;
    this.holder = null;
  }

  mount(content) {
    const view = el("section", "view cameras-view");
    view.id = "cameras-view";
    const head = el("div", "cameras-head");
    head.appendChild(el("h1", "view-title", t("nav.cameras")));
    const refresh = button(t("cameras.refresh"), { icon: "refresh", iconOnly: true,
      className: "btn-flat", onClick: () => this.load() });
    refresh.id = "cameras-refresh";
    head.appendChild(refresh);
    view.appendChild(head);
    view.appendChild(el("p", "view-hint", t("cameras.hint")));
    this.holder = el("div", "camera-grid");
    this.holder.id = "camera-grid";
    view.appendChild(this.holder);
    content.appendChild(view);
    if (this.cameras === null && !this.loading) this.load();
    else this.render();
  }

  async load() {
    this.loading = true;
    this.render();
    try {
      const data = await cameraService(LIST_ROUTE, {});
      this.cameras = Array.isArray(data.cameras) ? data.cameras : [];
      this.error = "";
    } catch (error) {
      this.cameras = this.cameras || [];
      this.error = error.code === -1 ? t("cameras.unreachable")
        : error.message || t("cameras.failed", { code: error.code });
    }
    this.loading = false;
    this.render();
  }

  open(camera) {
    // The program opens (or brings forward) the camera window; it sends no answer.
    Orvalle.send(MainCmd.OPEN_CAMERA, camera).catch(() => {});
    announce(t("cameras.opening", { name: camera.name || camera.id }));
  }

  remove(camera) {
    const name = camera.name || String(camera.id);
    showDialog({
      id: "camera-remove-dialog",
      title: t("cameras.removeTitle", { name: name }),
      body: el("p", "dialog-text", t("cameras.removeBody")),
      actions: [
        { label: t("dialog.cancel") },
        {
          label: t("cameras.remove"), danger: true, id: "camera-remove-confirm",
          onClick: () => {
            this.confirmRemove(camera, name);
            return false;
          },
        },
      ],
    });
  }

  async confirmRemove(camera, name) {
    try {
      await cameraService(DELETE_ROUTE, { id: camera.id });
    } catch (error) {
      announce(error.message || t("cameras.removeFailed", { name: name }), "error");
      return;
    }
    // A camera window showing it closes; the program sends no answer.
    Orvalle.send(MainCmd.CAMERA_DELETED, camera).catch(() => {});
    this.cameras = (this.cameras || []).filter((entry) => entry.id !== camera.id);
    announce(t("cameras.removed", { name: name }));
    this.render();
  }

  card(camera) {
    const card = el("article", "camera-card");
    card.dataset.cameraId = String(camera.id);
    const online = camera.online !== false;
    const picture = el("button", "camera-card-picture");
    picture.type = "button";
    picture.setAttribute("aria-label", t("cameras.open") + " " + (camera.name || ""));
    if (online) {
      const image = el("img");
      image.alt = "";
      image.loading = "lazy";
      image.src = SNAPSHOT_PATH + "?id=" + encodeURIComponent(camera.id) + "&t=" + Date.now();
      image.addEventListener("error", () => image.remove());
      picture.appendChild(image);
    } else {
      picture.appendChild(el("span", "camera-card-offline", t("cameras.offline")));
    }
    picture.addEventListener("click", () => this.open(camera));
    card.appendChild(picture);
    const body = el("div", "camera-card-body");
    const text = el("div", "camera-card-text");
    text.appendChild(el("span", "camera-card-name", camera.name || String(camera.id)));
    const meta = [camera.location, camera.model].filter(Boolean).join(" · ");
    if (meta) text.appendChild(el("span", "camera-card-meta", meta));
    body.appendChild(text);
    body.appendChild(el("span", "tag " + (online ? "tag-ok" : "tag-danger"),
      online ? t("cameras.online") : t("cameras.offline")));
    card.appendChild(body);
    const actions = el("div", "camera-card-actions");
    const open = button(t("cameras.open"), { className: "btn-primary btn-small",
      onClick: () => this.open(camera) });
    open.classList.add("camera-open");
    actions.appendChild(open);
    const remove = button(t("cameras.remove"), { className: "btn-plain btn-small",
      onClick: () => this.remove(camera) });
    remove.classList.add("camera-remove");
    actions.appendChild(remove);
    card.appendChild(actions);
    return card;
  }

  render() {
    const holder = this.holder;
    if (!holder || !holder.isConnected) return;
    clear(holder);
    if (this.loading && this.cameras === null) {
      holder.appendChild(el("p", "empty-state", t("cameras.loading")));
      return;
    }
    if (this.error) holder.appendChild(el("p", "login-error", this.error));
    const cameras = this.cameras || [];
    if (!cameras.length && !this.error) {
      holder.appendChild(el("p", "empty-state", t("cameras.none")));
      return;
    }
    cameras.forEach((camera) => holder.appendChild(this.card(camera)));
  }

  // What the view shows, for tests.
  snapshot() {
    return { loading: this.loading, error: this.error,
      cameras: (this.cameras || []).map((camera) => camera.id) };
  }
}
