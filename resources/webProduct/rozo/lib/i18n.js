// Texts of the pages in English and Simplified Chinese. The language comes from the program
// (command 1000) and falls back to the browser's.
(function () {
  "use strict";

  var texts = {
    en: {
      appName: "Orvalle",
      device: "Device",
      account: "Account",
      noDevice: "No device",
      noAccount: "Not signed in",
      commands: "Commands",
      send: "Send",
      sending: "Sending…",
      reply: "Reply",
      noReply: "No reply yet",
      noReplyExpected: "This command sends no reply.",
      confirmTitle: "This command changes or removes data.",
      confirmSend: "Send anyway",
      cancel: "Cancel",
      bridgeMissing: "The program is not connected to this page.",
      filter: "Filter commands",
      empty: "No command matches.",
      webType: "Page type",
      comingLater: "This page opens from the program."
    },
    zh: {
      appName: "Orvalle",
      device: "设备",
      account: "账户",
      noDevice: "未连接设备",
      noAccount: "未登录",
      commands: "命令",
      send: "发送",
      sending: "正在发送…",
      reply: "回复",
      noReply: "尚无回复",
      noReplyExpected: "此命令不发送回复。",
      confirmTitle: "此命令会更改或删除数据。",
      confirmSend: "仍然发送",
      cancel: "取消",
      bridgeMissing: "程序尚未连接到此页面。",
      filter: "筛选命令",
      empty: "没有匹配的命令。",
      webType: "页面类型",
      comingLater: "此页面由程序打开。"
    }
  };

  function pick(tag) {
    return /^zh/i.test(tag || "") ? "zh" : "en";
  }

  var I18n = {
    language: pick(navigator.language),
    setLanguageTag: function (tag) {
      I18n.language = pick(tag);
      document.documentElement.lang = I18n.language === "zh" ? "zh-Hans" : "en";
    },
    t: function (key) {
      return (texts[I18n.language] && texts[I18n.language][key]) || texts.en[key] || key;
    },
    // A text given in both languages: {en, zh}.
    pick: function (both) {
      return (both && (both[I18n.language] || both.en)) || "";
    }
  };

  window.I18n = I18n;
})();
