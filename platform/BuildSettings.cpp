/*
 * Builds one settings object by laying JSON files over the defaults compiled into the struct.
 * loadFrom() goes through the files in order and hands each parsed value to apply(), so the last
 * file that names a member with a usable value wins. shared() and replaceSharedForTesting() work
 * on the same static object, which is filled from the files on first use by either of them.
 */
#include "platform/BuildSettings.h"

#include "platform/BoundedJson.h"
#include "platform/Folders.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

namespace {

void takeString(const nlohmann::json& object, const char* name, std::string& field) {
    auto it = object.find(name);
    if (it != object.end() && it->is_string()) field = it->get<std::string>();
}

void takeStringArray(const nlohmann::json& object, const char* name,
                     std::vector<std::string>& field) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_array()) return;
    // Cleared only once the value is known to be an array: a plain string keeps the earlier list,
    // while [] or [1, 2] leaves it empty.
    field.clear();
    for (const auto& item : *it) {
        if (item.is_string()) field.push_back(item.get<std::string>());
    }
}

}  // namespace

void BuildSettings::apply(const nlohmann::json& object) {
    if (!object.is_object()) return;
    takeString(object, "cloudApiBaseProduction", cloudApiBaseProduction);
    takeString(object, "cloudApiBaseTest", cloudApiBaseTest);
    takeString(object, "cloudImageBaseProduction", cloudImageBaseProduction);
    takeString(object, "cloudImageBaseTest", cloudImageBaseTest);
    takeString(object, "appId", appId);
    takeString(object, "appKey", appKey);
    takeString(object, "signaturePrefix", signaturePrefix);
    takeString(object, "ssigDetail", ssigDetail);
    takeString(object, "ssigFilePath", ssigFilePath);
    takeString(object, "tunnelRelayHost", tunnelRelayHost);
    takeString(object, "externalSignInAddress", externalSignInAddress);
    takeStringArray(object, "lanProbeTargets", lanProbeTargets);
    // Positive numbers parse as unsigned; one beyond the range of int is refused instead of
    // wrapping around.
    if (auto it = object.find("signatureModulus"); it != object.end() && it->is_number_unsigned()) {
        uint64_t modulus = it->get<uint64_t>();
        // With a 32-bit int, 2147483647 is the largest value taken; 0 and 2147483648 both leave
        // the earlier value in place, 37 by default.
        if (modulus > 0 && modulus <= static_cast<uint64_t>(std::numeric_limits<int>::max()))
            signatureModulus = static_cast<int>(modulus);
    }
}

BuildSettings BuildSettings::loadFrom(const std::vector<std::string>& files) {
    BuildSettings settings;
    for (const auto& file : files) {
        // An environment variable that is set but empty yields an empty name, which is skipped
        // like a file that cannot be opened.
        if (file.empty()) continue;
        std::ifstream in(file, std::ios::binary);
        if (!in) continue;
        std::stringstream buffer;
        buffer << in.rdbuf();
        settings.apply(bounded_json::parse<nlohmann::json>(buffer.str()));
    }
    return settings;
}

namespace {

BuildSettings& sharedSlot() {
    // The initialiser runs once, even when several threads arrive together, so later changes to
    // the files or the environment have no effect.
    static BuildSettings settings = [] {
        std::vector<std::string> files = {"/etc/orvalle/settings.json",
                                          folders::userConfigHome() + "/Orvalle/settings.json"};
        if (const char* named = std::getenv("ORVALLE_SETTINGS")) files.emplace_back(named);
        return BuildSettings::loadFrom(files);
    }();
    return settings;
}

}  // namespace

const BuildSettings& BuildSettings::shared() {
    return sharedSlot();
}

void BuildSettings::replaceSharedForTesting(const BuildSettings& settings) {
    // Assigns into the existing object, so references already handed out by shared() see the new
    // values too.
    sharedSlot() = settings;
}
