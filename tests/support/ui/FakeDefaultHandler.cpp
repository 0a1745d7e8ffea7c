/*
 * Registers a shell script as the default application for a MIME type by writing three files: the
 * script, a desktop entry that runs it, and a mimeapps.list that names the entry. Launching a file
 * of that type runs the script, which leaves the path in a record that opened() reads back. The
 * launch is a separate process, so a test has to wait for the record.
 */
#include "support/ui/FakeDefaultHandler.h"

#include "support/TestSupport.h"

#include <glib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace testing_support {

namespace {

constexpr const char* kEntryName = "orvalle-test-default-handler.desktop";

// The folders are made first because an output stream does not create missing ones.
void writeInFolder(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeFile(path, text);
}

}  // namespace

FakeDefaultHandler::FakeDefaultHandler(const std::string& mimeType) {
    const std::string root = sandboxRoot() + "/default-handler";
    record_ = root + "/opened.txt";
    const std::string script = root + "/handler.sh";
    // The record is written whole and then moved into place: a reader never sees half a line.
    writeInFolder(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record_ + ".part'\nmv '" +
                              record_ + ".part' '" + record_ + "'\n");
    ::chmod(script.c_str(), 0755);
    writeInFolder(std::string(g_get_user_data_dir()) + "/applications/" + kEntryName,
                  "[Desktop Entry]\nType=Application\nName=Test installer\nExec=" + script +
                      " %f\nMimeType=" + mimeType + ";\nNoDisplay=true\n");
    // For "text/plain" the line is "text/plain=orvalle-test-default-handler.desktop". The list is
    // written anew, so a second handler in the same sandbox replaces the first one's default.
    writeInFolder(std::string(g_get_user_config_dir()) + "/mimeapps.list",
                  "[Default Applications]\n" + mimeType + "=" + kEntryName + "\n");
}

std::string FakeDefaultHandler::opened() const {
    // Before the first launch there is no file; the stream fails to open and the iterators give an
    // empty string.
    std::ifstream in(record_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testing_support
