// The music playlist: one list object shared by the player and its panel, whose entries keep
// their identity while the list changes (a row or a late download can ask whether it still shows
// the same track).
#pragma once

#include "media/BRFileModel.h"

#include <memory>
#include <vector>

using BRMusicItem = std::shared_ptr<BRFileModel>;
using BRMusicList = std::vector<BRMusicItem>;
using BRSharedMusicList = std::shared_ptr<BRMusicList>;
