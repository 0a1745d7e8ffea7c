// The movie wall on the desktop page: the videos of the user's Videos folder on the device, each
// with Play. Play hands the whole wall to the program from the video clicked; the device's media
// settings say whether it plays in the built-in player or in the player application chosen in
// the settings.
import { MainCmd } from "/rozo/lib/commands.js";
import { childPath, listFolder } from "/rozo/lib/device-files.js";
import { deviceViewFrame, drawDeviceState } from "/rozo/lib/device-view.js";
import { button, el } from "/rozo/lib/dom.js";
import { formatSize } from "/rozo/lib/format.js";
import { t } from "/rozo/lib/i18n.js";
import { kindIcon, kindOf } from "/rozo/lib/kinds.js";
import { Orvalle } from "/rozo/lib/native.js";
import { announce } from "/rozo/lib/status.js";

const CANCELLED = -20003;
const VIDEOS_FOLDER = "Videos";

export class MovieWall {
  constructor() {
    this.folder = "";
    this.videos = null; // null: not read yet
    this.error = "";
    this.loading = false;
    this.playing = "";
    this.holder = null;
  }

  mount(content) {
    const frame = deviceViewFrame(content, "videos", () => this.load());
    this.hint = frame.hint;
    this.holder = el("div", "media-grid");
    this.holder.id = "videos-grid";
    frame.view.appendChild(this.holder);
    if (this.videos === null && !this.loading) this.load();
    else this.render();
  }

  // The Videos folder of the user's own space on the device.
  async videosFolder() {
    let space = "/";
    try {
      const reply = await Orvalle.send(MainCmd.USER_SPACE, {});
      const data = (reply.responseInfo && reply.responseInfo.data) || {};
      if (typeof data.path === "string" && data.path.charAt(0) === "/") space = data.path;
    } catch (error) {
      // The device's top folder, then.
    }
    return childPath(space, VIDEOS_FOLDER);
  }

  async load() {
    this.loading = true;
    this.render();
    try {
      if (!this.folder) this.folder = await this.videosFolder();
      const found = [];
      await listFolder(this.folder, (entries) => {
        entries.forEach((entry) => {
          if (kindOf(entry.name, entry.is_dir, entry.kind) !== "video") return;
          found.push({ name: entry.name, path: childPath(this.folder, entry.name),
            size: Number(entry.size) || 0 });
        });
      });
      found.sort((a, b) => a.name.localeCompare(b.name));
      this.videos = found;
      this.error = "";
    } catch (error) {
      this.videos = this.videos || [];
      // A device without that folder simply has no videos to show.
      this.error = error.code === 7 ? "" : error.code === -1 ? t("videos.unreachable")
        : t("videos.failed", { code: error.code });
    }
    this.loading = false;
    this.render();
  }

  // Plays the wall from `video`.
  play(video) {
    const list = (this.videos || []).map((entry) => ({ path: entry.path, name: entry.name,
      is_dir: false, size: entry.size, is_click: entry === video }));
    this.playing = video.name;
    this.render();
    Orvalle.send(MainCmd.PLAY_MOVIE_WALL, { file_list: list }).then((reply) => {
      this.playing = "";
      const code = Orvalle.codeOf(reply);
      if (code === 0) announce(t("videos.playing", { name: video.name }));
      else if (code !== CANCELLED) {
        const info = reply.responseInfo || {};
        const reason = info.message || info.error_msg || t("videos.failed", { code: code });
        announce(t("videos.playFailed", { reason: reason }), "error");
      }
      this.render();
    }, () => {
      this.playing = "";
      announce(t("status.noProgram"), "error");
      this.render();
    });
  }

  card(video) {
    const card = el("article", "media-card");
    card.dataset.name = video.name;
    const poster = el("div", "media-picture media-video");
    poster.appendChild(kindIcon("video"));
    card.appendChild(poster);
    const body = el("div", "media-card-body");
    const text = el("div", "media-caption");
    text.appendChild(el("span", "media-name", video.name));
    text.appendChild(el("span", "media-meta", formatSize(video.size)));
    body.appendChild(text);
    const play = button(t("videos.play"), { icon: "play", className: "btn-primary btn-small",
      onClick: () => this.play(video) });
    play.classList.add("video-play");
    play.setAttribute("aria-label", t("videos.playNamed", { name: video.name }));
    body.appendChild(play);
    card.appendChild(body);
    return card;
  }

  render() {
    if (this.hint) {
      this.hint.textContent = this.folder ? t("videos.hint", { folder: this.folder }) : "";
    }
    const holder = this.holder;
    if (!holder) return;
    const active = document.activeElement;
    const focusName = active && holder.contains(active) && active.closest(".media-card")
      ? active.closest(".media-card").dataset.name : null;
    if (!drawDeviceState(holder, { loading: this.loading, items: this.videos, error: this.error,
      loadingText: t("videos.loading"), emptyText: t("videos.empty", { folder: this.folder }) })) {
      return;
    }
    this.videos.forEach((video) => holder.appendChild(this.card(video)));
    if (focusName !== null) {
      const again = Array.from(holder.querySelectorAll(".media-card"))
        .find((card) => card.dataset.name === focusName);
      const target = again && again.querySelector(".video-play");
      if (target) target.focus();
    }
  }

  // What the view shows, for tests.
  snapshot() {
    return { loading: this.loading, error: this.error, read: this.videos !== null,
      folder: this.folder,
      videos: (this.videos || []).map((video) => video.name) };
  }
}
