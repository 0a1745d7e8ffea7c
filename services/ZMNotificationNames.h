// Names of the notifications posted inside the process, so posters and observers use the same
// strings.
#pragma once

// Posted on the main thread by the internet reachability monitor after an evaluation that saw new
// flags or a new network identity.
inline constexpr const char ZMMacInternetChangedNotificationName[] =
    "ZMMacInternetChangedNotificationName";
// Posted from a background thread (never the main one) when the device link should be rebuilt:
// at once when a network with an identity is there, 3 s after a loss that did not come back.
inline constexpr const char OVNetworkChangedNotificationKey[] = "OVNetworkChangedNotificationKey";
// Posted on the main thread with {"webType", "message"} for each device WebSocket event.
inline constexpr const char OVReceiveWebsocketMessageNotification[] =
    "OVReceiveWebsocketMessageNotification";
inline constexpr const char ZMUploadDownloadTaskSpeedChangedNotification[] =
    "ZMUploadDownloadTaskSpeedChangedNotification";
inline constexpr const char kMediaPlayerBeginNotification[] = "MediaPlayerBegin";
inline constexpr const char kMediaPlayerEndNotification[] = "MediaPlayerEnd";
// Posted on the main thread when the program is about to terminate normally, before the shell
// ends its windows; owners of state kept in memory write it out.
inline constexpr const char kApplicationWillTerminateNotification[] = "ApplicationWillTerminate";
