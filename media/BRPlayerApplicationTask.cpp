/*
 * Holds one GLib handle to a child process: a launch signals and drops the old handle before it
 * spawns, so a failed start leaves none, and both queries read the handle's identifier, which is
 * null once the child has ended.
 */
#include "media/BRPlayerApplicationTask.h"

#include "platform/GErrorText.h"
#include "platform/GObjectRef.h"
#include "services/ZMSDKTools.h"

#include <gio/gio.h>

#include <csignal>
#include <cstdlib>

// Dropping the handle sends no signal, so a player still running outlives this object.
BRPlayerApplicationTask::~BRPlayerApplicationTask() = default;

bool BRPlayerApplicationTask::isRunning() const {
    if (!process_) return false;
    // The identifier is cleared once the process has been reaped.
    return g_subprocess_get_identifier(process_.get()) != nullptr;
}

pid_t BRPlayerApplicationTask::processId() const {
    if (!process_) return 0;
    const char* id = g_subprocess_get_identifier(process_.get());
    return id ? static_cast<pid_t>(std::atoi(id)) : 0;
}

void BRPlayerApplicationTask::terminate() {
    // Race-free: a process that already ended is not signalled.
    if (process_) g_subprocess_send_signal(process_.get(), SIGTERM);
    // Does not wait for the exit, so the old player may still be closing when the next one starts.
    process_.reset();
}

bool BRPlayerApplicationTask::launch(const std::string& executable,
                                     const std::vector<std::string>& arguments) {
    terminate();
    std::vector<const char*> argv;
    argv.push_back(executable.c_str());
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    // GLib finds the end of the vector by this null; one argument makes three entries.
    argv.push_back(nullptr);
    GErrorOut error;
    GSubprocess* process =
        g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDIN_INHERIT, error.out());
    if (!process) {
        ZMSDKTools::consoleWarning("player application did not start: " + gerrorText(error.get()));
        return false;
    }
    process_.reset(process, GObjectUnref());
    return true;
}
