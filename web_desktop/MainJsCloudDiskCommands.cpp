/*
 * Registers one handler for each row of the cloud-disk table, so the table alone decides which
 * numbers are served.
 */
#include "web_desktop/MainJsCloudDiskCommands.h"

#include "web_desktop/CloudDiskRequests.h"

void MainJsCloudDiskCommands::installOn(MainJsInterface& native) {
    for (const auto& row : MainJsCommandTable::cloudDiskCommands()) {
        // The handler captures nothing: the page object and the request arrive with each call.
        native.setCloudDiskHandler(
            row.cmd, [](MainJsInterface& self, const PageCommandRequest& request,
                        const PageInterfaceObject::CallBack& callBack) {
                CloudDiskRequests::answer(self, request, callBack,
                                          CloudDiskRequests::Variant::desktopPage());
            });
    }
}
