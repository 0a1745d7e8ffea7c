// Sizes, dates and counts as people read them, in the page's language.
import { I18n, t } from "/rozo/lib/i18n.js";

const UNITS = ["B", "KB", "MB", "GB", "TB", "PB"];

// 0 B, 512 B, 1.5 KB, 23.0 MB, 4.2 GB: bytes whole, larger units with one decimal.
export function formatSize(bytes) {
  let value = Number(bytes);
  if (!Number.isFinite(value) || value < 0) value = 0;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  return (unit === 0 ? String(Math.round(value)) : value.toFixed(1)) + " " + UNITS[unit];
}

const dateFormats = new Map();

function dateFormat(key, options) {
  const id = I18n.language + ":" + key;
  let format = dateFormats.get(id);
  if (!format) {
    format = new Intl.DateTimeFormat(I18n.language, options);
    dateFormats.set(id, format);
  }
  return format;
}

// A modification time (seconds since 1970): the time alone today, day and time this year, the
// full date before. Empty for a missing time.
export function formatDate(seconds, now) {
  const value = Number(seconds);
  if (!Number.isFinite(value) || value <= 0) return "";
  const date = new Date(value * 1000);
  const today = now || new Date();
  if (date.toDateString() === today.toDateString()) {
    return t("date.today", {
      time: dateFormat("time", { hour: "2-digit", minute: "2-digit" }).format(date),
    });
  }
  if (date.getFullYear() === today.getFullYear()) {
    return dateFormat("day", { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" })
      .format(date);
  }
  return dateFormat("date", { year: "numeric", month: "short", day: "numeric" }).format(date);
}

// "1 item" / "12 items" and the like: `key` names a text with {count}; `key` + ".one" is used
// for exactly one when the language has it.
export function formatCount(key, count) {
  const one = key + ".one";
  if (count === 1 && t(one) !== one) return t(one, { count: count });
  return t(key, { count: count.toLocaleString(I18n.language) });
}
