// Zip archives of the log folders for feedback. Archives are new files readable by their owner
// only (logs say much about the computer); every write is checked, and an archive that could not
// be written whole is removed.
#pragma once

#include <string>
#include <vector>

namespace log_archive {

// Zips the regular files under `folder` (its subfolders included, symbolic links left out) into
// a new archive at `archivePath`, entry names relative to the folder. False, and no archive,
// when it could not be made whole.
bool zipFolder(const std::string& folder, const std::string& archivePath);

// Zips the files into a new archive at `archivePath`, each as one entry under its own file name.
bool zipFiles(const std::vector<std::string>& files, const std::string& archivePath);

}  // namespace log_archive
