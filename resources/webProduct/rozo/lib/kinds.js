// What kind of file an entry is, and its icon. The device names the kind when it knows it;
// otherwise the name's extension decides.
import { outlineIcon } from "/rozo/lib/icons.js";

const EXTENSIONS = {
  picture: ["jpg", "jpeg", "png", "gif", "webp", "heic", "heif", "bmp", "tif", "tiff", "svg",
    "raw", "dng", "cr2", "nef", "arw"],
  video: ["mp4", "m4v", "mov", "mkv", "avi", "wmv", "flv", "webm", "mpg", "mpeg", "ts", "m2ts",
    "3gp", "rmvb"],
  music: ["mp3", "flac", "wav", "aac", "m4a", "ogg", "opus", "wma", "ape", "aiff"],
  document: ["pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "odt", "ods", "odp", "txt",
    "md", "rtf", "csv", "epub", "pages", "numbers", "key"],
  archive: ["zip", "rar", "7z", "tar", "gz", "tgz", "bz2", "xz", "iso", "dmg"],
};

const BY_EXTENSION = new Map();
Object.keys(EXTENSIONS).forEach((kind) => {
  EXTENSIONS[kind].forEach((ext) => BY_EXTENSION.set(ext, kind));
});

export const KINDS = ["folder", "picture", "video", "music", "document", "archive", "other"];

// The extension of a file name, lower-cased ("" for none).
export function extensionOf(name) {
  const dot = String(name).lastIndexOf(".");
  return dot > 0 ? String(name).slice(dot + 1).toLowerCase() : "";
}

// "folder", "picture", "video", "music", "document", "archive" or "other".
export function kindOf(name, isDir, deviceKind) {
  if (isDir) return "folder";
  if (deviceKind && KINDS.indexOf(deviceKind) >= 0 && deviceKind !== "folder") return deviceKind;
  return BY_EXTENSION.get(extensionOf(name)) || "other";
}

// Icons drawn in the kind's own colour (CSS), 24 by 24.
const PATHS = {
  folder: '<path d="M3 6.5A1.5 1.5 0 0 1 4.5 5h4.4l2 2h8.6A1.5 1.5 0 0 1 21 8.5v9a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 17.5z"/>',
  picture: '<rect x="3.5" y="4.5" width="17" height="15" rx="2"/><circle cx="9" cy="9.5" r="1.6" class="fill"/><path d="m5 17.5 4.5-4.5 3 3 2.5-2.5 4 4"/>',
  video: '<rect x="3.5" y="5.5" width="17" height="13" rx="2"/><path d="m10 9.2 4.8 2.8-4.8 2.8z" class="fill"/>',
  music: '<path d="M9 17.5V6.5l10-2v11"/><circle cx="6.8" cy="17.5" r="2.2"/><circle cx="16.8" cy="15.5" r="2.2"/>',
  document: '<path d="M6.5 3.5h7l4 4v13h-11z"/><path d="M13.5 3.5v4h4M9 12h6M9 15h6M9 18h4"/>',
  archive: '<rect x="4.5" y="3.5" width="15" height="17" rx="2"/><path d="M12 3.5v2m0 2v2m0 2v2"/><rect x="10.5" y="13.5" width="3" height="3" rx=".6"/>',
  other: '<path d="M6.5 3.5h7l4 4v13h-11z"/><path d="M13.5 3.5v4h4"/>',
};

// A new icon element for `kind`.
export function kindIcon(kind) {
  const key = PATHS[kind] ? kind : "other";
  return outlineIcon("kind:" + key, "kind-icon kind-" + key, 24, 1.6, PATHS[key]);
}
