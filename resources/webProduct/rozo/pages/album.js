// The device's photo album on the desktop page: the pictures and videos of the album folder the
// device names, and the upload of pictures and videos from this computer into it (the program
// asks which files, makes sure the album exists and queues the uploads in the transfers panel).
import { MainCmd } from "/rozo/lib/commands.js";
import { deviceFileAddress, deviceService } from "/rozo/lib/device-service.js";
import { listFolder, childPath } from "/rozo/lib/device-files.js";
import { deviceViewFrame, drawDeviceState } from "/rozo/lib/device-view.js";
import { button, el } from "/rozo/lib/dom.js";
import { formatSize } from "/rozo/lib/format.js";
import { t } from "/rozo/lib/i18n.js";
import { kindIcon, kindOf } from "/rozo/lib/kinds.js";
import { Orvalle } from "/rozo/lib/native.js";
import { announce } from "/rozo/lib/status.js";

const CANCELLED = -20003;
export const ALBUM_SETTING_ROUTE = "/olmcloud/v1/photoAlbum/gallery/setting";
const ALBUM_SERVICE = "olm-cloud";

function failureOf(reply, key) {
  const info = (reply && reply.responseInfo) || {};
  return info.message || info.error_msg || t(key, { code: Orvalle.codeOf(reply) });
}

export class AlbumView {
  constructor() {
    this.folder = "";
    this.items = null; // null: not read yet
    this.error = "";
    this.loading = false;
    this.uploading = false;
    this.holder = null;
    window.addEventListener("orvalle:transfer-finished", (event) => {
      const task = event.detail || {};
      if (this.folder && Number(task.type) === 1 && String(task.des || "").startsWith(this.folder)) {
        this.load();
      }
    });
  }

  mount(content) {
    const frame = deviceViewFrame(content, "album", () => this.load());
    this.uploadButton = button(t("album.upload"), { icon: "upload", className: "btn-primary",
      onClick: () => this.upload() });
    this.uploadButton.id = "album-upload";
    frame.actions.appendChild(this.uploadButton);
    this.hint = frame.hint;
    this.holder = el("div", "media-grid");
    this.holder.id = "album-grid";
    frame.view.appendChild(this.holder);
    if (this.items === null && !this.loading) this.load();
    else this.render();
  }

  // Reads where the album is, then its pictures and videos.
  async load() {
    this.loading = true;
    this.render();
    try {
      const setting = await deviceService(ALBUM_SERVICE, ALBUM_SETTING_ROUTE, {});
      this.folder = typeof setting.defaultPath === "string" ? setting.defaultPath : "";
      const found = [];
      if (this.folder) {
        await listFolder(this.folder, (entries) => {
          entries.forEach((entry) => {
            const kind = kindOf(entry.name, entry.is_dir, entry.kind);
            if (kind === "picture" || kind === "video") {
              found.push({ name: entry.name, path: childPath(this.folder, entry.name),
                size: Number(entry.size) || 0, kind: kind });
            }
          });
        });
      }
      found.sort((a, b) => a.name.localeCompare(b.name));
      this.items = found;
      this.error = "";
    } catch (error) {
      this.items = this.items || [];
      this.error = error.code === -1 ? t("album.unreachable")
        : t("album.failed", { code: error.code });
    }
    this.loading = false;
    this.render();
  }

  upload() {
    this.uploading = true;
    this.render();
    // An empty folder: the device's own album, made when missing.
    Orvalle.send(MainCmd.UPLOAD_TO_ALBUM, { desPath: "" }).then((reply) => {
      this.uploading = false;
      const code = Orvalle.codeOf(reply);
      if (code === 0) {
        announce(t("album.uploading"), "success");
        window.dispatchEvent(new CustomEvent("orvalle:transfers-changed"));
      } else if (code !== CANCELLED) {
        announce(t("album.uploadFailed", { reason: failureOf(reply, "album.failed") }), "error");
      }
      this.render();
    }, () => {
      this.uploading = false;
      announce(t("status.noProgram"), "error");
      this.render();
    });
  }

  // Opens a picture in the photo window with the album's other pictures after it.
  open(item) {
    const pictures = (this.items || []).filter((entry) => entry.kind === item.kind);
    const at = pictures.indexOf(item);
    const ordered = pictures.slice(at).concat(pictures.slice(0, at));
    const list = ordered.map((entry) => ({ path: entry.path, name: entry.name, is_dir: false,
      size: entry.size, albumFiles: item.kind === "picture" }));
    Orvalle.send(MainCmd.OPEN_FILES, { file_list: list }).then((reply) => {
      const code = Orvalle.codeOf(reply);
      if (code !== 0 && code !== CANCELLED) {
        announce(t("album.openFailed", { reason: failureOf(reply, "album.failed") }), "error");
      }
    }, () => announce(t("status.noProgram"), "error"));
  }

  tile(item) {
    const tile = el("button", "media-tile media-" + item.kind);
    tile.type = "button";
    tile.dataset.name = item.name;
    tile.title = item.name;
    const picture = el("span", "media-picture");
    if (item.kind === "picture") {
      const image = el("img");
      image.alt = "";
      image.loading = "lazy";
      image.src = deviceFileAddress(item.path);
      image.addEventListener("error", () => {
        image.remove();
        picture.appendChild(kindIcon("picture"));
      });
      picture.appendChild(image);
    } else {
      picture.appendChild(kindIcon("video"));
    }
    tile.appendChild(picture);
    const caption = el("span", "media-caption");
    caption.appendChild(el("span", "media-name", item.name));
    caption.appendChild(el("span", "media-meta", formatSize(item.size)));
    tile.appendChild(caption);
    tile.addEventListener("click", () => this.open(item));
    return tile;
  }

  render() {
    if (this.uploadButton) this.uploadButton.disabled = this.uploading;
    if (this.hint) {
      this.hint.textContent = this.folder ? t("album.hint", { folder: this.folder })
        : t("album.hintNoFolder");
    }
    const holder = this.holder;
    if (!holder) return;
    if (!drawDeviceState(holder, { loading: this.loading, items: this.items, error: this.error,
      loadingText: t("album.loading"), emptyText: t("album.empty") })) return;
    this.items.forEach((item) => holder.appendChild(this.tile(item)));
  }

  // What the view shows, for tests.
  snapshot() {
    return { loading: this.loading, error: this.error, read: this.items !== null,
      folder: this.folder,
      items: (this.items || []).map((item) => item.name) };
  }
}
