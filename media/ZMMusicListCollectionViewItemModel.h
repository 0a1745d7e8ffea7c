// The rules of one playlist row, apart from the toolkit: the look of the track it shows (playing
// mark, name inset and colour, play/pause images), the play/pause button shown while the pointer
// is over the row, and the row's thumbnail: from the small-image cache, else downloaded from the
// track's thumbnail address (device tracks) or made from the file (local tracks). A thumbnail
// that arrives after the row was bound to another track is dropped. Main thread only.
#pragma once

#include "media/BRMusicList.h"
#include "platform/Liveness.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ZMWebImageDownloader;

class ZMMusicListCollectionViewItemModel {
  public:
    using Bytes = std::vector<uint8_t>;
    // Largest cache file a row reads.
    static constexpr int64_t kMaxCachedThumbnailBytes = 8 * 1024 * 1024;

    ZMMusicListCollectionViewItemModel();
    ~ZMMusicListCollectionViewItemModel();
    ZMMusicListCollectionViewItemModel(const ZMMusicListCollectionViewItemModel&) = delete;
    ZMMusicListCollectionViewItemModel& operator=(const ZMMusicListCollectionViewItemModel&) =
        delete;

    // Set by the panel: the row's play/pause and delete buttons.
    std::function<void(ZMMusicListCollectionViewItemModel& row)> controlMusicBlock;
    std::function<void(ZMMusicListCollectionViewItemModel& row)> deleteMusicBlock;
    // The widget redraws.
    std::function<void()> changed;

    // Binds a track (nullptr: nothing shown).
    void setFileInfo(BRMusicItem item);
    const BRMusicItem& fileInfo() const { return fileInfo_; }
    // Shows the thumbnail of the bound track.
    void startDownloadFileThumbImg();

    void pointerEntered();
    void pointerLeft();
    void controlMusicAction() {
        if (controlMusicBlock) controlMusicBlock(*this);
    }
    void deleteAction() {
        if (deleteMusicBlock) deleteMusicBlock(*this);
    }

    // Whether a track is a device track (its path is a stream address).
    static bool isStream(const std::string& path);
    // The cache file of a track's thumbnail.
    static std::string cacheFilePath(const BRFileModel& track);

    // The look.
    const std::string& controlImage() const { return controlImage_; }
    bool controlBtnVisible() const { return controlBtnVisible_; }
    bool playingMarkVisible() const { return playingMarkVisible_; }
    int nameInset() const { return nameInset_; }
    bool nameHighlighted() const { return nameHighlighted_; }
    const std::string& nameText() const { return nameText_; }
    // The thumbnail data (none: the default icon) and whether it is clipped to rounded corners.
    const std::shared_ptr<const Bytes>& thumbnail() const { return thumbnail_; }
    bool thumbnailClipped() const { return thumbnailClipped_; }
    // Downloads this row started and that have not ended.
    size_t runningDownloads() const { return tokenArray_.size(); }

  private:
    void showThumbnail(std::shared_ptr<const Bytes> data, bool clipped);
    void cancelDownloads();
    void notify() {
        if (changed) changed();
    }

    BRMusicItem fileInfo_;
    std::string controlImage_ = "music_list_start";
    bool controlBtnVisible_ = false;
    bool playingMarkVisible_ = false;
    int nameInset_ = 8;
    bool nameHighlighted_ = false;
    std::string nameText_;
    std::shared_ptr<const Bytes> thumbnail_;
    bool thumbnailClipped_ = false;
    struct Token;
    std::vector<std::shared_ptr<Token>> tokenArray_;
    Liveness liveness_;
};
