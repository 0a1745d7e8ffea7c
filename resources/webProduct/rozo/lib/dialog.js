// Modal dialogs of the page (the platform's <dialog>): a title, a body, and buttons at the
// bottom; Escape cancels, and the focus goes back where it was when the dialog closes.
import { button, el } from "/rozo/lib/dom.js";

// `actions`: [{label, primary, danger, onClick(dialog) -> true to keep the dialog open}].
// Returns the dialog element (shown); `close()` on it closes it.
export function showDialog(options) {
  const opener = document.activeElement;
  const dialog = el("dialog", "dialog " + (options.className || ""));
  if (options.id) dialog.id = options.id;
  const title = el("h2", "dialog-title", options.title);
  title.id = (options.id || "dialog") + "-title";
  dialog.setAttribute("aria-labelledby", title.id);
  dialog.appendChild(title);
  const body = el("div", "dialog-body");
  if (options.body) body.appendChild(options.body);
  dialog.appendChild(body);
  const bar = el("div", "dialog-actions");
  (options.actions || []).forEach((action) => {
    const node = button(action.label, {
      className: action.primary ? "btn-primary" : action.danger ? "btn-danger" : "btn-plain",
    });
    if (action.id) node.id = action.id;
    node.addEventListener("click", () => {
      const keep = action.onClick ? action.onClick(dialog) : false;
      if (!keep) dialog.close();
    });
    bar.appendChild(node);
  });
  dialog.appendChild(bar);
  dialog.addEventListener("close", () => {
    dialog.remove();
    if (opener && opener.isConnected && opener.focus) opener.focus();
    if (options.onClose) options.onClose();
  });
  document.body.appendChild(dialog);
  dialog.showModal();
  const first = dialog.querySelector("[autofocus]") ||
    dialog.querySelector("input, textarea, select") || bar.lastChild;
  if (first) first.focus();
  return dialog;
}
