// The language of a page in a window of its own: the one chosen in the desktop's settings (kept
// with the pages' preferences), else the program's (where the page's object answers the
// language command), else the web view's.
import { el } from "/rozo/lib/dom.js";
import { I18n } from "/rozo/lib/i18n.js";
import { Orvalle } from "/rozo/lib/native.js";
import { LANGUAGE_KEY } from "/rozo/pages/settings.js";

function dataOf(reply) {
  return (reply && reply.responseInfo && reply.responseInfo.data) || {};
}

// Sets the page's language; resolves once it is set. `languageCmd` may be absent.
export function choosePageLanguage(getPreferenceCmd, languageCmd) {
  I18n.setLanguageTag(navigator.language);
  if (!Orvalle.available()) return Promise.resolve();
  const chosen = Orvalle.send(getPreferenceCmd, { key: LANGUAGE_KEY }).then(
    (reply) => (typeof dataOf(reply).value === "string" ? dataOf(reply).value : ""),
    () => ""
  );
  const program = languageCmd === undefined ? Promise.resolve("")
    : Orvalle.send(languageCmd, {}).then((reply) => dataOf(reply).language || "", () => "");
  return Promise.all([chosen, program]).then(([mine, theirs]) => {
    I18n.setLanguageTag(mine || theirs || navigator.language);
  });
}

// The card that the pages of the small windows are drawn in: the page, its card and the card's
// heading with `title`. Returns both; the caller adds the card's content and mounts the page.
export function titledCard(kind, title) {
  const page = el("div", "login-page" + (kind ? " " + kind + "-page" : ""));
  const card = el("div", "login-card" + (kind ? " " + kind + "-card" : ""));
  const brand = el("div", "login-brand");
  brand.appendChild(el("span", "brand-mark login-mark"));
  brand.appendChild(el("h1", "login-title", title));
  card.appendChild(brand);
  return { page, card };
}
