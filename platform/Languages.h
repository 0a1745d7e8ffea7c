// The user's preferred language, read from the environment the way GLib reads it (LANGUAGE, then
// LC_ALL, LC_MESSAGES, LANG), and the conversion of POSIX locale names to language tags.
#pragma once

#include <string>

namespace languages {

// The first preferred locale name ("zh_CN.UTF-8"): the first entry of LANGUAGE, else LC_ALL,
// LC_MESSAGES or LANG; values "C" and "POSIX" are passed over. Empty when nothing is set.
std::string preferredLocaleName();

// The language tag of a locale name: codeset and modifier dropped, "_" becomes "-", and Chinese
// gains its script (zh_CN, zh_SG and plain zh: "zh-Hans..."; zh_TW, zh_HK, zh_MO: "zh-Hant...").
// "zh_CN.UTF-8" gives "zh-Hans-CN", "en_GB" gives "en-GB"; "C", "POSIX" and "" give "".
std::string tagFromLocaleName(const std::string& localeName);

}  // namespace languages
