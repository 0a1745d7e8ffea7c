// The application-update commands that the login and desktop pages share: 103 starts the download
// ("downloadUrl", "fileName", "fileSize"), 104 reads its progress, 105 opens the downloaded
// image. Each page wraps the completion in its own reply shape.
#pragma once

#include "services/AppUpdateServices.h"
#include "web_desktop/PageCommandRequest.h"

class PageUpdateCommand {
  public:
    PageUpdateCommand() = delete;

    // Runs command 103, 104 or 105 of `request` on the installed update service; `reply` runs
    // once, on the main thread.
    static void run(const PageCommandRequest& request, AppUpdateServices::Completion reply);
};
