/*
 * Turns player state into the texts, image names and progress value that the control bar shows.
 * Each update stores its values first and then calls notify, so a listener reads the new state.
 * Times are pulled from the engine through readMediaInfoBlock, while slider moves go out through
 * playProgressChangedBlock as a fraction.
 */
#include "media/BRMusicPlayerControlBarModel.h"

#include "media/BRAudioEngine.h"
#include "services/ZMFunctionTools.h"

#include <cmath>

void BRMusicPlayerControlBarModel::updatePlayModel(int64_t mode) {
    static const ButtonLook looks[] = {
        {"music_list_mode", "music_mode_loop"},
        {"music_single_mode", "music_mode_single"},
        {"music_random_mode", "music_mode_random"},
    };
    if (mode < 0 || mode > 2) return;
    playModeLook_ = looks[mode];
    notify();
}

void BRMusicPlayerControlBarModel::updatePlayerState(bool playing) {
    playLook_ = playing ? ButtonLook{"music_stop", "pause"} : ButtonLook{"music_start", "play"};
    notify();
}

void BRMusicPlayerControlBarModel::updateVolumeState(bool audible) {
    volumeImage_ = audible ? "music_volume" : "music_zero_volume";
    notify();
}

void BRMusicPlayerControlBarModel::updateMediaProgressIsEnd(bool end) {
    // Even a reset is dropped during a drag, since it would overwrite the time text that
    // progressDragging shows.
    if (dragging()) return;
    BRAudioEngine* engine = readMediaInfoBlock ? readMediaInfoBlock() : nullptr;
    if (!end && engine && engine->hasMedia()) {
        const int64_t length = engine->mediaLength();
        const int64_t time = engine->time();
        totalTimeText_ = timeStr(static_cast<double>(length));
        currentTimeText_ = timeStr(static_cast<double>(time));
        // Whole percent, rounded down: 59,999 of 60,000 ms gives 99. A length of 0 would otherwise
        // divide by zero.
        if (!dragging()) progressValue_ = length == 0 ? 0 : (time * 100) / length;
    } else {
        totalTimeText_ = "00:00";
        currentTimeText_ = "00:00";
        progressValue_ = 0;
    }
    notify();
}

std::string BRMusicPlayerControlBarModel::timeStr(double milliseconds) {
    const double seconds = std::round(milliseconds / 1000.0);
    // Written as a negation so that NaN, like zero and negative times, gives the zero text before
    // the unsigned cast.
    if (!(seconds > 0)) return ZMFunctionTools::formattedMediaTime(0);
    return ZMFunctionTools::formattedMediaTime(static_cast<uint64_t>(seconds) * 1000);
}

void BRMusicPlayerControlBarModel::progressValueChanged(double value) {
    if (!playProgressChangedBlock) return;
    double fraction = value < 0 ? 0 : value / 100.0;
    // The fraction stays below 1: 98 gives 0.98, but 99 and above give 0.999.
    if (value >= 99) fraction = 0.999;
    playProgressChangedBlock(*this, fraction);
}

void BRMusicPlayerControlBarModel::progressDragging(double value) {
    BRAudioEngine* engine = readMediaInfoBlock ? readMediaInfoBlock() : nullptr;
    if (!engine || !engine->hasMedia()) return;
    currentTimeText_ = timeStr(value * static_cast<double>(engine->mediaLength()) / 100.0);
    notify();
}
