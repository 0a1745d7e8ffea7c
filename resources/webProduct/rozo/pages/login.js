// The login page (root route): signs in to the cloud account with its own calls, lists the
// account's devices, fetches the chosen device's token and hands everything to the program with
// its device-login command, which opens the desktop. Language and version come from the program,
// the guide opens through it and devices on this network come from its discovery.
import { LoginCmd } from "/rozo/lib/commands.js";
import { el } from "/rozo/lib/dom.js";
import { I18n, t as translate } from "/rozo/lib/i18n.js";
import { Orvalle } from "/rozo/lib/native.js";

var state = {
  version: "",
  session: null, // {accessToken, userInfo, account}
  devices: [],
  nearby: {}, // device id -> address on this network
  busy: null, // "signin" or a device id
  error: "",
  notice: ""
};
var root = null;

function t(key, values) {
  return translate("login." + key, values);
}

// A call of the page's own to the cloud, through the program's gateway. Resolves with
// {code, message, data}; a transport failure resolves with code -1.
function cloud(path, body) {
  return fetch(path, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body || {})
  })
    .then(function (response) {
      return response.json().catch(function () {
        return { error_code: response.ok ? -1 : response.status };
      });
    })
    .then(function (reply) {
      var code = typeof reply.error_code === "number" ? reply.error_code : reply.code;
      return {
        code: typeof code === "number" ? code : -1,
        message: reply.error_msg || reply.message || reply.msg || "",
        data: reply.data || {}
      };
    })
    .catch(function () {
      return { code: -1, message: "", data: {} };
    });
}

function messageFor(code, serverText) {
  if (code === 20101) return t("wrongPassword");
  if (code === 20100) return t("missing");
  if (code === -1 || code === 404 || code === -10001 || code === -10002) return t("unreachable");
  return serverText || t("failed", { code: code });
}

function signIn(account, password) {
  if (!account || !password) {
    state.error = t("missing");
    render();
    return;
  }
  state.busy = "signin";
  state.error = "";
  state.notice = "";
  render();
  cloud("/account/app/cloud/v1/signIn", { account: account, password: password })
    .then(function (reply) {
      if (reply.code !== 0) throw reply;
      state.session = {
        accessToken: reply.data.accessToken || "",
        userInfo: reply.data.userInfo || {},
        account: account
      };
      return cloud(
        "/app/api/cloud/v2/accountBindList?accessToken=" +
          encodeURIComponent(state.session.accessToken) +
          "&page=1&limit=100",
        { ak: state.session.accessToken }
      );
    })
    .then(function (list) {
      if (list.code !== 0) throw list;
      state.devices = (list.data && list.data.devices) || [];
      state.busy = null;
      render();
      if (state.autoSignIn && state.devices.length) connect(state.devices[0]);
    })
    .catch(function (reply) {
      state.busy = null;
      state.session = null;
      state.error = messageFor(reply.code, reply.message);
      render();
    });
}

function connect(device) {
  var session = state.session;
  state.busy = device.deviceId;
  state.error = "";
  render();
  cloud("/app/api/cloud/v1/deviceToken", { ak: session.accessToken, deviceId: device.deviceId })
    .then(function (reply) {
      if (reply.code !== 0) throw { code: reply.code, message: reply.message };
      return Orvalle.send(LoginCmd.DEVICE_LOGIN, {
        userToken: session.accessToken,
        DeviceAccessToken: reply.data.kid || "",
        deviceInfo: device,
        userInfo: session.userInfo
      });
    })
    .then(function (answer) {
      var info = answer.responseInfo || {};
      if (info.code !== 0) throw { code: info.code, message: info.errMsg || info.error_msg };
      // The program opens the desktop and closes this window.
      state.busy = null;
      render();
    })
    .catch(function (failure) {
      state.busy = null;
      var code = failure && typeof failure.code === "number" ? failure.code : -1;
      state.error =
        failure && failure.message ? failure.message : code === -1 ? t("unreachable") : t("deviceFailed") + " " + t("failed", { code: code });
      render();
    });
}

function formView() {
  var form = el("form", "login-form");
  form.id = "login-form";
  form.noValidate = true;
  var busy = state.busy === "signin";
  [
    ["account", "text", "username"],
    ["password", "password", "current-password"]
  ].forEach(function (spec) {
    var label = el("label", "login-field");
    label.htmlFor = "login-" + spec[0];
    label.appendChild(el("span", "login-label", t(spec[0])));
    var input = el("input", "input login-input");
    input.id = "login-" + spec[0];
    input.type = spec[1];
    input.autocomplete = spec[2];
    input.disabled = busy;
    input.value = state[spec[0] + "Value"] || "";
    input.addEventListener("input", function () {
      state[spec[0] + "Value"] = input.value;
    });
    label.appendChild(input);
    form.appendChild(label);
  });
  var submit = el("button", "btn btn-primary login-submit");
  submit.id = "login-submit";
  submit.type = "submit";
  submit.disabled = busy;
  if (busy) submit.appendChild(el("span", "spinner"));
  submit.appendChild(document.createTextNode(busy ? t("signingIn") : t("signIn")));
  form.appendChild(submit);
  form.addEventListener("submit", function (event) {
    event.preventDefault();
    signIn((state.accountValue || "").trim(), state.passwordValue || "");
  });
  return form;
}

function deviceView() {
  var wrap = el("div", "device-choice");
  wrap.appendChild(el("p", "login-hint", t("chooseHint", { account: state.session.account })));
  if (!state.devices.length) {
    wrap.appendChild(el("p", "empty-state", t("noDevices")));
  }
  var list = el("ul", "device-list");
  state.devices.forEach(function (device) {
    var item = el("li", "device-row");
    item.dataset.deviceId = device.deviceId || "";
    var icon = el("span", "device-icon");
    var text = el("div", "device-text");
    text.appendChild(el("span", "device-name", device.deviceNickName || device.deviceName || device.deviceId));
    var meta = el("span", "device-meta", [device.deviceType, device.deviceId].filter(Boolean).join(" · "));
    text.appendChild(meta);
    var badges = el("div", "device-badges");
    if (state.nearby[device.deviceId]) badges.appendChild(el("span", "tag tag-ok", t("onNetwork")));
    if (device.online !== undefined) {
      badges.appendChild(el("span", "tag" + (device.online ? " tag-ok" : ""), device.online ? t("online") : t("offline")));
    }
    var button = el("button", "btn btn-primary device-connect");
    button.type = "button";
    var busy = state.busy === device.deviceId;
    button.disabled = state.busy !== null;
    if (busy) button.appendChild(el("span", "spinner"));
    button.appendChild(document.createTextNode(busy ? t("connecting") : t("connect")));
    button.addEventListener("click", function () {
      connect(device);
    });
    item.appendChild(icon);
    item.appendChild(text);
    item.appendChild(badges);
    item.appendChild(button);
    list.appendChild(item);
  });
  wrap.appendChild(list);
  var back = el("button", "btn btn-plain login-back", t("signOut"));
  back.type = "button";
  back.disabled = state.busy !== null;
  back.addEventListener("click", function () {
    state.session = null;
    state.devices = [];
    state.error = "";
    render();
  });
  wrap.appendChild(back);
  return wrap;
}

function render() {
  if (!root) return;
  root.textContent = "";
  document.title = t("title");
  var page = el("div", "login-page");
  var card = el("main", "login-card");
  var brand = el("div", "login-brand");
  brand.appendChild(el("span", "brand-mark login-mark"));
  brand.appendChild(el("h1", "login-title", state.session ? t("chooseDevice") : t("title")));
  card.appendChild(brand);
  if (!state.session) card.appendChild(el("p", "login-hint", t("subtitle")));
  if (state.error) {
    var error = el("p", "login-error", state.error);
    error.id = "login-error";
    error.setAttribute("role", "alert");
    card.appendChild(error);
  } else if (state.notice) {
    card.appendChild(el("p", "login-notice", state.notice));
  }
  card.appendChild(state.session ? deviceView() : formView());
  page.appendChild(card);

  var footer = el("footer", "login-footer");
  var guide = el("a", "login-link", t("guide"));
  guide.href = "#";
  guide.id = "login-guide";
  guide.addEventListener("click", function (event) {
    event.preventDefault();
    Orvalle.send(LoginCmd.OPEN_GUIDE, {}).catch(function () {});
  });
  footer.appendChild(guide);
  if (state.version) footer.appendChild(el("span", "login-version", t("version", { version: state.version })));
  page.appendChild(footer);
  root.appendChild(page);
  document.body.dataset.loginStep = state.session ? "devices" : "account";
}

function start() {
  var asks = [];
  if (Orvalle.available()) {
    asks.push(
      Orvalle.send(LoginCmd.LANGUAGE, {})
        .then(function (reply) {
          var data = (reply.responseInfo && reply.responseInfo.data) || {};
          if (data.language) I18n.setLanguageTag(data.language);
        })
        .catch(function () {})
    );
    asks.push(
      Orvalle.send(LoginCmd.APP_VERSION, {})
        .then(function (reply) {
          var data = (reply.responseInfo && reply.responseInfo.data) || {};
          state.version = data.version || "";
        })
        .catch(function () {})
    );
    Orvalle.send(LoginCmd.NEARBY_DEVICES, {})
      .then(function (reply) {
        var data = (reply.responseInfo && reply.responseInfo.data) || {};
        (data.deviceList || []).forEach(function (device) {
          if (device && device.id) state.nearby[device.id] = device.ip || "";
        });
        render();
      })
      .catch(function () {});
  }
  // A demo cloud offers its account; a real one does not answer this.
  asks.push(
    cloud("/account/app/cloud/v1/demoAccount", {}).then(function (reply) {
      if (reply.code !== 0 || !reply.data.account || state.accountValue) return;
      state.accountValue = reply.data.account;
      state.passwordValue = reply.data.password || "";
      state.notice = "demo";
      state.autoSignIn = !!reply.data.autoSignIn;
    })
  );
  Promise.all(asks).then(function () {
    if (state.notice === "demo") state.notice = t("demo");
    render();
    document.body.dataset.loginReady = "1";
    if (state.autoSignIn) signIn(state.accountValue, state.passwordValue);
  });
}

export const LoginPage = {
  show: function (element) {
    root = element;
    render();
    if (!document.body.dataset.loginStarted) {
      document.body.dataset.loginStarted = "1";
      start();
    }
  }
};
