// The pages' application-update download (start, progress, open), served by the service object's
// download session. The program installs it with AppUpdateServices::install at start-up.
#pragma once

#include "services/AppUpdateServices.h"

class ZMAppUpdateService : public AppUpdateServices {
  public:
    void downloadNewAppWithDownloadUrl(const std::string& downloadUrl, const std::string& fileName,
                                       uint64_t fileSize, Completion responseBlock) override;
    void downloadNewAppProgressWithResponseBlock(Completion responseBlock) override;
    void openNewAppWithResponseBlock(Completion responseBlock) override;
};
