/*
 * Builds the middleware's operations and sends every one through sendOperation, which adds the
 * secret header. Setting device info, recovering and interrupting differ only in the operation
 * named in the query. Listing shares a reader between the reply parser and the completion, while
 * adding cuts the tasks into batches, each reply sending the next. With no object state, whatever
 * must outlive a call is held by the closures.
 */
#include "transfers/ZMDataTranmitManager.h"

#include "engine/transfer/ZMPPCEngine.h"
#include "services/ZMResultCodes.h"
#include "transfers/ZMTaskListReader.h"

#include <memory>
#include <utility>

std::string ZMDataTranmitManager::middlewareURL(const std::string& port, const std::string& opt) {
    return "http://127.0.0.1:" + port + "/middleware/transfer/v1/task?opt=" + opt;
}

void ZMDataTranmitManager::sendOperation(const std::string& port, const std::string& opt,
                                         const json& body, Completion completion,
                                         const ZMHttpRequestOptions& options) {
    // The secret is asked of the engine at each send, so no copy kept here can go stale.
    ZMHttpRequest::Headers headers = {
        {ZMPPCEngine::kRequestSecretHeader, ZMPPCEngine::singlePPCEngine()->requestSecret()}};
    ZMHttpRequest::requestURL(
        middlewareURL(port, opt), 0, body, headers, std::nullopt, std::nullopt,
        [completion = std::move(completion)](const ZMResponseInfo& info) {
            // Calling an empty std::function throws, so this test lets callers pass no completion.
            if (completion) completion(info);
        },
        options);
}

void ZMDataTranmitManager::useNetworkApiSetDeviceInfoWithPPCLibHttpPort(const std::string& port,
                                                                        const json& requestParams,
                                                                        Completion completion) {
    sendOperation(port, "set_device_info", requestParams, std::move(completion));
}

void ZMDataTranmitManager::useNetworkApiRecoverUpDownloadTaskWithPPCLibHttpPort(
    const std::string& port, const json& requestParams, Completion completion) {
    sendOperation(port, "init", requestParams, std::move(completion));
}

void ZMDataTranmitManager::useNetworkApiInterruptUpDownloadTaskWithPPCLibHttpPort(
    const std::string& port, const json& requestParams, Completion completion) {
    sendOperation(port, "deinit", requestParams, std::move(completion));
}

// A payload of the wrong shape gives an empty list, which the caller can't tell from a list
// without tasks.
std::vector<ZMTransmitTaskModel> ZMDataTranmitManager::tasksFromListPayload(const json& payload) {
    std::vector<ZMTransmitTaskModel> tasks;
    if (!payload.is_object()) return tasks;
    auto list = payload.find("task_list");
    if (list == payload.end() || !list->is_array()) return tasks;
    tasks.reserve(list->size());
    for (const auto& entry : *list) tasks.push_back(ZMTransmitTaskModel::modelWithTaskEntry(entry));
    return tasks;
}

ZMDataTranmitManager::json ZMDataTranmitManager::recordsJson(
    const std::vector<ZMTransmitTaskModel>& tasks) {
    // The array type is given explicitly because a default-made json is null: no tasks must give
    // [] and not null.
    json records(json::value_t::array);
    records.get_ref<json::array_t&>().reserve(tasks.size());
    for (const auto& task : tasks) records.push_back(task.toJson());
    return records;
}

void ZMDataTranmitManager::useNetworkApiAcquireUpDownloadTaskListWithPPCLibHttpPort(
    const std::string& port, const json& requestParams, TaskListCompletion completion) {
    // The list is read from the reply's bytes into records on the HTTP client's thread; only a
    // reply that the reader leaves to the generic parse is mapped here from its parsed tree.
    auto reader = std::make_shared<ZMTaskListReader>();
    ZMHttpRequestOptions options;
    // Reading the list changes nothing, so the request may take an idle keep-alive connection
    // (and be sent again should that connection turn out closed) instead of opening a new one.
    options.idempotent = true;
    // The parser fills the reader and the completion below empties it; both closures own a share,
    // so it lives until the reply is handled.
    options.replyParser = [reader](const ZMHttpRequest::Bytes& body) { return reader->read(body); };
    sendOperation(
        port, "get_list", requestParams,
        [reader, completion = std::move(completion)](const ZMResponseInfo& reply) {
            // Everything but the payload, which the records replace.
            ZMResponseInfo info;
            info.contentType = reply.contentType;
            info.responseCode = reply.responseCode;
            info.responseMessage = reply.responseMessage;
            info.responseFullMsg = reply.responseFullMsg;
            std::vector<ZMTransmitTaskModel> tasks;
            json records;
            // Any other code leaves both the tasks and the records empty, whatever the reader took
            // from the body.
            if (info.responseCode == 0) {
                if (reader->hasRead()) {
                    tasks = std::move(reader->tasks());
                    records = std::move(reader->records());
                } else if (const json* payload = reply.jsonData()) {
                    tasks = tasksFromListPayload(*payload);
                    records = recordsJson(tasks);
                }
            }
            // A successful but empty list leaves responseData unset, so the completion sees no
            // payload rather than an empty array.
            if (!tasks.empty()) info.responseData = std::move(records);
            // Both arguments are locals of this closure, so the completion must copy or move what
            // it wants to keep before it returns.
            if (completion) completion(info, tasks);
        },
        options);
}

void ZMDataTranmitManager::useNetworkApiAddUpDownloadTaskWithPPCLibHttpPort(
    const std::string& port, const json& requestParams,
    const std::vector<ZMTransmitTaskModel>& srcFiles, Completion completion) {
    if (srcFiles.empty()) {
        ZMResponseInfo info;
        info.responseCode = result_code::kNothingSelected;
        if (completion) completion(info);
        return;
    }
    auto batches = std::make_shared<std::vector<json>>();
    // Division rounded up: 2500 tasks give 3499 / 1000 = 3 batches, and exactly 1000 give 1999 /
    // 1000 = 1.
    const size_t count = (srcFiles.size() + kAddBatchSize - 1) / kAddBatchSize;
    batches->reserve(count);
    // Parameters that are not an object are replaced by an empty one, since indexing an array or a
    // string by key would throw.
    json base = requestParams.is_object() ? requestParams : json::object();
    for (size_t b = 0; b < count; ++b) {
        json body = base;
        // Replaces any "task_list" that came with the parameters, so a batch holds nothing but
        // tasks from `srcFiles`.
        body["task_list"] = json::array();
        batches->push_back(std::move(body));
    }
    // Index 999 still lands in batch 0 and index 1000 opens batch 1, so the tasks keep their order
    // across batches.
    for (size_t i = 0; i < srcFiles.size(); ++i) {
        (*batches)[i / kAddBatchSize]["task_list"].push_back(srcFiles[i].addEntry());
    }
    blockAddUploadDownloadWithRequestArray(std::move(batches), 0, port, std::move(completion));
}

void ZMDataTranmitManager::blockAddUploadDownloadWithRequestArray(
    std::shared_ptr<const std::vector<json>> requestArray, size_t sendIndex,
    const std::string& port, Completion completion) {
    // This exit does not call the completion. The add method above never takes it, as it returns
    // earlier when there are no tasks.
    if (!requestArray || sendIndex >= requestArray->size()) return;
    const json& body = (*requestArray)[sendIndex];
    sendOperation(port, "add", body,
                  [requestArray, sendIndex, port,
                   completion = std::move(completion)](const ZMResponseInfo& info) mutable {
                      // The next batch goes out whatever code this reply carries. The closure is
                      // mutable so that it can move the batches and the completion on to the next
                      // send.
                      if (sendIndex + 1 < requestArray->size()) {
                          blockAddUploadDownloadWithRequestArray(
                              std::move(requestArray), sendIndex + 1, port, std::move(completion));
                          return;
                      }
                      if (completion) completion(info);
                  });
}
