/*
 * Carries a page's command from its text to its reply, with the traits choosing reply shapes and
 * which optional commands are served. A request is parsed, logged and run by the derived object's
 * handler, which calls the common commands here. Whatever a command does, its answer ends in
 * responseRequestWithCmd, the one place that checks the page's host, wraps and escapes the JSON
 * and runs the page's callback. Commands that answer later capture a shared pointer to this
 * object, so it must be owned by a std::shared_ptr before they are called.
 */
#include "web_desktop/PageInterfaceObject.h"

#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMSDKTools.h"

#include <glib.h>

#include <algorithm>

namespace {

using json = nlohmann::ordered_json;

std::string textOf(const std::optional<std::string>& text) {
    return text.value_or("");
}

std::string textMember(const PageCommandRequest& request, const char* name) {
    const json* value = request.member(name);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// An absent member and an explicit null both come out as JSON null, so the relay does not tell
// them apart.
json memberOrNull(const PageCommandRequest& request, const char* name) {
    const json* value = request.member(name);
    return value ? *value : json();
}

}  // namespace

PageInterfaceObject::PageInterfaceObject(PageInterfaceTraits traits) : traits_(std::move(traits)) {}

// Tying is one-way. A null host also ties the object, and since an empty weak pointer counts as
// expired, every later reply is dropped until a live host is set.
void PageInterfaceObject::setPageHost(std::weak_ptr<const void> host) {
    pageHost_ = std::move(host);
    tiedToHost_ = true;
}

bool PageInterfaceObject::pageHostIsGone() const {
    // The flag is needed because a weak pointer that was never set also reports expired; without
    // it an object with no host would never answer.
    return tiedToHost_ && pageHost_.expired();
}

void PageInterfaceObject::receiveRequest(
    const std::optional<std::string>& requestText, const std::string& consolePrefix,
    const std::function<void(const PageCommandRequest&)>& run) {
    const PageCommandRequest request = PageCommandRequest::parse(requestText);
    ZMSDKTools::consoleLog(consolePrefix + request.consoleText());
    // The lambda borrows the local request and `run` by reference, which holds only because the
    // lookup completes before this method returns. A handler that needs the request later must
    // copy what it uses.
    ZMDeviceManager::shareDeviceManager().acquireGlobalDomainWithComplate(
        [&](const json&) { run(request); });
}

void PageInterfaceObject::responseRequestWithCmd(int64_t cmd, const json& responseInfo,
                                                 const CallBack& callBack) {
    if (cmd == 3000 && traits_.dropsReplyFor3000) return;
    // Checked at the moment of sending, not when the request arrived, because the window can close
    // while a download or relay is still running.
    if (pageHostIsGone()) {
        ZMSDKTools::consoleLog(traits_.name + ": reply to cmd=" + std::to_string(cmd) +
                               " dropped, its page has gone");
        return;
    }
    // If the envelope cannot be turned into text, the page still gets an answer, an empty object.
    const std::string text =
        ZMSDKTools::objectTojsonString(PageReply::envelope(cmd, responseInfo)).value_or("{}");
    if (!callBack) return;
    const std::string escaped = ZMFunctionTools::formattedStrToJsBridgeStr(text);
    // At most one logger is installed, and error logging wins when both traits are set. With
    // neither, the completion stays empty.
    WKJSDataFunction::EvaluateCompletion completion;
    if (traits_.logsScriptErrors) {
        // The number and the escaped text are captured by value because the script's result can
        // arrive after this method has returned.
        completion = [cmd, escaped](const std::optional<std::string>&,
                                    const std::optional<std::string>& error) {
            if (!error) return;
            ZMSDKTools::consoleLog("cmd=" + std::to_string(cmd) + " js_execute_err____" + *error);
            ZMSDKTools::writeTransmitFileToDownloadDir(
                "js_execute_err____cmd=" + std::to_string(cmd) + " \n responseString=" + escaped);
        };
    } else if (traits_.logsEvaluations) {
        completion = [](const std::optional<std::string>&,
                        const std::optional<std::string>& error) {
            ZMSDKTools::consoleLog("__" + error.value_or("(null)"));
        };
    }
    callBack->executeWithParams({escaped}, std::move(completion));
}

void PageInterfaceObject::followPageLanguage(const json& value) {
    // The program's texts (its replies' messages, windows made from now on) in the language of
    // the pages; a tag is letters and hyphens.
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const std::string tag = value.is_string() ? value.get<std::string>() : std::string();
    const bool wellFormed =
        !tag.empty() && tag.size() <= 16 &&
        std::all_of(tag.begin(), tag.end(), [](char c) { return g_ascii_isalpha(c) || c == '-'; });
    // There are three outcomes. "zh-Hans" is well formed and becomes a list of one language; an
    // empty or non-text value removes the override; a non-empty tag that fails the test, such as
    // "en_US", changes nothing.
    if (wellFormed) {
        defaults.setObject(ZMFunctionTools::kAppleLanguagesKey, json::array({tag}));
    } else if (tag.empty()) {
        defaults.removeObjectForKey(ZMFunctionTools::kAppleLanguagesKey);
    }
}

void PageInterfaceObject::storePreference(const PageCommandRequest& request,
                                          const CallBack& callBack) {
    const json* key = request.member("key");
    const json* value = request.member("value");
    // A request without a text key or without a value stores nothing, yet it is still answered
    // with success below.
    if (key && key->is_string() && value) {
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        // All page keys live in one dictionary, so a change reads the whole of it, edits one entry
        // and writes it back. Skipping the read would lose the other keys.
        json pages = defaults.dictionaryForKey(kPagePreferencesKey);
        // A JSON null deletes the key, so a later read gives "" rather than null. For the language
        // key, the null passed on below also removes the language override.
        if (value->is_null()) {
            pages.erase(key->get<std::string>());
        } else {
            pages[key->get<std::string>()] = *value;
        }
        defaults.setObject(kPagePreferencesKey, pages);
        if (key->get<std::string>() == kPageLanguageKey) followPageLanguage(*value);
    }
    const int64_t cmd = request.cmd;
    // Throws std::bad_weak_ptr when no std::shared_ptr owns this object. The captured pointer then
    // keeps the object alive until the posted reply has run.
    auto self = shared_from_this();
    dispatch::main([self, cmd, callBack] {
        self->responseRequestWithCmd(cmd, PageReply::plainSuccess(self->traits_.preferenceShape),
                                     callBack);
    });
}

PageInterfaceObject::json PageInterfaceObject::preferenceValue(
    const std::string& key, const std::optional<std::string>& computerIdentity) {
    // Answered before the stored preferences are looked at, so a value a page saved under this key
    // is never returned. An identity that could not be read becomes "".
    if (key == kComputerIdentityKey) return textOf(computerIdentity);
    const json pages = UserDefaults::standardUserDefaults().dictionaryForKey(kPagePreferencesKey);
    auto stored = pages.find(key);
    json value = stored == pages.end() ? json("") : *stored;
    // Only a non-empty login text goes on to the merge below; any other key or value is returned
    // exactly as stored.
    if (key != kLoginParamKey || !value.is_string() ||
        value.get_ref<const std::string&>().empty()) {
        return value;
    }
    auto object = ZMSDKTools::jsonToDictionary(value.get<std::string>());
    if (!object) return value;
    auto autoLogin = object->find("autoLogin");
    // Stricter than PageCommandRequest::boolValue: true or a non-zero number turns it on, but the
    // text "true" does not.
    const bool on =
        autoLogin != object->end() && ((autoLogin->is_boolean() && autoLogin->get<bool>()) ||
                                       (autoLogin->is_number() && autoLogin->get<double>() != 0.0));
    auto deviceInfo = pages.find(kUserDeviceInfoKey);
    if (!on || deviceInfo == pages.end() || !deviceInfo->is_string() ||
        deviceInfo->get_ref<const std::string&>().empty()) {
        return value;
    }
    (*object)["userDeviceInfo"] = *deviceInfo;
    // The merge touches only the answer, not the stored preference. With {"autoLogin":1} stored
    // and device info "abc", the page receives a text that also holds "userDeviceInfo":"abc". If
    // writing the text fails, the stored value is answered.
    auto text = ZMSDKTools::dicToJsonString(*object);
    return text ? json(*text) : value;
}

void PageInterfaceObject::readPreference(const PageCommandRequest& request,
                                         const CallBack& callBack) {
    const std::string key = textMember(request, "key");
    const int64_t cmd = request.cmd;
    auto self = shared_from_this();
    // Both paths below share this closure. It reads the preference when it runs, on the main
    // thread, so it sees writes made since the request came in.
    auto reply = [self, cmd, key, callBack](const std::optional<std::string>& identity) {
        const json data = {{"value", preferenceValue(key, identity)}};
        self->responseRequestWithCmd(
            cmd, PageReply::responseInfo(self->traits_.preferenceShape, 0, "", data), callBack);
    };
    if (key != kComputerIdentityKey) {
        dispatch::main([reply] { reply(std::nullopt); });
        return;
    }
    // The identity may come from the keychain: read it away from the main thread.
    dispatch::background([reply] {
        // Only the identity is read here. The result hops back to the main thread because
        // preferenceValue and the reply belong there.
        auto identity = ZMFunctionTools::computerInfoWithType(3);
        dispatch::main([reply, identity] { reply(identity); });
    });
}

void PageInterfaceObject::relayRequest(const PageCommandRequest& request,
                                       const CallBack& callBack) {
    if (!traits_.relayShape) {
        answerFallback(request, callBack);
        return;
    }
    const PageReplyShape shape = *traits_.relayShape;
    const int64_t cmd = request.cmd;
    const std::string relatePath = textMember(request, "relatePath");
    auto self = shared_from_this();
    // This is a prefix test, so the path also matches with a query string behind it. Such a
    // request is answered by the device manager and never reaches the general relay.
    if (relatePath.rfind(kLatestErrCodeDetailPath, 0) == 0) {
        ZMDeviceManager::shareDeviceManager().getLatestErrCodeDetailResponseBlock(
            [self, cmd, shape, callBack](const ZMResponseInfo& info) {
                const json* data = info.jsonData();
                self->responseRequestWithCmd(
                    cmd,
                    PageReply::responseInfo(shape, info.responseCode, textOf(info.responseMessage),
                                            data ? *data : json::object()),
                    callBack);
            });
        return;
    }
    const json* domainType = request.member("domainType");
    // The port may come as 443 or "443" and is passed on as text either way. Missing text members
    // become "", and a missing domain type becomes 0.
    ZMFunctionTools::shareFunctionTools().replayRequestWithProtocol(
        textMember(request, "protocol"), request.textOrNumberMember("port").value_or(""),
        relatePath, memberOrNull(request, "params"), textMember(request, "method"),
        memberOrNull(request, "query"), memberOrNull(request, "headers"),
        domainType ? PageCommandRequest::integerValue(*domainType) : 0,
        textMember(request, "baseUrl"),
        [self, cmd, shape, relatePath, callBack](int64_t code, const json& data,
                                                 const std::string& message) {
            const PageInterfaceTraits& traits = self->traits_;
            const std::string text = traits.relayPassesText ? message : std::string();
            // The page sees code 0 and an empty data object here; the relay's own data is left
            // out. Without the trait, 28012 reaches the page like any other code.
            if (code == 28012 && traits.relay28012IsSuccess) {
                ZMSDKTools::consoleLog("_______" + relatePath);
                self->responseRequestWithCmd(cmd, PageReply::responseInfo(shape, 0, text),
                                             callBack);
                return;
            }
            self->responseRequestWithCmd(cmd, PageReply::responseInfo(shape, code, text, data),
                                         callBack);
        });
}

void PageInterfaceObject::resolveDevicePort(const PageCommandRequest& request,
                                            const CallBack& callBack) {
    if (!traits_.servesDevicePort) {
        answerFallback(request, callBack);
        return;
    }
    const int64_t cmd = request.cmd;
    auto self = shared_from_this();
    ZMFunctionTools::shareFunctionTools().accessIpAndPortFromPort(
        request.textOrNumberMember("port").value_or(""),
        [self, cmd, callBack](int64_t code, const json& data, const std::string& message) {
            self->responseRequestWithCmd(
                cmd, PageReply::responseInfo(PageReplyShape::B, code, message, data), callBack);
        });
}

void PageInterfaceObject::answerLanguage(const PageCommandRequest& request,
                                         const CallBack& callBack) {
    if (!traits_.servesLanguage) {
        answerFallback(request, callBack);
        return;
    }
    const json data = {{"language", ZMFunctionTools::currentLanguage()}};
    // Only an object whose fallback shape is Login answers in that shape; every other fallback
    // shape gives A.
    const PageReplyShape shape =
        traits_.fallbackShape == PageReplyShape::Login ? PageReplyShape::Login : PageReplyShape::A;
    responseRequestWithCmd(request.cmd, PageReply::responseInfo(shape, 0, "", data), callBack);
}

void PageInterfaceObject::answerFallback(const PageCommandRequest& request,
                                         const CallBack& callBack) {
    // Counts commands that a trait has switched off as well as unknown numbers, since both end
    // here.
    ++fallbackReplies_;
    responseRequestWithCmd(request.cmd, PageReply::plainSuccess(traits_.fallbackShape), callBack);
}
