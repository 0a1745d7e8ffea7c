// What the page says to the person: a short notice at the bottom of the window, also read out by
// screen readers through a live region. Errors stay until dismissed or replaced; other notices
// go after a few seconds.
import { el, button } from "/rozo/lib/dom.js";
import { t } from "/rozo/lib/i18n.js";

const NOTICE_SECONDS = 5;

let region = null;
let toast = null;
let timer = null;
let last = null;

// The live region and the notice's place; made once per page.
export function mountStatus(parent) {
  region = el("div", "sr-only");
  region.id = "status-region";
  region.setAttribute("role", "status");
  region.setAttribute("aria-live", "polite");
  toast = el("div", "toast");
  toast.id = "toast";
  toast.hidden = true;
  parent.appendChild(region);
  parent.appendChild(toast);
  if (last) show(last.text, last.level);
}

function show(text, level) {
  if (!toast) return;
  toast.textContent = "";
  toast.className = "toast toast-" + level;
  toast.appendChild(el("span", "toast-text", text));
  const dismiss = button(t("status.dismiss"), {
    icon: "close",
    iconOnly: true,
    className: "btn-flat toast-close",
    onClick: () => hide(),
  });
  toast.appendChild(dismiss);
  toast.hidden = false;
  toast.setAttribute("role", level === "error" ? "alert" : "status");
}

function hide() {
  if (timer) clearTimeout(timer);
  timer = null;
  last = null;
  if (toast) toast.hidden = true;
}

// Says `text`; `level` is "info" (default), "success" or "error".
export function announce(text, level) {
  const kind = level || "info";
  last = { text: text, level: kind };
  if (region) {
    // A change of text is what screen readers announce; the same text twice still counts.
    region.textContent = "";
    region.textContent = text;
  }
  show(text, kind);
  if (timer) clearTimeout(timer);
  timer = kind === "error" ? null : setTimeout(hide, NOTICE_SECONDS * 1000);
}

// The notice shown now ({text, level}), or null (tests read it).
export function currentNotice() {
  return last ? { text: last.text, level: last.level } : null;
}
