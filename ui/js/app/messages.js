// Messages: the toast, the spoken status line and the confirm box (one
// question at a time), shown as text, and the text of a failure to show;
// below App, which hands them on.
'use strict';
const Messages = (function () {
  const TOAST_MS = 3500;
  const $ = (id) => document.getElementById(id);
  const t = (key, values) => I18n.t(key, values);

  // Where focus goes when the confirm box closes and the control that opened
  // it is gone: App's start of the shown view (App sets it, being above).
  let focusFallback = () => {};
  function setFocusFallback(fallback) {
    focusFallback = fallback;
  }

  // The host rejects with a plain string; the preview may throw an Error.
  function errText(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }

  let toastTimer = null;
  function toast(message, isError) {
    const box = $('toast');
    // Errors interrupt a screen reader; other messages wait their turn.
    box.setAttribute('aria-live', isError ? 'assertive' : 'polite');
    box.setAttribute('role', isError ? 'alert' : 'status');
    box.className = isError ? 'toast err' : 'toast';
    box.hidden = false;
    box.textContent = message;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => { box.hidden = true; }, TOAST_MS);
  }

  function hideToast() {
    const box = $('toast');
    if (box) box.hidden = true;
  }

  // A polite spoken message with nothing shown (progress steps).
  function speak(text) {
    const region = $('sr-status');
    if (region && region.textContent !== text) region.textContent = text;
  }

  // The confirm box asks one question at a time: one asked while another is
  // open waits until that one is answered.
  let confirmQueue = Promise.resolve();
  function queued(ask) {
    const asked = confirmQueue.then(ask);
    confirmQueue = asked.then(() => {}, () => {});
    return asked;
  }

  // Answers true for OK, false for Cancel (also Escape); nothing else closes
  // the box. `notice`: a message with OK only, which answers true.
  function confirmBox(title, text, okLabel, { notice = false } = {}) {
    const answers = notice ? { ok: { label: okLabel } }
      : { cancel: { label: t('cancel') }, ok: { label: okLabel, danger: true } };
    // Keyboard users land on the harmless answer; Tab reaches OK.
    const keys = notice ? { initial: 'ok', escape: 'ok' } : { initial: 'cancel', escape: 'cancel' };
    return chooseBox(title, text, answers, keys).then((answer) => answer === 'ok');
  }

  // The box's answer buttons, by the answer each gives, left to right.
  const ANSWER_BUTTONS = Object.freeze({ alt: 'cf-alt', cancel: 'cf-cancel', ok: 'cf-ok' });

  // A question with up to three answers, `answers`: {alt, cancel, ok} each
  // {label, danger} (an answer left out has no button). Answers the name of
  // the one given; `initial` takes focus and Escape gives `escape`.
  function chooseBox(title, text, answers, { initial, escape }) {
    return queued(() => new Promise((resolve) => {
      const modal = $('modal-confirm');
      $('cf-title').textContent = title;
      $('cf-text').textContent = text;
      modal.querySelector('.confirm-box').classList.toggle('three', Object.keys(answers).length === 3);
      const answer = (name) => () => {
        for (const id of Object.values(ANSWER_BUTTONS)) $(id).onclick = null;
        Modal.hide(modal, focusFallback);
        resolve(name);
      };
      for (const [name, id] of Object.entries(ANSWER_BUTTONS)) {
        const button = $(id);
        const shown = answers[name];
        button.hidden = !shown;
        if (!shown) continue;
        button.textContent = shown.label;
        if (name !== 'cancel') button.className = shown.danger ? 'danger' : 'primary';
        button.onclick = answer(name);
      }
      Modal.show(modal, { initial: $(ANSWER_BUTTONS[initial]), onEscape: answer(escape) });
    }));
  }
  const confirmOpen = () => !$('modal-confirm').hidden;
  const noticeBox = (title, text) => confirmBox(title, text, t('ok'), { notice: true });

  return Object.freeze({ errText, toast, hideToast, speak, confirmBox, chooseBox, confirmOpen, noticeBox, setFocusFallback });
})();
