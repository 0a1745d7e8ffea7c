// Feedback: the record goes to the cloud, optionally with the three log folders zipped into one
// archive (made off the main thread, readable by its owner only, removed once sent), and the
// feedback page's picture and video uploads run in the background under task keys that the page
// polls and cancels.
#include "services/ZMFunctionTools.h"

#include "platform/Dispatch.h"
#include "platform/Folders.h"
#include "platform/WallTime.h"
#include "services/ZMDeviceInfo.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMHttpRequest.h"
#include "services/ZMHttpURL.h"
#include "services/ZMResultCodes.h"
#include "services/ZMSDKTools.h"
#include "transfers/LocalFileReader.h"
#include "transfers/PickerSheet.h"
#include "transfers/ZMLogArchive.h"
#include "transfers/ZMTransfersState.h"

#include <glib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

using json = nlohmann::ordered_json;
using Block = ZMFunctionTools::TripleResponseBlock;

// Used for the zipped logs and for the page's pictures and videos alike; ossPathOf() reads where
// the file was stored from either reply.
constexpr const char* kUploadPath = "/fixer/v1/user-feedback/upload";
constexpr const char* kFeedbackPath = "/fixer/v1/user-feedback";
// Joined to the device domain for the newer form of feedback and to the cloud domain for the older
// one.
constexpr const char* kLogReportPath = "/gateway/api/fixer/v1/setLogReport";
// The niceness of the worker that zips the logs.
constexpr int kArchiveNice = 10;

std::string localized(const char* key) {
    return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key);
}

// Builds the address only; the signature is passed to the request separately and has to be made
// with the same timestamp.
std::string signedCloudUrl(const char* path, int64_t timestamp) {
    return ZMSDKTools::urlEncode(ZMHttpURL::appCloudRequestDomain(0) + path + "?appId=" +
                                 ZMHttpURL::appID() + "&timestamp=" + std::to_string(timestamp));
}

void logFailure(const ZMResponseInfo& info) {
    if (info.responseCode != 0 && info.responseFullMsg) {
        ZMSDKTools::writeHttpResponseToDownloadDir(*info.responseFullMsg);
    }
}

// Prefers the program's own text for the code, then the message of the reply, and gives an empty
// text when there is neither.
std::string failureText(const ZMResponseInfo& info) {
    if (auto text = ZMFunctionTools::errMsgFromMyRequestErrorCode(info.responseCode)) return *text;
    return info.responseMessage.value_or("");
}

// Completes from a reply: its code and data, and the local text of the code, else the reply's.
void completeFromReply(const Block& block, const ZMResponseInfo& info) {
    logFailure(info);
    if (!block) return;
    const json* data = info.jsonData();
    block(info.responseCode, data ? *data : json(), failureText(info));
}

// Each step is tested because get<std::string>() throws on a value of another type. A reply
// without data, without the field or with a non-text field gives "".
std::string ossPathOf(const ZMResponseInfo& info) {
    const json* data = info.jsonData();
    if (data && data->is_object()) {
        auto it = data->find("ossPath");
        if (it != data->end() && it->is_string()) return it->get<std::string>();
    }
    return std::string();
}

// Reads a leading decimal number: "12abc" gives 12, while "abc" and "" give 0. A number too large
// for the type also gives 0, not the limit that strtoll returns for it.
int64_t integerOf(const std::string& text) {
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an old error would otherwise turn a
    // good number into 0.
    errno = 0;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno != 0) return 0;
    return value;
}

// The zipped logs: "realLog.zip" in the cache folder holding the archives of "AppLog", "PpcLog"
// and "TutkLog" that could be made. Blocking: runs off the main thread. The path, or "" when no
// archive could be made.
std::string makeLogArchive() {
    std::string cache = ZMSDKTools::ourAppCacheArea();
    // Each log folder is paired with a fixed archive name in the cache folder. Fixed names are why
    // two sends must not run this at once.
    const std::pair<std::string, std::string> folders[] = {
        {ZMSDKTools::appLogPath(), cache + "/appLogPath.zip"},
        {ZMSDKTools::ppcLogPath(), cache + "/ppcLogPath.zip"},
        {ZMSDKTools::tutkLogPath(), cache + "/tutkLogPath.zip"},
    };
    std::vector<std::string> parts;
    // Leftovers of an earlier, interrupted run go first, so that each archive starts from no file.
    for (const auto& [folder, archive] : folders) ::unlink(archive.c_str());
    // Entries still being written are not flushed into the archive half-way.
    ZMSDKTools::flushLogFiles();
    // A folder that cannot be zipped is left out and the others still go.
    for (const auto& [folder, archive] : folders) {
        if (log_archive::zipFolder(folder, archive)) parts.push_back(archive);
    }
    std::string real = cache + "/realLog.zip";
    ::unlink(real.c_str());
    bool made = log_archive::zipFiles(parts, real);
    // The three inner archives are only material for the outer one, so they are removed whether or
    // not that one was made.
    for (const auto& part : parts) ::unlink(part.c_str());
    return made ? real : std::string();
}

// The log archives are made on a worker of their own: one send at a time (the archives have
// fixed names), and at a low priority, so that on a busy processor the window goes first.
dispatch::SerialQueue& archiveQueue() {
    static dispatch::SerialQueue* const queue = [] {
        // Never destroyed: a send still zipping when the program ends does not hold it up.
        auto* made = new dispatch::SerialQueue("log-archive");
        // On Linux niceness belongs to the single thread, and gettid() names the thread that runs
        // this job, so it must be set from inside the queue. Queued before the queue is handed
        // out, the job runs ahead of the first archive.
        made->async([] { setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kArchiveNice); });
        return made;
    }();
    return *queue;
}

// Tells the two kinds of send apart. newer is set by userSendFeedbackWithContact and left false by
// sendFeedbackWithContact. mainAppSendOsLog counts only together with newer: {true, true} sends
// "macOS" as the device id and skips the log report, while {true, false} names the connected
// device and reports to the device domain.
struct SendForm {
    bool newer = false;
    bool mainAppSendOsLog = false;
};

}  // namespace

// Results are ignored, so a file that is already gone does no harm. unlink removes files and
// symbolic links, not folders.
void ZMFunctionTools::removeItemAtPaths(const std::vector<std::string>& paths) {
    for (const auto& path : paths) ::unlink(path.c_str());
}

// Null means that no feedback page is open; an empty object means that one is open without
// uploads. The task itself is not exposed, only whether there still is one.
json ZMFunctionTools::feedbackUploadImgsDic() const {
    const auto& table = transfersState().feedbackUploadImgsDic;
    if (!table) return json();
    json out = json::object();
    for (const auto& [key, entry] : *table) {
        out[key] = {{"taskStatus", entry.taskStatus},
                    {"progress", entry.progress},
                    {"errMsg", entry.errMsg},
                    {"remoteFilePath", entry.remoteFilePath},
                    {"type", entry.type},
                    {"addTime", entry.addTime},
                    {"hasTask", entry.task != nullptr}};
    }
    return out;
}

namespace {

// Step after the log upload (or without logs): the feedback record, then the log report.
void postFeedback(json record, bool logsSent, SendForm form, Block block) {
    // Signing takes a while (a key derivation): it runs off the main thread, and the reply comes
    // back to it.
    dispatch::background([record = std::move(record), logsSent, form, block]() mutable {
        int64_t t = wall_time::nowSeconds();
        // The signature covers the record, so the body is copied from it only afterwards and
        // nothing may be added in between.
        std::string sign = ZMHttpURL::signWithParams(&record, t);
        std::string url = signedCloudUrl(kFeedbackPath, t);
        json body = record;
        ZMHttpRequest::nimRequestURL(
            url, 0, body, sign, {}, std::nullopt, std::nullopt,
            [record, logsSent, form, block](const ZMResponseInfo& info) {
                // Without logs this reply is the final answer. A failure is final as well: there
                // is no log report for feedback that was not accepted.
                if (info.responseCode != 0 || !logsSent) {
                    completeFromReply(block, info);
                    return;
                }
                // Here the logs belong to this program and not to a device, so there is no device
                // to report to.
                if (form.newer && form.mainAppSendOsLog) {
                    if (block) block(0, json::object(), "");
                    return;
                }
                auto& manager = ZMDeviceManager::shareDeviceManager();
                auto device = manager.currentConnectDevice();
                std::string base = form.newer ? ZMHttpURL::appDeviceRequestDomain()
                                              : ZMHttpURL::appCloudRequestDomain(0);
                // The device is looked up again when the reply arrives; with none connected the id
                // is empty.
                std::string url = ZMSDKTools::urlEncode(
                    base + kLogReportPath + "?accessToken=" + manager.accessToken() +
                    "&deviceId=" + (device ? device->device_id : std::string()));
                // The description repeats the record's content, which includes the version text
                // added by sendFeedback().
                json report = {{"kid", manager.deviceToken()},
                               {"description", record.value("content", "")},
                               {"contact", record.value("contact", "")}};
                ZMHttpRequest::requestURL(url, 0, report, {}, std::nullopt, std::nullopt,
                                          [block](const ZMResponseInfo& reply) {
                                              // The device's report is a courtesy: its failure is
                                              // logged, the feedback itself went through.
                                              logFailure(reply);
                                              if (block) block(0, json::object(), "");
                                          });
            });
    });
}

void sendFeedback(const std::string& contact, const std::string& description, bool sendLog,
                  SendForm form, json extra, Block block) {
    // Both public send methods end here. The record is built first; it is then posted directly, or
    // only after the logs have been zipped, read and uploaded. A failure in one of those log steps
    // ends the send without posting the record.
    auto device = ZMDeviceManager::shareDeviceManager().currentConnectDevice();
    json record = json::object();
    record["deviceId"] = form.newer && form.mainAppSendOsLog
                             ? std::string("macOS")
                             : (device ? device->device_id : std::string());
    record["contact"] = contact;
    // The version is appended to the user's text: "No picture" with the values "2.1" and "57"
    // becomes "No picture version:2.1(57)".
    record["content"] = description + " version:" + ZMFunctionTools::appInfoWithType(1) + "(" +
                        ZMFunctionTools::appInfoWithType(2) + ")";
    // Added last, so an extra field with the name of a field above would replace it.
    for (auto& [key, value] : extra.items()) record[key] = value;

    if (!sendLog) {
        postFeedback(std::move(record), false, form, std::move(block));
        return;
    }
    // Zipping the log folders takes a while with large logs: the window stays responsive.
    archiveQueue().async([record, form, block]() mutable {
        std::string archive = makeLogArchive();
        // This runs on the archive worker, so the failure answer is passed to the main thread. The
        // record has not been sent at this point.
        if (archive.empty()) {
            dispatch::main([block] {
                if (block) block(result_code::kMediaFailed, json(), localized("unknow_error"));
            });
            return;
        }
        // The limit applies to the finished archive, since its size is not known before zipping.
        local_file::ReadResult read =
            local_file::readWhole(archive, ZMFunctionTools::kMaxFeedbackLogArchiveBytes);
        if (read.status != local_file::ReadStatus::Ok) {
            // Too large to send (or gone): nothing is uploaded.
            ::unlink(archive.c_str());
            dispatch::main([block] {
                if (block) block(result_code::kMediaFailed, json(), localized("unknow_error"));
            });
            return;
        }
        // Signed and handed to the HTTP client here too: the main thread only sees the reply.
        int64_t t = wall_time::nowSeconds();
        json params = json::object();
        // Moved rather than copied, because the whole archive is in memory here.
        params[ZMHttpRequest::kUploadDataKey] = json::binary(std::move(read.bytes));
        ZMHttpRequest::nimRequestURL(
            signedCloudUrl(kUploadPath, t), 0, params, ZMHttpURL::signWithParams(nullptr, t), {},
            std::nullopt, std::nullopt,
            [record = std::move(record), form, block, archive](const ZMResponseInfo& info) mutable {
                // Removing a large file can take a moment: not on the main thread. On the
                // archive's worker, so that it never falls between another send's making its
                // archive and reading it.
                archiveQueue().async([archive] { ZMFunctionTools::removeItemAtPaths({archive}); });
                // A failed upload completes the block with its own code and text, and the feedback
                // record is not posted.
                if (info.responseCode != 0) {
                    completeFromReply(block, info);
                    return;
                }
                // The address of the archive exists only now, which is why the record waits for
                // the upload. It is an array although there is just one archive.
                record["logUrls"] = json::array({ossPathOf(info)});
                postFeedback(std::move(record), true, form, std::move(block));
            });
    });
}

}  // namespace

// The older form: no type, no pictures, and a log report that goes to the cloud domain.
void ZMFunctionTools::sendFeedbackWithContact(const std::string& contact,
                                              const std::string& description, bool sendLog,
                                              TripleResponseBlock responseBlock) {
    sendFeedback(contact, description, sendLog, SendForm{}, json::object(),
                 std::move(responseBlock));
}

void ZMFunctionTools::userSendFeedbackWithContact(const std::string& contact,
                                                  const std::string& description, bool sendLog,
                                                  const std::string& type, bool mainAppSendOsLog,
                                                  TripleResponseBlock responseBlock) {
    json extra = json::object();
    // The type arrives as text and is sent as a number; text without a leading number becomes 0.
    extra["type"] = integerOf(type);
    json urls = json::array();
    if (const auto& table = transfersState().feedbackUploadImgsDic) {
        for (const auto& [key, entry] : *table) {
            // An entry gets its remote path only when its upload has succeeded, so running and
            // failed uploads are left out. Sending does not wait for them.
            if (!entry.remoteFilePath.empty()) urls.push_back(entry.remoteFilePath);
        }
    }
    // The field is left out altogether when there is nothing to list.
    if (!urls.empty()) extra["imgURLs"] = urls;
    sendFeedback(contact, description, sendLog, SendForm{true, mainAppSendOsLog}, extra,
                 std::move(responseBlock));
}

void ZMFunctionTools::userEnterFeedbackPageWithResponseBlock(TripleResponseBlock responseBlock) {
    // The table exists only while the page is open, and this call creates it. Entering again
    // without having left cancels the old uploads and starts with an empty table.
    auto& table = transfersState().feedbackUploadImgsDic;
    if (!table) table.emplace();
    for (auto& [key, entry] : *table) {
        // Cancelled before the table is cleared, because the entry holds the task that is needed
        // for it. A completion that still arrives finds no entry under its key and changes
        // nothing.
        if (entry.task) entry.task->cancel();
    }
    table->clear();
    if (responseBlock) responseBlock(0, json::object(), "");
}

void ZMFunctionTools::userExistFeedbackPageWithResponseBlock(TripleResponseBlock responseBlock) {
    auto& table = transfersState().feedbackUploadImgsDic;
    if (table) {
        for (auto& [key, entry] : *table) {
            if (entry.task) entry.task->cancel();
        }
        // Removes the table itself, not just its entries, so late completions and status queries
        // can tell that the page is closed.
        table.reset();
    }
    if (responseBlock) responseBlock(0, json::object(), "");
}

void ZMFunctionTools::userUploadFeedbackMediaWithResponseBlock(TripleResponseBlock responseBlock) {
    dispatch::main(liveness_.guard([this, responseBlock] {
        ShellServices::OpenPanelOptions options;
        options.allowedContentTypes = {"image/png",     "image/jpeg", "image/webp",    "image/tiff",
                                       "image/svg+xml", "image/bmp",  "image/x-dcraw", "video/*"};
        options.title = localizedStringFromKeyString("chooser_feedback_media_title");
        picker_sheet::chooseOne(
            picker_sheet::Parent::FeedbackWindowWhenOpen, options, responseBlock,
            liveness_.guard([this, responseBlock](const std::string& path) {
                // The read finishes later, when this object may be gone. The token is taken now
                // and tested first in the callback, before a member is touched.
                Liveness::Token alive = liveness_.token();
                local_file::readSmallFile(
                    path, kMaxFeedbackMediaBytes,
                    [this, alive, path, responseBlock](local_file::ReadResult read) {
                        if (alive.expired()) return;
                        if (read.status == local_file::ReadStatus::Unreadable) {
                            responseBlock(result_code::kFileMissing, json::object(),
                                          localizedStringFromKeyString("file_not_exist"));
                            return;
                        }
                        if (read.status == local_file::ReadStatus::TooLarge) {
                            responseBlock(result_code::kFileTooLarge, json::object(),
                                          localizedStringFromKeyString("file_size_more_than_30M"));
                            return;
                        }
                        startFeedbackMediaUpload(path, std::move(read.bytes), responseBlock);
                    });
            }));
    }));
}

void ZMFunctionTools::startFeedbackMediaUpload(const std::string& path, std::vector<uint8_t> bytes,
                                               TripleResponseBlock responseBlock) {
    int64_t t = wall_time::nowSeconds();
    // The time is part of the key, so the same file chosen again in a later second gets an entry
    // of its own. A path "/a.png" at second 1000 is hashed as "/a.png_1000".
    std::string key = ZMSDKTools::md5ForString(path + "_" + std::to_string(t));
    std::string extension = picker_sheet::lowerExtension(path);
    json params = json::object();
    params[ZMHttpRequest::kUploadDataKey] = json::binary(std::move(bytes));
    params["extension"] = extension;
    Liveness::Token alive = liveness_.token();
    // The completion carries the key instead of a reference to the entry, since the entry may be
    // erased while the upload runs.
    auto task = ZMHttpRequest::nimRequestURL(
        signedCloudUrl(kUploadPath, t), 0, params, ZMHttpURL::signWithParams(nullptr, t), {},
        std::nullopt, std::nullopt, [this, alive, key](const ZMResponseInfo& info) {
            if (alive.expired()) return;
            logFailure(info);
            auto& table = transfersState().feedbackUploadImgsDic;
            // No table means that the page was left. A missing key means that the upload was
            // cancelled or the page entered anew. The result is dropped in both cases.
            if (!table) return;
            auto it = table->find(key);
            if (it == table->end()) return;
            auto& entry = it->second;
            // Without a task a progress query no longer recalculates the entry, so the final 100
            // or 0 set below stays.
            entry.task.reset();
            if (info.responseCode != 0) {
                entry.taskStatus = -1;
                entry.errMsg = failureText(info);
                entry.progress = 0;
            } else {
                entry.taskStatus = 1;
                entry.remoteFilePath = ossPathOf(info);
                entry.progress = 100;
            }
        });
    // No request was started, so no entry is made and the page gets no key to poll.
    if (!task) {
        responseBlock(result_code::kUnknown, json::object(),
                      localizedStringFromKeyString("unknow_error"));
        return;
    }
    if (auto& table = transfersState().feedbackUploadImgsDic) {
        const auto& movies = ZMSDKTools::movieExtensions();
        ZMTransfersState::MediaEntry entry;
        entry.task = task;
        // 1 for an extension in the list of movie extensions, 0 for anything else.
        entry.type = std::find(movies.begin(), movies.end(), extension) != movies.end() ? 1 : 0;
        // Kept for the full list, which is sorted by it.
        entry.addTime = dispatch::clock().wallTime();
        (*table)[key] = std::move(entry);
    }
    // Code 0 says that the upload was started. Its outcome is seen only by polling with this key.
    responseBlock(0, json{{"taskKey", key}}, "");
}

void ZMFunctionTools::userUploadFeedbackMediaProgressWithTaskKey(
    const std::string& taskKey, TripleResponseBlock responseBlock) {
    auto& table = transfersState().feedbackUploadImgsDic;
    // Recalculates the percentage from the task's counters, rounded down: 1,500,000 of 4,000,000
    // bytes is 37.5 and gives 37. While either counter is zero the old value stays, which also
    // avoids a division by zero. All bytes sent gives 100 even before the reply is in, so
    // taskStatus, not progress, tells whether an upload is done.
    auto refresh = [](ZMTransfersState::MediaEntry& entry) {
        if (!entry.task) return;
        uint64_t sent = entry.task->countOfBytesSent();
        uint64_t expected = entry.task->countOfBytesExpectedToSend();
        if (sent > 0 && expected > 0) {
            entry.progress = static_cast<int64_t>(
                std::floor(static_cast<double>(sent) * 100.0 / static_cast<double>(expected)));
        }
    };
    auto describe = [](const std::string& key, const ZMTransfersState::MediaEntry& entry) {
        return json{{"taskStatus", entry.taskStatus},
                    {"progress", entry.progress},
                    {"errMsg", entry.errMsg},
                    {"remoteFilePath", entry.remoteFilePath},
                    {"taskKey", key},
                    {"type", entry.type}};
    };
    if (!taskKey.empty()) {
        // An unknown key and a closed page get the same answer, with an empty array as data.
        if (!table || table->find(taskKey) == table->end()) {
            responseBlock(result_code::kMediaKeyUnknown, json::array(),
                          localizedStringFromKeyString("unknow_error"));
            return;
        }
        auto& entry = table->at(taskKey);
        refresh(entry);
        // A single entry is wrapped in an array too, so the page reads both kinds of query alike.
        responseBlock(0, json::array({describe(taskKey, entry)}), "");
        return;
    }
    // Pointers are enough here, because the table is neither added to nor erased from until the
    // list is built.
    std::vector<std::pair<std::string, ZMTransfersState::MediaEntry*>> entries;
    if (table) {
        for (auto& [key, entry] : *table) {
            refresh(entry);
            entries.emplace_back(key, &entry);
        }
    }
    // Oldest first. The sort is stable, so entries with equal times keep their order in the table.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.second->addTime < b.second->addTime;
    });
    json list = json::array();
    for (const auto& [key, entry] : entries) {
        json item = describe(key, *entry);
        item["addTime"] = entry->addTime;
        list.push_back(std::move(item));
    }
    responseBlock(0, list, "");
}

void ZMFunctionTools::userCancelFeedbackMediaWithTaskKey(const std::string& taskKey,
                                                         TripleResponseBlock responseBlock) {
    auto& table = transfersState().feedbackUploadImgsDic;
    if (table) {
        auto it = table->find(taskKey);
        if (it != table->end()) {
            // Cancelled before the entry is erased, since erasing gives up the table's hold on the
            // task. An unknown key is no error: the answer is success, and cancelling twice is
            // harmless.
            if (it->second.task) it->second.task->cancel();
            table->erase(it);
        }
    }
    responseBlock(0, json::object(), "");
}
