/*
 * Builds the JSON objects that page replies are made of, without sending them or keeping any
 * state. A caller first makes the inner object for its shape, then wraps it with the command
 * number. Both steps replace a non-object value with an empty object, so a page can read members
 * without checking for null first.
 */
#include "web_desktop/PageReplyShape.h"

PageReply::json PageReply::responseInfo(PageReplyShape shape, int64_t code, const std::string& text,
                                        const json& data) {
    const json body = data.is_object() ? data : json::object();
    // Shapes that list several names for the code or text repeat one value under each, so the
    // copies cannot differ. With shape E and code 5, both "error_code" and "code" are 5.
    switch (shape) {
        case PageReplyShape::A:
            return json{{"error_code", code}, {"message", text}, {"data", body}};
        case PageReplyShape::B:
            return json{{"error_code", code}, {"error_msg", text}, {"data", body}};
        case PageReplyShape::C:
            return json{
                {"error_code", code}, {"message", text}, {"error_msg", text}, {"data", body}};
        case PageReplyShape::D:
            return json{{"code", code},
                        {"message", text},
                        {"error_msg", text},
                        {"errorMsg", text},
                        {"data", body}};
        case PageReplyShape::E:
            return json{{"error_code", code},
                        {"code", code},
                        {"message", text},
                        {"error_msg", text},
                        {"data", body}};
        case PageReplyShape::Login:
            return json{{"code", code},
                        {"error_code", code},
                        {"errMsg", text},
                        {"error_msg", text},
                        {"data", body}};
    }
    // Reached only by a value outside the enumeration, for instance one made by a cast.
    return json::object();
}

PageReply::json PageReply::plainSuccess(PageReplyShape shape) {
    return responseInfo(shape, 0, "");
}

PageReply::json PageReply::envelope(int64_t cmd, const json& responseInfo) {
    return json{{"cmd", cmd},
                {"responseInfo", responseInfo.is_object() ? responseInfo : json::object()}};
}
