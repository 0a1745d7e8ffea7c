// The containers the device runs, on the desktop page: each with its image and whether it runs,
// and the export of its log into a folder of this computer that the person chooses.
import { MainCmd } from "/rozo/lib/commands.js";
import { deviceService } from "/rozo/lib/device-service.js";
import { deviceViewFrame, drawDeviceState } from "/rozo/lib/device-view.js";
import { button, el } from "/rozo/lib/dom.js";
import { t } from "/rozo/lib/i18n.js";
import { Orvalle } from "/rozo/lib/native.js";
import { announce } from "/rozo/lib/status.js";

const CANCELLED = -20003;
export const CONTAINERS_ROUTE = "/olmcloud/v1/docker/containers";
const SERVICE = "olm-docker";

export class ContainerList {
  constructor() {
    this.containers = null; // null: not read yet
    this.error = "";
    this.loading = false;
    this.exporting = {};
    this.holder = null;
  }

  mount(content) {
    const frame = deviceViewFrame(content, "containers", () => this.load());
    frame.hint.textContent = t("containers.hint");
    this.holder = el("div", "boxed-list container-list");
    this.holder.id = "container-list";
    frame.view.appendChild(this.holder);
    if (this.containers === null && !this.loading) this.load();
    else this.render();
  }

  async load() {
    this.loading = true;
    this.render();
    try {
      const data = await deviceService(SERVICE, CONTAINERS_ROUTE, {});
      this.containers = Array.isArray(data.containers) ? data.containers : [];
      this.error = "";
    } catch (error) {
      this.containers = this.containers || [];
      this.error = error.code === -1 ? t("containers.unreachable")
        : t("containers.failed", { code: error.code });
    }
    this.loading = false;
    this.render();
  }

  // The program asks for a folder and saves the log there.
  exportLog(container) {
    const id = String(container.id || "");
    const name = container.name || id;
    this.exporting[id] = true;
    this.render();
    Orvalle.send(MainCmd.EXPORT_CONTAINER_LOG, { containerId: id }).then((reply) => {
      delete this.exporting[id];
      const code = Orvalle.codeOf(reply);
      if (code === 0) announce(t("containers.exporting", { name: name }), "success");
      else if (code !== CANCELLED) {
        const info = reply.responseInfo || {};
        const reason = info.message || info.error_msg || t("containers.failed", { code: code });
        announce(t("containers.exportFailed", { name: name, reason: reason }), "error");
      }
      this.render();
    }, () => {
      delete this.exporting[id];
      announce(t("status.noProgram"), "error");
      this.render();
    });
  }

  row(container) {
    const id = String(container.id || "");
    const row = el("div", "pref-row container-row");
    row.dataset.containerId = id;
    const text = el("div", "pref-text");
    const title = el("span", "pref-title", container.name || id);
    title.id = "container-" + id + "-title";
    text.appendChild(title);
    if (container.image) text.appendChild(el("span", "pref-subtitle pref-path", container.image));
    row.appendChild(text);
    const running = container.state === "running";
    row.appendChild(el("span", "tag " + (running ? "tag-ok" : ""),
      running ? t("containers.running") : t("containers.stopped")));
    const exportButton = button(t("containers.exportLog"), { className: "btn-plain btn-small" });
    exportButton.classList.add("container-export");
    exportButton.setAttribute("aria-describedby", title.id);
    exportButton.addEventListener("click", () => this.exportLog(container));
    row.appendChild(exportButton);
    return row;
  }

  render() {
    const holder = this.holder;
    if (!holder) return;
    const active = document.activeElement;
    const focusId = active && holder.contains(active) && active.closest(".container-row")
      ? active.closest(".container-row").dataset.containerId : null;
    const any = drawDeviceState(holder, { loading: this.loading, items: this.containers,
      error: this.error, loadingText: t("containers.loading"), emptyText: t("containers.none") });
    holder.classList.toggle("is-empty", !any);
    if (!any) return;
    this.containers.forEach((container) => holder.appendChild(this.row(container)));
    if (focusId !== null) {
      const again = Array.from(holder.querySelectorAll(".container-row"))
        .find((row) => row.dataset.containerId === focusId);
      const target = again && again.querySelector(".container-export");
      if (target) target.focus();
    }
  }

  // What the view shows, for tests.
  snapshot() {
    return { loading: this.loading, error: this.error, read: this.containers !== null,
      containers: (this.containers || []).map((container) => container.id) };
  }
}
