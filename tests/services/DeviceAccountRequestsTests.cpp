// The device manager's single requests against the simulated cloud and device: where each goes,
// what it sends, what comes back, and what is refused without being sent.
#include "services/AccountServicesFixture.h"

#include "engine/tunnel/ZMTutkEngine.h"
#include "platform/BuildSettings.h"
#include "services/ZMImage.h"

namespace {

using json = nlohmann::ordered_json;
using account_fixture::httpLog;
using picture_fixture::decode;
using picture_fixture::writeNoisePng;

// 1024 × 1024 bytes. The avatar tests hold both the decoded bitmap size and the finished JPEG size
// against it. It is signed 64-bit, so the size_t lengths are cast before they are compared with
// it.
constexpr int64_t kMiB = 1048576;

}  // namespace

// ---------------------------------------------------------------------------
// Device services through the gateway

TEST_F(AccountServicesTest, PortsAreReadThroughTheCloudGatewayAndStored) {
    // Handing this record to run makes it report how the completion was delivered. Here it shows
    // that the answer arrived on the main thread.
    Delivery delivery;
    ZMResponseInfo info =
        run([](auto done) { manager().getDevicePortsInfoComplation(done); }, &delivery);
    EXPECT_TRUE(*delivery.onMain);
    ASSERT_EQ(info.responseCode, 0);
    // An ASSERT, because the pointer is dereferenced next; a null must end the test here.
    ASSERT_NE(info.jsonData(), nullptr);
    EXPECT_EQ(
        *info.jsonData(),
        (json{{"nginx_port", 5080}, {"filecloud_transfer_port", 5081}, {"ws_server_port", 5082}}));

    // Calls through the gateway share this one path, and the x-route header names the service that
    // is meant. That is why the checks below look at headers as well as the address.
    auto seen = sim.cloud().lastRequest("/gateway/api/v2/proxy");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->method, "POST");
    // The two credentials travel apart: the account's access token and the device id in the query,
    // the device token in the body as "kid".
    EXPECT_EQ(seen->query, "accessToken=sim-access-token&deviceId=sim-device-1");
    EXPECT_EQ(seen->header("x-service"), "olm-cloud");
    EXPECT_EQ(seen->header("x-route"), "/olmcloud/v1/device/appInfo");
    EXPECT_EQ(seen->body, R"({"kid":"sim-kid"})");

    // The link keeps them: the tunnel engine's device-side ports and the device record's port.
    ZMTutkEngine engine;
    // One reply fills two places. nginx_port becomes the engine's deviceNgixPort and, as text, the
    // record's devicePort. filecloud_transfer_port and ws_server_port go to the engine as
    // deviceTransmitPort and deviceInfoWsPort.
    manager().storeDevicePortsInfo(*info.jsonData(), &engine);
    EXPECT_EQ(engine.deviceNgixPort(), 5080);
    EXPECT_EQ(engine.deviceTransmitPort(), 5081);
    EXPECT_EQ(engine.deviceInfoWsPort(), 5082);
    EXPECT_EQ(manager().currentConnectDevice()->devicePort, "5080");
    // Storing ports must fill in the record that is already chosen and keep its identity.
    EXPECT_EQ(manager().currentConnectDevice()->device_id, kDeviceId);
}

TEST_F(AccountServicesTest, PortsComeStraightFromADeviceOnTheLocalNetwork) {
    reachDeviceDirectly();
    // The reply mixes forms on purpose: nginx_port as text, ws_server_port as a number, and no
    // filecloud_transfer_port.
    account->setDevicePorts(json{{"nginx_port", "6080"}, {"ws_server_port", 6082}});
    ZMResponseInfo info = run([](auto done) { manager().getDevicePortsInfoComplation(done); });
    ASSERT_EQ(info.responseCode, 0);
    // The same proxy path is used on both routes, so only the two servers' counters show who was
    // asked. Zero at the cloud also rules out a request sent to both.
    EXPECT_EQ(sim.cloud().requestCount(), 0u);
    ASSERT_EQ(sim.device().requestCount("/gateway/api/v2/proxy"), 1u);

    // Ports given as text count; a port the reply leaves out stays as it was.
    ZMTutkEngine engine;
    // Set beforehand to a value the reply cannot produce, so a port left alone (7001) can be told
    // from one reset to 0.
    engine.setDeviceTransmitPort(7001);
    manager().storeDevicePortsInfo(*info.jsonData(), &engine);
    EXPECT_EQ(engine.deviceNgixPort(), 6080);
    EXPECT_EQ(engine.deviceTransmitPort(), 7001);
    EXPECT_EQ(engine.deviceInfoWsPort(), 6082);
    EXPECT_EQ(manager().currentConnectDevice()->devicePort, "6080");
}

TEST_F(AccountServicesTest, PortsOutsideTheirRangeAreNotStored) {
    ZMTutkEngine engine;
    // Each entry is unusable in its own way: 70000 is above 65535, the highest TCP port, 0 is
    // below the lowest usable one, and "x" is no number. The device record must stay empty too,
    // not take the text "70000".
    manager().storeDevicePortsInfo(
        json{{"nginx_port", 70000}, {"filecloud_transfer_port", 0}, {"ws_server_port", "x"}},
        &engine);
    EXPECT_EQ(engine.deviceNgixPort(), 0);
    EXPECT_EQ(engine.deviceTransmitPort(), 0);
    EXPECT_EQ(engine.deviceInfoWsPort(), 0);
    EXPECT_EQ(manager().currentConnectDevice()->devicePort, "");
}

TEST_F(AccountServicesTest, PhotoAlbumSettingAndCreation) {
    ZMResponseInfo setting =
        run([](auto done) { manager().acquirePhotoAlbumSetInfoWithResponseBlock(done); });
    ASSERT_EQ(setting.responseCode, 0);
    EXPECT_EQ(*setting.jsonData(), (json{{"defaultPath", "/Photos/Camera"}, {"saveType", 1}}));
    auto seen = sim.cloud().lastRequest("/gateway/api/v2/proxy");
    EXPECT_EQ(seen->header("x-route"), "/olmcloud/v1/photoAlbum/gallery/setting");
    EXPECT_EQ(seen->body, R"({"kid":"sim-kid"})");

    // The second name is not ASCII, so the comparison of batches further down also shows that
    // UTF-8 reaches the device unchanged.
    std::vector<std::string> folders = {"/Photos/Trip", "/Photos/家"};
    EXPECT_EQ(
        run([&](auto done) { manager().createPhotoAlbumWithPaths(folders, done); }).responseCode,
        0);
    // Read before the next gateway call: lastRequest gives the newest request for a path, and the
    // setting and the creation share that path.
    EXPECT_EQ(sim.cloud().lastRequest("/gateway/api/v2/proxy")->header("x-route"),
              "/olmcloud/v1/photoAlbum/gallery/batchCreate");
    // No list is sent as an empty list, never left out.
    EXPECT_EQ(run([](auto done) { manager().createPhotoAlbumWithPaths({}, done); }).responseCode,
              0);
    EXPECT_EQ(sim.cloud().lastRequest("/gateway/api/v2/proxy")->body,
              R"({"kid":"sim-kid","path":[]})");

    // The simulated account keeps the batches in order of arrival, the two folders first and then
    // the empty list. An empty list is thus a request of its own and is not dropped on the way.
    auto batches = account->albumBatches();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0], (json{"/Photos/Trip", "/Photos/家"}));
    EXPECT_EQ(batches[1], json::array());
}

TEST_F(AccountServicesTest, GatewayFailuresPassThroughAndAreLoggedMasked) {
    struct Case {
        const char* name;
        std::string accessToken;
        std::string deviceToken;
        int64_t code;
        const char* message;
    };
    // Each case spoils one token and leaves the other right, so the expected code can only come
    // from the spoiled one. Both wrong values end in "zzq", a mark that is easy to search for in
    // the log afterwards.
    const std::vector<Case> cases = {
        {"wrong device token", "sim-access-token", "wrong-kid-zzq", 10011, "kid invalid"},
        {"wrong access token", "wrong-token-zzq", "sim-kid", 10010, "access token invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager().setAccessToken(c.accessToken);
        manager().setDeviceToken(c.deviceToken);
        ZMResponseInfo info =
            run([](auto done) { manager().acquirePhotoAlbumSetInfoWithResponseBlock(done); });
        EXPECT_EQ(info.responseCode, c.code);
        EXPECT_EQ(info.responseMessage, c.message);
    }
    std::string log = httpLog();
    // These two checks give the last one its meaning: the requests were logged and something in
    // them was masked. Without them an empty log would pass as well.
    EXPECT_NE(log.find("/gateway/api/v2/proxy"), std::string::npos);
    EXPECT_NE(log.find("***"), std::string::npos);
    EXPECT_EQ(log.find("zzq"), std::string::npos);  // neither token reached the log
}

TEST_F(AccountServicesTest, LocalFailuresKeepTheirCodes) {
    sim.stop();  // nothing answers any more
    EXPECT_EQ(run([](auto done) { manager().getDevicePortsInfoComplation(done); }).responseCode,
              -10004);
    // The server is still stopped, so both failures apply now. Getting -10002 instead of -10004
    // shows that the network status is decided ahead of the failed connection.
    manager().setNetworkStatusForTesting(1);
    EXPECT_EQ(run([](auto done) { manager().getDevicePortsInfoComplation(done); }).responseCode,
              -10002);
}

TEST_F(AccountServicesTest, GlobalDomainCompletesBeforeReturningWithoutARequest) {
    std::optional<json> received;
    // Called without run, and checked on the very next line with no waiting in between. Only a
    // completion that fires inside the call can pass, and that is also why the lambda may capture
    // a local by reference.
    manager().acquireGlobalDomainWithComplate([&](const json& domain) { received = domain; });
    ASSERT_TRUE(received);
    EXPECT_EQ(*received, json::object());
    // Adding both counters covers both routes, since either server could have been asked.
    EXPECT_EQ(sim.cloud().requestCount() + sim.device().requestCount(), 0u);
}

// ---------------------------------------------------------------------------
// Error-code table: a signed GET

TEST_F(AccountServicesTest, ErrorTableIsASignedGetThatTheServerAccepts) {
    // The fraction matters: 1700000123.75 must appear in the query as 1700000123, cut down to
    // whole seconds and not rounded up to 1700000124.
    testing_support::ManualClockScope clock(1'700'000'123.75);
    json table = {{"version", 7}, {"list", json::array({{{"code", 28009}, {"msg", "busy"}}})}};
    account->setErrCodeTable(table);
    // Both servers are set to demand a valid signature, because the loop below sends the same
    // request first to one and then to the other.
    sim.cloud().setSignaturePolicy(sim::SignaturePolicy::RequireValid);
    sim.device().setSignaturePolicy(sim::SignaturePolicy::RequireValid);

    struct Case {
        const char* name;
        bool direct;
    };
    // The cloud case has to come first. reachDeviceDirectly changes the shared manager and nothing
    // in the loop switches it back.
    for (const Case& c : {Case{"through the cloud", false}, Case{"straight to the device", true}}) {
        SCOPED_TRACE(c.name);
        if (c.direct) reachDeviceDirectly();
        ZMResponseInfo info =
            run([](auto done) { manager().getLatestErrCodeDetailResponseBlock(done); });
        ASSERT_EQ(info.responseCode, 0);
        EXPECT_EQ(*info.jsonData(), table);
        // The casts to the common base give both branches one type, so the conditional can yield a
        // reference to either server.
        sim::SimServer& server = c.direct ? static_cast<sim::SimServer&>(sim.device())
                                          : static_cast<sim::SimServer&>(sim.cloud());
        auto seen = server.lastRequest("/user/other/v1/latestErrCodeDetail");
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->method, "GET");
        EXPECT_EQ(seen->query, "appId=" + BuildSettings::shared().appId + "&timestamp=1700000123");
        EXPECT_EQ(seen->signatureValid, true);
        EXPECT_TRUE(seen->body.empty());
    }
}

TEST_F(AccountServicesTest, ErrorTableTakesOnlyAnHttp200) {
    // The body claims success with code 0 while the HTTP status is 503. The result must be -10004,
    // so the status outranks the code in the body.
    sim.cloud().script("GET", "/user/other/v1/latestErrCodeDetail",
                       sim::resultReply(sim::KeyConvention::Code, 0, "", json::object(), 503));
    ZMResponseInfo info =
        run([](auto done) { manager().getLatestErrCodeDetailResponseBlock(done); });
    EXPECT_EQ(info.responseCode, -10004);
    EXPECT_NE(httpLog().find("latestErrCodeDetail"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Account picture and profile

TEST_F(AccountServicesTest, LargeAvatarIsShrunkByHalfAndSentAsJpeg) {
    // 1024 × 1024 with four samples a pixel: a 4 MiB bitmap, so each side is halved.
    std::string path = picture_fixture::homeFile("big.png");
    ASSERT_TRUE(writeNoisePng(path, 1024, 1024, true));
    auto image = ZMImage::imageWithContentsOfFile(path);
    ASSERT_TRUE(image);
    // Confirms the starting point of the arithmetic: 1024 × 1024 × 4 = 4194304 bytes. That is four
    // times the limit, and since area goes with the square of a side, each side shrinks by the
    // square root of 1/4, which is 0.5.
    ASSERT_EQ(image->bitmapLength(), 4 * kMiB);

    // Stopped before the upload starts, because the time shows up twice in it: as the timestamp in
    // the query and in the file name. 1700000000 is 2023-11-14 22:13:20 UTC, hence
    // 20231114221320.jpg.
    testing_support::ManualClockScope clock(1'700'000'000.0);
    ZMResponseInfo info =
        run([&](auto done) { manager().upDateDeviceAccountIconWithIcon(&*image, done); });
    ASSERT_EQ(info.responseCode, 0);
    EXPECT_EQ(*info.jsonData(), (json{{"avatar", sim.cloudBaseUrl() + "/public/avatar/1.jpg"}}));

    auto seen = sim.cloud().lastRequest("/user/v1/upload");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->query, "accessToken=sim-access-token&appId=" + BuildSettings::shared().appId +
                               "&timestamp=1700000000");
    EXPECT_EQ(seen->header("Content-Type"), "multipart/form-data; boundary=AaB03x");

    auto uploads = account->avatarUploads();
    ASSERT_EQ(uploads.size(), 1u);
    // This label is only text that the sender chose. Decoding the bytes below is what proves that
    // a JPEG was sent, although the source was a PNG.
    EXPECT_EQ(uploads[0].contentType, "image/jpg");
    EXPECT_EQ(uploads[0].fileName, "20231114221320.jpg");
    // The limit holds for the encoded file as well, not just for the bitmap that decided the
    // scaling.
    EXPECT_LE(static_cast<int64_t>(uploads[0].data.size()), kMiB);
    auto decoded = decode(uploads[0].data);
    EXPECT_EQ(decoded.format, "jpeg");
    EXPECT_EQ(decoded.width, 512);
    EXPECT_EQ(decoded.height, 512);
}

TEST_F(AccountServicesTest, AvatarSizesAroundTheLimit) {
    struct Case {
        const char* name;
        int width, height;
        bool alpha;
        // Zero stands for a size that is not pinned down, as it hangs on how the scaled sides are
        // rounded. The test then checks only that the picture got smaller and kept its shape.
        int sentWidth, sentHeight;  // 0: only smaller than the picture
    };
    const std::vector<Case> cases = {
        // Exactly 1 MiB of bitmap: sent at its own size (as JPEG all the same).
        {"at the limit", 512, 512, true, 512, 512},
        {"small", 40, 30, false, 40, 30},
        // 2000 × 1500 × 3: about 8.6 MiB, shrunk by a factor of about 0.34.
        {"wide, no alpha", 2000, 1500, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = picture_fixture::homeFile(std::string(c.name) + ".png");
        ASSERT_TRUE(writeNoisePng(path, c.width, c.height, c.alpha));
        auto image = ZMImage::imageWithContentsOfFile(path);
        ASSERT_TRUE(image);
        ZMResponseInfo info =
            run([&](auto done) { manager().upDateDeviceAccountIconWithIcon(&*image, done); });
        ASSERT_EQ(info.responseCode, 0);
        // The account collects uploads across all cases, so the last one belongs to the current
        // case.
        const auto sent = account->avatarUploads().back();
        EXPECT_EQ(sent.contentType, "image/jpg");
        EXPECT_LE(static_cast<int64_t>(sent.data.size()), kMiB);
        auto decoded = decode(sent.data);
        EXPECT_EQ(decoded.format, "jpeg");
        if (c.sentWidth) {
            EXPECT_EQ(decoded.width, c.sentWidth);
            EXPECT_EQ(decoded.height, c.sentHeight);
        } else {
            EXPECT_LT(decoded.width, c.width);
            // Worked through for 2000 × 1500: 9000000 bytes against 1048576 gives a factor of
            // about 0.341, so roughly 683 × 512. Rounding each side to whole pixels moves the
            // ratio slightly away from 1.333, and 0.01 leaves room for that.
            EXPECT_NEAR(static_cast<double>(decoded.width) / decoded.height,
                        static_cast<double>(c.width) / c.height, 0.01);
        }
    }
}

TEST_F(AccountServicesTest, ProfileUpdateSendsOnlyWhatIsGiven) {
    struct Case {
        const char* name;
        std::optional<std::string> nickName;
        std::optional<std::string> iconPath;
        const char* body;
    };
    // Bodies are compared as exact text, so key order, the escaped slashes and the spelling
    // "uesrImage" are all part of what is sent. A missing value leaves its key out; it does not
    // become null or "". The "nothing" case must stay last, because the profile check after the
    // loop reads what the final update left behind.
    const std::vector<Case> cases = {
        {"both", "Ada", "https://img/a.jpg",
         R"({"ak":"sim-access-token","nickname":"Ada","uesrImage":"https:\/\/img\/a.jpg"})"},
        {"picture only", std::nullopt, "https://img/b.jpg",
         R"({"ak":"sim-access-token","uesrImage":"https:\/\/img\/b.jpg"})"},
        {"name only", "Grace", std::nullopt, R"({"ak":"sim-access-token","nickname":"Grace"})"},
        {"nothing", std::nullopt, std::nullopt, R"({"ak":"sim-access-token"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZMResponseInfo info = run([&](auto done) {
            manager().upDateDeviceAccountInfoWithNickName(c.nickName, c.iconPath, done);
        });
        EXPECT_EQ(info.responseCode, 0);
        auto seen = sim.cloud().lastRequest("/account/app/cloud/v1/updateUserInfo");
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->method, "POST");
        EXPECT_TRUE(seen->query.empty());
        EXPECT_EQ(seen->body, c.body);
    }
    EXPECT_EQ(account->profile(), json::object());  // the last update carried nothing but "ak"
}

TEST_F(AccountServicesTest, NoAccessTokenNoRequest) {
    std::string path = picture_fixture::homeFile("small.png");
    ASSERT_TRUE(writeNoisePng(path, 16, 16, false));
    auto image = ZMImage::imageWithContentsOfFile(path);
    ASSERT_TRUE(image);
    // Cleared only after a readable picture is at hand, so the missing token is the one reason
    // left for refusing the upload.
    manager().setAccessToken("");

    struct Case {
        const char* name;
        // A common function type lets two calls with different parameters share one table. Each
        // entry takes just the completion.
        std::function<void(std::function<void(const ZMResponseInfo&)>)> start;
    };
    const std::vector<Case> cases = {
        {"avatar upload",
         [&](auto done) { manager().upDateDeviceAccountIconWithIcon(&*image, done); }},
        {"profile update",
         [](auto done) { manager().upDateDeviceAccountInfoWithNickName("Ada", "x", done); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        ZMResponseInfo info;
        // The completion is counted here instead of going through run, which would hide whether it
        // came during the call or later.
        c.start([&](const ZMResponseInfo& r) {
            ++calls;
            info = r;
        });
        // Answered at once, before the call returned.
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(info.responseCode, -10004);
        EXPECT_FALSE(info.hasData());
    }
    // A request that was sent regardless would need a moment to reach the server. Counting at once
    // could miss it.
    testing_support::spinFor(0.2);
    EXPECT_EQ(sim.cloud().requestCount(), 0u);
}

TEST_F(AccountServicesTest, AccountFailuresPassThrough) {
    // The two scripts fail at different levels: an ordinary reply whose body carries an error
    // code, and a 502 whose body is not JSON at all.
    sim.cloud().script("POST", "/account/app/cloud/v1/updateUserInfo",
                       sim::resultReply(sim::KeyConvention::Code, 20001, "nickname taken"));
    sim.cloud().script("POST", "/user/v1/upload",
                       sim::textReply("<html>busy</html>", "text/html", 502));
    std::string path = picture_fixture::homeFile("small.png");
    ASSERT_TRUE(writeNoisePng(path, 16, 16, false));
    auto image = ZMImage::imageWithContentsOfFile(path);
    ASSERT_TRUE(image);

    ZMResponseInfo update = run([](auto done) {
        manager().upDateDeviceAccountInfoWithNickName("Ada", std::nullopt, done);
    });
    EXPECT_EQ(update.responseCode, 20001);
    EXPECT_EQ(update.responseMessage, "nickname taken");
    ZMResponseInfo upload =
        run([&](auto done) { manager().upDateDeviceAccountIconWithIcon(&*image, done); });
    // There is no code to read in an HTML page, so the local code -10004 is given, while the
    // page's text is still handed on as the message.
    EXPECT_EQ(upload.responseCode, -10004);
    EXPECT_EQ(upload.responseMessage, "<html>busy</html>");
    // The upload's address carried the access token; the log shows it masked.
    std::string log = httpLog();
    EXPECT_NE(log.find("/user/v1/upload?accessToken=***"), std::string::npos);
    // The search runs over the whole log, so it also covers the profile update, which sends the
    // same token in its body as "ak".
    EXPECT_EQ(log.find("sim-access-token"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The account's bound devices

TEST_F(AccountServicesTest, BindListLooksAtTheFirstHundredDevicesOnly) {
    // Names count from 1 and the array from 0, so "dev-5" is devices[4] and "dev-100" is
    // devices[99]. With 120 entries and a limit of 100, the last twenty fall outside the first
    // page.
    json devices = json::array();
    for (int i = 1; i <= 120; ++i) {
        devices.push_back(
            {{"deviceId", "dev-" + std::to_string(i)}, {"name", "box " + std::to_string(i)}});
    }
    account->setBoundDevices(devices);
    struct Case {
        const char* deviceId;
        json data;
    };
    // "dev-100" and "dev-110" lie on either side of the page's end. A device that is not found is
    // an answer and not an error: the code stays 0, allowUser is false and deviceInfo is left out.
    const std::vector<Case> cases = {
        {"dev-5", {{"allowUser", true}, {"deviceInfo", devices[4]}}},
        {"dev-100", {{"allowUser", true}, {"deviceInfo", devices[99]}}},
        {"dev-110", {{"allowUser", false}}},  // on the second page, which is never asked for
        {"dev-999", {{"allowUser", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviceId);
        ZMResponseInfo info = run([&](auto done) {
            manager().userDevicesContainCurrentConnectDeviceWithAccesstoken("sim-access-token",
                                                                            c.deviceId, done);
        });
        ASSERT_EQ(info.responseCode, 0);
        EXPECT_EQ(*info.jsonData(), c.data);
    }
    auto seen = sim.cloud().lastRequest("/app/api/cloud/v2/accountBindList");
    EXPECT_EQ(seen->query, "appId=" + BuildSettings::shared().appId +
                               "&accessToken=sim-access-token&page=1&limit=100");
    EXPECT_EQ(seen->body, R"({"ak":"sim-access-token"})");
    // One request for each case, four in all. Had a miss led to a second page, "dev-110" and
    // "dev-999" would have pushed the count higher.
    EXPECT_EQ(sim.cloud().requestCount("/app/api/cloud/v2/accountBindList"), cases.size());
}

TEST_F(AccountServicesTest, BindListFailureIsHandedOnUnchanged) {
    // The token to use is an argument of this call. The refusal of "stale" shows that the argument
    // is what gets sent.
    ZMResponseInfo info = run([](auto done) {
        manager().userDevicesContainCurrentConnectDeviceWithAccesstoken("stale", kDeviceId, done);
    });
    EXPECT_EQ(info.responseCode, sim::SimAccountServices::kBadAccessToken);
    EXPECT_EQ(info.responseMessage, "access token invalid");
}
