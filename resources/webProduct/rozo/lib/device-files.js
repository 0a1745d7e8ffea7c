// The device's folders, read through the program's gateway with the device's listing call
// (POST /filesvc/v1/folder/list {"path", "offset", "limit", "kid"} -> {"total", "entries":
// [{"name", "is_dir", "size", "mtime", "kind"}]}, at most a page of entries per reply).
import { Orvalle } from "/rozo/lib/native.js";

export const LIST_PATH = "/filesvc/v1/folder/list";
export const PAGE_SIZE = 1000;
// Pages asked for at once after the first reply has told the folder's size.
const PARALLEL_PAGES = 4;

// A listing failure: `code` is the device's or gateway's code (-1 when nothing came back).
export class ListingError extends Error {
  constructor(code, message) {
    super(message || "listing failed");
    this.code = code;
  }
}

// A device path joined with a name.
export function childPath(folder, name) {
  return (folder === "/" ? "" : folder.replace(/\/+$/, "")) + "/" + name;
}

// The folder above `path` ("/" for the top).
export function parentPath(path) {
  const trimmed = path.replace(/\/+$/, "");
  const at = trimmed.lastIndexOf("/");
  return at <= 0 ? "/" : trimmed.slice(0, at);
}

// The names along `path`: "/a/b" gives ["a", "b"].
export function pathParts(path) {
  return path.split("/").filter(Boolean);
}

async function listPage(path, offset, signal) {
  let response;
  try {
    response = await fetch(LIST_PATH, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ path: path, offset: offset, limit: PAGE_SIZE,
        kid: Orvalle.query().kid || "" }),
      signal: signal,
    });
  } catch (error) {
    if (signal && signal.aborted) throw error;
    throw new ListingError(-1, "");
  }
  let reply;
  try {
    reply = await response.json();
  } catch (error) {
    throw new ListingError(response.ok ? -1 : response.status, "");
  }
  const code = typeof reply.error_code === "number" ? reply.error_code
    : typeof reply.code === "number" ? reply.code : -1;
  if (code !== 0) {
    throw new ListingError(code, reply.error_msg || reply.message || reply.msg || "");
  }
  const data = reply.data || {};
  const entries = Array.isArray(data.entries) ? data.entries : [];
  return { total: Number(data.total) || 0, entries: entries };
}

// Reads the whole folder `path`. `onPage(entries, offset, total)` hears each page as it comes
// (the first one first); resolves with the number of entries listed. Aborted through `signal`.
export async function listFolder(path, onPage, signal) {
  const first = await listPage(path, 0, signal);
  onPage(first.entries, 0, first.total);
  const total = first.total;
  if (first.entries.length === 0 || first.entries.length >= total) return first.entries.length;
  // The device may give fewer entries per reply than asked for: its first reply tells how many.
  const step = first.entries.length;
  const offsets = [];
  for (let offset = step; offset < total; offset += step) offsets.push(offset);
  let next = 0;
  let listed = first.entries.length;
  async function worker() {
    while (next < offsets.length) {
      const offset = offsets[next++];
      const page = await listPage(path, offset, signal);
      listed += page.entries.length;
      onPage(page.entries, offset, total);
    }
  }
  const workers = [];
  for (let i = 0; i < Math.min(PARALLEL_PAGES, offsets.length); i++) workers.push(worker());
  await Promise.all(workers);
  return listed;
}
