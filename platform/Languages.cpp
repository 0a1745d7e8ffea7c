/*
 * Picks the user's locale name from environment variables and, as a separate step that reads no
 * environment, rewrites such a name as a language tag. Both steps answer with an empty string when
 * there is no usable name.
 */
#include "platform/Languages.h"

#include <cstdlib>

namespace languages {

namespace {

bool usable(const std::string& name) {
    return !name.empty() && name != "C" && name != "POSIX";
}

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

std::string preferredLocaleName() {
    std::string list = variable("LANGUAGE");
    size_t start = 0;
    // At start == size the last pass sees an empty entry, which is rejected; end + 1 then exceeds
    // the size and ends the loop.
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string entry = list.substr(start, end - start);
        if (usable(entry)) return entry;
        start = end + 1;
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string value = variable(name);
        if (usable(value)) return value;
        if (!value.empty()) return {};  // "C" or "POSIX" set explicitly: no preference
    }
    return {};
}

std::string tagFromLocaleName(const std::string& localeName) {
    // Cutting comes before the test so that "C.UTF-8", which preferredLocaleName() can return,
    // becomes "C" and gives no tag.
    std::string name = localeName.substr(0, localeName.find_first_of(".@"));
    if (!usable(name)) return {};
    std::string language = name.substr(0, name.find('_'));
    std::string region = name.find('_') == std::string::npos ? "" : name.substr(name.find('_') + 1);
    std::string tag = language;
    if (language == "zh") {
        bool traditional = region == "TW" || region == "HK" || region == "MO";
        tag += traditional ? "-Hant" : "-Hans";
    }
    if (!region.empty()) tag += "-" + region;
    return tag;
}

}  // namespace languages
