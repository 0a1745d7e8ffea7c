// A button that opens a menu below it, as GNOME's menu buttons do: arrow keys move between the
// items, Enter or a click runs one, Escape, Tab or a click elsewhere closes the menu and the
// focus goes back to the button.
import { el } from "/rozo/lib/dom.js";
import { icon } from "/rozo/lib/icons.js";

let openMenu = null;
let counter = 0;

document.addEventListener("mousedown", (event) => {
  if (!openMenu || openMenu.contains(event.target)) return;
  if (openMenu.trigger.contains(event.target)) return;
  openMenu.close(false);
}, true);

// `trigger` is the button; `items()` gives the entries each time the menu opens:
// {label, icon, detail, onSelect, disabled, checked, id, danger} for an item, {separator: true}, or
// {header: element} for a part that only shows something.
export function attachMenu(trigger, items, options) {
  const o = options || {};
  const id = "menu-" + ++counter;
  trigger.setAttribute("aria-haspopup", "menu");
  trigger.setAttribute("aria-expanded", "false");
  trigger.setAttribute("aria-controls", id);

  let popup = null;

  function entries() {
    return popup ? Array.from(popup.querySelectorAll('[role^="menuitem"]:not([disabled])')) : [];
  }

  function focusAt(index) {
    const list = entries();
    if (!list.length) return;
    const at = (index + list.length) % list.length;
    list[at].focus();
  }

  function close(restoreFocus) {
    if (!popup) return;
    popup.remove();
    popup = null;
    openMenu = null;
    trigger.setAttribute("aria-expanded", "false");
    trigger.classList.remove("is-open");
    if (restoreFocus) trigger.focus();
  }

  function build() {
    const menu = el("div", "menu " + (o.className || ""));
    menu.id = id;
    menu.setAttribute("role", "menu");
    if (trigger.getAttribute("aria-label")) {
      menu.setAttribute("aria-label", trigger.getAttribute("aria-label"));
    }
    items().forEach((item) => {
      if (item.separator) {
        menu.appendChild(el("div", "menu-separator")).setAttribute("role", "separator");
        return;
      }
      if (item.header) {
        const part = el("div", "menu-header");
        part.appendChild(item.header);
        menu.appendChild(part);
        return;
      }
      const entry = el("button", "menu-item" + (item.danger ? " menu-item-danger" : ""));
      entry.type = "button";
      if (item.checked === undefined) {
        entry.setAttribute("role", "menuitem");
      } else {
        entry.setAttribute("role", "menuitemradio");
        entry.setAttribute("aria-checked", item.checked ? "true" : "false");
      }
      if (item.id) entry.id = item.id;
      entry.appendChild(item.icon ? icon(item.icon) : el("span", "icon-space"));
      const text = el("span", "menu-item-text");
      text.appendChild(el("span", "menu-item-label", item.label));
      if (item.detail) text.appendChild(el("span", "menu-item-detail", item.detail));
      entry.appendChild(text);
      if (item.checked) entry.appendChild(icon("check"));
      if (item.disabled) entry.disabled = true;
      entry.addEventListener("click", () => {
        // The focus goes back to the button first, so a dialog the item opens returns it there.
        close(true);
        if (item.onSelect) item.onSelect();
      });
      menu.appendChild(entry);
    });
    menu.addEventListener("keydown", (event) => {
      const list = entries();
      const at = list.indexOf(document.activeElement);
      if (event.key === "ArrowDown") focusAt(at + 1);
      else if (event.key === "ArrowUp") focusAt(at < 0 ? -1 : at - 1);
      else if (event.key === "Home") focusAt(0);
      else if (event.key === "End") focusAt(-1);
      else if (event.key === "Escape") close(true);
      else if (event.key === "Tab") close(false);
      else return;
      event.preventDefault();
      event.stopPropagation();
    });
    return menu;
  }

  function open() {
    if (openMenu) openMenu.close(false);
    popup = build();
    popup.close = close;
    popup.trigger = trigger;
    (o.container || trigger.parentNode).appendChild(popup);
    // Below the button, or above it when it fits only there, kept inside the window.
    const box = trigger.getBoundingClientRect();
    const width = popup.offsetWidth;
    const height = popup.offsetHeight;
    const left = o.alignEnd ? box.right - width : box.left;
    popup.style.left = Math.max(8, Math.min(left, window.innerWidth - width - 8)) + "px";
    const below = window.innerHeight - box.bottom - 20;
    const above = box.top - 20;
    if (height > below && above > below) {
      popup.style.maxHeight = above + "px";
      popup.style.top = Math.max(8, box.top - 6 - Math.min(height, above)) + "px";
    } else {
      popup.style.top = box.bottom + 6 + "px";
      popup.style.maxHeight = Math.max(160, below) + "px";
    }
    openMenu = popup;
    trigger.setAttribute("aria-expanded", "true");
    trigger.classList.add("is-open");
    focusAt(0);
  }

  trigger.addEventListener("click", (event) => {
    if (popup) close(false);
    else open();
  });
  trigger.addEventListener("keydown", (event) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      open();
      if (event.key === "ArrowUp") focusAt(-1);
    }
  });

  return {
    open: () => open(),
    close: () => close(false),
    isOpen: () => !!popup,
  };
}
