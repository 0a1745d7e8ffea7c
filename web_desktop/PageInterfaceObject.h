// What every page's interface object shares: reading a request, wrapping, escaping and sending a
// reply, and the common commands (4 and 5 preferences, 52 relay, 53 device port, 1000 language,
// 3000 page log, the fallback for numbers an object does not serve). The objects differ only in
// the points their traits name.
#pragma once

#include "web_desktop/PageCommandRequest.h"
#include "web_desktop/PageReplyShape.h"
#include "web_desktop/WKJSInterfaceObject.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct PageInterfaceTraits {
    // The object's name in its console lines.
    std::string name;
    PageReplyShape preferenceShape = PageReplyShape::A;
    PageReplyShape fallbackShape = PageReplyShape::A;
    // None: command 52 falls to the fallback.
    std::optional<PageReplyShape> relayShape;
    // A relay ending with code 28012 is answered as a success (the desktop page).
    bool relay28012IsSuccess = false;
    // Whether the relay's own text reaches the page (else its texts are empty).
    bool relayPassesText = true;
    bool servesDevicePort = false;  // command 53
    bool servesLanguage = false;    // command 1000
    // Replies to command 3000 are dropped (the desktop page).
    bool dropsReplyFor3000 = false;
    // Evaluation errors of replies go to the console and the transfer log (the desktop page).
    bool logsScriptErrors = false;
    // Every reply's evaluation goes to the console as "__" and its error, "(null)" when none
    // (the photo-preview and camera-monitor pages).
    bool logsEvaluations = false;
};

class PageInterfaceObject : public WKJSInterfaceObject,
                            public std::enable_shared_from_this<PageInterfaceObject> {
  public:
    using json = nlohmann::ordered_json;
    using CallBack = std::shared_ptr<WKJSDataFunction>;

    // Pages keep their own keys of commands 4 and 5 in this preference, an object of their own,
    // apart from the program's preferences.
    static constexpr const char* kPagePreferencesKey = "OVPagePreferencesKey";
    // Keys that command 5 answers specially.
    static constexpr const char* kComputerIdentityKey = "computerUniqueIdentifierKey";
    static constexpr const char* kLoginParamKey = "login-param";
    static constexpr const char* kUserDeviceInfoKey = "user-device-info";
    // The language a person chose in the pages' settings ("" for the system's): the program's
    // own texts follow it.
    static constexpr const char* kPageLanguageKey = "desktop-language";
    // The relay path answered by the latest error-code table.
    static constexpr const char* kLatestErrCodeDetailPath = "/user/other/v1/latestErrCodeDetail";

    explicit PageInterfaceObject(PageInterfaceTraits traits);
    const PageInterfaceTraits& traits() const { return traits_; }

    // Ties the replies to the page's host, held weakly: once the host has gone (its window
    // closed while an answer was on its way), replies are dropped instead of answering a page
    // that no longer exists. An object never tied to a host always answers.
    void setPageHost(std::weak_ptr<const void> host);
    bool pageHostIsGone() const;

    // Wraps {"cmd", "responseInfo"}, escapes it for the page script and answers the callback.
    // Without a callback handle nothing is sent.
    void responseRequestWithCmd(int64_t cmd, const json& responseInfo, const CallBack& callBack);

    // The common commands; each answers through `callBack` (4 and 5 from a posted task).
    void storePreference(const PageCommandRequest& request, const CallBack& callBack);
    static void followPageLanguage(const json& value);
    void readPreference(const PageCommandRequest& request, const CallBack& callBack);
    void relayRequest(const PageCommandRequest& request, const CallBack& callBack);
    void resolveDevicePort(const PageCommandRequest& request, const CallBack& callBack);
    void answerLanguage(const PageCommandRequest& request, const CallBack& callBack);
    // The plain success of the fallback shape, at once.
    void answerFallback(const PageCommandRequest& request, const CallBack& callBack);
    // How many requests the fallback has answered on this object.
    uint64_t fallbackReplies() const { return fallbackReplies_; }

    // The value command 5 answers for `key` (main thread; the computer identity is read by the
    // caller off the main thread and passed in).
    static json preferenceValue(const std::string& key,
                                const std::optional<std::string>& computerIdentity);

  protected:
    // Reads a request text, writes it to the console behind `consolePrefix` and runs `run` with
    // it inside the device manager's global-domain lookup, which completes at once, on this
    // thread.
    void receiveRequest(const std::optional<std::string>& requestText,
                        const std::string& consolePrefix,
                        const std::function<void(const PageCommandRequest&)>& run);

  private:
    PageInterfaceTraits traits_;
    uint64_t fallbackReplies_ = 0;
    std::weak_ptr<const void> pageHost_;
    bool tiedToHost_ = false;
};
