#include "support/ProcessStateGuard.h"

#include "engine/tunnel/TunnelEngineResets.h"
#include "platform/BuildSettings.h"
#include "platform/LogWriter.h"
#include "platform/NetworkEnvironment.h"
#include "platform/SecurityScopedBookmark.h"
#include "platform/UserDefaults.h"
#include "services/SharedStateResets.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMSDKTools.h"
#include "support/TestSupport.h"
#include "transfers/ZMDownloadSession.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace testing_support {

namespace {

// Empties the per-user folders of the sandbox and removes whatever else a test left in it, so the
// next test finds them as a new process does.
void emptySandbox() {
    namespace fs = std::filesystem;
    const std::string& root = sandboxRoot();
    if (root.empty()) return;
    // Log lines still queued would land after the files are gone.
    LogWriter::shared().flush();
    const std::set<std::string> kept = {"home", "data", "config", "cache", "downloads", "runtime"};
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        const std::string name = entry.path().filename().string();
        if (!kept.count(name) || entry.is_symlink(ec) || !entry.is_directory(ec)) {
            fs::remove_all(entry.path(), ec);
            continue;
        }
        for (const auto& inner : fs::directory_iterator(entry.path(), ec)) {
            // A test may have taken the rights away from a folder of its own.
            fs::permissions(inner.path(), fs::perms::owner_all, fs::perm_options::add, ec);
            fs::remove_all(inner.path(), ec);
        }
    }
    for (const auto& name : kept) fs::create_directories(root + "/" + name, ec);
}

// Removes every preference a test stored (a new process starts with none). The store writes all
// its values into its file, so the file names them once the store is synchronised; the removals
// are written at once as well, so the writer thread has nothing left for the emptied folders.
void forgetPreferences() {
    UserDefaults& preferences = UserDefaults::standardUserDefaults();
    if (!preferences.synchronize()) ADD_FAILURE() << "the preferences could not be written";
    const auto stored = nlohmann::json::parse(readFile(preferences.path()), nullptr, false);
    if (!stored.is_object()) return;
    for (const auto& [key, value] : stored.items()) preferences.removeObjectForKey(key);
    if (!preferences.synchronize()) ADD_FAILURE() << "the preferences could not be written";
}

std::map<std::string, std::string> environmentVariables() {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        const size_t equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    return variables;
}

// Puts back the process's environment variables (a test may point the program elsewhere).
void restoreEnvironmentVariables(const std::map<std::string, std::string>& saved) {
    for (const auto& [name, value] : environmentVariables()) {
        if (!saved.count(name)) ::unsetenv(name.c_str());
    }
    for (const auto& [name, value] : saved) {
        const char* now = std::getenv(name.c_str());
        if (!now || value != now) ::setenv(name.c_str(), value.c_str(), 1);
    }
}

}  // namespace

ProcessStateGuard::ProcessStateGuard() = default;
ProcessStateGuard::~ProcessStateGuard() = default;

void ProcessStateGuard::OnTestStart(const ::testing::TestInfo&) {
    // A process that runs one test (as ctest runs them) is left exactly as that test leaves it.
    active_ = !runsInAProcessOfItsOwn();
    if (!active_) return;
    buildSettings_ = std::make_unique<BuildSettings>(BuildSettings::shared());
    networkEnvironment_ = NetworkEnvironment::shared();
    environment_ = ZMSDKTools::getEnvironment();
    variables_ = environmentVariables();
}

void ProcessStateGuard::OnTestEnd(const ::testing::TestInfo&) {
    if (!active_) return;
    restoreEnvironmentVariables(variables_);
    retireSharedDeviceManagerForTesting();
    forgetSharedTunnelEngineForTesting();
    forgetFileAccessesForTesting();
    forgetLoggedRequestBasesForTesting();
    ZMDownloadSession::setTrustedCertificateForTesting("");
    ZMFunctionTools::forgetTaskDestinationsForTesting();
    bookmarks::forgetGrantsForTesting();
    NetworkEnvironment::setShared(networkEnvironment_);
    ZMSDKTools::setEnvironment(environment_);
    if (buildSettings_) BuildSettings::replaceSharedForTesting(*buildSettings_);
    forgetPreferences();
    emptySandbox();
}

bool runsInAProcessOfItsOwn() {
    return ::testing::UnitTest::GetInstance()->test_to_run_count() <= 1;
}

}  // namespace testing_support
