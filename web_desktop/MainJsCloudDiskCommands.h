// The desktop page's cloud-disk commands ("webType" 0, 1004 to 1008): CloudDiskRequests with the
// desktop page's reply shape E.
#pragma once

#include "web_desktop/MainJsInterface.h"

class MainJsCloudDiskCommands {
  public:
    MainJsCloudDiskCommands() = delete;

    // Installs 1004 to 1008 on the page object.
    static void installOn(MainJsInterface& native);
};
