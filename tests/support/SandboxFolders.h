// A temporary folder standing in for the per-user folders of a test or benchmark process: HOME
// and the XDG folders point inside it, so the process never touches the real home folder.
// Header-only, so that programs outside the test-support library (the benchmarks) share it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testing_support {

// Makes "<temp>/<prefix>-XXXXXX" with its sub-folders and points the environment at them.
// Returns the folder, or "" when it could not be made.
inline std::string enterSandboxFolders(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) return {};
    const std::string root = pattern;
    for (const char* sub : {"/home", "/data", "/config", "/cache", "/downloads", "/runtime"}) {
        std::filesystem::create_directories(root + sub);
    }
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    setenv("XDG_DOWNLOAD_DIR", (root + "/downloads").c_str(), 1);
    return root;
}

}  // namespace testing_support
