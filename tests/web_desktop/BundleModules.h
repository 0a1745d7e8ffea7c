// Reading the web bundle's modules as text: a file of the bundle, and the named command numbers
// of lib/commands.js.
#pragma once

#include "platform/Resources.h"

#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace bundle_test {

inline std::string bundleFile(const std::string& relative) {
    std::ifstream in(resources::pathFor("webProduct/rozo/" + relative));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The members "NAME: number" of `export const <object> = Object.freeze({ ... });`.
inline std::map<std::string, int64_t> namedNumbers(const std::string& module,
                                                   const std::string& object) {
    std::map<std::string, int64_t> numbers;
    const std::string opening = "export const " + object + " = Object.freeze({";
    const size_t start = module.find(opening);
    if (start == std::string::npos) return numbers;
    const size_t end = module.find("});", start);
    const std::string body = module.substr(start + opening.size(), end - start - opening.size());
    static const std::regex member(R"(([A-Z][A-Z0-9_]*):\s*(-?\d+))");
    for (std::sregex_iterator it(body.begin(), body.end(), member), last; it != last; ++it) {
        numbers[(*it)[1].str()] = std::stoll((*it)[2].str());
    }
    return numbers;
}

}  // namespace bundle_test
