// The feedback form: what kind of feedback, how to reach the person, what happened, whether the
// program's logs go along, and up to three pictures or videos, each uploading with its progress
// and a way to cancel it. One form serves the feedback window (route "/login-feedback", opened
// from the sign-in pages), which closes a moment after the feedback went, and the desktop's
// account menu, which shows it in a dialog. A failed sending keeps everything for another try.
import { FeedbackCmd } from "/rozo/lib/commands.js";
import { el } from "/rozo/lib/dom.js";
import { t as translate } from "/rozo/lib/i18n.js";
import { Orvalle } from "/rozo/lib/native.js";
import { choosePageLanguage, titledCard } from "/rozo/lib/page-language.js";

const TYPES = [1, 2, 3, 4];
const MAX_MEDIA = 3;
const MAX_TEXT = 500;
const POLL_MS = 500;
const CANCELLED = -20003;
// Upload states: 0 running, 1 finished, any other value failed.
const RUNNING = 0;
const FINISHED = 1;

function t(key, values) {
  return translate("feedbackPage." + key, values);
}

export class FeedbackForm {
  // `commands`: the page's numbers for {PICK_MEDIA, MEDIA_PROGRESS, CANCEL_MEDIA, SEND}.
  // `onChange(form)` hears every change of state (sent, sending).
  constructor(commands, onChange) {
    this.cmd = commands;
    this.onChange = onChange || (() => {});
    this.state = {
      type: 1,
      contact: "",
      content: "",
      sendLog: true,
      media: [], // {taskKey, number, kind, progress, status, error}
      picking: false,
      sending: false,
      sent: false,
      error: "",
    };
    this.root = null;
    this.pollTimer = 0;
  }

  running() {
    return this.state.media.some((item) => item.status === RUNNING);
  }

  // Stops following the uploads (the form went away).
  stop() {
    window.clearTimeout(this.pollTimer);
    this.root = null;
  }

  poll() {
    const state = this.state;
    window.clearTimeout(this.pollTimer);
    if (!this.running() || !this.root) return;
    Orvalle.quietly(this.cmd.MEDIA_PROGRESS, {})
      .then((reply) => {
        const info = reply.responseInfo || {};
        const states = Array.isArray(info.data) ? info.data : [];
        states.forEach((upload) => {
          const item = state.media.find((entry) => entry.taskKey === upload.taskKey);
          if (!item) return;
          item.progress = Math.max(0, Math.min(100, Number(upload.progress) || 0));
          item.status = upload.taskStatus;
          item.error = upload.errMsg || "";
          item.kind = upload.type === 1 ? "video" : upload.type === 0 ? "picture" : "";
        });
        this.renderMedia();
      })
      .catch(() => {})
      .then(() => {
        if (this.running() && this.root) this.pollTimer = window.setTimeout(() => this.poll(), POLL_MS);
      });
  }

  pick() {
    const state = this.state;
    if (state.picking || state.media.length >= MAX_MEDIA) return;
    state.picking = true;
    state.error = "";
    this.render();
    Orvalle.send(this.cmd.PICK_MEDIA, {})
      .then((reply) => {
        const info = reply.responseInfo || {};
        if (info.error_code === 0 && info.data && info.data.taskKey) {
          state.media.push({
            taskKey: info.data.taskKey,
            progress: 0,
            status: RUNNING,
            error: "",
            number: state.media.length + 1,
            kind: "",
          });
        } else if (info.error_code !== CANCELLED) {
          state.error = info.error_msg || t("pickFailed");
        }
      })
      .catch(() => {
        state.error = t("pickFailed");
      })
      .then(() => {
        state.picking = false;
        this.render();
        this.poll();
      });
  }

  remove(item) {
    Orvalle.send(this.cmd.CANCEL_MEDIA, { taskKey: item.taskKey }).catch(() => {});
    this.state.media = this.state.media.filter((entry) => entry !== item);
    this.render();
  }

  send(event) {
    const state = this.state;
    if (event) event.preventDefault();
    if (state.sending || state.sent) return;
    if (!state.content.trim()) {
      state.error = t("contentMissing");
      this.render();
      const box = this.root && this.root.querySelector("#feedback-content");
      if (box) box.focus();
      return;
    }
    if (this.running()) {
      state.error = t("waitForUploads");
      this.render();
      return;
    }
    state.sending = true;
    state.error = "";
    this.render();
    Orvalle.send(this.cmd.SEND, {
      contact: state.contact.trim(),
      content: state.content.trim(),
      sendLog: state.sendLog,
      type: state.type,
    })
      .then((reply) => {
        const info = reply.responseInfo || {};
        state.sending = false;
        if (info.error_code === 0) state.sent = true;
        else state.error = info.error_msg || t("sendFailed", { code: info.error_code });
        this.render();
      })
      .catch(() => {
        state.sending = false;
        state.error = t("sendFailed", { code: -1 });
        this.render();
      });
  }

  mediaItem(item) {
    const row = el("li", "feedback-media-item");
    row.dataset.taskKey = item.taskKey;
    const text = el("div", "feedback-media-text");
    // A picture or a video once the program has said which.
    text.appendChild(el("span", "feedback-media-name", t(item.kind || "attachment", { n: item.number })));
    let status;
    // All bytes sent: the service has yet to confirm.
    if (item.status === RUNNING && item.progress >= 100) status = t("finishing");
    else if (item.status === RUNNING) status = t("uploading", { percent: item.progress });
    else if (item.status === FINISHED) status = t("uploaded");
    else status = item.error || t("uploadFailed");
    const statusText = el("span", "feedback-media-status", status);
    if (item.status !== RUNNING && item.status !== FINISHED) statusText.classList.add("feedback-media-failed");
    text.appendChild(statusText);
    row.appendChild(text);
    const bar = el("div", "progress");
    const fill = el("div", "progress-fill" + (item.status === FINISHED ? " progress-done" : ""));
    fill.style.width = (item.status === FINISHED ? 100 : item.progress) + "%";
    bar.appendChild(fill);
    bar.setAttribute("role", "progressbar");
    bar.setAttribute("aria-valuenow", String(item.progress));
    row.appendChild(bar);
    const cancel = el("button", "btn btn-plain btn-small feedback-media-remove", item.status === RUNNING ? t("cancel") : t("remove"));
    cancel.type = "button";
    cancel.addEventListener("click", () => this.remove(item));
    row.appendChild(cancel);
    return row;
  }

  renderMedia() {
    const list = this.root && this.root.querySelector("#feedback-media");
    if (!list) return;
    list.textContent = "";
    this.state.media.forEach((item) => list.appendChild(this.mediaItem(item)));
  }

  field(labelText, control, aside) {
    const label = el("label", "feedback-field");
    const head = el("span", "feedback-field-head");
    head.appendChild(el("span", "login-label", labelText));
    if (aside) head.appendChild(aside);
    label.appendChild(head);
    label.appendChild(control);
    return label;
  }

  formView() {
    const state = this.state;
    const form = el("form", "feedback-form");
    form.id = "feedback-form";
    form.noValidate = true;
    form.addEventListener("submit", (event) => this.send(event));
    const busy = state.sending;

    const types = el("div", "feedback-types");
    types.setAttribute("role", "radiogroup");
    types.setAttribute("aria-label", t("type"));
    TYPES.forEach((type) => {
      const chip = el("button", "chip" + (state.type === type ? " chip-on" : ""), t("type." + type));
      chip.type = "button";
      chip.dataset.type = String(type);
      chip.setAttribute("role", "radio");
      chip.setAttribute("aria-checked", state.type === type ? "true" : "false");
      chip.disabled = busy;
      chip.addEventListener("click", () => {
        state.type = type;
        this.render();
      });
      types.appendChild(chip);
    });
    const kind = el("div", "feedback-field");
    kind.appendChild(el("span", "login-label", t("type")));
    kind.appendChild(types);
    form.appendChild(kind);

    const content = el("textarea", "input feedback-content");
    content.id = "feedback-content";
    content.rows = 4;
    content.maxLength = MAX_TEXT;
    content.placeholder = t("contentPlaceholder");
    content.value = state.content;
    content.disabled = busy;
    const counter = el("span", "feedback-counter", state.content.length + " / " + MAX_TEXT);
    content.addEventListener("input", () => {
      state.content = content.value;
      counter.textContent = state.content.length + " / " + MAX_TEXT;
      // What was missing is being written: the complaint goes.
      if (state.error && state.content.trim()) {
        state.error = "";
        const error = form.querySelector("#feedback-error");
        if (error) error.remove();
      }
    });
    form.appendChild(this.field(t("content"), content, counter));

    const contact = el("input", "input");
    contact.id = "feedback-contact";
    contact.type = "text";
    contact.autocomplete = "email";
    contact.placeholder = t("contactPlaceholder");
    contact.value = state.contact;
    contact.disabled = busy;
    contact.addEventListener("input", () => {
      state.contact = contact.value;
    });
    form.appendChild(this.field(t("contact"), contact));

    const media = el("div", "feedback-media");
    const mediaHead = el("div", "feedback-media-head");
    mediaHead.appendChild(el("span", "login-label", t("media", { max: MAX_MEDIA })));
    const add = el("button", "btn btn-plain btn-small", state.picking ? t("picking") : t("addMedia"));
    add.type = "button";
    add.id = "feedback-add-media";
    add.disabled = busy || state.picking || state.media.length >= MAX_MEDIA;
    add.addEventListener("click", () => this.pick());
    mediaHead.appendChild(add);
    media.appendChild(mediaHead);
    const list = el("ul", "feedback-media-list");
    list.id = "feedback-media";
    media.appendChild(list);
    form.appendChild(media);

    const logs = el("label", "feedback-logs");
    const toggle = el("input", "switch");
    toggle.type = "checkbox";
    toggle.id = "feedback-send-log";
    toggle.checked = state.sendLog;
    toggle.disabled = busy;
    toggle.addEventListener("change", () => {
      state.sendLog = toggle.checked;
    });
    logs.appendChild(toggle);
    const logText = el("span", "feedback-logs-text");
    logText.appendChild(el("span", "feedback-logs-title", t("sendLog")));
    logText.appendChild(el("span", "feedback-logs-hint", t("sendLogHint")));
    logs.appendChild(logText);

    if (state.error) {
      const error = el("div", "login-error", state.error);
      error.id = "feedback-error";
      error.setAttribute("role", "alert");
      form.appendChild(error);
    }
    // The logs choice and Send share the form's last line.
    const footer = el("div", "feedback-footer");
    footer.appendChild(logs);
    const submit = el("button", "btn btn-primary login-submit feedback-send");
    submit.type = "submit";
    submit.id = "feedback-send";
    submit.disabled = busy;
    if (busy) submit.appendChild(el("span", "spinner"));
    submit.appendChild(document.createTextNode(busy ? t("sending") : t("send")));
    footer.appendChild(submit);
    form.appendChild(footer);
    return form;
  }

  // Draws the form (or its thanks) into `root`.
  render(root) {
    if (root) this.root = root;
    if (!this.root) return;
    const state = this.state;
    const focused = document.activeElement && this.root.contains(document.activeElement)
      ? document.activeElement.id : null;
    this.root.textContent = "";
    if (state.sent) {
      const done = el("div", "login-notice", t("thanks"));
      done.id = "feedback-sent";
      done.setAttribute("role", "status");
      this.root.appendChild(done);
    } else {
      this.root.appendChild(this.formView());
    }
    this.renderMedia();
    const again = focused && document.getElementById(focused);
    if (again && !again.disabled) again.focus();
    this.onChange(this);
  }

  // Tests and the pages read this: "form", "sending" or "sent".
  phase() {
    return this.state.sent ? "sent" : this.state.sending ? "sending" : "form";
  }
}

// The feedback window's page.
const windowForm = new FeedbackForm(Object.freeze({
  PICK_MEDIA: FeedbackCmd.PICK_MEDIA,
  MEDIA_PROGRESS: FeedbackCmd.MEDIA_PROGRESS,
  CANCEL_MEDIA: FeedbackCmd.CANCEL_MEDIA,
  SEND: FeedbackCmd.SEND,
}), (form) => {
  document.body.dataset.feedbackState = form.phase();
});
let page = null;

function renderWindow() {
  if (!page) return;
  page.textContent = "";
  const { page: frame, card } = titledCard("feedback", t("title"));
  card.appendChild(el("p", "login-hint", windowForm.state.sent ? t("closing") : t("subtitle")));
  const holder = el("div", "feedback-holder");
  card.appendChild(holder);
  frame.appendChild(card);
  page.appendChild(frame);
  windowForm.render(holder);
}

export const FeedbackPage = {
  show(target) {
    page = target;
    windowForm.onChange = (form) => {
      document.body.dataset.feedbackState = form.phase();
      // The thanks replace the form's hint too.
      const hint = page && page.querySelector(".feedback-card > .login-hint");
      if (hint) hint.textContent = form.state.sent ? t("closing") : t("subtitle");
    };
    choosePageLanguage(FeedbackCmd.GET_PREFERENCE).then(renderWindow);
    renderWindow();
  },
};
