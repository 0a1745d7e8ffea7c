// The cloud's web sign-in that binds an account to the device (route "/web-login", served by the
// cloud in the cloud-binding window): the person signs in to their cloud account, the cloud
// hands out a bind token for the device named in the address, and the page gives the token to
// the program, which passes it on to the desktop page and closes the window. Its calls go to the
// cloud it came from.
import { BindCmd } from "/rozo/lib/commands.js";
import { el } from "/rozo/lib/dom.js";
import { t as translate } from "/rozo/lib/i18n.js";
import { Orvalle } from "/rozo/lib/native.js";
import { choosePageLanguage, titledCard } from "/rozo/lib/page-language.js";

const WRONG_PASSWORD = 20101;
const MISSING = 20100;

const state = {
  account: "",
  password: "",
  busy: false,
  done: false,
  error: "",
};
let root = null;

function t(key, values) {
  return translate("bind." + key, values);
}

// A call to the cloud this page came from: {code, message, data}; code -1 when it did not answer.
function cloud(path, body) {
  return fetch(path, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body || {}),
  })
    .then((response) =>
      response.json().catch(() => ({ code: response.ok ? -1 : response.status }))
    )
    .then((reply) => {
      const code = typeof reply.error_code === "number" ? reply.error_code : reply.code;
      return {
        code: typeof code === "number" ? code : -1,
        message: reply.error_msg || reply.msg || reply.message || "",
        data: reply.data || {},
      };
    })
    .catch(() => ({ code: -1, message: "", data: {} }));
}

function messageFor(reply) {
  if (reply.code === WRONG_PASSWORD) return t("wrongPassword");
  if (reply.code === MISSING) return t("missing");
  if (reply.code === -1 || reply.code === 404) return t("unreachable");
  return reply.message || t("failed", { code: reply.code });
}

function bind(event) {
  if (event) event.preventDefault();
  if (state.busy) return;
  if (!state.account || !state.password) {
    state.error = t("missing");
    render();
    return;
  }
  const device = Orvalle.query();
  state.busy = true;
  state.error = "";
  render();
  cloud("/account/app/cloud/v1/signIn", { account: state.account, password: state.password })
    .then((signedIn) => {
      if (signedIn.code !== 0) throw signedIn;
      return cloud("/app/api/cloud/v1/bindToken", {
        ak: signedIn.data.accessToken || "",
        deviceId: device.deviceId || "",
        deviceType: device.deviceType || "",
      });
    })
    .then((issued) => {
      if (issued.code !== 0) throw issued;
      state.done = true;
      render();
      // The program closes this window once it has the token.
      return Orvalle.send(BindCmd.BIND_TOKEN, { token: issued.data.bindToken || "" });
    })
    .catch((failure) => {
      state.busy = false;
      state.done = false;
      state.error = failure && typeof failure.code === "number" ? messageFor(failure) : t("noBridge");
      render();
    });
}

function input(name, type, autocomplete) {
  const label = el("label", "login-field");
  label.htmlFor = "bind-" + name;
  label.appendChild(el("span", "login-label", t(name)));
  const box = el("input", "input login-input");
  box.id = "bind-" + name;
  box.type = type;
  box.autocomplete = autocomplete;
  box.disabled = state.busy;
  box.value = state[name];
  box.addEventListener("input", () => {
    state[name] = box.value;
  });
  label.appendChild(box);
  return label;
}

// The hint that names the device, by the name a person knows it by when the program gave one;
// the name is kept on one line (an identifier has hyphens, where a line would otherwise break).
function hintNamingDevice(deviceName) {
  const hint = el("p", "login-hint");
  const marker = "\u0000";
  const parts = t("subtitle", { device: marker }).split(marker);
  hint.appendChild(document.createTextNode(parts[0]));
  const id = el("span", "bind-device-id", deviceName);
  id.id = "bind-device-id";
  hint.appendChild(id);
  hint.appendChild(document.createTextNode(parts.slice(1).join("")));
  return hint;
}

function render() {
  if (!root) return;
  root.textContent = "";
  const { page, card } = titledCard("", t("title"));
  const device = Orvalle.query();
  card.appendChild(
    device.deviceId ? hintNamingDevice(device.deviceName || device.deviceId)
      : el("p", "login-hint", t("subtitleNoDevice"))
  );
  if (state.done) {
    const notice = el("div", "login-notice", t("bound"));
    notice.id = "bind-done";
    notice.setAttribute("role", "status");
    card.appendChild(notice);
  } else {
    const form = el("form", "login-form");
    form.id = "bind-form";
    form.noValidate = true;
    form.addEventListener("submit", bind);
    form.appendChild(input("account", "text", "username"));
    form.appendChild(input("password", "password", "current-password"));
    if (state.error) {
      const error = el("div", "login-error", state.error);
      error.id = "bind-error";
      error.setAttribute("role", "alert");
      form.appendChild(error);
    }
    const submit = el("button", "btn btn-primary login-submit");
    submit.type = "submit";
    submit.id = "bind-submit";
    submit.disabled = state.busy;
    if (state.busy) submit.appendChild(el("span", "spinner"));
    submit.appendChild(document.createTextNode(state.busy ? t("binding") : t("bind")));
    form.appendChild(submit);
    card.appendChild(form);
  }
  page.appendChild(card);
  page.appendChild(el("p", "login-footer", t("privacy")));
  root.appendChild(page);
  document.body.dataset.bindState = state.done ? "bound" : state.busy ? "busy" : "form";
}

export const WebLoginPage = {
  show(target) {
    root = target;
    choosePageLanguage(BindCmd.GET_PREFERENCE).then(render);
    render();
    // A demo cloud offers its account to try the program with.
    cloud("/account/app/cloud/v1/demoAccount", {}).then((demo) => {
      if (demo.code === 0 && !state.account) {
        state.account = demo.data.account || "";
        state.password = demo.data.password || "";
        render();
      }
      document.body.dataset.bindReady = "1";
    });
  },
};
