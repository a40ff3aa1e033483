// SaveState: the sidebar's lasting "Not saved" while the disk does not hold
// what the page shows, with the reason and a retry button (main.js: a save).
// Saving (App hands it on) keeps the state and retries by itself (with the
// next change and every 30 s); this draws it.
'use strict';
const SaveState = (function () {
  const $ = (id) => document.getElementById(id);

  function render() {
    const box = $('save-state');
    const failure = App.state.saveFailure;
    const hadFocus = box.contains(document.activeElement);
    box.hidden = failure === null;
    const reason = $('save-reason');
    reason.textContent = failure || '';
    // The whole reason, also where three lines cut it, and what happens next.
    reason.title = failure === null ? '' : failure + '\n' + App.t('notSavedHint');
    // The retry that worked took its button away: focus goes on in the view.
    if (hadFocus && failure === null) App.focusViewStart();
  }

  App.on('save-state', render);
  App.on('lang-changed', render);

  return Object.freeze({ render });
})();
