// Command numbers of the requests the pages send through window.Native, by page. Every page
// names its commands from here; a test compares the desktop list with the program's table.

// Page types ("webType") of a request.
export const WebType = Object.freeze({
  CLOUD_DISK: 0,
  DESKTOP: 1,
});

// The desktop page ("webType" 1).
export const MainCmd = Object.freeze({
  DOWNLOAD_FILES: 0,
  OPEN_FILES: 1,
  UPLOAD: 2,
  NOTHING: 3,
  SET_PREFERENCE: 4,
  GET_PREFERENCE: 5,
  OPEN_URL: 6,
  OPEN_LOCAL_FILE: 7,
  LOG_OUT: 8,
  SWITCH_DEVICE: 10,
  CHANGE_AVATAR: 11,
  IDENTITY: 12,
  LOG_OUT_ACCOUNT: 13,
  DELETE_LOCAL_FILES: 14,
  LOCAL_FILE_EXISTS: 16,
  NOTHING_A: 18,
  CACHE_SIZE: 20,
  CLEAR_CACHE: 21,
  GET_START_AT_LOGIN: 22,
  SET_START_AT_LOGIN: 23,
  GET_DOWNLOAD_FOLDER: 24,
  CHOOSE_DOWNLOAD_FOLDER: 25,
  APP_VERSION: 26,
  TASK_LIST: 27,
  DELETE_TASKS: 28,
  CLEAR_TASKS: 29,
  START_TASKS: 30,
  STOP_TASKS: 31,
  CLOSE_VIEWERS: 32,
  START_TRANSFERS: 33,
  NOTHING_B: 34,
  OPEN_DEVICE_PORT: 48,
  QUIT: 49,
  SEND_FEEDBACK: 50,
  SAVE_QR_CODE: 51,
  RELAY: 52,
  RESOLVE_PORT: 53,
  WINDOW_CONTROL: 54,
  SET_ZOOM: 55,
  GET_ZOOM: 56,
  FEEDBACK_ENTER: 57,
  FEEDBACK_LEAVE: 58,
  FEEDBACK_PICK_MEDIA: 59,
  FEEDBACK_MEDIA_PROGRESS: 60,
  FEEDBACK_CANCEL_MEDIA: 61,
  SEND_TYPED_FEEDBACK: 62,
  UPLOAD_WALLPAPER: 63,
  GET_CLOSE_QUITS: 64,
  SET_CLOSE_QUITS: 65,
  LOG_OUT_SWITCH: 66,
  UPLOAD_TO_ALBUM: 67,
  CHOOSE_PLAYER: 68,
  CHECK_PLAYER: 69,
  PLAY_MOVIE_WALL: 70,
  UPLOAD_DROPPED: 71,
  GET_USE_DEFAULT_FOLDER: 72,
  SET_USE_DEFAULT_FOLDER: 73,
  EXPORT_CONTAINER_LOG: 74,
  SEND_SOCKET_MESSAGE: 75,
  OPEN_CAMERA: 76,
  CAMERA_DELETED: 77,
  OPEN_CLOUD_BINDING: 100,
  LOG_OUT_UNBIND: 101,
  CONNECTION_TYPE: 102,
  DOWNLOAD_UPDATE: 103,
  UPDATE_PROGRESS: 104,
  OPEN_UPDATE: 105,
  LANGUAGE: 1000,
  LINK_STATE: 1001,
  USER_SPACE: 1002,
  PAGE_LOG: 3000,
});

// The desktop page's cloud-disk commands ("webType" 0).
export const CloudDiskCmd = Object.freeze({
  ACCOUNT_BINDING: 1004,
  DISK_LIST: 1005,
  DEFAULT_DISK: 1006,
  UPDATE_DISK: 1007,
  DEVICE_INFO: 1008,
});

// The login page.
export const LoginCmd = Object.freeze({
  DEVICE_LOGIN: 0,
  OPEN_LINK: 3,
  OPEN_URL: 6,
  APP_VERSION: 26,
  DOWNLOAD_UPDATE: 103,
  UPDATE_PROGRESS: 104,
  OPEN_UPDATE: 105,
  QUIT: 200,
  NEARBY_DEVICES: 201,
  LANGUAGE: 1000,
  FEEDBACK_OFFERED: 1010,
  OPEN_FEEDBACK: 1011,
  OPEN_GUIDE: 1012,
});

// The photo viewer. Command 1 downloads under one page type and opens under another.
export const PhotoCmd = Object.freeze({
  FILE_LIST: 0,
  DOWNLOAD_OR_OPEN: 1,
  SET_PREFERENCE: 4,
  GET_PREFERENCE: 5,
  SHOW_FOLDER: 6,
  RELAY: 52,
  RESOLVE_PORT: 53,
  WINDOW_CONTROL: 54,
  LANGUAGE: 1000,
  PAGE_LOG: 3000,
  CAPABILITIES: 4000,
});
export const PhotoWebType = Object.freeze({
  OPEN: 1,
  DOWNLOAD: 3,
});

// The camera monitor.
export const CameraCmd = Object.freeze({
  DESCRIPTION: 1,
  SET_PREFERENCE: 4,
  GET_PREFERENCE: 5,
  RELAY: 52,
  RESOLVE_PORT: 53,
  SEND_SOCKET_MESSAGE: 75,
  LANGUAGE: 1000,
  PAGE_LOG: 3000,
});

// The feedback page of the feedback window.
export const FeedbackCmd = Object.freeze({
  SET_PREFERENCE: 4,
  GET_PREFERENCE: 5,
  PICK_MEDIA: 59,
  MEDIA_PROGRESS: 60,
  CANCEL_MEDIA: 61,
  SEND: 62,
});

// The cloud's sign-in page of the cloud-binding window.
export const BindCmd = Object.freeze({
  SET_PREFERENCE: 4,
  GET_PREFERENCE: 5,
  BIND_TOKEN: 19,
  RELAY: 52,
});

// The login guide.
export const GuideCmd = Object.freeze({
  SET_PREFERENCE: 4,
  GET_PREFERENCE: 5,
  OPEN_URL: 6,
  OPEN_FEEDBACK: 1011,
});
