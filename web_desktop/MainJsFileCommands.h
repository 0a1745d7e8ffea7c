// The desktop page's commands that move files between this computer and the device and act on
// local files: download (0), upload (2), open a local file (7), delete (14) and test (16) local
// files, the download folder (24, 25, 72, 73), the QR-code picture (51), the wallpaper (63), the
// photo album (67), the files dropped on the page (71) and a container's log (74). The transfer
// list's own commands (27 to 31) are MainJsTransferRelay's.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

class MainJsInterface;

class MainJsFileCommands {
  public:
    using json = nlohmann::ordered_json;

    MainJsFileCommands() = delete;

    static constexpr const char* kQRCodeResource = "images/QRcode.jpg";

    static void install(MainJsInterface& native);

    // The download folder after the user chose `chosen`: the current folder's name moved under
    // the chosen folder.
    static std::string movedDownloadFolder(const std::string& chosen);
    // Keeps a chosen download folder reachable after a restart: a folder outside the user's
    // Downloads folder gets a bookmark, and access to it starts. True when it had to.
    static bool rememberChosenFolder(const std::string& chosen);
    // The file name of the QR-code copy made at `unixSeconds`: the time's shortest exact decimal
    // form without its point, and ".jpg".
    static std::string qrCodeFileName(double unixSeconds);
};
