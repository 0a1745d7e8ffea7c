/*
 * Describes the desktop page's commands: number, kind, a short text and reply shape. The ordinary
 * commands are written as a sparse list and spread once into an array indexed by number, so row is
 * a plain index and always returns a row. The cloud-disk commands and the page's own commands stay
 * in separate lists that row does not consult. All tables are function-local statics, so
 * references and pointers to their rows stay valid while the program runs.
 */
#include "web_desktop/MainJsCommandTable.h"

#include <array>
#include <map>

namespace {

using Kind = MainJsCommand::Kind;
using Shape = PageReplyShape;

// The commands that exist; every other number up to kLastCommand is unused.
const std::vector<MainJsCommand>& usedCommands() {
    // The numbers have gaps, such as 9, 15 and 35 to 47. A number must lie between 0 and
    // kLastCommand, because fullTable uses it as an array index without a check. Rows with four
    // values leave the last field at its default.
    static const std::vector<MainJsCommand> rows = {
        {0, Kind::Handler, "download device files to the computer", Shape::A},
        {1, Kind::Handler, "open device files for viewing", Shape::A},
        {2, Kind::Handler, "upload local files or a folder", Shape::A},
        {3, Kind::Silent, "nothing", Shape::A, false},
        {4, Kind::Preference, "store a preference", Shape::D},
        {5, Kind::Preference, "read a preference", Shape::D},
        {6, Kind::Handler, "open a web address in the browser", Shape::A},
        {7, Kind::Handler, "open a local file", Shape::A},
        {8, Kind::Handler, "log out", Shape::A},
        {10, Kind::Handler, "connect to another device", Shape::A},
        {11, Kind::Handler, "change the account picture", Shape::A},
        {12, Kind::Handler, "device and account identity", Shape::A},
        {13, Kind::Handler, "log out", Shape::A},
        {14, Kind::Handler, "delete local files", Shape::A},
        {16, Kind::Handler, "does a local file exist", Shape::A},
        {18, Kind::PlainSuccessA, "nothing", Shape::A},
        {20, Kind::Handler, "size of the cache folder", Shape::A},
        {21, Kind::Handler, "empty the cache folder", Shape::A},
        {22, Kind::Handler, "read start-at-login", Shape::A},
        {23, Kind::Handler, "set start-at-login", Shape::A},
        {24, Kind::Handler, "read the download folder", Shape::A},
        {25, Kind::Handler, "choose the download folder", Shape::A},
        {26, Kind::Handler, "application version", Shape::A},
        {27, Kind::Handler, "transfer task list", Shape::A},
        {28, Kind::Handler, "delete transfer tasks", Shape::A},
        {29, Kind::Handler, "clear transfer tasks", Shape::A},
        {30, Kind::Handler, "start transfer tasks", Shape::A},
        {31, Kind::Handler, "stop transfer tasks", Shape::A},
        {32, Kind::Handler, "close the viewers and tear the transfer module down", Shape::A},
        {33, Kind::Handler, "start the transfer module", Shape::A},
        {34, Kind::PlainSuccessA, "nothing", Shape::A},
        {48, Kind::Handler, "open a device port in the browser", Shape::B},
        {49, Kind::Handler, "quit the application", Shape::B, false},
        {50, Kind::Handler, "send feedback", Shape::B},
        {51, Kind::Handler, "save the QR-code picture to the Downloads folder", Shape::B},
        {52, Kind::Relay, "relay a request", Shape::B},
        {53, Kind::DevicePort, "resolve a device port", Shape::B},
        {54, Kind::Handler, "control the main window", Shape::B},
        {55, Kind::Handler, "set the page zoom", Shape::B},
        {56, Kind::Handler, "read the page zoom", Shape::B},
        {57, Kind::Handler, "enter the feedback page", Shape::B},
        {58, Kind::Handler, "leave the feedback page", Shape::B},
        {59, Kind::Handler, "pick feedback media", Shape::B},
        {60, Kind::Handler, "feedback media upload progress", Shape::B},
        {61, Kind::Handler, "cancel a feedback media upload", Shape::B},
        {62, Kind::Handler, "send feedback with a type", Shape::B},
        {63, Kind::Handler, "upload a wallpaper", Shape::B},
        {64, Kind::Handler, "read close-quits", Shape::B},
        {65, Kind::Handler, "set close-quits", Shape::B},
        {66, Kind::Handler, "log out", Shape::A},
        {67, Kind::Handler, "upload pictures and videos to the photo album", Shape::C},
        {68, Kind::Handler, "choose a player application", Shape::C},
        {69, Kind::Handler, "check a player application", Shape::A},
        {70, Kind::Handler, "play videos in the movie wall", Shape::A},
        {71, Kind::Handler, "upload the files dropped on the page", Shape::C},
        {72, Kind::Handler, "read use-the-default-download-folder", Shape::A},
        {73, Kind::Handler, "set use-the-default-download-folder", Shape::A},
        {74, Kind::Handler, "export a container log", Shape::C},
        {75, Kind::Handler, "send a message on a device WebSocket", Shape::C},
        {76, Kind::Handler, "open the camera-monitor window", Shape::C, false},
        {77, Kind::Handler, "report a deleted camera", Shape::C, false},
        {100, Kind::Handler, "open the cloud-binding window", Shape::C},
        {101, Kind::Handler, "log out", Shape::A},
        {102, Kind::Handler, "connection type", Shape::A},
        {103, Kind::Handler, "download an application update", Shape::B},
        {104, Kind::Handler, "progress of the update download", Shape::B},
        {105, Kind::Handler, "open the downloaded update", Shape::B},
    };
    return rows;
}

// Built on the first call and constant afterwards. Each slot is first filled as unused and then
// overwritten by its row, if there is one: 15 has none and stays Unused with shape C, while 53
// becomes DevicePort with shape B.
const std::array<MainJsCommand, MainJsCommandTable::kLastCommand + 1>& fullTable() {
    static const auto table = [] {
        std::array<MainJsCommand, MainJsCommandTable::kLastCommand + 1> all{};
        for (int64_t cmd = 0; cmd <= MainJsCommandTable::kLastCommand; ++cmd) {
            // The slot carries its own number, so an unused row still tells which command was
            // asked for.
            all[static_cast<size_t>(cmd)] = {cmd, Kind::Unused, "not used", Shape::C, true};
        }
        // This must follow the filling loop, which would otherwise wipe the real rows. If a number
        // were listed twice, the later row would win.
        for (const auto& row : usedCommands()) all[static_cast<size_t>(row.cmd)] = row;
        return all;
    }();
    return table;
}

}  // namespace

const MainJsCommand& MainJsCommandTable::row(int64_t cmd) {
    const auto& table = fullTable();
    // Negative numbers and those above kLastCommand share the row of command 9, so -1 returns a
    // row whose cmd is 9, not -1. This relies on 9 staying out of usedCommands; giving it a row
    // would make every number out of range look like that command.
    if (cmd < 0 || cmd > kLastCommand) return table[9];  // an unused row
    return table[static_cast<size_t>(cmd)];
}

// MainJsCloudDiskCommands::installOn walks this list to install its handlers, so a row added here
// gets the shared cloud-disk handler too.
const std::vector<MainJsCommand>& MainJsCommandTable::cloudDiskCommands() {
    static const std::vector<MainJsCommand> rows = {
        {1004, Kind::Handler, "account binding state", Shape::E},
        {1005, Kind::Handler, "disk list", Shape::E},
        {1006, Kind::Handler, "default-disk state", Shape::E},
        {1007, Kind::Handler, "update a disk", Shape::E},
        {1008, Kind::Handler, "device information", Shape::E},
    };
    return rows;
}

// These two rows use named constants for their numbers and are found through ownRow, not row.
const std::vector<MainJsCommand>& MainJsCommandTable::ownCommands() {
    static const std::vector<MainJsCommand> rows = {
        {kLinkState, Kind::Handler, "state of the link to the device", Shape::A},
        {kUserSpace, Kind::Handler, "the signed-in user's space on the device", Shape::A},
    };
    return rows;
}

// Unlike row, this returns nullptr for a number it does not know, so the caller has to check the
// result. The list has two rows, so a linear search is enough.
const MainJsCommand* MainJsCommandTable::ownRow(int64_t cmd) {
    for (const auto& row : ownCommands()) {
        if (row.cmd == cmd) return &row;
    }
    return nullptr;
}
