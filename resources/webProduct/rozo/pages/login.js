// The login page (root route): signs in to the cloud account with its own calls, lists the
// account's devices, fetches the chosen device's token and hands everything to the program with
// its device-login command, which opens the desktop. Language and version come from the program,
// the guide opens through it and devices on this network come from its discovery.
import { LINKS_PATH, webLinks } from "/rozo/lib/cloud-links.js";
import { LoginCmd } from "/rozo/lib/commands.js";
import { el } from "/rozo/lib/dom.js";
import { I18n, t as translate } from "/rozo/lib/i18n.js";
import { Orvalle } from "/rozo/lib/native.js";
import { UpdatePanel, UPDATE_PATH } from "/rozo/lib/update.js";

var state = {
  version: "",
  session: null, // {accessToken, userInfo, account}
  devices: [],
  nearby: {}, // device id -> address on this network
  busy: null, // "signin" or a device id
  error: "",
  notice: "",
  links: {}, // the cloud's page addresses, by name
  feedback: false // whether feedback is offered here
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
    focusPassword();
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
      focusPassword();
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

// A link to one of the cloud's pages, opened in the browser with `cmd`; shown once the cloud has
// given its address.
function linkTo(id, name, cmd) {
  var link = el("a", "login-link");
  link.id = id;
  link.href = "#";
  link.dataset.link = name;
  link.hidden = true;
  link.addEventListener("click", function (event) {
    event.preventDefault();
    var address = state.links[name];
    if (!address) return;
    Orvalle.send(cmd, { url: address })
      .then(function (reply) {
        if (Orvalle.codeOf(reply) !== 0) throw reply;
      })
      .catch(function () {
        state.error = t("linkFailed");
        render();
      });
  });
  return link;
}

function showLink(link, name) {
  link.textContent = t(name);
  link.hidden = !state.links[name];
}

function openFeedback() {
  Orvalle.send(LoginCmd.OPEN_FEEDBACK, {})
    .then(function (reply) {
      if (Orvalle.codeOf(reply) !== 0) throw reply;
    })
    .catch(function () {
      state.error = t("feedbackFailed");
      render();
    });
}

// The program's update, checked and downloaded from here before anyone signs in.
var update = new UpdatePanel({
  id: "login-update",
  commands: { download: LoginCmd.DOWNLOAD_UPDATE, progress: LoginCmd.UPDATE_PROGRESS,
    open: LoginCmd.OPEN_UPDATE },
  askCloud: function (body) {
    return cloud(UPDATE_PATH, body);
  },
  version: function () {
    return state.version;
  }
});

// Shows the update's card and checks at once; a second click hides it again.
function showUpdates() {
  var card = ui.updateCard;
  if (!card.firstChild) card.appendChild(update.element());
  card.hidden = !card.hidden;
  render();
  if (card.hidden) return;
  if (update.state === "idle") update.check();
  var action = card.querySelector("button");
  if (action) action.focus();
}

// The page's parts, made once and then updated in place, so that a reply arriving while a person
// types (the language, the devices on this network) never takes the focus or the caret away.
var ui = null;

function buildFrame() {
  ui = { step: null };
  ui.page = el("div", "login-page");
  var card = el("main", "login-card");
  var brand = el("div", "login-brand");
  brand.appendChild(el("span", "brand-mark login-mark"));
  ui.title = el("h1", "login-title");
  brand.appendChild(ui.title);
  card.appendChild(brand);
  ui.hint = el("p", "login-hint");
  card.appendChild(ui.hint);
  ui.message = el("p", "login-error");
  card.appendChild(ui.message);
  ui.body = el("div", "login-body");
  card.appendChild(ui.body);
  ui.page.appendChild(card);

  var footer = el("footer", "login-footer");
  ui.guide = el("a", "login-link");
  ui.guide.href = "#";
  ui.guide.id = "login-guide";
  ui.guide.addEventListener("click", function (event) {
    event.preventDefault();
    Orvalle.send(LoginCmd.OPEN_GUIDE, {}).catch(function () {});
  });
  footer.appendChild(ui.guide);
  ui.terms = linkTo("login-terms", "terms", LoginCmd.OPEN_LINK);
  footer.appendChild(ui.terms);
  ui.feedback = el("a", "login-link");
  ui.feedback.href = "#";
  ui.feedback.id = "login-feedback";
  ui.feedback.addEventListener("click", function (event) {
    event.preventDefault();
    openFeedback();
  });
  footer.appendChild(ui.feedback);
  ui.updates = el("a", "login-link");
  ui.updates.href = "#";
  ui.updates.id = "login-updates";
  ui.updates.setAttribute("aria-controls", "login-update");
  ui.updates.addEventListener("click", function (event) {
    event.preventDefault();
    showUpdates();
  });
  footer.appendChild(ui.updates);
  ui.version = el("span", "login-version");
  footer.appendChild(ui.version);
  ui.quit = el("button", "btn btn-plain btn-small login-quit");
  ui.quit.type = "button";
  ui.quit.id = "login-quit";
  ui.quit.addEventListener("click", function () {
    // The program ends at once; there is nothing to answer.
    Orvalle.send(LoginCmd.QUIT, {}).catch(function () {});
  });
  footer.appendChild(ui.quit);
  ui.updateCard = el("section", "login-update-card");
  ui.updateCard.id = "login-update";
  ui.updateCard.hidden = true;
  ui.page.appendChild(ui.updateCard);
  ui.page.appendChild(footer);
  root.textContent = "";
  root.appendChild(ui.page);
}

function buildForm() {
  var form = el("form", "login-form");
  form.id = "login-form";
  form.noValidate = true;
  ui.fields = {};
  ui.labels = {};
  [
    ["account", "text", "username"],
    ["password", "password", "current-password"]
  ].forEach(function (spec) {
    var label = el("label", "login-field");
    label.htmlFor = "login-" + spec[0];
    ui.labels[spec[0]] = el("span", "login-label");
    label.appendChild(ui.labels[spec[0]]);
    var input = el("input", "input login-input");
    input.id = "login-" + spec[0];
    input.type = spec[1];
    input.autocomplete = spec[2];
    input.value = state[spec[0] + "Value"] || "";
    input.addEventListener("input", function () {
      state[spec[0] + "Value"] = input.value;
    });
    label.appendChild(input);
    form.appendChild(label);
    ui.fields[spec[0]] = input;
  });
  var links = el("div", "login-form-links");
  ui.forgot = linkTo("login-forgot", "forgotPassword", LoginCmd.OPEN_URL);
  links.appendChild(ui.forgot);
  ui.register = linkTo("login-register", "register", LoginCmd.OPEN_URL);
  links.appendChild(ui.register);
  form.appendChild(links);
  ui.submit = el("button", "btn btn-primary login-submit");
  ui.submit.id = "login-submit";
  ui.submit.type = "submit";
  form.appendChild(ui.submit);
  form.addEventListener("submit", function (event) {
    event.preventDefault();
    signIn((state.accountValue || "").trim(), state.passwordValue || "");
  });
  return form;
}

function updateForm() {
  var busy = state.busy === "signin";
  ["account", "password"].forEach(function (name) {
    var input = ui.fields[name];
    ui.labels[name].textContent = t(name);
    input.disabled = busy;
    // Values the page set itself (the demo account, a cleared password); typing keeps them equal.
    var value = state[name + "Value"] || "";
    if (input.value !== value) input.value = value;
  });
  setBusyLabel(ui.submit, busy, busy ? t("signingIn") : t("signIn"));
  showLink(ui.forgot, "forgotPassword");
  showLink(ui.register, "register");
  ui.submit.disabled = busy;
}

// A button's text, behind a spinner while it works.
function setBusyLabel(button, busy, text) {
  var spinner = button.querySelector(".spinner");
  if (busy && !spinner) button.insertBefore(el("span", "spinner"), button.firstChild);
  if (!busy && spinner) spinner.remove();
  var label = button.querySelector(".btn-label");
  if (!label) {
    label = el("span", "btn-label");
    button.appendChild(label);
  }
  label.textContent = text;
}

function buildDevices() {
  var wrap = el("div", "device-choice");
  ui.chooseHint = el("p", "login-hint");
  wrap.appendChild(ui.chooseHint);
  ui.empty = el("p", "empty-state");
  wrap.appendChild(ui.empty);
  ui.list = el("ul", "device-list");
  ui.rows = {};
  state.devices.forEach(function (device) {
    var item = el("li", "device-row");
    item.dataset.deviceId = device.deviceId || "";
    item.appendChild(el("span", "device-icon"));
    var text = el("div", "device-text");
    var name = device.deviceNickName || device.deviceName || device.deviceId || "";
    var nameLine = el("span", "device-name", name);
    // A name or identifier cut short by the row's width is shown whole on hover.
    nameLine.title = name;
    text.appendChild(nameLine);
    var metaText = [device.deviceType, device.deviceId].filter(Boolean).join(" · ");
    var meta = el("span", "device-meta", metaText);
    meta.title = metaText;
    text.appendChild(meta);
    var badges = el("div", "device-badges");
    text.appendChild(badges);
    var button = el("button", "btn btn-primary device-connect");
    button.type = "button";
    button.addEventListener("click", function () {
      connect(device);
    });
    item.appendChild(text);
    item.appendChild(button);
    ui.list.appendChild(item);
    ui.rows[device.deviceId] = { device: device, badges: badges, button: button };
  });
  wrap.appendChild(ui.list);
  ui.back = el("button", "btn btn-plain login-back");
  ui.back.type = "button";
  ui.back.addEventListener("click", function () {
    // Another account starts from an empty password.
    state.session = null;
    state.devices = [];
    state.error = "";
    state.passwordValue = "";
    render();
    if (ui.fields) {
      ui.fields.account.focus();
      ui.fields.account.select();
    }
  });
  wrap.appendChild(ui.back);
  return wrap;
}

function updateDevices() {
  ui.chooseHint.textContent = t("chooseHint", { account: state.session.account });
  ui.empty.textContent = t("noDevices");
  ui.empty.hidden = state.devices.length > 0;
  Object.keys(ui.rows).forEach(function (id) {
    var row = ui.rows[id];
    row.badges.textContent = "";
    if (state.nearby[id]) row.badges.appendChild(el("span", "tag tag-ok", t("onNetwork")));
    if (row.device.online !== undefined) {
      row.badges.appendChild(
        el("span", "tag" + (row.device.online ? " tag-ok" : ""), row.device.online ? t("online") : t("offline"))
      );
    }
    var busy = state.busy === id;
    setBusyLabel(row.button, busy, busy ? t("connecting") : t("connect"));
    row.button.disabled = state.busy !== null;
  });
  ui.back.textContent = t("signOut");
  ui.back.disabled = state.busy !== null;
}

function render() {
  if (!root) return;
  if (!ui || !root.contains(ui.page)) buildFrame();
  document.title = t("title");
  var step = state.session ? "devices" : "account";
  // The step's part is made when the step changes (or its device list does); otherwise updated.
  var devicesChanged =
    step === "devices" && ui.rows && Object.keys(ui.rows).join("\n") !== state.devices.map(function (d) { return d.deviceId; }).join("\n");
  if (ui.step !== step || devicesChanged) {
    ui.body.textContent = "";
    ui.fields = null;
    ui.rows = null;
    ui.body.appendChild(step === "devices" ? buildDevices() : buildForm());
    ui.step = step;
  }
  if (step === "devices") {
    updateDevices();
  } else {
    updateForm();
  }
  ui.title.textContent = state.session ? t("chooseDevice") : t("title");
  ui.hint.textContent = t("subtitle");
  ui.hint.hidden = !!state.session;
  var text = state.error || state.notice;
  ui.message.textContent = text;
  ui.message.hidden = !text;
  ui.message.className = state.error ? "login-error" : "login-notice";
  ui.message.id = state.error ? "login-error" : "";
  if (state.error) {
    ui.message.setAttribute("role", "alert");
  } else {
    ui.message.removeAttribute("role");
  }
  ui.guide.textContent = t("guide");
  showLink(ui.terms, "terms");
  ui.feedback.textContent = t("feedback");
  ui.feedback.hidden = !state.feedback;
  ui.updates.textContent = t("updates");
  ui.updates.setAttribute("aria-expanded", ui.updateCard.hidden ? "false" : "true");
  ui.quit.textContent = t("quit");
  if (update.root) update.render();
  ui.version.textContent = state.version ? t("version", { version: state.version }) : "";
  document.body.dataset.loginStep = step;
}

// After a refused sign-in the person fixes the password: it has the focus, all selected.
function focusPassword() {
  if (!ui || !ui.fields) return;
  var field = state.accountValue ? ui.fields.password : ui.fields.account;
  field.focus();
  field.select();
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
    asks.push(
      Orvalle.send(LoginCmd.FEEDBACK_OFFERED, {})
        .then(function (reply) {
          var data = (reply.responseInfo && reply.responseInfo.data) || {};
          state.feedback = Orvalle.codeOf(reply) === 0 && Number(data.supportFeedback) === 1;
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
        document.body.dataset.nearbyChecked = "1";
      })
      .catch(function () {});
  }
  asks.push(
    cloud(LINKS_PATH, {}).then(function (reply) {
      if (reply.code === 0) state.links = webLinks(reply.data, ["forgotPassword", "register", "terms"]);
    })
  );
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
