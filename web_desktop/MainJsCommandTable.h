// The desktop page's command table: every number from 0 to 105 under "webType" 1 and 4, and the
// cloud-disk numbers under "webType" 0, with what answers it.
#pragma once

#include "web_desktop/PageReplyShape.h"

#include <cstdint>
#include <vector>

struct MainJsCommand {
    enum class Kind {
        Handler,        // a handler of its topic answers; without one, the fallback does
        Preference,     // 4 and 5
        Relay,          // 52
        DevicePort,     // 53
        Silent,         // 3: nothing is done, no reply
        PlainSuccessA,  // 18, 34: nothing is done, plain success of shape A
        Unused,         // not used: plain success of shape C
    };
    int64_t cmd;
    Kind kind;
    // What the command does, for logs and the command page.
    const char* action;
    // The shape its reply has when its handler answers.
    PageReplyShape shape;
    // False for the commands that are never answered (3, 49, 76, 77).
    bool replies = true;
};

class MainJsCommandTable {
  public:
    MainJsCommandTable() = delete;
    // The last number of the table under "webType" 1 and 4.
    static constexpr int64_t kLastCommand = 105;
    // The row of `cmd` (0 to kLastCommand) under "webType" 1 and 4.
    static const MainJsCommand& row(int64_t cmd);
    // The cloud-disk commands of "webType" 0 (1004 to 1008).
    static const std::vector<MainJsCommand>& cloudDiskCommands();
    // Commands of our own beyond the table under "webType" 1 and 4 (each a handler row).
    static constexpr int64_t kLinkState = 1001;
    static constexpr int64_t kUserSpace = 1002;
    static const std::vector<MainJsCommand>& ownCommands();
    // The row of an own command, or null.
    static const MainJsCommand* ownRow(int64_t cmd);
};
