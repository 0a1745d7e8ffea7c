// Localisation of the service object: the preferred language, the choice of localisation folder,
// text lookup and the local texts of program-made result codes.
#include "services/ZMFunctionTools.h"

#include "platform/Languages.h"
#include "platform/Resources.h"
#include "platform/StringsFile.h"
#include "platform/UserDefaults.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

namespace {

// The name must be a single folder name: empty names and names with "/" give nothing, so a
// language tag cannot lead into another directory. The error code overload makes a failed
// directory check count as absent instead of throwing.
std::optional<std::string> localisationFolder(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    std::string path = resources::pathFor("locale/" + name + ".lproj");
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return path;
    return std::nullopt;
}

// Tables are read once per file and kept for the life of the process.
std::shared_ptr<const StringsFile> tableAt(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const StringsFile>> tables;
    // The lock stays held while a file loads, so threads asking for the same path at once parse it
    // only once.
    std::lock_guard<std::mutex> lock(mutex);
    auto& table = tables[path];
    if (!table) table = std::make_shared<const StringsFile>(StringsFile::load(path));
    return table;
}

}  // namespace

// The stored list counts only if it is an array whose first element is a non-empty string;
// otherwise the system locale decides, and "en" stands in when that yields no tag.
std::string ZMFunctionTools::currentLanguage() {
    auto stored = UserDefaults::standardUserDefaults().objectForKey(kAppleLanguagesKey);
    if (stored && stored->is_array() && !stored->empty() && (*stored)[0].is_string()) {
        std::string first = (*stored)[0].get<std::string>();
        if (!first.empty()) return first;
    }
    std::string tag = languages::tagFromLocaleName(languages::preferredLocaleName());
    return tag.empty() ? "en" : tag;
}

// Goes from the exact tag to more general ones: "zh-Hans-CN" tries "zh-Hans-CN", then "zh-Hans",
// then "zh".
std::optional<std::string> ZMFunctionTools::findLanguageBundleFilePathWithLanguageFlag(
    const std::string& tag) const {
    if (auto folder = localisationFolder(tag)) return folder;
    // Only one separator is used, and "-" wins when both occur: "zh-Hans_CN" splits into "zh" and
    // "Hans_CN", so "zh" is tried next.
    char separator = tag.find('-') != std::string::npos   ? '-'
                     : tag.find('_') != std::string::npos ? '_'
                                                          : '\0';
    if (separator == '\0') return std::nullopt;
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t end = tag.find(separator, start);
        parts.push_back(
            tag.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    while (parts.size() > 1) {
        parts.pop_back();
        std::string name = parts.front();
        for (size_t i = 1; i < parts.size(); ++i) name += separator + parts[i];
        if (auto folder = localisationFolder(name)) return folder;
    }
    return std::nullopt;
}

// "Base" replaces a missing language folder, not a missing entry: a key absent from the chosen
// table comes back as its own text.
std::string ZMFunctionTools::localizedStringFromKeyString(const std::string& key) const {
    auto folder = findLanguageBundleFilePathWithLanguageFlag(currentLanguage());
    if (!folder) folder = localisationFolder("Base");
    std::string text = key;
    if (folder) {
        auto table = tableAt(*folder + "/Localizable.strings");
        if (const std::string* found = table->find(key)) text = *found;
    }
    // formatWithObjects fills "%@" but copies "%s" unchanged, so "%s of %s" has to become "%@ of
    // %@" here.
    size_t pos = 0;
    while ((pos = text.find("%s", pos)) != std::string::npos) {
        text.replace(pos, 2, "%@");
        pos += 2;
    }
    return text;
}

// No value means the code has no local text, while -40001 gives a present but empty one, so
// callers must keep the two apart.
std::optional<std::string> ZMFunctionTools::errMsgFromMyRequestErrorCode(int64_t code) {
    const char* key = nullptr;
    switch (code) {
        case -10001:
            key = "network_timeout";
            break;
        case -10002:
            key = "network_error";
            break;
        case -10004:
            key = "unknow_error";
            break;
        case -10005:
            key = "reply_too_large";
            break;
        case -50001:
            key = "unknow_error";
            break;
        case -40001:
            return std::string();
        default:
            return std::nullopt;
    }
    // The key is set by now, because each case that leaves it null returns earlier.
    return shareFunctionTools().localizedStringFromKeyString(key);
}
