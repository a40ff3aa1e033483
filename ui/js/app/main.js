// Wiring: one dispatch table for the data-act buttons (export entries and
// the setup view's controls are wired by their own modules), the page's keyboard
// and general click handling, drop suppression, then the boot.
'use strict';
(function () {
  const S = App.state;
  const $ = App.$;
  const t = App.t;

  function toggleView(name) {
    App.leaveTo(S.view === name ? 'data' : name);
  }

  function toggleExportMenu() {
    Calendar.close();
    const menu = $('export-menu');
    if (!menu.hidden) { App.closeMenu(); return; }
    menu.hidden = false;
    $('export-menu').previousElementSibling.setAttribute('aria-expanded', 'true');
    // The keyboard goes into the menu; Tab walks its entries, Escape closes it.
    const first = menu.querySelector('[data-fmt]:not(:disabled)');
    if (first) first.focus();
  }

  // What is being typed is kept, and changes that could not be saved are asked about again.
  async function exitApp() {
    if (!(await App.confirmBox(t('exitTitle'), t('exitConfirm'), t('exit')))) return;
    if (!(await App.prepareClose()) && !(await App.askCloseUnsaved())) return;
    Api.exit();
  }

  // Actions whose click must not reach the general click handling.
  const STOPS_CLICK = new Set(['export']);
  const ACTIONS = {
    upload: () => Records.doUpload(),
    setup: () => toggleView('setup'),
    export: toggleExportMenu,
    delete: () => Records.doDelete(),
    assignPart: () => AssignPart.open(),
    print: () => toggleView('print'),
    exit: exitApp,
    syncNow: () => Device.syncNow(),
    clearDate: () => RecordTable.setFilter(null),
    centralSync: () => Central.syncNow(),
    restoreDeleted: () => Records.restoreDeleted(),
    retrySave: () => App.save(),
  };

  function onClick(ev) {
    const button = ev.target.closest('[data-act]');
    if (button && !button.disabled && Object.hasOwn(ACTIONS, button.dataset.act)) {
      if (STOPS_CLICK.has(button.dataset.act)) ev.stopPropagation();
      ACTIONS[button.dataset.act]();
    }
  }

  // Reached only by clicks that nothing stopped on their way.
  function onGeneralClick() {
    Calendar.close();
    App.closeMenu();
  }

  const fromInput = (target) => !!(target && target.closest && target.closest('input, textarea, select, [contenteditable]'));

  // A held Enter or Space activates a control once, not again with each
  // repeat of the key: a key held down to answer GTK's save dialog repeats
  // into the page once the dialog has closed, and would otherwise open the
  // export menu and start an export behind a save dialog nobody asked for.
  const ACTIVATING_KEYS = new Set(['Enter', ' ']);
  function onRepeatedKey(ev) {
    if (ev.repeat && ACTIVATING_KEYS.has(ev.key) && !(ev.target && ev.target.closest && ev.target.closest('textarea'))) {
      ev.preventDefault();
      ev.stopImmediatePropagation();
    }
  }

  function onKeyDown(ev) {
    if ((ev.ctrlKey || ev.metaKey) && !ev.altKey && ev.key.toLowerCase() === 'a') {
      if (S.screen === 'main' && S.view === 'data' && !fromInput(ev.target)) {
        ev.preventDefault();
        RecordTable.selectAllShown();
      }
      return;
    }
    if (ev.key === 'Escape') onEscape();
  }

  function onEscape() {
    App.closeMenu();
    Calendar.close();
    const zoom = $('modal-page');
    if (!zoom.hidden) {
      zoom.hidden = true;
      return;
    }
    if (S.view !== 'data' && !App.confirmOpen()) App.leaveTo('data');
  }

  function wire() {
    // Capture-phase dispatch would run before stopPropagation of inner
    // handlers; bubbling on the body keeps "stopped on its way" meaningful.
    document.body.addEventListener('click', onClick);
    document.addEventListener('click', onGeneralClick);
    window.addEventListener('keydown', onRepeatedKey, true);
    document.addEventListener('keydown', onKeyDown);
    // A file dropped outside the logo zone must not replace the page.
    window.addEventListener('dragover', (ev) => ev.preventDefault());
    window.addEventListener('drop', (ev) => ev.preventDefault());

    $('btn-usb').addEventListener('click', () => { if (S.device.connected) App.enterMain(); });
    $('open-records').addEventListener('click', () => App.enterMain());
    const serial = $('info-serial');
    serial.addEventListener('change', Device.commitSerialField);
    serial.addEventListener('input', Device.fitSerial);
    serial.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') serial.blur(); });
    // The setup view wires its own language select.
    $('welcome-lang').addEventListener('change', (ev) => App.setLangPreference(ev.target.value));
    RecordTable.wire({ onDelete: ACTIONS.delete });
    setInterval(Device.renderClock, 1000);
  }

  wire();
  Records.boot();
})();
