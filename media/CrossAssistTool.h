// The kinds the built-in players open, by the lower-cased extension of a name or path.
#pragma once

#include <string>

class CrossAssistTool {
  public:
    static bool isSupportMusicType(const std::string& nameOrPath);
    static bool isSupportMovieType(const std::string& nameOrPath);
    // The lower-cased extension of the last path component ("" when it has none).
    static std::string lowerPathExtension(const std::string& nameOrPath);
    // The last path component ("" for an empty path or "/").
    static std::string lastPathComponent(const std::string& path);
};
