// What a page window shows its page in: a widget that loads an address and tells how each load
// ended (finished, failed after or before the page began to arrive, replaced by another load).
// make() gives the program's bridge web view; tests and other hosts may install another factory.
#pragma once

#include "shell/PageLoadOutcome.h"

#include <gtkmm/widget.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class PageView {
  public:
    using LoadFinished = std::function<void(PageLoadOutcome)>;
    virtual ~PageView() = default;
    virtual Gtk::Widget& widget() = 0;
    virtual void load(const std::string& url) = 0;
    virtual void reload() = 0;
    // The page's address as loaded ("" before the first load).
    virtual std::string uri() const = 0;
    // Called on the main thread each time a load ends, with how it ended.
    virtual void setLoadFinished(LoadFinished handler) = 0;

    // The route type of the endpoint table whose page the view shows (1: the desktop page).
    static constexpr uint64_t kDesktopRoute = 1;
    using Factory = std::function<std::unique_ptr<PageView>(uint64_t routeType)>;
    static std::unique_ptr<PageView> make(uint64_t routeType);
    // Replaces the factory (nothing: the plain web view again).
    static void setFactory(Factory factory);
    // Removes every cache and cookie of the web views' default data store.
    static void clearWebsiteData();
};
