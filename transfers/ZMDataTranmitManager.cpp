#include "transfers/ZMDataTranmitManager.h"

#include "platform/ZMPPCEngine.h"
#include "services/ZMResultCodes.h"

#include <memory>
#include <utility>

std::string ZMDataTranmitManager::middlewareURL(const std::string& port, const std::string& opt) {
    return "http://127.0.0.1:" + port + "/middleware/transfer/v1/task?opt=" + opt;
}

void ZMDataTranmitManager::sendOperation(const std::string& port, const std::string& opt,
                                         const json& body, Completion completion) {
    ZMHttpRequest::Headers headers = {
        {ZMPPCEngine::kRequestSecretHeader, ZMPPCEngine::singlePPCEngine()->requestSecret()}};
    ZMHttpRequest::requestURL(middlewareURL(port, opt), 0, body, headers, std::nullopt,
                              std::nullopt,
                              [completion = std::move(completion)](const ZMResponseInfo& info) {
                                  if (completion) completion(info);
                              });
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

std::vector<ZMTransmitTaskModel> ZMDataTranmitManager::tasksFromListPayload(const json& payload) {
    std::vector<ZMTransmitTaskModel> tasks;
    if (!payload.is_object()) return tasks;
    auto list = payload.find("task_list");
    if (list == payload.end() || !list->is_array()) return tasks;
    tasks.reserve(list->size());
    for (const auto& entry : *list) tasks.push_back(ZMTransmitTaskModel::modelWithTaskEntry(entry));
    return tasks;
}

void ZMDataTranmitManager::useNetworkApiAcquireUpDownloadTaskListWithPPCLibHttpPort(
    const std::string& port, const json& requestParams, TaskListCompletion completion) {
    sendOperation(port, "get_list", requestParams,
                  [completion = std::move(completion)](const ZMResponseInfo& reply) {
                      // Everything but the payload, which the records replace: copying a list
                      // of thousands of tasks only to drop it costs more than reading it.
                      ZMResponseInfo info;
                      info.contentType = reply.contentType;
                      info.responseCode = reply.responseCode;
                      info.responseMessage = reply.responseMessage;
                      info.responseFullMsg = reply.responseFullMsg;
                      std::vector<ZMTransmitTaskModel> tasks;
                      if (info.responseCode == 0) {
                          if (const json* payload = reply.jsonData()) {
                              tasks = tasksFromListPayload(*payload);
                          }
                      }
                      if (!tasks.empty()) {
                          json records(json::value_t::array);
                          records.get_ref<json::array_t&>().reserve(tasks.size());
                          for (const auto& task : tasks) records.push_back(task.toJson());
                          info.responseData = std::move(records);
                      }
                      if (completion) completion(info, tasks);
                  });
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
    const size_t count = (srcFiles.size() + kAddBatchSize - 1) / kAddBatchSize;
    batches->reserve(count);
    json base = requestParams.is_object() ? requestParams : json::object();
    for (size_t b = 0; b < count; ++b) {
        json body = base;
        body["task_list"] = json::array();
        batches->push_back(std::move(body));
    }
    for (size_t i = 0; i < srcFiles.size(); ++i) {
        (*batches)[i / kAddBatchSize]["task_list"].push_back(srcFiles[i].addEntry());
    }
    blockAddUploadDownloadWithRequestArray(std::move(batches), 0, port, std::move(completion));
}

void ZMDataTranmitManager::blockAddUploadDownloadWithRequestArray(
    std::shared_ptr<const std::vector<json>> requestArray, size_t sendIndex,
    const std::string& port, Completion completion) {
    if (!requestArray || sendIndex >= requestArray->size()) return;
    const json& body = (*requestArray)[sendIndex];
    sendOperation(port, "add", body,
                  [requestArray, sendIndex, port,
                   completion = std::move(completion)](const ZMResponseInfo& info) mutable {
                      if (sendIndex + 1 < requestArray->size()) {
                          blockAddUploadDownloadWithRequestArray(
                              std::move(requestArray), sendIndex + 1, port, std::move(completion));
                          return;
                      }
                      if (completion) completion(info);
                  });
}
