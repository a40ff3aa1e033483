// Device: asks the host for the wrench every 1.5 s, shows it in the sidebar
// and on the welcome screen, sets (or reads) its clock on each new connection
// and then uploads once; keeps the wrench clock ticking as an offset.
'use strict';
const Device = (function () {
  const POLL_MS = 1500;
  const SYNCED_TICK_LIMIT_MS = 5000;
  // Upload delay after a new connection: long enough on the welcome screen
  // for the user to read the sync box, short once the main screen shows.
  const UPLOAD_DELAY = { welcomeSynced: 2500, welcomeRead: 900, main: 300 };
  const USB_ON = 'assets/welcome/btn-usb-on@2x.png';
  const USB_OFF = 'assets/welcome/btn-usb-red@2x.png';

  const S = App.state;
  const $ = App.$;
  const t = App.t;

  const timeText = (date) => Proto.timeStr(Proto.fromDate(date));
  const dateTimeText = (date) => {
    const fields = Proto.fromDate(date);
    return `${Proto.dateStr(fields)} ${Proto.timeStr(fields)}`;
  };
  const clockToDate = (c) => new Date(c[0], c[1] - 1, c[2], c[3], c[4], c[5]);
  const isClock = (c) => Array.isArray(c) && c.length >= 6 && c.every((n) => typeof n === 'number');
  const isReason = (r) => r !== null && typeof r === 'object' && typeof r.kind === 'string' && typeof r.text === 'string';

  // Why a plugged-in dongle cannot be used, as advice in the user's language;
  // the link's own text goes into the tooltip.
  const REASON_KEYS = { permission: 'reasonPermission', busy: 'reasonBusy', 'no-answer': 'reasonNoAnswer' };
  function reasonText(reason) {
    const key = REASON_KEYS[reason.kind];
    return key ? t(key) : t('reasonOther', { text: reason.text });
  }

  // ---- Polling ----
  async function pollDevice() {
    try {
      if (!S.busy) await pollOnce();
    } finally {
      setTimeout(pollDevice, POLL_MS);
    }
  }

  async function pollOnce() {
    let status;
    try {
      status = await Api.detect();
    } catch (e) {
      console.log('detect failed', e);
      return;
    }
    const wasConnected = S.device.connected;
    S.device = status && status.connected === true
      ? status : { connected: false, info: null, reason: status && isReason(status.reason) ? status.reason : null };
    if (S.device.connected) S.doc.lastInfo = S.device.info || null;
    takeWrenchSerial();
    renderDevice();
    if (S.device.connected !== wasConnected) App.announce('device-changed', S.device);
    if (S.device.connected && !wasConnected) await onNewConnection();
    if (!S.device.connected) {
      S.clockOffset = null;
      renderClock();
    }
  }

  // The wrench's own serial number wins over the field while it is attached;
  // the document is saved only when the number actually changes.
  function takeWrenchSerial() {
    const field = $('info-serial');
    const serial = typeof S.device.serial === 'string' ? S.device.serial : '';
    field.readOnly = serial !== '';
    if (!serial) return;
    field.value = serial;
    fitSerial();
    if (serial !== S.doc.serial) {
      S.doc.serial = serial;
      App.save();
    }
  }

  // Resolves once the upload timer is armed, so that the poll waits for the
  // clock set but not for the upload.
  async function onNewConnection() {
    const onWelcome = !S.autoEntered && S.screen === 'welcome';
    if (onWelcome) S.autoEntered = true;
    let delay;
    if (S.doc.prefs.autoSync !== false) {
      await runTimeSync(onWelcome);
      delay = onWelcome ? UPLOAD_DELAY.welcomeSynced : UPLOAD_DELAY.main;
    } else {
      readWrenchClock();
      delay = onWelcome ? UPLOAD_DELAY.welcomeRead : UPLOAD_DELAY.main;
    }
    setTimeout(() => autoUpload(onWelcome), delay);
  }

  // An upload the user did not ask for does not take them away from typing
  // in Setup or the print view: it runs, its message shows, the view stays.
  function autoUpload(enteredFromWelcome) {
    if (enteredFromWelcome) App.enterMain();
    if (S.device.connected && !S.busy) App.announce('upload-due', { keepView: App.draftOpen() });
  }

  // ---- Display ----
  function renderDevice() {
    const connected = S.device.connected;
    const identity = S.device.info || S.doc.lastInfo || null;
    $('info-serial').placeholder = identity ? Proto.modelName(identity) : '';
    $('info-range').textContent = identity ? Proto.rangeText(identity) : '—';

    const conn = $('info-conn');
    conn.classList.toggle('on', connected);
    const port = connected && typeof S.device.port === 'string' ? S.device.port : '';
    setText(conn, connected ? t('connected') + (port ? ' (' + port + ')' : '') : t('notConnected'));
    // Both lines have fixed room, so that nothing moves; a text cut there is whole in the tooltip.
    conn.title = conn.textContent;
    const reason = connected ? null : S.device.reason;
    const reasonLine = $('info-reason');
    reasonLine.hidden = !reason;
    reasonLine.textContent = reason ? reasonText(reason) : '';
    reasonLine.title = reason ? reasonText(reason) + '\n' + reason.text : '';

    $('usb-img').src = connected ? USB_ON : USB_OFF;
    const usb = $('btn-usb');
    usb.classList.toggle('on', connected);
    usb.disabled = !connected;

    renderWithoutWrench(connected);

    const status = $('welcome-status');
    status.classList.toggle('ok', connected);
    status.classList.toggle('problem', !!reason);
    status.title = reason ? reason.text : '';
    if (connected) setText(status, t('wrenchConnected', { model: Proto.modelName(S.device.info), range: Proto.rangeText(S.device.info) }));
    else setText(status, reason ? reasonText(reason) : t('welcome2'));
  }

  // The records can be looked at without a wrench: yesterday's records on a
  // technician's station, or the central database on a QA computer that
  // never has one (whose first run must reach Setup to name the server, so
  // the way is open with an empty store too). Upload then looks off and says
  // why, and a click on it still says so in the toast.
  function renderWithoutWrench(connected) {
    $('open-records').hidden = connected;
    for (const upload of document.querySelectorAll('[data-act="upload"]')) {
      upload.classList.toggle('off', !connected);
      if (connected) upload.removeAttribute('aria-disabled'); else upload.setAttribute('aria-disabled', 'true');
      upload.title = connected ? '' : t('needWrench');
    }
  }

  // The connection line and the welcome status are spoken when they change:
  // a poll that finds things as they were must not write them again.
  function setText(node, text) {
    if (node.textContent !== text) node.textContent = text;
  }

  function renderClock() {
    const line = $('info-clock');
    const failure = S.clockFailure;
    const show = S.device.connected && (S.clockOffset !== null || failure !== null);
    line.hidden = !show;
    if (!show) return;
    const text = $('clock-text');
    if (S.clockOffset === null) {
      text.textContent = '—';
      text.title = '';
    } else {
      const wrenchNow = new Date(Date.now() + S.clockOffset);
      text.textContent = timeText(wrenchNow);
      text.title = dateTimeText(wrenchNow);
    }
    $('clock-ok').hidden = failure !== null || !(S.clockSynced && Math.abs(S.clockOffset) < SYNCED_TICK_LIMIT_MS);
    const mark = $('clock-fail');
    mark.hidden = failure === null;
    mark.title = failure === null ? '' : t('syncFailed') + ': ' + failure;
  }

  // ---- Clock ----
  async function readWrenchClock() {
    try {
      const clock = await Api.readTime();
      if (!isClock(clock)) return;
      S.clockOffset = clockToDate(clock).getTime() - Date.now();
      S.clockSynced = false;
      renderClock();
    } catch (e) { /* no clock line: the user has nothing to act on */ }
  }

  function showSyncBox(phase, result) {
    const icon = $('sync-icon');
    $('sync-box').hidden = false;
    icon.className = phase === 'start' ? 'sync-icon' : 'sync-icon ' + phase;
    // Marked for the translation module, so that a language change reaches it.
    const title = $('sync-title');
    title.setAttribute('data-i18n', { start: 'syncing', ok: 'synced', fail: 'syncFailed' }[phase]);
    title.textContent = t(title.getAttribute('data-i18n'));
    if (phase === 'fail') return;
    $('sync-pc').textContent = dateTimeText(new Date());
    const side = (c) => (phase === 'start' ? '…' : isClock(c) ? dateTimeText(clockToDate(c)) : '—');
    $('sync-before').textContent = side(result && result.before);
    $('sync-after').textContent = side(result && result.after);
  }

  async function runTimeSync(withDisplay) {
    if (withDisplay) showSyncBox('start');
    S.busy = true;
    try {
      const result = await Api.syncTime();
      if (result && isClock(result.after)) {
        S.clockOffset = clockToDate(result.after).getTime() - Date.now();
        S.clockSynced = true;
      }
      S.clockFailure = null;
      renderClock();
      if (withDisplay) showSyncBox('ok', result);
      return result;
    } catch (e) {
      // The message goes when the upload's message comes; the mark stays.
      S.clockFailure = App.errText(e);
      renderClock();
      if (withDisplay) showSyncBox('fail');
      else App.toast(t('syncFailed') + ': ' + App.errText(e), true);
      return undefined;
    } finally {
      S.busy = false;
    }
  }

  async function syncNow() {
    if (S.busy) return;
    const result = await runTimeSync(false);
    if (result && isClock(result.after)) {
      App.toast(t('syncedToast', { time: dateTimeText(clockToDate(result.after)) }));
    }
  }

  // The whole serial stays readable: dongle serials run to 20 characters, so
  // the text shrinks (down to 10 px) rather than being cut, and the tooltip
  // holds it as well. Measured, so it is fitted again whenever the field
  // shows or changes size.
  const SERIAL_FONT_PX = { most: 15, least: 10 };
  function fitSerial() {
    const field = $('info-serial');
    field.title = field.value;
    field.style.fontSize = '';
    if (field.clientWidth === 0) return; // not shown yet
    for (let px = SERIAL_FONT_PX.most; field.scrollWidth > field.clientWidth && px > SERIAL_FONT_PX.least; px--) {
      field.style.fontSize = px - 1 + 'px';
    }
  }
  if (typeof ResizeObserver !== 'undefined') new ResizeObserver(fitSerial).observe($('info-serial'));

  // The serial field commits when it loses focus.
  function commitSerialField() {
    const field = $('info-serial');
    if (field.readOnly) return;
    const serial = field.value.trim();
    field.value = serial;
    S.doc.serial = serial;
    App.save();
  }

  // The store is loaded: the serial field shows its serial, and polling starts.
  App.on('store-loaded', (doc) => {
    $('info-serial').value = typeof doc.serial === 'string' ? doc.serial : '';
    fitSerial();
    pollDevice();
  });
  App.on('lang-changed', renderDevice);

  return Object.freeze({
    readWrenchClock, renderClock, syncNow, commitSerialField, fitSerial,
    dateTimeText, clockToDate,
  });
})();
