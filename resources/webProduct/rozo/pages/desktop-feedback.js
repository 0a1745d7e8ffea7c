// Feedback from the desktop's account menu: the feedback window's own form, in a dialog over the
// desktop. Opening it forgets the uploads of an earlier form; closing it cancels those still
// running. A sent feedback closes the dialog and says so.
import { MainCmd } from "/rozo/lib/commands.js";
import { showDialog } from "/rozo/lib/dialog.js";
import { el } from "/rozo/lib/dom.js";
import { t } from "/rozo/lib/i18n.js";
import { Orvalle } from "/rozo/lib/native.js";
import { announce } from "/rozo/lib/status.js";
import { FeedbackForm } from "/rozo/pages/feedback.js";

const COMMANDS = Object.freeze({
  PICK_MEDIA: MainCmd.FEEDBACK_PICK_MEDIA,
  MEDIA_PROGRESS: MainCmd.FEEDBACK_MEDIA_PROGRESS,
  CANCEL_MEDIA: MainCmd.FEEDBACK_CANCEL_MEDIA,
  SEND: MainCmd.SEND_TYPED_FEEDBACK,
});

let current = null;

export function openFeedback() {
  if (current) return current;
  const holder = el("div", "feedback-holder");
  let dialog = null;
  const form = new FeedbackForm(COMMANDS, (changed) => {
    if (changed.phase() !== "sent" || !dialog) return;
    announce(t("feedback.sent"), "success");
    dialog.close();
  });
  Orvalle.send(MainCmd.FEEDBACK_ENTER, {}).catch(() => {});
  form.render(holder);
  dialog = showDialog({
    id: "feedback-dialog",
    title: t("feedback.title"),
    body: holder,
    className: "feedback-dialog",
    actions: [{ label: t("dialog.close"), id: "feedback-close" }],
    onClose: () => {
      form.stop();
      current = null;
      Orvalle.send(MainCmd.FEEDBACK_LEAVE, {}).catch(() => {});
    },
  });
  const box = holder.querySelector("#feedback-content");
  if (box) box.focus();
  current = dialog;
  return dialog;
}
