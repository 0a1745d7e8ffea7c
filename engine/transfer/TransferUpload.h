// One upload to the device's file service, resumable by offset:
//
//   POST <device>/filesvc/v1/upload/offset  {"path": device path, "size": N}
//        -> {"code": 0, "data": {"offset": bytes the device already holds}}
//   PUT  <device>/filesvc/v1/upload/chunk?path=<device path>&offset=<k>&size=<N>  (bytes k...)
//        -> {"code": 0, "data": {"offset": k', "complete": true once all N bytes are there}}
//
// The device keeps a partial file per path, refuses a chunk that does not start at its offset
// (answering its offset) and takes the file only when its size is N. Requests carry the device
// token as "Authorization: Bearer <token>". The local file is opened only when the data reader's
// open permission grants its path.
#pragma once

#include "engine/transfer/TransferJobContext.h"

class TransferUpload {
  public:
    static constexpr const char* kOffsetPath = "/filesvc/v1/upload/offset";
    static constexpr const char* kChunkPath = "/filesvc/v1/upload/chunk";

    static TransferOutcome run(TransferJobContext& job);

    // An absolute path with no "." or ".." parts and no empty parts: what the permission is asked
    // about is exactly what gets opened.
    static bool isPlainAbsolutePath(const std::string& path);
};
