// Saving: the store's save path — every save sends the whole document, a
// failure lasts until a save succeeds — and what the program's close waits
// for and asks about: saves under way, a failed one, typing a view holds.
// Below App, which hands it on.
'use strict';
const Saving = (function () {
  const S = PageState.state;
  const t = (key, values) => I18n.t(key, values);

  // The outcome of the last save says whether the disk holds what the page
  // shows. A failure lasts (state.saveFailure, announced as 'save-state')
  // until a save succeeds: the next change's, the person's retry, or the one
  // tried every 30 s.
  const SAVE_RETRY_MS = 30000;
  let lastSave = Promise.resolve(true);
  let saveRetry = null;

  // Sends the whole document; a failure is shown and never thrown: the change
  // stays in memory and goes out with the next save. Answers whether it was
  // saved, so that no caller reports success over a failure.
  function save() {
    lastSave = attemptSave(false);
    return lastSave;
  }

  // The retry by the clock says nothing more than the lasting state does.
  async function attemptSave(quietly) {
    let failure = null;
    try {
      await Api.saveStore(S.doc);
    } catch (e) {
      failure = Messages.errText(e);
      if (!quietly) Messages.toast(t('saveFailed') + failure, true);
    }
    setSaveFailure(failure);
    return failure === null;
  }

  function setSaveFailure(failure) {
    clearTimeout(saveRetry);
    saveRetry = failure === null ? null : setTimeout(() => { lastSave = attemptSave(true); }, SAVE_RETRY_MS);
    if (S.saveFailure === failure) return;
    S.saveFailure = failure;
    PageState.announce('save-state', failure);
  }

  // Before the program ends (its window closed, the session ending, Exit):
  // the screens commit what is still being typed ('closing'), the saves
  // under way are awaited, and a failed one is tried once more. Answers
  // whether everything is saved.
  async function prepareClose() {
    PageState.announce('closing');
    let awaited;
    do {
      awaited = lastSave;
      await awaited;
    } while (awaited !== lastSave);
    const saved = S.saveFailure === null || await save();
    // Typing a view holds until its own Save (Setup's company data) is not
    // saved either.
    return saved && !draftOpen();
  }

  // Answers whether to close although changes are not saved: typing a view
  // holds is offered to be saved first (Save, Discard, Stay), as when it is
  // left; a store that could not be written is asked about as it is.
  async function askCloseUnsaved() {
    if (draftOpen()) {
      if (!await leaveDrafts()) return false;
      if (S.saveFailure === null) return true;
    }
    return Messages.confirmBox(t('notSaved'), t('closeUnsaved'), t('closeAnyway'));
  }
  Api.onClosing(prepareClose, askCloseUnsaved);

  // Whether a view holds typing not yet saved (an automatic upload then
  // leaves the user where they are; the close may ask with leaveDrafts).
  function draftOpen() {
    return askDrafts().open;
  }
  function askDrafts() {
    const ask = { open: false, keep: null, drop: null };
    PageState.announce('drafts-asked', ask);
    return ask;
  }

  // Before the shown view is left: typing that its view can keep is saved or
  // dropped as the user answers. Answers whether the view may be left (false:
  // Stay, or the save failed, and the view keeps the typing).
  async function leaveDrafts() {
    const ask = askDrafts();
    if (!ask.open || !ask.keep) return true;
    const answers = { alt: { label: t('leaveDiscard'), danger: true }, cancel: { label: t('leaveStay') }, ok: { label: t('save') } };
    const answer = await Messages.chooseBox(t('leaveTitle'), t('leaveText'), answers, { initial: 'ok', escape: 'cancel' });
    if (answer === 'ok') return ask.keep();
    if (answer === 'alt') ask.drop();
    return answer === 'alt';
  }

  return Object.freeze({ save, prepareClose, askCloseUnsaved, draftOpen, leaveDrafts });
})();
