// What the web views remember of a file drop: the dropped items that exist and could be
// bookmarked, kept in the service object as `dragResourceInfo` until the desktop page takes them.
#pragma once

#include <functional>
#include <string>
#include <vector>

class ZMWebViewDropRecord {
  public:
    ZMWebViewDropRecord() = delete;

    // At most this many items are taken from one drop.
    static constexpr size_t kMaxDroppedItems = 1000;

    // Records a drop after the view's own drop handling answered `ownResult`; returns it. A
    // refused drop leaves the previous record. Otherwise the record becomes {"code": 0, "data":
    // [paths]} for the items that exist and were bookmarked (per-user store), in drop order,
    // {"code": -20006, "message"} when none was kept, or {"code": -20001, "message"} when more
    // than kMaxDroppedItems were dropped (then no item is looked at).
    static bool performDragOperation(const std::vector<std::string>& paths, bool ownResult);

    // The same with another way of storing an item's bookmark (true when stored).
    using BookmarkWriter = std::function<bool(const std::string& path)>;
    static bool performDragOperation(const std::vector<std::string>& paths, bool ownResult,
                                     const BookmarkWriter& writeBookmark);
};
