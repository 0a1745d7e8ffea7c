// The desktop page's commands of our own, beyond the dispatcher's table (MainJsCommandTable::
// ownCommands), each answered at once in shape A:
//  - the link state (kLinkState): where the link to the device stands, data {"link": "up",
//    "down" or "unknown"}; the page's link indicator asks when the page loads, since the
//    link-state messages the device sockets posted before then never reached that page;
//  - the user's space (kUserSpace): the device folder of the signed-in user's own space, data
//    {"path": the folder, "" while it is not known}; the page's file list starts there.
#pragma once

#include "services/OVWebSocketManage.h"

#include <functional>
#include <string>

class MainJsInterface;

class MainJsOwnCommands {
  public:
    MainJsOwnCommands() = delete;

    // Where the answers come from; each one left empty takes the program's own (the WebSocket
    // manager's link state, the device manager's space path).
    struct Sources {
        std::function<OVWebSocketManage::LinkState()> linkState;
        std::function<std::string()> userSpace;
    };

    // The text the page gets for a link state.
    static std::string textOf(OVWebSocketManage::LinkState state);
    // Installs the handlers.
    static void install(MainJsInterface& native, Sources sources = {});
};
