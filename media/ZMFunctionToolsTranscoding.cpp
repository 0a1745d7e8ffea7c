// The device's transcoding service: asking what resolutions a video can be transcoded to,
// starting a session, its playlist address, its heartbeat, its stop and its progress.
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMHttpURL.h"
#include "services/ZMSDKTools.h"

namespace {

std::string transcodingBase(const std::string& operation) {
    return ZMHttpURL::appDeviceRequestDomain() + ZMFunctionTools::kTranscodingPath + operation;
}

std::string deviceToken() {
    return ZMDeviceManager::shareDeviceManager().deviceToken();
}

// "<base>/<operation>?kid=<kid>&sessionid=<id>". The session id comes from the device: it and
// the token are encoded as query values, so that neither can add items or end the address (for
// the tokens and ids a device sends, the address is the same as written plainly).
std::string sessionAddress(const std::string& operation, const std::string& sessionId) {
    return transcodingBase(operation) + "?kid=" + ZMSDKTools::urlEncodeQueryValue(deviceToken()) +
           "&sessionid=" + ZMSDKTools::urlEncodeQueryValue(sessionId);
}

constexpr uint64_t kGet = 1;

}  // namespace

void ZMFunctionTools::acquireMovieSupportResolutionWithDiskFilePath(
    const std::string& diskPath, TripleResponseBlock responseBlock) {
    const std::string url = urlWithbasePath(transcodingBase("m3u8Video"),
                                            json{{"kid", deviceToken()}, {"path", diskPath}});
    _sendRequestToDeviceWithPath(url, nullptr, kGet, json::object(), false,
                                 std::move(responseBlock));
}

void ZMFunctionTools::startRealTimeTransformWithFilePath(const std::string& diskPath,
                                                         uint64_t pixelType, int64_t offset,
                                                         int64_t tsDuration,
                                                         TripleResponseBlock responseBlock) {
    const std::string url =
        urlWithbasePath(transcodingBase("m3u8Start"), json{{"kid", deviceToken()},
                                                           {"path", diskPath},
                                                           {"profile", pixelType},
                                                           {"offset", offset},
                                                           {"seg_duration", tsDuration}});
    _sendRequestToDeviceWithPath(url, nullptr, kGet, json::object(), false,
                                 std::move(responseBlock));
}

std::string ZMFunctionTools::acquireFileM3u8FilePathWithSessionId(const std::string& sessionId) {
    return sessionAddress("m3u8List", sessionId);
}

void ZMFunctionTools::realTimeTransformHeartBeatWithSessionId(const std::string& sessionId,
                                                              TripleResponseBlock responseBlock) {
    _sendRequestToDeviceWithPath(sessionAddress("m3u8HB", sessionId), nullptr, kGet, json::object(),
                                 false, std::move(responseBlock));
}

void ZMFunctionTools::stopRealTimeTransformWithSessionId(const std::string& sessionId,
                                                         TripleResponseBlock responseBlock) {
    _sendRequestToDeviceWithPath(sessionAddress("m3u8Stop", sessionId), nullptr, kGet,
                                 json::object(), false, std::move(responseBlock));
}

void ZMFunctionTools::acquireRealTimeTransformProgressWithSessionId(
    const std::string& sessionId, int64_t offset, TripleResponseBlock responseBlock) {
    const std::string url =
        sessionAddress("m3u8Progress", sessionId) + "&seg=" + std::to_string(offset);
    _sendRequestToDeviceWithPath(url, nullptr, kGet, json::object(), false,
                                 std::move(responseBlock));
}
