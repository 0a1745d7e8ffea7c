// Addresses the pages ask to have opened in the browser: only web addresses (http and https with
// a host) are opened, and the pages' "open an address" command first decodes the value of each
// "redirect_uri" query item once more.
#pragma once

#include <optional>
#include <string>

class WebAddressOpening {
  public:
    WebAddressOpening() = delete;

    // `url` with its query items rebuilt in order, each "redirect_uri" value percent-decoded
    // once more (an item whose value cannot be decoded again keeps only its name); none when the
    // text is not an address.
    static std::optional<std::string> rebuiltRedirectAddress(const std::string& url);
    // Whether a page may have the address opened: http and https with a host only.
    static bool isOpenableAddress(const std::string& url);
    // Opens a web address with the desktop's browser; false for any other address and when the
    // desktop could not open it.
    static bool openWebAddress(const std::string& url);
};
