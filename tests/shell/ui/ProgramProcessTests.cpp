// The program as a process: it starts its server and window, quits cleanly when asked to end
// (as the Quit item does), and leaves no process behind (its web and network processes end too).
// The demo of scripts/run signs in to the simulator and reaches the desktop page.
#include "support/TestSupport.h"
#include "tests/shell/ui/ShellUiSupport.h"

#include <gtest/gtest.h>

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Processes whose parent is this test process (orphans come here: it is their subreaper).
std::vector<pid_t> childProcesses() {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        if (ppid == getpid() && state != 'Z') found.push_back(std::stoi(name));
    }
    return found;
}

void reapExited() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

TEST(ProgramProcessTest, StartsServesAndQuitsLeavingNoProcessBehind) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    shell_ui_test::withoutSessionBus();
    const std::string log = testing_support::sandboxRoot() + "/program.log";

    gchar* argv[] = {const_cast<gchar*>(ORVALLE_EXECUTABLE), nullptr};
    GPid pid = 0;
    int errFd = -1;
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                         nullptr, &pid, nullptr, nullptr, &errFd, &error))
        << (error ? error->message : "");

    // Read its console until the server is up and the page's web process runs.
    std::string console;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    g_unix_set_fd_nonblocking(errFd, TRUE, nullptr);
    bool serving = false;
    bool webProcess = false;
    while (std::chrono::steady_clock::now() < deadline && !(serving && webProcess)) {
        char buffer[4096];
        ssize_t n = read(errFd, buffer, sizeof buffer);
        if (n > 0) console.append(buffer, static_cast<size_t>(n));
        serving = console.find("http server port: ") != std::string::npos;
        // The program's own children: its web and network processes (directly or via a sandbox).
        std::string tree;
        std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                               "/children");
        std::getline(children, tree);
        webProcess = !tree.empty();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(serving) << console;
    EXPECT_TRUE(webProcess);
    EXPECT_NE(console.find("data1___"), std::string::npos);
    EXPECT_NE(console.find("Setting document root: "), std::string::npos);

    // The end of the session: the program quits through its shutdown steps.
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = -1;
    const auto exitDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < exitDeadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(errFd);

    // Everything it started ends with it.
    const bool noneLeft = [&] {
        const auto leftDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < leftDeadline) {
            reapExited();
            if (childProcesses().empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }();
    EXPECT_TRUE(noneLeft);
    for (pid_t left : childProcesses()) kill(left, SIGKILL);
    reapExited();
}

// Without a settings file that names a cloud, scripts/run brings up the simulator, signs in to its
// demo device (the smoke run signs in by itself), quits once the desktop page has loaded and
// leaves neither the program nor the simulator behind.
TEST(ProgramProcessTest, DemoRunReachesTheDesktopAndEndsTheSimulator) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    shell_ui_test::withoutSessionBus();
    const std::string script = std::string(ORVALLE_SOURCE_RESOURCES_DIR) + "/../scripts/run";
    const std::string demoDir = testing_support::sandboxRoot() + "/demo";
    std::filesystem::create_directories(demoDir);
    gchar** env = g_get_environ();
    env = g_environ_unsetenv(env, "ORVALLE_SETTINGS");
    env = g_environ_setenv(env, "ORVALLE_SKIP_BUILD", "1", TRUE);
    env = g_environ_setenv(env, "BUILD_DIR", ORVALLE_BUILD_DIR, TRUE);
    env = g_environ_setenv(env, "ORVALLE_DEMO_DIR", demoDir.c_str(), TRUE);
    // Both streams in one: the simulator and the script write to standard output, the program
    // to standard error.
    gchar* argv[] = {const_cast<gchar*>("bash"), const_cast<gchar*>("-c"),
                     const_cast<gchar*>("exec bash \"$0\" --smoke 2>&1"),
                     const_cast<gchar*>(script.c_str()), nullptr};
    GPid pid = 0;
    int outFd = -1;
    GError* error = nullptr;
    const bool spawned = g_spawn_async_with_pipes(
        nullptr, argv, env,
        static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), nullptr, nullptr,
        &pid, nullptr, &outFd, nullptr, &error);
    g_strfreev(env);
    ASSERT_TRUE(spawned) << (error ? error->message : "");

    std::string output;
    g_unix_set_fd_nonblocking(outFd, TRUE, nullptr);
    int status = -1;
    bool exited = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
        char buffer[4096];
        ssize_t n = read(outFd, buffer, sizeof buffer);
        if (n > 0) output.append(buffer, static_cast<size_t>(n));
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    close(outFd);
    if (!exited) kill(pid, SIGTERM);
    ASSERT_TRUE(exited) << output;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output;
    EXPECT_NE(output.find("demo account: "), std::string::npos) << output;
    EXPECT_NE(output.find("desktop page loaded; quitting as asked"), std::string::npos) << output;
    EXPECT_TRUE(std::filesystem::exists(demoDir + "/demo-settings.json"));

    const bool noneLeft = [&] {
        const auto leftDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < leftDeadline) {
            reapExited();
            if (childProcesses().empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }();
    EXPECT_TRUE(noneLeft);
    for (pid_t left : childProcesses()) kill(left, SIGKILL);
    reapExited();
}

}  // namespace
