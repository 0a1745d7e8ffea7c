// The web desktop's entry: picks the page for the route the host window opened.
(function () {
  "use strict";

  var titles = {
    "/image-preview/index": { en: "Photos", zh: "照片" },
    "/realtime-monitor": { en: "Camera", zh: "摄像头" },
    "/login-feedback": { en: "Feedback", zh: "反馈" },
    "/login-guide": { en: "Getting started", zh: "入门指南" },
    "/web-login": { en: "Sign in", zh: "登录" },
    "/updateApp": { en: "Update", zh: "更新" }
  };

  function route() {
    var hash = window.location.hash.replace(/^#/, "");
    var at = hash.indexOf("?");
    return (at >= 0 ? hash.slice(0, at) : hash) || "/";
  }

  // Routes whose pages come later show the shell with their title.
  function showTitled(root, title) {
    root.textContent = "";
    var app = document.createElement("div");
    app.className = "app";
    var header = document.createElement("header");
    header.className = "app-header";
    var brand = document.createElement("div");
    brand.className = "brand";
    var mark = document.createElement("span");
    mark.className = "brand-mark";
    var name = document.createElement("span");
    name.className = "brand-name";
    name.textContent = window.I18n.pick(title);
    brand.appendChild(mark);
    brand.appendChild(name);
    header.appendChild(brand);
    app.appendChild(header);
    var body = document.createElement("main");
    body.className = "empty-state page-empty";
    body.textContent = window.I18n.t("comingLater");
    app.appendChild(body);
    root.appendChild(app);
  }

  function show() {
    var root = document.getElementById("app");
    var current = route();
    document.body.dataset.route = current;
    if (current === "/") {
      window.LoginPage.show(root);
    } else if (current === "/desktop") {
      window.DesktopPage.show(root);
    } else {
      showTitled(root, titles[current] || { en: "Orvalle", zh: "Orvalle" });
    }
  }

  window.addEventListener("hashchange", show);
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", show);
  else show();
})();
