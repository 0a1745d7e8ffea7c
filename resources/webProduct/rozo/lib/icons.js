// Symbolic icons of the page's controls, 16 by 16, drawn in the text colour.
const PATHS = {
  files: '<path d="M2 4.5A1.5 1.5 0 0 1 3.5 3h3l1.5 1.5h4.5A1.5 1.5 0 0 1 14 6v5.5a1.5 1.5 0 0 1-1.5 1.5h-9A1.5 1.5 0 0 1 2 11.5z"/>',
  settings: '<circle cx="8" cy="8" r="2.2"/><path d="M8 1.8v1.6M8 12.6v1.6M1.8 8h1.6M12.6 8h1.6M3.6 3.6l1.1 1.1M11.3 11.3l1.1 1.1M3.6 12.4l1.1-1.1M11.3 4.7l1.1-1.1"/>',
  developer: '<path d="m5.5 4.5-3.5 3.5 3.5 3.5M10.5 4.5l3.5 3.5-3.5 3.5"/>',
  upload: '<path d="M8 11V2.5M4.5 6 8 2.5 11.5 6M2.5 11v1.5a1 1 0 0 0 1 1h9a1 1 0 0 0 1-1V11"/>',
  download: '<path d="M8 2.5V11M4.5 7.5 8 11l3.5-3.5M2.5 11v1.5a1 1 0 0 0 1 1h9a1 1 0 0 0 1-1V11"/>',
  open: '<path d="M9.5 2.5h4v4M13.5 2.5 7.5 8.5M12 9.5v3a1 1 0 0 1-1 1H3.5a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1h3"/>',
  refresh: '<path d="M13 8a5 5 0 1 1-1.5-3.6M13 2.5V5h-2.5"/>',
  up: '<path d="M8 13V3M3.5 7.5 8 3l4.5 4.5"/>',
  chevronRight: '<path d="m6 3.5 4.5 4.5L6 12.5"/>',
  chevronDown: '<path d="m3.5 6 4.5 4.5L12.5 6"/>',
  chevronUp: '<path d="m3.5 10 4.5-4.5 4.5 4.5"/>',
  close: '<path d="m4 4 8 8M12 4l-8 8"/>',
  check: '<path d="m3 8.5 3 3 7-7"/>',
  device: '<rect x="4" y="1.8" width="8" height="12.4" rx="1.6"/><path d="M6.2 5h3.6M6.2 7.5h3.6"/>',
  pause: '<path d="M5.5 3.5v9M10.5 3.5v9"/>',
  play: '<path d="m5 3 8 5-8 5z"/>',
  retry: '<path d="M3 8a5 5 0 1 0 1.5-3.6M3 2.5V5h2.5"/>',
  remove: '<path d="m4.5 4.5 7 7M11.5 4.5l-7 7"/>',
  warning: '<path d="M8 2 14.5 13.5h-13z"/><path d="M8 6.5v3M8 11.5v.2"/>',
  empty: '<path d="M2 4.5A1.5 1.5 0 0 1 3.5 3h3l1.5 1.5h4.5A1.5 1.5 0 0 1 14 6v5.5a1.5 1.5 0 0 1-1.5 1.5h-9A1.5 1.5 0 0 1 2 11.5z"/><path d="M6 9h4"/>',
  feedback: '<path d="M2.5 3.5h11v7.5h-6L4.5 13.5V11h-2z"/>',
  about: '<circle cx="8" cy="8" r="6"/><path d="M8 7v4.5M8 4.8v.2"/>',
  picture: '<rect x="2" y="3" width="12" height="10" rx="1.5"/><circle cx="6" cy="6.5" r="1.2"/><path d="m2.5 11.5 3.5-3 2.5 2 2-1.5 3 2.5"/>',
  qrcode: '<rect x="2.5" y="2.5" width="4" height="4" rx=".5"/><rect x="9.5" y="2.5" width="4" height="4" rx=".5"/><rect x="2.5" y="9.5" width="4" height="4" rx=".5"/><path d="M9.5 9.5h1.5v1.5M13.5 9.5v1.5M9.5 13.5h4M12 12v1.5"/>',
  globe: '<circle cx="8" cy="8" r="6"/><path d="M2 8h12M8 2c1.8 1.7 2.6 3.7 2.6 6S9.8 12.3 8 14M8 2C6.2 3.7 5.4 5.7 5.4 8S6.2 12.3 8 14"/>',
  help: '<circle cx="8" cy="8" r="6"/><path d="M6.3 6.2a1.8 1.8 0 1 1 2.6 1.6c-.6.3-.9.7-.9 1.3v.4M8 11.5v.2"/>',
  logout: '<path d="M6.5 2.5h-3a1 1 0 0 0-1 1v9a1 1 0 0 0 1 1h3M10.5 5 13.5 8l-3 3M13.5 8H6"/>',
  person: '<circle cx="8" cy="5.5" r="2.8"/><path d="M2.8 14c.6-2.9 2.7-4.5 5.2-4.5s4.6 1.6 5.2 4.5"/>',
  events: '<path d="M2.5 8h2.5l1.5-4 3 8 1.5-4h2.5"/>',
  camera: '<rect x="1.8" y="4" width="9" height="8" rx="1.5"/><path d="m10.8 7 3.4-2v6l-3.4-2"/>',
  cloud: '<path d="M4.5 12.5a3 3 0 0 1-.4-6 4 4 0 0 1 7.7-.9 3.2 3.2 0 0 1 .7 6.9z"/>',
  photos: '<rect x="2" y="3" width="12" height="10" rx="1.5"/><circle cx="5.5" cy="6.5" r="1.2"/><path d="m2.5 11.5 3.5-3 2.5 2 2-1.5 3 2.5"/>',
  videos: '<rect x="2" y="3" width="12" height="10" rx="1.5"/><path d="m6.8 6 3.4 2-3.4 2z"/>',
  containers: '<path d="M8 1.8 13.5 4.8v6.4L8 14.2 2.5 11.2V4.8z"/><path d="M2.5 4.8 8 7.8l5.5-3M8 7.8v6.4"/>',
  transfers: '<path d="M5 2.5v11M2.5 5 5 2.5 7.5 5M11 13.5v-11M8.5 11l2.5 2.5 2.5-2.5"/>',
};

const templates = new Map();

// A copy of the SVG `markup` (parsed once per `key`): the icons of the page come from here.
export function svgFrom(key, markup) {
  let template = templates.get(key);
  if (!template) {
    template = document.createElement("template");
    template.innerHTML = markup;
    templates.set(key, template);
  }
  return template.content.firstChild.cloneNode(true);
}

// An outlined icon of `size` pixels drawn with `paths`, its classes `className`.
export function outlineIcon(key, className, size, strokeWidth, paths) {
  return svgFrom(key, '<svg class="' + className + '" viewBox="0 0 ' + size + " " + size +
    '" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="' + strokeWidth +
    '" stroke-linecap="round" stroke-linejoin="round">' + paths + "</svg>");
}

// A new icon element named `name`.
export function icon(name) {
  const key = PATHS[name] ? name : "files";
  return outlineIcon("icon:" + key, "icon icon-" + key, 16, 1.5, PATHS[key]);
}
