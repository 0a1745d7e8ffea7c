// DOM helpers shared by every page.
import { icon } from "/rozo/lib/icons.js";

// A new element with an optional class list and text.
export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// A button (type "button") with a label and an optional icon before it. An icon-only button
// (`iconOnly`) keeps its label as its accessible name and tooltip.
export function button(label, options) {
  const o = options || {};
  const node = el("button", "btn " + (o.className || "btn-plain"));
  node.type = "button";
  if (o.icon) node.appendChild(icon(o.icon));
  if (o.iconOnly) {
    node.classList.add("btn-icon");
    node.setAttribute("aria-label", label);
    node.title = label;
  } else {
    node.appendChild(el("span", "btn-label", label));
  }
  if (o.onClick) node.addEventListener("click", o.onClick);
  return node;
}

// Sets the text of `node` when it differs: writing the same text again replaces the node's
// text and makes the page lay it out and draw it anew.
export function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

// Removes every child of `node`.
export function clear(node) {
  while (node.firstChild) node.removeChild(node.firstChild);
}

// A panel of the side column with a header that shows and hides its body: returns
// {panel, head, toggle, title}; `onToggle` runs on a click of the header.
export function sidePanel(id, className, bodyId, onToggle) {
  const panel = el("section", "side-panel " + className);
  panel.id = id;
  const head = el("div", "panel-head");
  const toggle = el("button", "panel-toggle");
  toggle.type = "button";
  toggle.setAttribute("aria-controls", bodyId);
  toggle.appendChild(icon("chevronDown"));
  const title = el("span", "panel-title");
  toggle.appendChild(title);
  toggle.addEventListener("click", onToggle);
  head.appendChild(toggle);
  panel.appendChild(head);
  return { panel: panel, head: head, toggle: toggle, title: title };
}
