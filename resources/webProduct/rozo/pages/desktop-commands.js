// The desktop page's commands for the command console, grouped for people: number, the request
// fields with defaults, whether the command asks for confirmation and whether it replies. Names
// come from the text tables ("cmd.<number>", "group.<id>").
// Field types: text, number, bool, json (any JSON value), object (the whole requestInfo).
import { CloudDiskCmd as Disk, MainCmd as M, WebType } from "/rozo/lib/commands.js";

function f(name, type, value) {
  return { name: name, type: type, value: value };
}

function c(cmd, fields, options) {
  const o = options || {};
  return {
    cmd: cmd,
    fields: fields || [],
    destructive: !!o.destructive,
    silent: !!o.silent,
    webType: o.webType === undefined ? WebType.DESKTOP : o.webType,
  };
}

const cloud = { webType: WebType.CLOUD_DISK };

export const consoleGroups = [
  {
    id: "session",
    commands: [
      c(M.IDENTITY),
      c(M.CONNECTION_TYPE),
      c(M.SWITCH_DEVICE, [
        f("device_info", "json", {}), f("localAccountLogin", "bool", false),
        f("DeviceAccessToken", "text", "")]),
      c(M.CHANGE_AVATAR),
      c(M.START_TRANSFERS),
      c(M.CLOSE_VIEWERS, [], { destructive: true }),
      c(M.OPEN_DEVICE_PORT, [f("port", "number", 80), f("relatePath", "text", "/")]),
      c(M.SEND_SOCKET_MESSAGE, [f("message", "text", "{}"), f("socketType", "number", 0)]),
      c(M.LOG_OUT, [], { destructive: true }),
      c(M.LOG_OUT_ACCOUNT, [], { destructive: true }),
      c(M.LOG_OUT_SWITCH, [], { destructive: true }),
      c(M.LOG_OUT_UNBIND, [], { destructive: true }),
      c(M.QUIT, [], { destructive: true, silent: true }),
    ],
  },
  {
    id: "files",
    commands: [
      c(M.DOWNLOAD_FILES, [
        f("file_list", "json", [{ path: "/Documents/report.pdf", is_dir: false }])]),
      c(M.UPLOAD, [f("des_path", "text", "/Uploads"), f("is_dir", "bool", false)]),
      c(M.UPLOAD_DROPPED, [f("desPath", "text", "/Uploads")]),
      c(M.UPLOAD_TO_ALBUM, [
        f("desPath", "text", "/Photos"), f("picExtensions", "json", ["jpg", "png", "heic"]),
        f("movieExtensions", "json", ["mp4", "mov"])]),
      c(M.UPLOAD_WALLPAPER),
      c(M.OPEN_LOCAL_FILE, [f("file_local_path", "text", "")]),
      c(M.LOCAL_FILE_EXISTS, [f("path", "text", "")]),
      c(M.DELETE_LOCAL_FILES, [f("file_list", "json", [])], { destructive: true }),
      c(M.GET_DOWNLOAD_FOLDER),
      c(M.CHOOSE_DOWNLOAD_FOLDER),
      c(M.GET_USE_DEFAULT_FOLDER),
      c(M.SET_USE_DEFAULT_FOLDER, [f("use", "bool", true)]),
      c(M.TASK_LIST, [f("requestInfo", "object", { page: 1, size: 20 })]),
      c(M.START_TASKS, [f("requestInfo", "object", { ids: [] })]),
      c(M.STOP_TASKS, [f("requestInfo", "object", { ids: [] })]),
      c(M.DELETE_TASKS, [f("requestInfo", "object", { ids: [] })], { destructive: true }),
      c(M.CLEAR_TASKS, [f("requestInfo", "object", {})], { destructive: true }),
      c(M.SAVE_QR_CODE),
      c(M.EXPORT_CONTAINER_LOG, [f("containerId", "text", "")]),
    ],
  },
  {
    id: "settings",
    commands: [
      c(M.APP_VERSION),
      c(M.GET_START_AT_LOGIN),
      c(M.SET_START_AT_LOGIN, [f("isOpen", "bool", false)]),
      c(M.GET_CLOSE_QUITS),
      c(M.SET_CLOSE_QUITS, [f("quit", "bool", false)]),
      c(M.GET_ZOOM),
      c(M.SET_ZOOM, [f("factor", "number", 1)]),
      c(M.WINDOW_CONTROL, [f("controlType", "number", 0)]),
      c(M.CACHE_SIZE),
      c(M.CLEAR_CACHE, [], { destructive: true }),
      c(M.NOTHING_A),
      c(M.NOTHING_B),
    ],
  },
  {
    id: "feedback",
    commands: [
      c(M.SEND_FEEDBACK, [
        f("contact", "text", ""), f("content", "text", ""), f("sendLog", "bool", true)]),
      c(M.SEND_TYPED_FEEDBACK, [
        f("contact", "text", ""), f("content", "text", ""), f("sendLog", "bool", true),
        f("type", "number", 0)]),
      c(M.FEEDBACK_ENTER),
      c(M.FEEDBACK_LEAVE),
      c(M.FEEDBACK_PICK_MEDIA),
      c(M.FEEDBACK_MEDIA_PROGRESS, [f("taskKey", "text", "")]),
      c(M.FEEDBACK_CANCEL_MEDIA, [f("taskKey", "text", "")]),
      c(M.DOWNLOAD_UPDATE, [
        f("downloadUrl", "text", ""), f("fileName", "text", ""), f("fileSize", "number", 0)]),
      c(M.UPDATE_PROGRESS),
      c(M.OPEN_UPDATE),
    ],
  },
  {
    id: "media",
    commands: [
      c(M.OPEN_FILES, [f("file_list", "json", [{ path: "/Photos/sample.jpg", albumFiles: [] }])]),
      c(M.PLAY_MOVIE_WALL, [f("file_list", "json", [])]),
      c(M.CHOOSE_PLAYER),
      c(M.CHECK_PLAYER, [f("path", "text", "")]),
      c(M.OPEN_URL, [f("url", "text", "https://")]),
      c(M.OPEN_CAMERA, [f("requestInfo", "object", {})], { silent: true }),
      c(M.CAMERA_DELETED, [f("requestInfo", "object", {})], { silent: true }),
    ],
  },
  {
    id: "cloud",
    commands: [
      c(M.OPEN_CLOUD_BINDING),
      c(Disk.ACCOUNT_BINDING, [
        f("userId", "text", "@userId"), f("deviceId", "text", "@deviceId"),
        f("deviceType", "text", "@deviceType"), f("accessToken", "text", "")], cloud),
      c(Disk.DISK_LIST, [f("deviceId", "text", "@deviceId"), f("accessToken", "text", "")], cloud),
      c(Disk.DEFAULT_DISK, [f("deviceId", "text", "@deviceId"), f("accessToken", "text", "")],
        cloud),
      c(Disk.UPDATE_DISK, [
        f("deviceId", "text", "@deviceId"), f("accessToken", "text", ""),
        f("diskLable", "text", "")], { webType: WebType.CLOUD_DISK, destructive: true }),
      c(Disk.DEVICE_INFO, [f("deviceId", "text", "@deviceId"), f("accessToken", "text", "")],
        cloud),
    ],
  },
  {
    id: "common",
    commands: [
      c(M.LANGUAGE),
      c(M.LINK_STATE),
      c(M.USER_SPACE),
      c(M.GET_PREFERENCE, [f("key", "text", "desktop-note")]),
      c(M.SET_PREFERENCE, [f("key", "text", "desktop-note"), f("value", "json", "hello")]),
      c(M.RESOLVE_PORT, [f("port", "number", 80)]),
      c(M.RELAY, [
        f("relatePath", "text", "/user/other/v1/latestErrCodeDetail"), f("method", "text", "GET"),
        f("params", "json", {}), f("query", "json", {}), f("headers", "json", {}),
        f("port", "number", 80), f("domainType", "number", 0), f("baseUrl", "text", ""),
        f("protocol", "text", "http")]),
      c(M.PAGE_LOG, [f("requestInfo", "object", { line: "hello from the desktop page" })],
        { silent: true }),
      c(M.NOTHING, [], { silent: true }),
      c("other", [f("cmd", "number", 9)]),
    ],
  },
];
