// The desktop page's question of where the link to the device stands (a command of our own,
// MainJsCommandTable::kLinkState): the page's link indicator asks it when the page loads, since
// the link-state messages the device sockets posted before then never reached that page.
// Answered at once in shape A with data {"link": "up", "down" or "unknown"}.
#pragma once

#include "services/OVWebSocketManage.h"

#include <functional>
#include <string>

class MainJsInterface;

class MainJsLinkState {
  public:
    MainJsLinkState() = delete;

    // The text the page gets for a state.
    static std::string textOf(OVWebSocketManage::LinkState state);
    // Installs the handler; `state` tells the link's state (the program's WebSocket manager's
    // unless given).
    static void install(MainJsInterface& native,
                        std::function<OVWebSocketManage::LinkState()> state = nullptr);
};
