// The reply reader of the HTTP client and the records made from reply data. The first byte picks
// the HTTP status; the rest is the body.
#include "FuzzSupport.h"
#include "services/ZMCloudAccountModel.h"
#include "services/ZMDeviceDetailInfo.h"
#include "services/ZMDeviceInfo.h"
#include "services/ZMFileInfo.h"
#include "services/ZMHttpReplyReader.h"

namespace {

void makeRecords(const ZMResponseInfo& info) {
    const auto* value = info.jsonData();
    if (!value) return;
    (void)ZMDeviceInfo::initWithCloudAreaDeviceInfo(*value);
    (void)ZMDeviceDetailInfo::initWithDictionary(*value);
    (void)ZMCloudAccountModel::initWithDicInfo(*value);
    if (value->is_array()) {
        for (const auto& item : *value) (void)ZMDeviceInfo::initWithCloudAreaDeviceInfo(item);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const unsigned kStatuses[] = {200, 200, 200, 201, 400, 404, 500, 503};
    ZMHttpOutcome outcome;
    outcome.status = kStatuses[data[0] % (sizeof kStatuses / sizeof kStatuses[0])];
    outcome.mimeType = "application/json";
    outcome.body.assign(data + 1, data + size);

    ZMHttpExchangeContext context;
    context.url = "http://127.0.0.1:1/api?accessToken=abc";
    context.requestBody = nlohmann::ordered_json{{"token", "t"}};

    // An empty successful body and a status other than 200 for the signed reply ask the device
    // manager for the network status; they are not replies to read.
    if (!outcome.body.empty() || outcome.status >= 400)
        makeRecords(ZMHttpReplyReader::plainReply(context, outcome));
    if (outcome.status == 200) makeRecords(ZMHttpReplyReader::signedReply(context, outcome));

    ZMFileInfo file;
    (void)file.acquireFileTypeWithName(fuzz_support::text(data + 1, size - 1));
    return 0;
}
