/*
 * Turns starting at login on by writing a desktop entry and off by deleting it. No other state is
 * kept: setEnabled() and isEnabled() meet only through the path built from the application id, so
 * both must be given the same one. The program path passes through two layers of escaping on its
 * way into the entry, because readers of the file undo two.
 */
#include "platform/LoginItem.h"

#include "platform/AtomicFile.h"
#include "platform/Folders.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace login_item {

std::string autostartEntryPath(const std::string& appId) {
    return folders::userConfigHome() + "/autostart/" + appId + ".desktop";
}

std::string quoteExecArgument(const std::string& argument) {
    // Quoting rule of the Exec key.
    std::string quoted = "\"";
    for (char c : argument) {
        // The order of the two passes matters: "$" becomes "\$" here, and the second pass doubles
        // that backslash, giving "\\$" in the file.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
        if (c == '%') quoted.push_back('%');  // a literal percent sign, not a field code
    }
    quoted.push_back('"');
    // String-value escaping, which readers undo before the quoting rule.
    std::string escaped;
    escaped.reserve(quoted.size() + 8);
    for (char c : quoted) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                escaped.push_back(c);
                break;
        }
    }
    return escaped;
}

std::string currentProgramPath() {
    std::vector<char> buffer(4096);
    while (true) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        // readlink() cuts a long path silently, so a completely filled buffer may hold only part
        // of it. The buffer then doubles from 4096 bytes, and the search gives up with an empty
        // result once 1 MiB was filled too.
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        if (buffer.size() >= (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
}

bool setEnabled(const std::string& appId, const std::string& displayName,
                const std::string& programPath, bool enabled) {
    const std::string path = autostartEntryPath(appId);
    std::error_code ec;
    if (!enabled) {
        std::filesystem::remove(path, ec);
        // The result comes from looking again, so removing an entry that was never there succeeds.
        // symlink_status() does not follow links: a dangling link left at the path still counts as
        // present.
        return !std::filesystem::exists(std::filesystem::symlink_status(path, ec));
    }
    if (programPath.empty()) return false;
    std::string name;
    // A line break in the name would end the Name line and let the rest be read as further keys.
    for (char c : displayName) name.push_back(c == '\n' || c == '\r' ? ' ' : c);
    std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=" +
        name +
        "\n"
        "Exec=" +
        quoteExecArgument(programPath) +
        "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    return atomic_file::write(path, entry, 0644);
}

bool isEnabled(const std::string& appId) {
    std::error_code ec;
    return std::filesystem::is_regular_file(autostartEntryPath(appId), ec);
}

}  // namespace login_item
