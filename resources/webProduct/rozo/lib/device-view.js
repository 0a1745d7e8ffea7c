// The frame of a desktop view that shows what the device reads out (the album, the videos, the
// containers): a title with a refresh button, a hint, and a holder that says when it is reading,
// when that failed and when there is nothing.
import { button, clear, el } from "/rozo/lib/dom.js";
import { t } from "/rozo/lib/i18n.js";

// Builds the view `name` into `content`: returns {view, actions, hint} (`actions` holds the
// refresh button; more may be added).
export function deviceViewFrame(content, name, onRefresh) {
  const view = el("section", "view " + name + "-view");
  view.id = name + "-view";
  const head = el("div", "view-head");
  head.appendChild(el("h1", "view-title", t(name + ".title")));
  const actions = el("div", "view-actions");
  const refresh = button(t(name + ".refresh"), { icon: "refresh", iconOnly: true,
    className: "btn-flat", onClick: onRefresh });
  refresh.id = name + "-refresh";
  actions.appendChild(refresh);
  head.appendChild(actions);
  view.appendChild(head);
  const hint = el("p", "view-hint");
  view.appendChild(hint);
  content.appendChild(view);
  return { view: view, actions: actions, hint: hint };
}

// Empties `holder` and says its state: true when the items should be drawn after it. `items`
// is null until first read.
export function drawDeviceState(holder, state) {
  clear(holder);
  holder.setAttribute("aria-busy", state.loading ? "true" : "false");
  if (state.loading && state.items === null) {
    holder.appendChild(el("p", "empty-state", state.loadingText));
    return false;
  }
  if (state.error) holder.appendChild(el("p", "login-error view-error", state.error));
  if (!(state.items || []).length && !state.error) {
    holder.appendChild(el("p", "empty-state", state.emptyText));
    return false;
  }
  return true;
}
