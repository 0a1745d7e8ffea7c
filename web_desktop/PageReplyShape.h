// The members of a page reply's "responseInfo" (the reply shapes the pages expect).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

enum class PageReplyShape {
    A,      // "error_code", "message", "data"
    B,      // "error_code", "error_msg", "data"
    C,      // "error_code", "message", "error_msg", "data"
    D,      // "code", "message", "error_msg", "errorMsg", "data"
    E,      // "error_code", "code", "message", "error_msg", "data"
    Login,  // "code", "error_code", "errMsg", "error_msg", "data"
};

class PageReply {
  public:
    using json = nlohmann::ordered_json;
    PageReply() = delete;

    // The "responseInfo" of a shape; every code member gets `code`, every text `text`; a data
    // value that is not an object (none, null) is sent as {}.
    static json responseInfo(PageReplyShape shape, int64_t code, const std::string& text,
                             const json& data = json::object());
    // The shape with code 0, empty texts and data {}.
    static json plainSuccess(PageReplyShape shape);
    // {"cmd": cmd, "responseInfo": responseInfo ({} when it is not an object)}.
    static json envelope(int64_t cmd, const json& responseInfo);
};
