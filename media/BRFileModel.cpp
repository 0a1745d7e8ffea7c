/*
 * Turns file records into text: a resolution type maps to a fixed key that is looked up in the
 * localised strings, and description() joins path, name and file type.
 */
#include "media/BRFileModel.h"

#include "services/ZMFunctionTools.h"

std::string BRFileModel::resolutionTypeString(int64_t type) {
    const char* key = nullptr;
    switch (type) {
        case 0:
            key = "bitrate_original";
            break;
        case 1:
            key = "bitrate_standard";
            break;
        case 2:
            key = "bitrate_high";
            break;
        case 3:
            key = "bitrate_super";
            break;
        default:
            // Types outside 0 to 3 return here, before the lookup.
            return std::string();
    }
    return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key);
}

std::string BRFileModel::description() const {
    return "path___" + path + "   name____" + name + "  type___" + std::to_string(fileType);
}
