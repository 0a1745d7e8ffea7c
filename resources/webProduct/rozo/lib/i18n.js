// The language of the pages and their texts. The language comes from the program (command 1000)
// and falls back to the browser's; each language has one text table under texts/.
import en from "/rozo/lib/texts/en.js";
import zhHans from "/rozo/lib/texts/zh-Hans.js";

const tables = { en: en, "zh-Hans": zhHans };

// The table's name for a language tag: Chinese tags read Simplified Chinese, the rest English.
function tableFor(tag) {
  return /^zh/i.test(tag || "") ? "zh-Hans" : "en";
}

export const I18n = {
  // "en" or "zh-Hans".
  language: tableFor(navigator.language),

  setLanguageTag(tag) {
    I18n.language = tableFor(tag);
    document.documentElement.lang = I18n.language;
  },
};

// The text of `key` in the page's language (English when it has none), with each "{name}"
// replaced by values[name].
export function t(key, values) {
  const table = tables[I18n.language] || en;
  let text = table[key];
  if (text === undefined) text = en[key];
  if (text === undefined) text = key;
  if (values) {
    Object.keys(values).forEach((name) => {
      text = text.replace("{" + name + "}", values[name]);
    });
  }
  return text;
}

// Tests and the other pages read the language from here.
window.I18n = I18n;
