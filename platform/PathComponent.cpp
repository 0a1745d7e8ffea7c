#include "platform/PathComponent.h"

namespace path_component {

namespace {

constexpr size_t kNameMax = 255;  // bytes of one name on the usual Linux file systems

}  // namespace

std::string safe(const std::string& name, const std::string& placeholder) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) out.push_back(c == '/' || c == '\0' ? '_' : c);
    if (out.size() > kNameMax) {
        size_t cut = kNameMax;
        // Back up over continuation bytes so no character is split.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    if (out.empty() || out == "." || out == "..") return placeholder;
    return out;
}

std::string last(const std::string& path, Root root) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    if (end == 1 && path[0] == '/') return root == Root::Slash ? std::string("/") : std::string();
    const size_t slash = path.rfind('/', end - 1);
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(start, end - start);
}

bool hasSuffixAfterStem(const std::string& name, const std::string& suffix) {
    return name.size() > suffix.size() && name.ends_with(suffix);
}

}  // namespace path_component
