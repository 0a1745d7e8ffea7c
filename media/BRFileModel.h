// One media file handed from file viewing to the players: what is opened, what it is called, and
// for device videos the device path that keeps its play record and its offered resolutions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class BRFileModel {
  public:
    enum FileType : int64_t { Video = 2, Music = 3 };

    // The path on the device; only for items whose address the device gave.
    std::string diskPath;
    // What is opened: a local path or a network address.
    std::string path;
    bool isSecretFile = false;
    std::string name;
    int64_t fileType = 0;
    uint64_t fileSize = 0;
    // Music playlist: the current track and whether it plays.
    bool isSelected = false;
    bool isPlaying = false;
    // Music: the address of the cover picture.
    std::string thumbImgPath;
    // Resolution types the device offers, in its order; none until the player asked.
    std::optional<std::vector<int64_t>> resolutionArray;
    // The chosen resolution type; 0 plays the file as stored.
    int64_t resolutionType = 0;

    // The localised name of a resolution type ("" for a type without one).
    static std::string resolutionTypeString(int64_t type);
    std::string resolutionTypeString() const { return resolutionTypeString(resolutionType); }

    // The record's text form for console output.
    std::string description() const;

    bool operator==(const BRFileModel&) const = default;
};
