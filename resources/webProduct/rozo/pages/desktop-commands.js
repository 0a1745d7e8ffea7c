// The desktop page's commands, grouped for people: number, name in both languages, the request
// fields with defaults, whether the command asks for confirmation and whether it replies.
// Field types: text, number, bool, json (any JSON value), object (the whole requestInfo).
(function () {
  "use strict";

  function f(name, type, value) {
    return { name: name, type: type, value: value };
  }
  function c(cmd, en, zh, fields, options) {
    var o = options || {};
    return {
      cmd: cmd,
      name: { en: en, zh: zh },
      fields: fields || [],
      destructive: !!o.destructive,
      silent: !!o.silent,
      webType: o.webType === undefined ? 1 : o.webType
    };
  }

  var groups = [
    {
      id: "session",
      name: { en: "Device and session", zh: "设备与会话" },
      commands: [
        c(12, "Device and account identity", "设备与账户标识"),
        c(102, "Connection type", "连接方式"),
        c(10, "Connect to another device", "连接其他设备", [
          f("device_info", "json", {}), f("localAccountLogin", "bool", false),
          f("DeviceAccessToken", "text", "")]),
        c(11, "Change the account picture", "更换账户头像"),
        c(33, "Start the transfer module", "启动传输模块"),
        c(32, "Close viewers and stop transfers", "关闭查看器并停止传输", [], { destructive: true }),
        c(48, "Open a device port in the browser", "在浏览器中打开设备端口", [
          f("port", "number", 80), f("relatePath", "text", "/")]),
        c(75, "Send a device socket message", "发送设备套接字消息", [
          f("message", "text", "{}"), f("socketType", "number", 0)]),
        c(8, "Log out", "退出登录", [], { destructive: true }),
        c(13, "Log out (account)", "退出登录（账户）", [], { destructive: true }),
        c(66, "Log out (switch)", "退出登录（切换）", [], { destructive: true }),
        c(101, "Log out (unbind)", "退出登录（解绑）", [], { destructive: true }),
        c(49, "Quit the application", "退出应用程序", [], { destructive: true, silent: true })
      ]
    },
    {
      id: "files",
      name: { en: "Files and transfers", zh: "文件与传输" },
      commands: [
        c(0, "Download device files", "下载设备文件", [
          f("file_list", "json", [{ path: "/Documents/report.pdf", is_dir: false }])]),
        c(2, "Upload local files or a folder", "上传本地文件或文件夹", [
          f("des_path", "text", "/Uploads"), f("is_dir", "bool", false)]),
        c(71, "Upload the dropped files", "上传拖入的文件", [f("desPath", "text", "/Uploads")]),
        c(67, "Upload to the photo album", "上传到相册", [
          f("desPath", "text", "/Photos"), f("picExtensions", "json", ["jpg", "png", "heic"]),
          f("movieExtensions", "json", ["mp4", "mov"])]),
        c(63, "Upload a wallpaper", "上传壁纸"),
        c(7, "Open a local file", "打开本地文件", [f("file_local_path", "text", "")]),
        c(16, "Does a local file exist", "本地文件是否存在", [f("path", "text", "")]),
        c(14, "Delete local files", "删除本地文件", [f("file_list", "json", [])], { destructive: true }),
        c(24, "Read the download folder", "读取下载文件夹"),
        c(25, "Choose the download folder", "选择下载文件夹"),
        c(72, "Read use-default-folder", "读取是否使用默认文件夹"),
        c(73, "Set use-default-folder", "设置是否使用默认文件夹", [f("use", "bool", true)]),
        c(27, "Transfer task list", "传输任务列表", [f("requestInfo", "object", { page: 1, size: 20 })]),
        c(30, "Start transfer tasks", "开始传输任务", [f("requestInfo", "object", { ids: [] })]),
        c(31, "Stop transfer tasks", "暂停传输任务", [f("requestInfo", "object", { ids: [] })]),
        c(28, "Delete transfer tasks", "删除传输任务", [f("requestInfo", "object", { ids: [] })],
          { destructive: true }),
        c(29, "Clear transfer tasks", "清空传输任务", [f("requestInfo", "object", {})],
          { destructive: true }),
        c(51, "Save the QR code to Downloads", "将二维码保存到下载"),
        c(74, "Export a container log", "导出容器日志", [f("containerId", "text", "")])
      ]
    },
    {
      id: "settings",
      name: { en: "Settings and window", zh: "设置与窗口" },
      commands: [
        c(26, "Application version", "应用程序版本"),
        c(22, "Read start at login", "读取开机启动"),
        c(23, "Set start at login", "设置开机启动", [f("isOpen", "bool", false)]),
        c(64, "Read close-quits", "读取关闭即退出"),
        c(65, "Set close-quits", "设置关闭即退出", [f("quit", "bool", false)]),
        c(56, "Read the page zoom", "读取页面缩放"),
        c(55, "Set the page zoom", "设置页面缩放", [f("factor", "number", 1)]),
        c(54, "Control the main window", "控制主窗口", [f("controlType", "number", 0)]),
        c(20, "Size of the cache folder", "缓存文件夹大小"),
        c(21, "Empty the cache folder", "清空缓存文件夹", [], { destructive: true }),
        c(18, "Nothing (plain success)", "无操作（直接成功）"),
        c(34, "Nothing (plain success)", "无操作（直接成功）")
      ]
    },
    {
      id: "feedback",
      name: { en: "Feedback and updates", zh: "反馈与更新" },
      commands: [
        c(50, "Send feedback", "发送反馈", [
          f("contact", "text", ""), f("content", "text", ""), f("sendLog", "bool", true)]),
        c(62, "Send feedback with a type", "发送分类反馈", [
          f("contact", "text", ""), f("content", "text", ""), f("sendLog", "bool", true),
          f("type", "number", 0)]),
        c(57, "Enter the feedback page", "进入反馈页面"),
        c(58, "Leave the feedback page", "离开反馈页面"),
        c(59, "Pick feedback media", "选择反馈媒体"),
        c(60, "Feedback upload progress", "反馈上传进度", [f("taskKey", "text", "")]),
        c(61, "Cancel a feedback upload", "取消反馈上传", [f("taskKey", "text", "")]),
        c(103, "Download an update", "下载更新", [
          f("downloadUrl", "text", ""), f("fileName", "text", ""), f("fileSize", "number", 0)]),
        c(104, "Update download progress", "更新下载进度"),
        c(105, "Open the downloaded update", "打开已下载的更新")
      ]
    },
    {
      id: "media",
      name: { en: "Media and viewing", zh: "媒体与查看" },
      commands: [
        c(1, "Open device files for viewing", "查看设备文件", [
          f("file_list", "json", [{ path: "/Photos/sample.jpg", albumFiles: [] }])]),
        c(70, "Play videos in the movie wall", "在影视墙中播放", [f("file_list", "json", [])]),
        c(68, "Choose a player application", "选择播放器应用"),
        c(69, "Check a player application", "检查播放器应用", [f("path", "text", "")]),
        c(6, "Open a web address", "打开网址", [f("url", "text", "https://")]),
        c(76, "Open the camera monitor", "打开摄像头监控", [f("requestInfo", "object", {})],
          { silent: true }),
        c(77, "Report a deleted camera", "报告已删除的摄像头", [f("requestInfo", "object", {})],
          { silent: true })
      ]
    },
    {
      id: "cloud",
      name: { en: "Cloud and disks", zh: "云与磁盘" },
      commands: [
        c(100, "Open cloud binding", "打开云绑定"),
        c(1004, "Account binding state", "账户绑定状态", [
          f("userId", "text", "@userId"), f("deviceId", "text", "@deviceId"),
          f("deviceType", "text", "@deviceType"), f("accessToken", "text", "")], { webType: 0 }),
        c(1005, "Disk list", "磁盘列表", [
          f("deviceId", "text", "@deviceId"), f("accessToken", "text", "")], { webType: 0 }),
        c(1006, "Default disk state", "默认磁盘状态", [
          f("deviceId", "text", "@deviceId"), f("accessToken", "text", "")], { webType: 0 }),
        c(1007, "Update a disk", "更新磁盘", [
          f("deviceId", "text", "@deviceId"), f("accessToken", "text", ""),
          f("diskLable", "text", "")], { webType: 0, destructive: true }),
        c(1008, "Device information", "设备信息", [
          f("deviceId", "text", "@deviceId"), f("accessToken", "text", "")], { webType: 0 })
      ]
    },
    {
      id: "common",
      name: { en: "Common", zh: "通用" },
      commands: [
        c(1000, "Current language", "当前语言"),
        c(5, "Read a page preference", "读取页面偏好", [f("key", "text", "desktop-note")]),
        c(4, "Store a page preference", "保存页面偏好", [
          f("key", "text", "desktop-note"), f("value", "json", "hello")]),
        c(53, "Resolve a device port", "解析设备端口", [f("port", "number", 80)]),
        c(52, "Relay a request", "转发请求", [
          f("relatePath", "text", "/user/other/v1/latestErrCodeDetail"), f("method", "text", "GET"),
          f("params", "json", {}), f("query", "json", {}), f("headers", "json", {}),
          f("port", "number", 80), f("domainType", "number", 0), f("baseUrl", "text", ""),
          f("protocol", "text", "http")]),
        c(3000, "Write to the page log", "写入页面日志", [
          f("requestInfo", "object", { line: "hello from the desktop page" })], { silent: true }),
        c(3, "Nothing (no reply)", "无操作（无回复）", [], { silent: true }),
        c("other", "Any other number", "其他编号", [f("cmd", "number", 9)])
      ]
    }
  ];

  window.DesktopCommands = { groups: groups };
})();
