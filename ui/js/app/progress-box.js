// ProgressBox: the progress box #modal-export — one document build at a time
// (an export or the print view's layout), its progress, Cancel, and the
// buttons that wait while a build runs.
'use strict';
const ProgressBox = (function () {

  // Thrown out of a build when the user pressed Cancel; nothing is saved.
  const CANCELLED = Object.freeze({ cancelled: true });
  // Busy while a build runs: one export (or print layout) at a time.
  const BUSY_BUTTONS = '[data-act=export], #export-menu [data-fmt], #print-ok';
  let running = null;

  // After the next paint: the box is on screen before the heavy work starts.
  const afterPaint = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  // One turn of the event loop, so that Cancel is heard; and, when the box
  // was last painted longer ago than this, a paint (a plain turn does not
  // always let an engine paint between pages: WebKitGTK went seconds without).
  const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 0));
  const REPAINT_AFTER_MS = 100;

  // A button disabled while it has focus drops it: it gets it back after.
  let busyFocus = null;
  function setBusy(busy) {
    const buttons = document.querySelectorAll(BUSY_BUTTONS);
    if (busy) busyFocus = Array.from(buttons).includes(document.activeElement) ? document.activeElement : null;
    for (const button of buttons) button.disabled = busy;
    if (!busy && busyFocus) {
      if (App.focusLost() && busyFocus.isConnected && !Modal.anyOpen()) busyFocus.focus();
      busyFocus = null;
    }
  }

  function showBox(job) {
    if (job.shown || job.cancelled) return;
    job.shown = true;
    App.hideToast();
    App.$('ex-title').textContent = job.title;
    App.$('ex-cancel').disabled = false;
    job.spoken = 0;
    // Escape answers as Cancel does, while Cancel still applies.
    Modal.show(App.$('modal-export'), { initial: App.$('ex-cancel'), onEscape: cancelRunning });
    drawProgress(job);
  }

  // The box is gone: focus goes back where it was, or to the Export button
  // when the menu it came from has closed.
  function hideBox() {
    App.speak('');
    Modal.hide(App.$('modal-export'), () => {
      const button = document.querySelector('#sidebar [data-act="export"]');
      if (button) button.focus();
    });
  }

  // Progress is spoken politely every tenth of the way.
  const SPOKEN_STEP = 10;

  function drawProgress(job) {
    if (!job.shown) return;
    const { done, total } = job;
    const pct = total ? Math.round(100 * done / total) : 0;
    App.$('ex-bar').style.width = pct + '%';
    let count = '';
    if (total) count = job.unit === 'pages' ? App.t('rpPage', { p: done, t: total }) : `${Math.floor(100 * done / total)}%`;
    App.$('ex-count').textContent = count;
    const bar = App.$('ex-track');
    if (bar) {
      bar.setAttribute('aria-valuenow', String(pct));
      bar.setAttribute('aria-valuetext', count || '0%');
    }
    if (count && pct >= job.spoken + SPOKEN_STEP) {
      job.spoken = pct - (pct % SPOKEN_STEP);
      App.speak(count);
    }
  }

  function cancelRunning() {
    if (!running || running.saving) return;
    running.cancelled = true;
    hideBox();
  }

  // Runs build(progress) as the one build under way. progress.step(done,
  // total) is awaited after each page (unit 'pages', shown as "Page 3 / 55")
  // or slice of work (unit 'percent'); it throws CANCELLED once Cancel was pressed.
  // progress.saving() marks the hand-over to the save dialog: from then on
  // the file is being written and Cancel no longer applies. The box shows at
  // once, or after delayMs when the build is still going.
  async function withProgress({ title, unit, delayMs = 0 }, build) {
    if (running) throw new Error('Another export is under way');
    const job = { title, unit, done: 0, total: 0, shown: false, cancelled: false, saving: false, paintedAt: 0 };
    running = job;
    setBusy(true);
    const timer = delayMs > 0 ? setTimeout(() => showBox(job), delayMs) : null;
    if (!delayMs) {
      showBox(job);
      await afterPaint();
      job.paintedAt = performance.now();
    }
    const progress = {
      async step(done, total) {
        if (job.cancelled) throw CANCELLED;
        job.done = done;
        job.total = total;
        drawProgress(job);
        if (job.shown && performance.now() - job.paintedAt > REPAINT_AFTER_MS) {
          await afterPaint();
          job.paintedAt = performance.now();
        } else {
          await nextTurn();
        }
        if (job.cancelled) throw CANCELLED;
      },
      saving() {
        if (job.cancelled) throw CANCELLED;
        job.saving = true;
        // A build that ended within its delay shows no box for the save dialog either.
        clearTimeout(timer);
        App.$('ex-cancel').disabled = true;
      },
    };
    try {
      return await build(progress);
    } finally {
      clearTimeout(timer);
      running = null;
      setBusy(false); // first: the box gives focus back to a button that can take it
      hideBox();
    }
  }


  function wire() {
    const cancel = document.getElementById('ex-cancel');
    if (cancel) cancel.addEventListener('click', cancelRunning);
  }
  if (typeof document !== 'undefined' && typeof App !== 'undefined') wire();

  return Object.freeze({
    withProgress, CANCELLED,
    get running() { return running !== null; },
  });
})();
