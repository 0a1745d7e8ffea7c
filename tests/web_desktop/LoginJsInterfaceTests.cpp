// The login page's interface object against the simulated cloud and device: the device login
// (success, each failure leaving the earlier session as it was, overlapping logins, where the
// chain is addressed) and the page's other commands in the login reply shape. Its bind check and
// disk commands are tested with the desktop page's in CloudDiskCommandTests.
#include "services/DeviceServicesFixture.h"

#include "platform/Folders.h"
#include "platform/Keychain.h"
#include "platform/ProcessEnd.h"
#include "platform/UserDefaults.h"
#include "services/AppUpdateServices.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMHttpURL.h"
#include "services/ZMSDKTools.h"
#include "sim/SimLoginServices.h"
#include "support/FakeShell.h"
#include "web_desktop/LoginJsInterface.h"
#include "web_desktop/ScriptRecorder.h"

#include <glib.h>

namespace {

using json = nlohmann::ordered_json;
using Endpoint = sim::SimDeviceServices::Endpoint;
using sim::KeyConvention;
using testing_support::ScriptRecorder;

// The device token with which the simulated login succeeds; the tests use "stolen-kid" for one
// that is refused with 10011.
constexpr const char* kKid = "sim-demo-kid";

// Fixture that drives the login page's interface object as the page would: send() hands it a
// command as JSON text, the recorder standing in for the page's view collects the scripts it
// answers with, and nextReply() reads them one by one. Shell, keychain, document opener and
// process exit are process-wide hooks that tests replace and TearDown puts back.
class LoginPageTest : public DeviceServicesTest {
  protected:
    void SetUp() override {
        DeviceServicesTest::SetUp();
        // With the variable gone, the address of the user's desktop bus is no longer handed to
        // code under test through the environment.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // Replaces the program's keychain with a file below the test sandbox, so no test touches
        // the user's real one.
        ZMFunctionTools::setKeychainForTesting(std::make_shared<Keychain>(Keychain::Options{
            testing_support::sandboxRoot() + "/identity/Orvalle.keychain", false, 5.0}));
        // Built on the current services object, so a test that replaces services has to build this
        // anew as well.
        login = std::make_unique<sim::SimLoginServices>(sim, *services);
        ZMFunctionTools::setShellServices(shell);
    }
    void TearDown() override {
        ZMFunctionTools::setShellServices(nullptr);
        ZMFunctionTools::setKeychainForTesting(nullptr);
        // Tests install openers and exit handlers that capture their local variables by reference.
        // Those are gone once the test body ends, so the hooks must not stay installed for the
        // next test.
        ZMFunctionTools::setDocumentOpenerForTesting(nullptr);
        process_end::setExitForTesting(nullptr);
    }

    void send(const json& request) {
        native->sendRequest(request.dump(), ScriptRecorder::handle(view));
    }
    static json request(int64_t cmd, const json& info = json::object()) {
        return {{"cmd", cmd}, {"requestInfo", info}};
    }
    // The next reply, waiting for it.
    json nextReply() {
        // Every reply is handed out once and in the order of arrival; the cursor moves on with
        // each call. When none comes in time the wait is reported as a failure and null is
        // returned, so the caller's comparison fails without an access past the end.
        EXPECT_TRUE(testing_support::waitFor([&] { return view->scripts.size() > read; }));
        if (view->scripts.size() <= read) return nullptr;
        return view->replies()[read++];
    }
    // True when nothing has arrived beyond what nextReply() already handed out. A reply that is
    // expected must therefore be read first, or it counts as noise here. The short wait gives a
    // late answer the chance to appear.
    bool silent() {
        testing_support::spinFor(0.1);
        return view->scripts.size() == read;
    }
    // The reply shape of the login page: code and text each appear under two names. Replies are
    // compared as a whole, so an additional or missing key fails a test too.
    static json loginReply(int64_t cmd, int64_t code, const std::string& text,
                           const json& data = json::object()) {
        return {{"cmd", cmd},
                {"responseInfo",
                 {{"code", code},
                  {"error_code", code},
                  {"errMsg", text},
                  {"error_msg", text},
                  {"data", data}}}};
    }

    static json deviceLogin(const std::string& kid = kKid, const json& device = {}) {
        // A device left out by the caller is a null value, not an object, and the default record
        // with its name, type and identifiers takes its place.
        json deviceInfo = device.is_object() ? device
                                             : json{{"deviceId", sim::SimDeviceServices::kDeviceId},
                                                    {"deviceName", "Study NAS"},
                                                    {"deviceType", "N2"},
                                                    {"uuid", sim::SimDeviceServices::kP2PUUID}};
        // Device login is command 0. The two tokens, the device record and the account record
        // travel side by side in requestInfo.
        return request(0, {{"userToken", "sim-demo-access-token"},
                           {"DeviceAccessToken", kid},
                           {"deviceInfo", deviceInfo},
                           {"userInfo", {{"userId", "demo-user-1"}, {"phone", "555"}}}});
    }

    // An earlier device session, as a previous login left it.
    static void recordEarlierSession() {
        // Each value differs from what a login in these tests would store, so a session that was
        // overwritten even in part is noticed by expectEarlierSession().
        auto device = std::make_shared<ZMDeviceInfo>();
        device->device_id = "earlier-device";
        manager().setCurrentConnectDevice(device);
        auto detail = std::make_shared<ZMDeviceDetailInfo>();
        detail->wan_wired_ip = "127.0.0.77";
        manager().setCurrentConnectDetailDevice(detail);
        manager().setDeviceSupportFunctionsDic(json{{"earlier", 1}});
        manager().setDeviceToken("earlier-kid");
    }
    static void expectEarlierSession() {
        // The pointers are asserted before they are followed. A failure leaves this helper but not
        // the test that called it.
        ASSERT_TRUE(manager().currentConnectDevice());
        EXPECT_EQ(manager().currentConnectDevice()->device_id, "earlier-device");
        ASSERT_TRUE(manager().currentConnectDetailDevice());
        EXPECT_EQ(manager().currentConnectDetailDevice()->wan_wired_ip, "127.0.0.77");
        EXPECT_EQ(manager().deviceSupportFunctionsDic(), json({{"earlier", 1}}));
        EXPECT_EQ(manager().deviceToken(), "earlier-kid");
    }

    std::unique_ptr<sim::SimLoginServices> login;
    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>(8123);
    std::shared_ptr<LoginJsInterface> native = std::make_shared<LoginJsInterface>();
    std::shared_ptr<ScriptRecorder> view = std::make_shared<ScriptRecorder>();
    // Index of the first recorded script that nextReply() has not handed out yet.
    size_t read = 0;
};

TEST_F(LoginPageTest, DeviceLoginRecordsTheSessionAndSwitchesToTheDesktop) {
    // Starting from a filled session shows that the login replaces the old values and does not
    // merely fill empty ones.
    recordEarlierSession();
    send(deviceLogin());
    EXPECT_EQ(nextReply(), loginReply(0, 0, ""));

    ASSERT_TRUE(manager().currentConnectDevice());
    EXPECT_EQ(manager().currentConnectDevice()->device_id, sim::SimDeviceServices::kDeviceId);
    // The cloud record names no address: the detail record's wired WAN address stands in.
    EXPECT_EQ(manager().currentConnectDevice()->deviceIp, "127.0.0.1");
    EXPECT_EQ(manager().currentConnectDevice()->ip, "127.0.0.1");
    ASSERT_TRUE(manager().currentConnectDetailDevice());
    EXPECT_EQ(manager().currentConnectDetailDevice()->versionCode, "2.4.1");
    EXPECT_EQ(manager().deviceSupportFunctionsDic(), json({{"newUploadMode", 1}}));
    EXPECT_EQ(manager().deviceToken(), kKid);
    EXPECT_EQ(manager().accessToken(), "sim-demo-access-token");
    ASSERT_TRUE(manager().cloudAccountModel());
    EXPECT_EQ(manager().cloudAccountModel()->userId, "demo-user-1");
    // The exact list is compared, so a second switch of the window would fail as well.
    EXPECT_EQ(shell->windowTypes, std::vector<uint64_t>{2});
    // Without "localAccountLogin" the chain goes through the cloud.
    EXPECT_GT(services->requestsTo(Endpoint::Detail).size(), 0u);
    // The detail record came from the cloud; the device itself was not asked for it.
    EXPECT_EQ(sim.device().requestCount("/gateway/api/v1/device/dev/get_info"), 0u);
}

TEST_F(LoginPageTest, EachFailedStepLeavesTheEarlierSessionAndTheWindow) {
    // One failing step of the login: arrange() changes the simulated services before the command
    // is sent, and code and text are what the page must be told.
    struct Case {
        const char* name;
        std::function<void(sim::SimDeviceServices&)> arrange;
        std::string kid;
        int64_t code;
        std::string text;
    };
    // The text is localized, so it is looked up the way the program does it and not written out
    // here.
    const std::string unknown =
        ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("unknow_error");
    const std::vector<Case> cases = {
        {"wrong device token", [](auto&) {}, "stolen-kid", 10011, "kid invalid"},
        {"detail refused",
         [](auto& s) {
             s.setReply(Endpoint::Detail,
                        sim::resultReply(KeyConvention::Code, 4100, "detail down"));
         },
         kKid, 4100, "detail down"},
        {"function list unreachable",
         [](auto& s) {
             s.setReply(Endpoint::Functions, sim::textReply("oops", "text/plain", 500));
         },
         kKid, -10004, unknown},
        {"disk not ready",
         [](auto& s) {
             s.setData(Endpoint::DiskStatus, {{"disk_status", {{"status", 1}}}});
         },
         kKid, -40002, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(*services);
        // Recorded again for each case, so each failure is checked against a complete earlier
        // session and not against what the previous case left.
        recordEarlierSession();
        send(deviceLogin(c.kid));
        EXPECT_EQ(nextReply(), loginReply(0, c.code, c.text));
        expectEarlierSession();
        // The shell is shared by the cases, so an empty list means that no case so far has
        // switched the window.
        EXPECT_TRUE(shell->windowTypes.empty());
        // The access token and account record of the command are kept.
        EXPECT_EQ(manager().accessToken(), "sim-demo-access-token");
        // Fresh services take away the failure arranged for this case. The login services were
        // built on the old object and follow it.
        services = std::make_unique<sim::SimDeviceServices>(sim);
        login = std::make_unique<sim::SimLoginServices>(sim, *services);
    }
}

TEST_F(LoginPageTest, AFailingIdentityIsToleratedAndTheLoginSucceeds) {
    // The identity step is the exception among the steps: its error code 500 does not appear in
    // the reply, which reports plain success.
    services->setReply(Endpoint::Identity,
                       sim::resultReply(KeyConvention::Code, 500, "no identity"));
    send(deviceLogin());
    EXPECT_EQ(nextReply(), loginReply(0, 0, ""));
    EXPECT_EQ(shell->windowTypes, std::vector<uint64_t>{2});
}

TEST_F(LoginPageTest, TwoOverlappingLoginsEachRunToTheirOwnAnswer) {
    // The function list is answered 0.3 seconds late, which keeps the first login under way while
    // the second is sent and refused.
    services->setReply(Endpoint::Functions,
                       sim::resultReply(KeyConvention::Code, 0, "",
                                        sim::SimDeviceServices::defaultData(Endpoint::Functions))
                           .after(0.3));
    send(deviceLogin());
    send(deviceLogin("stolen-kid"));
    // Nothing holds the second back while the first runs: the second (a wrong token) fails at
    // its detail step, the first records its session. Each is answered once.
    std::vector<json> replies = {nextReply(), nextReply()};
    EXPECT_TRUE(silent());
    std::vector<int64_t> codes;
    for (const json& reply : replies) codes.push_back(reply["responseInfo"]["code"].get<int64_t>());
    // The test does not depend on which login is answered first, so the codes are sorted before
    // they are compared: {10011, 0} becomes {0, 10011}.
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<int64_t>{0, 10011}));
    EXPECT_EQ(shell->windowTypes, (std::vector<uint64_t>{2}));
    // The refused login must not have replaced the token that the successful one stored.
    EXPECT_EQ(manager().deviceToken(), kKid);
}

TEST_F(LoginPageTest, LocalAccountLoginAddressesTheDeviceItself) {
    // The record names the device's address and port itself, the port as text. These are what let
    // the login reach the device without the cloud.
    json device = {{"deviceId", sim::SimDeviceServices::kDeviceId},
                   {"connectType", 0},
                   {"deviceIp", "127.0.0.1"},
                   {"devicePort", std::to_string(sim.device().port())}};
    json command = deviceLogin(kKid, device);
    // The flag stands in requestInfo beside the device record, not inside it.
    command["requestInfo"]["localAccountLogin"] = true;
    send(command);
    EXPECT_EQ(nextReply(), loginReply(0, 0, ""));
    // The reverse of the normal login: the detail request goes to the device once and the cloud
    // sees none.
    EXPECT_EQ(sim.device().requestCount("/gateway/api/v1/device/dev/get_info"), 1u);
    EXPECT_EQ(sim.cloud().requestCount("/gateway/api/v1/device/dev/get_info"), 0u);
    EXPECT_EQ(manager().currentConnectDevice()->devicePort, std::to_string(sim.device().port()));
}

TEST_F(LoginPageTest, AGlobalModeDeviceSignsInAsItsLocalUser) {
    // With this flag in the function list, the local user's record decides the account: the
    // command's "demo-user-1" and "555" give way to "local-7" and "5550100".
    services->setData(Endpoint::Functions, {{"func", {{"supportGlobalMode", 1}}}});
    services->setData(Endpoint::LocalUser, {{"user_id", "local-7"}, {"cloud_phone", "5550100"}});
    send(deviceLogin());
    EXPECT_EQ(nextReply(), loginReply(0, 0, ""));
    ASSERT_TRUE(manager().cloudAccountModel());
    EXPECT_EQ(manager().cloudAccountModel()->userId, "local-7");
    EXPECT_EQ(manager().cloudAccountModel()->phoneNumber, "5550100");
}

TEST_F(LoginPageTest, AnUnreadableRequestIsADeviceLoginWithoutValues) {
    // Passed as raw text because send() would write the words as a quoted JSON string, which can
    // be parsed.
    native->sendRequest(std::string("not json"), ScriptRecorder::handle(view));
    json reply = nextReply();
    // Without a readable command number the reply carries 0, the number of the device login. That
    // login then fails for lack of values, so the code is not 0 and the window stays.
    EXPECT_EQ(reply["cmd"], 0);
    EXPECT_NE(reply["responseInfo"]["code"], 0);
    EXPECT_TRUE(shell->windowTypes.empty());
}

TEST_F(LoginPageTest, PlainCommandsAnswerInTheLoginShape) {
    // Removes any installed update service; the expected replies to 103, 104 and 105 depend on
    // there being none.
    AppUpdateServices::install(nullptr);
    const std::string notFound =
        ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("p1_not_find");
    const std::string noTask =
        ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("task_not_exist");
    const std::string unknown =
        ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("unknow_error");
    struct Case {
        json request;
        json reply;
    };
    // Expected replies are complete. Most use the login shape; 104 is the exception, with an empty
    // responseInfo that has no code at all.
    const std::vector<Case> cases = {
        {request(2), loginReply(2, 0, "")},
        {request(53), loginReply(53, 0, "")},
        {request(1001), loginReply(1001, 0, "")},
        {request(1011), loginReply(1011, 0, "")},
        {request(5000), loginReply(5000, 0, "")},
        {request(1010), loginReply(1010, 0, "", {{"supportFeedback", 1}})},
        {request(106), loginReply(106, -80001, notFound)},
        {request(26), loginReply(26, 0, "", {{"version", ZMFunctionTools::appInfoWithType(1)}})},
        {request(1000),
         loginReply(1000, 0, "", {{"language", ZMFunctionTools::currentLanguage()}})},
        // No update service yet: the honest answers of a program without an update download.
        {request(103, {{"downloadUrl", "https://example.invalid/a.deb"},
                       {"fileName", "a.deb"},
                       {"fileSize", 10}}),
         loginReply(103, -99999, unknown)},
        {request(104), json{{"cmd", 104}, {"responseInfo", json::object()}}},
        {request(105), loginReply(105, -70004, noTask)},
        {request(3000, {{"log", "page says hi"}}), loginReply(3000, 0, "")},
        {request(1012), loginReply(1012, 0, "")},
    };
    for (const Case& c : cases) {
        // Names the command in a failure message, since all cases share the same assertion.
        SCOPED_TRACE(c.request.dump());
        send(c.request);
        // Reading each reply before the next command is sent keeps replies and cases paired.
        EXPECT_EQ(nextReply(), c.reply);
    }
    // The counters are read after the whole run, so each window was asked for exactly once across
    // all the commands.
    EXPECT_EQ(shell->loginGuideShown, 1);
    // The feedback that 1010 offers opens the feedback window.
    EXPECT_EQ(shell->feedbackShown, 1);
    // The log is written behind, in order.
    const std::string httpLog = ZMSDKTools::appLogPath() + "/HttpRequstLog.txt";
    EXPECT_TRUE(testing_support::waitFor([&] {
        return testing_support::readFile(httpLog).find("page says hi") != std::string::npos;
    }));
    // Command 1 selects nothing and gets no reply.
    send(request(1, {{"menuType", 3}}));
    EXPECT_TRUE(silent());
}

TEST_F(LoginPageTest, ReloadAndQuit) {
    int reloads = 0;
    LoginJsInterface::ReloadContinuation kept;
    // The host's reload handler receives a continuation that would send the reply. Keeping it
    // aside lets the test show that command 100 stays unanswered until it is run.
    native->setReloadPageBlock([&](LoginJsInterface::ReloadContinuation done) {
        ++reloads;
        kept = done;
    });
    send(request(100));
    // Checked without waiting, so the handler must have been called before send() returned.
    EXPECT_EQ(reloads, 1);
    EXPECT_TRUE(silent());
    // The continuation would answer with plain success (the host never runs it).
    kept();
    EXPECT_EQ(nextReply(), loginReply(100, 0, ""));
    // With no handler to pass the command to, the interface answers with success itself.
    native->setReloadPageBlock(nullptr);
    send(request(100));
    EXPECT_EQ(nextReply(), loginReply(100, 0, ""));

    // Empty until the exit handler runs, so an exit that did not happen cannot be mistaken for
    // status 0.
    std::optional<int> status;
    // Takes the place of ending the process, which would end the test run too. The handler
    // returns, so what follows can still be checked.
    process_end::setExitForTesting([&](int s) { status = s; });
    send(request(200));
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(silent());
}

// The quit command ends the process at once, but a preference stored and a log line written just
// before are on disk when it ends (both are written behind, on threads of their own).
TEST_F(LoginPageTest, QuittingKeepsWhatWasStoredJustBefore) {
    const std::string preferences = folders::userConfigHome() + "/Orvalle/preferences.json";
    const std::string log = ZMSDKTools::appLogPath() + "/DataTransmit.txt";
    // The unique part keeps text left in either file by an earlier run from satisfying the search.
    const std::string marker = "stored just before quitting " + ZMSDKTools::uuid();
    std::optional<int> status;
    std::string preferencesAtEnd;
    std::string logAtEnd;
    // Both files are read inside the exit handler, at the moment the process would end. Read after
    // send(), they could pass thanks to a background write that finished too late.
    process_end::setExitForTesting([&](int s) {
        status = s;
        preferencesAtEnd = testing_support::readFile(preferences);
        logAtEnd = testing_support::readFile(log);
    });
    // The preference and the log line are stored directly before the quit command, with no wait
    // between them, so that their writes may still be pending when it arrives.
    UserDefaults::standardUserDefaults().setObject("QuitProbe", marker);
    ZMSDKTools::writeTransmitFileToDownloadDir(marker);
    send(request(200));
    // Takes the probe out of the shared preferences before the assertions, so it goes even when
    // one of them fails.
    UserDefaults::standardUserDefaults().removeObjectForKey("QuitProbe");
    EXPECT_EQ(status, 0);
    EXPECT_NE(preferencesAtEnd.find(marker), std::string::npos);
    EXPECT_NE(logAtEnd.find(marker), std::string::npos);
    EXPECT_TRUE(silent());
}

TEST_F(LoginPageTest, AddressesOpenOnlyOnTheWebAndRedirectsAreDecodedOnce) {
    std::vector<std::string> opened;
    // Records the address and reports success, so nothing is really opened and an accepted address
    // gets the success reply.
    ZMFunctionTools::setDocumentOpenerForTesting([&](const std::string& uri) {
        opened.push_back(uri);
        return true;
    });
    const std::string unknown =
        ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("unknow_error");
    struct Case {
        int64_t cmd;
        std::string url;
        std::optional<std::string> opens;  // none: refused
    };
    // The https addresses are opened; file, javascript and smb are refused. In the last case the
    // redirect_uri value changes: %253A%252F%252F arrives as "://" and %253F as "?", while %253D
    // arrives as %3D. The other parameters, including the %20 in client, keep their form.
    const std::vector<Case> cases = {
        {3, "https://guide.example.invalid/help?x=1", "https://guide.example.invalid/help?x=1"},
        {3, "file:///etc/passwd", std::nullopt},
        {3, "javascript:alert(1)", std::nullopt},
        {6, "smb://nas.invalid/share", std::nullopt},
        {6,
         "https://id.example.invalid/"
         "auth?client=a%20b&redirect_uri=https%253A%252F%252Fback.invalid%252Fcb%253Fs%253D1&z=2",
         "https://id.example.invalid/"
         "auth?client=a%20b&redirect_uri=https://back.invalid/cb?s%3D1&z=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // Emptied for each case, so the list shows what this one command opened.
        opened.clear();
        send(request(c.cmd, {{"url", c.url}}));
        if (c.opens) {
            EXPECT_EQ(nextReply(), loginReply(c.cmd, 0, ""));
            EXPECT_EQ(opened, std::vector<std::string>{*c.opens});
        } else {
            // A refused address is answered with the general error, and the opener must not have
            // been called at all.
            EXPECT_EQ(nextReply(), loginReply(c.cmd, -99999, unknown));
            EXPECT_TRUE(opened.empty());
        }
    }
}

}  // namespace
