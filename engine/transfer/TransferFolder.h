// Whole folders. An upload sends a chosen local folder's tree to the device: its folders are made
// through the device's folder service and each file travels as a single upload would. A download
// lists a device folder through the device and fetches every file, as a single download would,
// into a new local folder named after it (never one that is already there). The task's sizes
// and file counts cover the whole tree.
//
// Every finished file is noted in the task's journal, a file beside the task database, so that a
// later run (after a stop, a failure or a restart) skips it; the file that was under way resumes
// from its ".part" (download) or from the device's offset (upload). Links inside a chosen folder
// are never followed.
//
// The device's folder service (requests carry "Authorization: Bearer <token>"):
//   POST <device>/filesvc/v1/folder/list   {"path": device folder, "offset": k, "limit": n}
//        -> {"code": 0, "data": {"total": N, "entries": [{"name", "is_dir", "size",
//           "mtime", "kind"}]}} (code 7: no such folder; a folder job reads the first three,
//           the desktop page's file list all five)
//   POST <device>/filesvc/v1/folder/create {"path": device folder}  -> {"code": 0}
//        (makes its parents too; an existing folder is fine)
#pragma once

#include "engine/transfer/TransferJobContext.h"

#include <cstddef>
#include <string>

class TransferFolder {
  public:
    static constexpr const char* kListPath = "/filesvc/v1/folder/list";
    static constexpr const char* kCreatePath = "/filesvc/v1/folder/create";
    // Entries asked for per listing request.
    static constexpr size_t kListPage = 1000;
    // The most files and folders one task may hold, and how deep its tree may go.
    static constexpr size_t kMaxEntries = 200'000;
    static constexpr int kMaxDepth = 64;

    // `journal` is the file that notes the task's finished files (made when needed).
    static TransferOutcome upload(TransferJobContext& job, const std::string& journal);
    static TransferOutcome download(TransferJobContext& job, const std::string& journal);

    // Forgets a task that is being removed: its journal and, for a download that is not done,
    // the partial files in its local folder.
    static void discard(const TransferTask& task, const std::string& journal);
};
