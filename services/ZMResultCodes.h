// The result codes the program makes itself. They are negative and grouped by area; codes from
// the device and the cloud pass through unchanged. Each comment names the localisation key of
// its message.
#pragma once

#include <cstdint>

namespace result_code {

inline constexpr int64_t kSuccess = 0;

// Requests.
inline constexpr int64_t kTimedOut = -10001;       // "network_timeout"
inline constexpr int64_t kNoNetwork = -10002;      // "network_error"
inline constexpr int64_t kRequestFailed = -10004;  // "unknow_error": any other failure
inline constexpr int64_t kReplyTooLarge = -10005;  // "reply_too_large": past the exchange's limit
inline constexpr int64_t kRelayRefused = -10006;   // "unknow_error": nothing was sent

// Local file selection and caching.
inline constexpr int64_t kUploadTooMany = -20001;    // "file_upload_oversteps_max_value"
inline constexpr int64_t kDownloadTooMany = -20002;  // "file_download_oversteps_max_value"
inline constexpr int64_t kCancelled = -20003;        // "file_operate_cancel"
inline constexpr int64_t kNotReviewable = -20004;    // "file_type_not_support_review"
inline constexpr int64_t kCacheFailed = -20005;      // "file_cache_failed"
inline constexpr int64_t kNothingSelected = -20006;  // "file_selected_cannot_empty"
inline constexpr int64_t kFileTooLarge = -20007;     // "file_size_more_than_30M"
inline constexpr int64_t kDownloadFolderUnwritable =
    -20008;  // "file_download_computer_disk_cannot_write"
inline constexpr int64_t kUploadNoDestination = -20009;  // "file_upload_despath_not_exist"
inline constexpr int64_t kUploadNothingChosen = -20010;  // "file_upload_selected_file_cannot_empty"
inline constexpr int64_t kFileMissing = -20011;          // "file_not_exist"
inline constexpr int64_t kNotAPicture = -20012;          // "file_image_decode_error"
// A local path the user never chose, outside the download folders and task destinations.
inline constexpr int64_t kPathNotAllowed = -20013;  // "file_path_not_allowed"
inline constexpr int64_t kDeleteFailed = -20014;    // "file_delete_failed"
inline constexpr int64_t kSaveFailed = -20015;      // "file_save_failed"

// Device link.
inline constexpr int64_t kTunnelOpening = -30001;       // "tunnel_opening"
inline constexpr int64_t kLocalServerOpening = -30002;  // "local_server_http_opening"

// Device state.
inline constexpr int64_t kNoMessage = -40001;     // the empty text
inline constexpr int64_t kDiskNotReady = -40002;  // the empty text

// Players, logs, exports and WebSocket messages.
inline constexpr int64_t kMediaFailed = -50001;         // "unknow_error"
inline constexpr int64_t kMediaKeyUnknown = -50002;     // "unknow_error"
inline constexpr int64_t kPlayerNotSupported = -50003;  // "exe_player_not_support"
inline constexpr int64_t kPlayerMissing = -50004;       // "file_not_exist": no player at its path
inline constexpr int64_t kPlayerOpenFailed = -50005;    // "exe_player_open_failed"
inline constexpr int64_t kLogExportFailed = -50006;     // "log_export_failed"
inline constexpr int64_t kMessageSendFailed = -50007;   // "message_send_failed"
// An address the desktop could not open, or that is not a web address.
inline constexpr int64_t kUrlOpenFailed = -50008;  // "url_open_failed"
// Starting at login could not be switched (the setting stays as it was).
inline constexpr int64_t kAutoStartFailed = -50009;  // "auto_start_failed"

// Application-update download.
inline constexpr int64_t kUpdateEmpty = -70001;       // "zero_file_size"
inline constexpr int64_t kUpdateRunning = -70002;     // "task_has_exist"
inline constexpr int64_t kUpdateNoSpace = -70003;     // "disk_space_not_enough"
inline constexpr int64_t kUpdateMissing = -70004;     // "task_not_exist"
inline constexpr int64_t kUpdateOpenFailed = -70005;  // "app_update_open_failed"

// A player check that gave none of its known verdicts.
inline constexpr int64_t kPlayerCheckFailed = -1;  // "unknow_error"

inline constexpr int64_t kPageNotFound = -80001;    // "p1_not_find"
inline constexpr int64_t kUnknown = -99999;         // "unknow_error"
inline constexpr int64_t kNotSupported = -1111111;  // the literal "---not support----"

}  // namespace result_code
