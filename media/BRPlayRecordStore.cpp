/*
 * Keeps playback positions in a JSON dictionary keyed by the MD5 of the record path. The
 * dictionary is loaded from the user defaults on construction, and saving or removing a record
 * changes only the copy in memory. realSaveAllRecord writes that copy back as a whole.
 */
#include "media/BRPlayRecordStore.h"

#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMNotificationNames.h"
#include "services/ZMSDKTools.h"

BRPlayRecordStore& BRPlayRecordStore::sharePlayRecordHandle() {
    // The shared store is never deleted, so the raw pointer held by the termination observer stays
    // valid until the process ends.
    static BRPlayRecordStore* store = [] {
        auto* made = new BRPlayRecordStore(UserDefaults::standardUserDefaults());
        made->terminateObserver_ = NotificationCenter::defaultCenter().addObserver(
            kApplicationWillTerminateNotification,
            [made](const NotificationCenter::Object&) { made->appWillTerminate(); });
        return made;
    }();
    return *store;
}

BRPlayRecordStore::BRPlayRecordStore(UserDefaults& defaults) : defaults_(defaults) {
    json stored = defaults_.dictionaryForKey(kOVMoviePlayRecordKey);
    // A stored value that is not an object is ignored.
    if (stored.is_object()) playerRecordsDic_ = stored;
}

BRPlayRecordStore::~BRPlayRecordStore() {
    if (terminateObserver_) NotificationCenter::defaultCenter().removeObserver(terminateObserver_);
}

std::string BRPlayRecordStore::savePathFromFileModel(const BRFileModel& model) {
    // A stream with a disk path is recorded under that path; other models use their own path.
    if (ZMFunctionTools::isStream(model.path) && !model.diskPath.empty()) return model.diskPath;
    return model.path;
}

std::string BRPlayRecordStore::recordKey(const std::string& recordPath) {
    return ZMSDKTools::md5ForString(recordPath);
}

void BRPlayRecordStore::savePlayRecordToMemory(uint64_t timeMs, double position,
                                               const std::string& recordPath) {
    // Saving a known path replaces its record, so the count grows only for a new one.
    playerRecordsDic_[recordKey(recordPath)] = json{{"recordTime", timeMs},
                                                    {"recordPosition", position},
                                                    {"addTime", dispatch::clock().wallTime()}};
    if (playerRecordsDic_.size() <= kMaxRecords) return;
    auto addTime = [](const json& record) {
        // A record without a numeric addTime counts as time 0 and so goes before dated ones.
        if (!record.is_object()) return 0.0;
        auto it = record.find("addTime");
        return it != record.end() && it->is_number() ? it->get<double>() : 0.0;
    };
    // The oldest record goes; among equal times the first one met.
    auto candidate = playerRecordsDic_.begin();
    for (auto it = playerRecordsDic_.begin(); it != playerRecordsDic_.end(); ++it) {
        // The strict comparison keeps the earlier candidate on a tie: with times 30, 10, 10 the
        // second record goes.
        if (addTime(candidate.value()) > addTime(it.value())) candidate = it;
    }
    playerRecordsDic_.erase(candidate);
}

std::optional<BRPlayRecordStore::json> BRPlayRecordStore::acquirePlayRecordInfoWithFilePath(
    const std::string& recordPath) const {
    auto it = playerRecordsDic_.find(recordKey(recordPath));
    // A damaged entry that is not an object is reported like a missing one.
    if (it == playerRecordsDic_.end() || !it->is_object()) return std::nullopt;
    return *it;
}

void BRPlayRecordStore::removePlayRecordWithFilePath(const std::string& recordPath) {
    if (playerRecordsDic_.empty()) return;
    playerRecordsDic_.erase(recordKey(recordPath));
}

void BRPlayRecordStore::realSaveAllRecord() {
    defaults_.setObject(kOVMoviePlayRecordKey, playerRecordsDic_);
}

void BRPlayRecordStore::setPlayerRecordsDic(const json& records) {
    // Anything but an object becomes an empty one, because the lookups and erasures by key rely on
    // an object.
    playerRecordsDic_ = records.is_object() ? records : json::object();
}
