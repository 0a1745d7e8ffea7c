// The list of a folder's entries: a grid with a name, size and date column, sortable by its
// column headers, that draws only the rows in sight (a folder may hold tens of thousands).
// Selection works as in a desktop file manager: a click selects one row, Ctrl adds or removes
// one, Shift selects a range; the arrow keys, Home, End and Page Up/Down move, with Shift to
// extend and Ctrl to move without selecting; Space selects, Ctrl+A selects all, Escape clears;
// Enter or a double click opens.
import { el } from "/rozo/lib/dom.js";
import { formatDate, formatSize } from "/rozo/lib/format.js";
import { t } from "/rozo/lib/i18n.js";
import { kindIcon } from "/rozo/lib/kinds.js";

export const ROW_HEIGHT = 40;
// Rows drawn beyond the visible ones on each side, so a quick scroll shows no gap.
const OVERSCAN = 10;

const COLUMNS = [
  { key: "name", className: "cell-name" },
  { key: "size", className: "cell-size" },
  { key: "mtime", className: "cell-date" },
];

export class FileList {
  // `handlers`: onOpen(entries), onSelectionChange(), onSort(key), onParent(), onKey(event).
  constructor(handlers) {
    this.handlers = handlers;
    this.items = []; // entries in list order
    this.total = 0; // rows, counting entries still to come
    this.selected = new Set(); // entries
    this.anchor = -1;
    this.focusIndex = -1;
    this.sort = { key: "name", dir: 1 };
    this.rows = new Map(); // index -> row element
    this.spare = [];
    this.frame = 0;
    this.build();
  }

  build() {
    this.element = el("div", "file-grid");
    this.element.id = "file-grid";
    this.element.setAttribute("role", "grid");
    this.element.setAttribute("aria-multiselectable", "true");
    this.element.tabIndex = 0;

    this.head = el("div", "file-head");
    this.head.setAttribute("role", "row");
    this.head.setAttribute("aria-rowindex", "1");
    this.headers = {};
    COLUMNS.forEach((column) => {
      const cell = el("div", "file-head-cell " + column.className);
      cell.setAttribute("role", "columnheader");
      const sorter = el("button", "file-sort");
      sorter.type = "button";
      sorter.dataset.sort = column.key;
      sorter.addEventListener("click", () => this.handlers.onSort(column.key));
      cell.appendChild(sorter);
      this.head.appendChild(cell);
      this.headers[column.key] = { cell: cell, button: sorter };
    });
    this.element.appendChild(this.head);

    this.scroller = el("div", "file-scroller");
    this.scroller.setAttribute("role", "rowgroup");
    this.spacer = el("div", "file-rows");
    this.scroller.appendChild(this.spacer);
    this.element.appendChild(this.scroller);

    this.scroller.addEventListener("scroll", () => this.schedule(), { passive: true });
    this.spacer.addEventListener("mousedown", (event) => this.onPointer(event));
    this.spacer.addEventListener("dblclick", (event) => {
      const index = this.indexOfEvent(event);
      if (index >= 0 && this.items[index]) this.handlers.onOpen([this.items[index]]);
    });
    this.element.addEventListener("keydown", (event) => this.onKey(event));
    // The program turns Ctrl+A into the page's "select all", which starts a text selection:
    // with the list focused it selects every entry instead.
    document.addEventListener("selectstart", (event) => {
      if (document.activeElement !== this.element || !this.element.isConnected) return;
      event.preventDefault();
      this.selectAll();
    });
    this.element.addEventListener("focus", () => {
      if (this.focusIndex < 0 && this.items.length) this.setFocus(0, false);
      this.schedule();
    });
    this.element.addEventListener("blur", () => this.schedule());
    if (window.ResizeObserver) new ResizeObserver(() => this.schedule()).observe(this.scroller);
    this.renderHead();
  }

  // The texts of the headers and the sort marks.
  renderHead() {
    const labels = { name: t("files.name"), size: t("files.size"), mtime: t("files.modified") };
    Object.keys(this.headers).forEach((key) => {
      const header = this.headers[key];
      const active = this.sort.key === key;
      header.cell.setAttribute("aria-sort",
        active ? (this.sort.dir > 0 ? "ascending" : "descending") : "none");
      header.button.textContent = labels[key];
      header.button.classList.toggle("is-sorted", active);
      header.button.classList.toggle("is-descending", active && this.sort.dir < 0);
    });
  }

  setLabel(text) {
    this.element.setAttribute("aria-label", text);
  }

  // Shows `items` (in order) of `total` rows; the selection keeps the entries still shown, by
  // name; `keep` names an entry to focus (else the focus stays at its place).
  setItems(items, total, keepName) {
    const before = this.focusIndex >= 0 && this.items[this.focusIndex]
      ? this.items[this.focusIndex].name : null;
    this.items = items;
    this.total = Math.max(total, items.length);
    const names = new Set(items.map((entry) => entry.name));
    const kept = new Set();
    const byName = new Map(items.map((entry) => [entry.name, entry]));
    this.selected.forEach((entry) => {
      if (names.has(entry.name)) kept.add(byName.get(entry.name));
    });
    this.selected = kept;
    const focusName = keepName || before;
    let focus = -1;
    if (focusName) focus = items.findIndex((entry) => entry.name === focusName);
    this.focusIndex = focus >= 0 ? focus : Math.min(this.focusIndex, items.length - 1);
    if (keepName && focus >= 0) {
      this.selected = new Set([items[focus]]);
      this.anchor = focus;
    }
    this.element.setAttribute("aria-rowcount", String(this.total + 1));
    this.spacer.style.height = this.total * ROW_HEIGHT + "px";
    this.rows.forEach((row) => (row.entry = undefined));
    if (keepName && focus >= 0) this.reveal(focus);
    this.render();
  }

  // Starts over at the top with nothing selected.
  reset() {
    this.selected = new Set();
    this.anchor = -1;
    this.focusIndex = -1;
    this.scroller.scrollTop = 0;
  }

  selectedEntries() {
    return this.items.filter((entry) => this.selected.has(entry));
  }

  schedule() {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.render();
    });
  }

  // Draws the rows in sight and recycles the others.
  render() {
    if (this.frame) {
      cancelAnimationFrame(this.frame);
      this.frame = 0;
    }
    const top = this.scroller.scrollTop;
    const height = this.scroller.clientHeight || 600;
    const first = Math.max(0, Math.floor(top / ROW_HEIGHT) - OVERSCAN);
    const last = Math.min(this.total - 1, Math.ceil((top + height) / ROW_HEIGHT) + OVERSCAN);
    this.rows.forEach((row, index) => {
      if (index < first || index > last) {
        this.rows.delete(index);
        row.hidden = true;
        this.spare.push(row);
      }
    });
    const focused = this.element === document.activeElement;
    for (let index = first; index <= last; index++) {
      let row = this.rows.get(index);
      if (!row) {
        row = this.spare.pop() || this.makeRow();
        row.hidden = false;
        row.entry = undefined;
        this.rows.set(index, row);
      }
      this.fill(row, index, focused);
    }
    const active = this.rows.get(this.focusIndex);
    if (active && focused) this.element.setAttribute("aria-activedescendant", active.id);
    else this.element.removeAttribute("aria-activedescendant");
  }

  makeRow() {
    const row = el("div", "file-row");
    row.setAttribute("role", "row");
    const name = el("div", "cell cell-name");
    name.setAttribute("role", "gridcell");
    name.appendChild(el("span", "kind-slot"));
    name.appendChild(el("span", "file-name"));
    const size = el("div", "cell cell-size");
    size.setAttribute("role", "gridcell");
    const date = el("div", "cell cell-date");
    date.setAttribute("role", "gridcell");
    row.appendChild(name);
    row.appendChild(size);
    row.appendChild(date);
    this.spacer.appendChild(row);
    return row;
  }

  // Writes the rows' texts again, as for new entries (sizes and dates in the page's language).
  refreshTexts() {
    Array.prototype.forEach.call(this.spacer.children, (row) => {
      row.entry = undefined;
    });
    this.render();
  }

  fill(row, index, focused) {
    const entry = this.items[index];
    if (row.index !== index) {
      row.index = index;
      row.id = "file-row-" + index;
      row.dataset.index = String(index);
      row.setAttribute("aria-rowindex", String(index + 2));
      row.style.transform = "translateY(" + index * ROW_HEIGHT + "px)";
    }
    if (row.entry !== entry || row.entry === undefined) {
      row.entry = entry || null;
      const slot = row.firstChild.firstChild;
      const name = slot.nextSibling;
      if (entry) {
        row.classList.remove("is-placeholder");
        row.dataset.name = entry.name;
        row.dataset.kind = entry.kind;
        if (slot.dataset.kind !== entry.kind) {
          slot.textContent = "";
          slot.appendChild(kindIcon(entry.kind));
          slot.dataset.kind = entry.kind;
        }
        name.textContent = entry.name;
        name.title = entry.name;
        row.children[1].textContent = entry.isDir ? "" : formatSize(entry.size);
        row.children[2].textContent = formatDate(entry.mtime);
      } else {
        row.classList.add("is-placeholder");
        delete row.dataset.name;
        delete row.dataset.kind;
        slot.textContent = "";
        slot.dataset.kind = "";
        name.textContent = "";
        name.title = "";
        row.children[1].textContent = "";
        row.children[2].textContent = "";
      }
    }
    // Only what changed is written: a row in sight is filled again on every frame of a scroll.
    const selected = !!entry && this.selected.has(entry);
    if (row.selectedState !== selected) {
      row.selectedState = selected;
      row.classList.toggle("is-selected", selected);
      row.setAttribute("aria-selected", selected ? "true" : "false");
    }
    const isFocused = focused && index === this.focusIndex;
    if (row.focusedState !== isFocused) {
      row.focusedState = isFocused;
      row.classList.toggle("is-focused", isFocused);
    }
  }

  indexOfEvent(event) {
    const row = event.target.closest(".file-row");
    return row && !row.hidden ? Number(row.dataset.index) : -1;
  }

  onPointer(event) {
    if (event.button !== 0) return;
    const index = this.indexOfEvent(event);
    if (index < 0 || !this.items[index]) return;
    event.preventDefault();
    this.element.focus({ preventScroll: true });
    if (event.shiftKey) this.selectRange(index, event.ctrlKey || event.metaKey);
    else if (event.ctrlKey || event.metaKey) this.toggle(index);
    else this.selectOnly(index);
  }

  selectOnly(index) {
    this.selected = new Set([this.items[index]]);
    this.anchor = index;
    this.setFocus(index, true);
  }

  toggle(index) {
    const entry = this.items[index];
    if (this.selected.has(entry)) this.selected.delete(entry);
    else this.selected.add(entry);
    this.anchor = index;
    this.setFocus(index, true);
  }

  // Selects from the anchor to `index`; `add` keeps what was selected besides.
  selectRange(index, add) {
    const from = this.anchor >= 0 ? this.anchor : index;
    const range = new Set(add ? this.selected : []);
    const low = Math.min(from, index);
    const high = Math.max(from, index);
    for (let i = low; i <= high; i++) if (this.items[i]) range.add(this.items[i]);
    this.selected = range;
    if (this.anchor < 0) this.anchor = index;
    this.setFocus(index, true);
  }

  selectAll() {
    this.selected = new Set(this.items);
    this.changed();
  }

  clearSelection() {
    if (!this.selected.size) return false;
    this.selected = new Set();
    this.changed();
    return true;
  }

  setFocus(index, selectionChanged) {
    this.focusIndex = index;
    this.reveal(index);
    if (selectionChanged) this.changed();
    else this.render();
  }

  changed() {
    this.render();
    this.handlers.onSelectionChange();
  }

  // Scrolls so that row `index` is in sight.
  reveal(index) {
    const top = index * ROW_HEIGHT;
    const height = this.scroller.clientHeight;
    if (top < this.scroller.scrollTop) this.scroller.scrollTop = top;
    else if (top + ROW_HEIGHT > this.scroller.scrollTop + height) {
      this.scroller.scrollTop = top + ROW_HEIGHT - height;
    }
  }

  onKey(event) {
    if (event.target !== this.element) return;
    if (event.altKey && event.key === "ArrowUp") {
      this.handlers.onParent();
      event.preventDefault();
      return;
    }
    const count = this.items.length;
    const ctrl = event.ctrlKey || event.metaKey;
    const page = Math.max(1, Math.floor(this.scroller.clientHeight / ROW_HEIGHT) - 1);
    let target = -1;
    switch (event.key) {
      case "ArrowDown": target = this.focusIndex + 1; break;
      case "ArrowUp": target = this.focusIndex < 0 ? 0 : this.focusIndex - 1; break;
      case "PageDown": target = this.focusIndex + page; break;
      case "PageUp": target = this.focusIndex - page; break;
      case "Home": target = 0; break;
      case "End": target = count - 1; break;
      case " ":
        if (this.focusIndex >= 0 && this.items[this.focusIndex]) {
          if (ctrl) this.toggle(this.focusIndex);
          else if (!this.selected.has(this.items[this.focusIndex])) this.selectOnly(this.focusIndex);
        }
        event.preventDefault();
        return;
      case "Enter": {
        const chosen = this.selectedEntries();
        if (chosen.length) this.handlers.onOpen(chosen);
        else if (this.items[this.focusIndex]) this.handlers.onOpen([this.items[this.focusIndex]]);
        event.preventDefault();
        return;
      }
      case "Escape":
        if (this.clearSelection()) event.preventDefault();
        return;
      case "Backspace":
        this.handlers.onParent();
        event.preventDefault();
        return;
      case "a":
      case "A":
        if (ctrl) {
          this.selectAll();
          event.preventDefault();
        }
        return;
      default:
        return;
    }
    if (!count) return;
    event.preventDefault();
    target = Math.max(0, Math.min(count - 1, target));
    if (event.shiftKey) this.selectRange(target, ctrl);
    else if (ctrl) this.setFocus(target, false);
    else this.selectOnly(target);
  }
}
