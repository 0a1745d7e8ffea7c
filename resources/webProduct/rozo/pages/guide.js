// The login guide (route "/login-guide", the login-guide window): how to get from a new device to
// the desktop, step by step, resuming at the step the person last saw (kept with the page's own
// preferences), and a way to send feedback when something does not work.
import { LINKS_PATH, webLinks } from "/rozo/lib/cloud-links.js";
import { GuideCmd } from "/rozo/lib/commands.js";
import { el } from "/rozo/lib/dom.js";
import { t as translate } from "/rozo/lib/i18n.js";
import { Orvalle } from "/rozo/lib/native.js";
import { choosePageLanguage, titledCard } from "/rozo/lib/page-language.js";

// The page's own preferences.
const STEP_KEY = "login-guide-step";
const DONE_KEY = "login-guide-done";
const STEPS = ["power", "network", "account", "device", "done"];

const state = {
  step: 0,
  finished: false,
  loaded: false,
  opening: false,
  error: "",
  links: {}, // the cloud's help address
};
let root = null;

function t(key, values) {
  return translate("guide." + key, values);
}

function remember() {
  Orvalle.send(GuideCmd.SET_PREFERENCE, { key: STEP_KEY, value: state.step }).catch(() => {});
  if (state.step === STEPS.length - 1) {
    state.finished = true;
    Orvalle.send(GuideCmd.SET_PREFERENCE, { key: DONE_KEY, value: true }).catch(() => {});
  }
}

function go(step) {
  state.step = Math.max(0, Math.min(STEPS.length - 1, step));
  state.error = "";
  remember();
  render();
}

function openFeedback() {
  if (state.opening) return;
  state.opening = true;
  state.error = "";
  render();
  Orvalle.send(GuideCmd.OPEN_FEEDBACK, {})
    .then((reply) => {
      if (Orvalle.codeOf(reply) !== 0) state.error = t("feedbackFailed");
    })
    .catch(() => {
      state.error = t("feedbackFailed");
    })
    .then(() => {
      state.opening = false;
      render();
    });
}

// The cloud's help pages, in the browser.
function openHelp() {
  Orvalle.send(GuideCmd.OPEN_URL, { url: state.links.help })
    .then((reply) => {
      if (Orvalle.codeOf(reply) !== 0) throw reply;
    })
    .catch(() => {
      state.error = t("helpFailed");
      render();
    });
}

// The help address comes from the cloud, through the program's gateway.
function readLinks() {
  return fetch(LINKS_PATH, { method: "POST", headers: { "Content-Type": "application/json" },
    body: "{}" })
    .then((response) => response.json())
    .then((reply) => {
      const code = typeof reply.error_code === "number" ? reply.error_code : reply.code;
      if (code === 0) state.links = webLinks(reply.data, ["help"]);
    })
    .catch(() => {});
}

function stepsView() {
  const list = el("ol", "guide-steps");
  list.setAttribute("aria-label", t("progress"));
  STEPS.forEach((name, index) => {
    const item = el("li", "guide-dot" + (index === state.step ? " guide-dot-on" : index < state.step ? " guide-dot-past" : ""));
    const button = el("button", "guide-dot-button", String(index + 1));
    button.type = "button";
    button.title = t("step." + name + ".title");
    button.setAttribute("aria-label", t("goTo", { n: index + 1, title: button.title }));
    if (index === state.step) button.setAttribute("aria-current", "step");
    button.addEventListener("click", () => go(index));
    item.appendChild(button);
    list.appendChild(item);
  });
  return list;
}

function render() {
  if (!root) return;
  root.textContent = "";
  const { page, card } = titledCard("guide", t("title"));
  card.appendChild(stepsView());

  const name = STEPS[state.step];
  const body = el("section", "guide-step guide-step-" + name);
  body.id = "guide-step";
  body.dataset.step = name;
  body.appendChild(el("div", "guide-illustration guide-illustration-" + name));
  body.appendChild(el("h2", "guide-step-title", t("step." + name + ".title")));
  body.appendChild(el("p", "guide-step-text", t("step." + name + ".text")));
  const tip = t("step." + name + ".tip");
  if (tip !== "guide.step." + name + ".tip") body.appendChild(el("p", "guide-tip", tip));
  card.appendChild(body);

  if (state.error) {
    const error = el("div", "login-error", state.error);
    error.setAttribute("role", "alert");
    card.appendChild(error);
  }

  const actions = el("div", "guide-actions");
  const back = el("button", "btn btn-plain", t("back"));
  back.type = "button";
  back.id = "guide-back";
  back.disabled = state.step === 0;
  back.addEventListener("click", () => go(state.step - 1));
  actions.appendChild(back);
  if (state.step < STEPS.length - 1) {
    const next = el("button", "btn btn-primary", t("next"));
    next.type = "button";
    next.id = "guide-next";
    next.addEventListener("click", () => go(state.step + 1));
    actions.appendChild(next);
  } else {
    const again = el("button", "btn btn-primary", t("startOver"));
    again.type = "button";
    again.id = "guide-again";
    again.addEventListener("click", () => go(0));
    actions.appendChild(again);
  }
  card.appendChild(actions);
  page.appendChild(card);

  const footer = el("div", "login-footer");
  footer.appendChild(el("span", "", t("trouble")));
  const feedback = el("a", "login-link", state.opening ? t("opening") : t("sendFeedback"));
  feedback.href = "#";
  feedback.id = "guide-feedback";
  feedback.addEventListener("click", (event) => {
    event.preventDefault();
    openFeedback();
  });
  footer.appendChild(feedback);
  if (state.links.help) {
    const help = el("a", "login-link", t("help"));
    help.href = "#";
    help.id = "guide-help";
    help.addEventListener("click", (event) => {
      event.preventDefault();
      openHelp();
    });
    footer.appendChild(help);
  }
  page.appendChild(footer);
  root.appendChild(page);
  document.body.dataset.guideStep = name;
  document.body.dataset.guideReady = state.loaded ? "1" : "";
}

export const GuidePage = {
  show(target) {
    root = target;
    render();
    readLinks().then(render);
    Promise.all([
      choosePageLanguage(GuideCmd.GET_PREFERENCE),
      Orvalle.send(GuideCmd.GET_PREFERENCE, { key: STEP_KEY }),
      Orvalle.send(GuideCmd.GET_PREFERENCE, { key: DONE_KEY }),
    ])
      .then(([, step, done]) => {
        const saved = Number(((step.responseInfo || {}).data || {}).value);
        state.finished = ((done.responseInfo || {}).data || {}).value === true;
        // A guide finished before starts over; an unfinished one resumes where it was left.
        state.step = state.finished ? 0 : Number.isInteger(saved) ? Math.max(0, Math.min(STEPS.length - 1, saved)) : 0;
      })
      .catch(() => {})
      .then(() => {
        state.loaded = true;
        render();
      });
  },
};
