'use strict';
// The page on the fake host (as inside the program): unplug and
// replug on the main screen, failing clock set, upload and save, and the
// upload's progress listener being removed on failure.
const test = require('node:test');
const assert = require('node:assert/strict');
const { serveUi, launchBrowser } = require('../harness.js');
const { screenshot } = require('./preview-page.js');
const { openHostedPage, hostedInit } = require('./hosted-page.js');

let server;
let chromium;
test.before(async () => { server = await serveUi(); chromium = await launchBrowser(); });
test.after(async () => { await chromium.close(); server.close(); });
const openHosted = () => openHostedPage(chromium.browser, server.url);

const host = (page, fn, arg) => page.evaluate(fn, arg);
// The calls of a command the page made; 'save_store' counts the saves of the store (a document's message).
const calls = (page, name) => host(page, (n) => (n === 'save_store' ? storeSaves() : FakeHost.calls.filter((c) => c.command === n).length), name);

test('replugging on the main screen sets the clock without the box and uploads 300 ms later', async () => {
  const { page, context, errors } = await openHosted();
  await host(page, () => { FakeHost.wrench.plugged = true; });
  await page.clock.runFor(1700 + 2700 + 500);
  assert.equal(await page.isVisible('#screen-main'), true);
  assert.equal(await page.locator('#rows > tr').count(), 2);

  await host(page, () => { FakeHost.wrench.plugged = false; });
  await page.clock.runFor(1600);
  assert.equal(await page.textContent('#info-conn'), 'Not connected');
  assert.equal(await page.isVisible('#info-clock'), false);
  assert.equal(await page.textContent('#info-range'), '6.8-135 N.m', 'the last wrench stays shown');
  assert.equal(await page.getAttribute('#info-serial', 'readonly'), null);

  await host(page, () => {
    FakeHost.wrench.plugged = true;
    FakeHost.fail.sync_time = 'Wrench did not answer';
    FakeHost.wrench.records.push([25, 3, 7, 8, 30, 2, 1, 0, 2, 88, 2, 73, 0, 0, 0, 0, 0, 0]);
  });
  await page.click('[data-act="setup"]');
  await page.evaluate(() => {
    window.__toasts = [];
    new MutationObserver(() => window.__toasts.push(document.getElementById('toast').textContent))
      .observe(document.getElementById('toast'), { childList: true, characterData: true, subtree: true });
  });
  await page.clock.runFor(2100);
  await page.waitForFunction(() => !App.state.busy && document.querySelectorAll('#rows > tr').length === 3);
  assert.deepEqual(await page.evaluate(() => window.__toasts),
    ['Could not set the wrench clock: Wrench did not answer', 'Upload complete: 3 records read, 1 new.']);
  assert.equal(await page.isVisible('#view-data'), true, 'the upload switches to the data view');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a failing upload keeps the records, hides the modal, and removes its progress listener', async () => {
  const { page, context } = await openHosted();
  await host(page, () => { FakeHost.wrench.plugged = true; });
  await page.clock.runFor(4900);
  await page.waitForFunction(() => !App.state.busy && App.state.screen === 'main');
  const before = await page.locator('#rows > tr').count();

  await host(page, () => { FakeHost.fail.upload_records = 'Timed out waiting for the wrench'; });
  await page.click('[data-act="upload"]');
  await page.clock.runFor(200);
  await page.waitForFunction(() => !App.state.busy);
  assert.equal(await page.textContent('#toast'), 'Upload failed: Timed out waiting for the wrench');
  assert.equal(await page.isVisible('#modal-upload'), false);
  assert.equal(await page.locator('#rows > tr').count(), before);
  assert.equal(await host(page, () => FakeHost.listening('upload-progress')), 0);
  await context.close();
});

test('no detection runs while an upload is busy; a failing save shows its toast, and no success message covers it', async () => {
  const { page, context } = await openHosted();
  await host(page, () => { FakeHost.wrench.plugged = true; });
  await page.clock.runFor(4900);
  await page.waitForFunction(() => !App.state.busy && App.state.screen === 'main');

  await host(page, () => { saveFails('Permission denied'); });
  await page.click('[data-act="delete"]'); // nothing selected: only a message
  await page.click('#rows > tr[aria-rowindex="2"] td:nth-child(2)');
  await page.click('[data-act="delete"]');
  await page.evaluate(() => {
    window.__toasts = [];
    new MutationObserver(() => window.__toasts.push(document.getElementById('toast').textContent))
      .observe(document.getElementById('toast'), { childList: true, characterData: true, subtree: true });
  });
  await page.click('#cf-ok');
  await page.clock.runFor(50);
  // The failure stays the message; the change stays in memory.
  assert.deepEqual(await page.evaluate(() => window.__toasts), ['Save failed: Permission denied']);
  assert.equal(await page.evaluate(() => App.state.doc.deleted.length), 1);

  // Setup's Save says "Settings saved." only once the save succeeded.
  await page.click('[data-act="setup"]');
  await page.fill('#set-company', 'Veldra Works');
  await page.evaluate(() => { window.__toasts = []; });
  await page.click('#setup-save');
  await page.clock.runFor(50);
  assert.deepEqual(await page.evaluate(() => window.__toasts), ['Save failed: Permission denied']);
  await host(page, () => { saveFails(null); });
  await page.click('#setup-save');
  await page.clock.runFor(50);
  assert.deepEqual(await page.evaluate(() => window.__toasts), ['Save failed: Permission denied', 'Settings saved.']);
  await page.click('[data-act="setup"]');

  await page.evaluate(() => {
    App.state.device = { connected: true, info: null };
    App.state.busy = true;
  });
  const detects = await calls(page, 'detect_wrench');
  await page.clock.runFor(5000);
  assert.equal(await calls(page, 'detect_wrench'), detects, 'polling pauses while busy');
  await page.evaluate(() => { App.state.busy = false; });
  await page.clock.runFor(1600);
  assert.ok(await calls(page, 'detect_wrench') > detects);
  await context.close();
});

test('a wrench\'s serial shows read-only, whole, and is saved once; the tick mark needs a clock within 5 s; an empty wrench says so', async () => {
  const { page, context } = await openHosted();
  const serial = 'VD4E135K2503071WXYZ9'; // 20 characters, the longest a dongle holds
  await host(page, (s) => { Object.assign(FakeHost.wrench, { plugged: true, serial: s, aheadMs: 3000, records: [] }); }, serial);
  await page.clock.runFor(4900);
  await page.waitForFunction(() => !App.state.busy && App.state.screen === 'main');
  assert.equal(await page.inputValue('#info-serial'), serial);
  assert.equal(await page.getAttribute('#info-serial', 'title'), serial);
  const fit = await page.$eval('#info-serial', (f) => ({ text: f.scrollWidth, box: f.clientWidth, font: getComputedStyle(f).fontSize }));
  assert.ok(fit.text <= fit.box, `the whole serial shows (${fit.text} px of text in ${fit.box} px, at ${fit.font})`);
  assert.notEqual(await page.getAttribute('#info-serial', 'readonly'), null);
  assert.equal(await page.isVisible('#clock-ok'), true, 'set clock 3 s ahead');
  assert.equal(await page.textContent('#toast'), 'The wrench has no records.');
  // One save for the new serial, one for the upload that added nothing; none per poll.
  assert.equal(await calls(page, 'save_store'), 2);
  await page.clock.runFor(6000);
  assert.equal(await calls(page, 'save_store'), 2);
  assert.equal(await host(page, () => FakeHost.store.serial), serial);

  await host(page, () => { FakeHost.wrench.aheadMs = 8000; });
  await page.click('#btn-sync');
  await page.clock.runFor(200);
  await page.waitForFunction(() => !App.state.busy);
  assert.equal(await page.isVisible('#info-clock'), true);
  assert.equal(await page.isVisible('#clock-ok'), false, 'set clock 8 s ahead');
  await context.close();
});

test('a dongle that cannot be opened: the reason and what to do, in the user\'s language, gone on connection', async () => {
  const { page, context, errors } = await openHosted();
  await host(page, () => { FakeHost.wrench.reason = { kind: 'permission', text: 'Cannot open /dev/ttyUSB0: Permission denied' }; });
  await page.clock.runFor(1700);
  assert.match(await page.textContent('#welcome-status'), /^No permission to open the dongle\. .*"dialout" group/);
  assert.equal(await page.getAttribute('#welcome-status', 'title'), 'Cannot open /dev/ttyUSB0: Permission denied');
  assert.equal(await page.textContent('#info-conn'), 'Not connected');
  assert.match(await page.textContent('#info-reason'), /^No permission/);

  await host(page, () => { FakeHost.wrench.reason = { kind: 'busy', text: 'Cannot open /dev/ttyUSB0: Device or resource busy' }; });
  await page.selectOption('#welcome-lang', 'de');
  await page.clock.runFor(1700);
  assert.equal(await page.textContent('#welcome-status'), 'Der Dongle wird von einem anderen Programm verwendet. Schließen Sie dieses Programm.');

  await host(page, () => { FakeHost.wrench.reason = null; FakeHost.wrench.plugged = true; });
  await page.clock.runFor(1700);
  assert.match(await page.textContent('#welcome-status'), /^Schlüssel verbunden: RV-E/);
  assert.equal(await page.isVisible('#info-reason'), false);
  assert.deepEqual(errors, []);
  await context.close();
});

// The page on the fake host, with `setUp` run in the page after it.
async function openWith(setUp, arg) {
  const context = await chromium.browser.newContext({ viewport: { width: 1024, height: 768 } });
  await context.addInitScript(hostedInit);
  await context.addInitScript(setUp, arg);
  const page = await context.newPage();
  await page.goto(server.url);
  await page.waitForSelector('#modal-confirm:not([hidden])');
  return { page, context };
}

test('a store the host had to set aside, and one the page had to repair, are announced', async () => {
  const setAside = 'store.json could not be read (nesting deeper than 512 levels); it is kept as store.json.corrupt-20250313-150000';
  let { page, context } = await openWith((text) => { FakeHost.fail.load_store = text; }, setAside);
  assert.equal(await page.textContent('#cf-title'), 'Records store');
  assert.equal(await page.textContent('#cf-text'), 'The stored records could not be used, and the program starts with an empty store: ' + setAside);
  assert.equal(await page.isVisible('#cf-cancel'), false, 'a notice has OK only');
  await page.click('#cf-ok');
  assert.equal(await page.isVisible('#modal-confirm'), false);
  // A confirm box afterwards has its Cancel and red OK again.
  await page.evaluate(() => { App.confirmBox('t', 'x', 'Delete'); });
  assert.equal(await page.isVisible('#cf-cancel'), true);
  assert.equal(await page.getAttribute('#cf-ok', 'class'), 'danger');
  await context.close();

  // A document with a wrongly typed member, or a note longer than a note may
  // be: the original is copied before anything is saved.
  const record = { y: 2025, mo: 3, d: 7, h: 8, mi: 30, s: 0, mode: 1, unit: 0, presetTorque: 600, actualTorque: 598,
    presetAngle: 0, actualAngle: 0, angleTorque: 0, id: 'a1', dev: {} };
  const repaired = [
    { company: 'not an object', prefs: { lang: 'en' } },
    { records: [{ ...record, note: 'Nachgezogen nach Sichtprüfung, '.repeat(7).slice(0, 200) }], prefs: { lang: 'en' } },
  ];
  for (const store of repaired) {
    ({ page, context } = await openWith((doc) => { FakeHost.store = doc; }, store));
    assert.equal(await page.textContent('#cf-text'),
      'The stored document held values of the wrong kind and was repaired. The file as it was is kept as store.json.before-repair-20250313-150000.');
    const calls = await page.evaluate(() => FakeHost.calls.map((c) => c.command).filter((c) => c !== 'detect_wrench' && c !== 'central_status'));
    assert.deepEqual(calls.slice(0, 2), ['load_store', 'keep_store_copy'], JSON.stringify(store).slice(0, 60));
    await context.close();
  }
});

test('typing in Setup or the print view survives a replug: the automatic upload runs and the view stays', async () => {
  const { page, context } = await openHosted();
  await host(page, () => { FakeHost.wrench.plugged = true; });
  await page.clock.runFor(4900);
  await page.waitForFunction(() => !App.state.busy && App.state.screen === 'main');
  const replug = async () => {
    await host(page, () => { FakeHost.wrench.plugged = false; });
    await page.clock.runFor(1700);
    await host(page, () => { FakeHost.wrench.plugged = true; });
    await page.clock.runFor(1700 + 500 + 400);
    await page.waitForFunction(() => !App.state.busy);
  };

  for (const [view, input, text] of [['setup', '#set-company', 'Veldra Werkstatt GmbH'], ['print', '#pr-user', 'J. Meyer']]) {
    await page.click(`[data-act="${view}"]`);
    if (view === 'print') await page.click('#cf-alt'); // the typing left in Setup: Discard
    await page.fill(input, text);
    const uploads = await calls(page, 'upload_records');
    await replug();
    assert.equal(await calls(page, 'upload_records'), uploads + 1, `${view}: the automatic upload ran`);
    assert.equal(await page.isVisible(`#view-${view}`), true, `${view}: the view stays`);
    assert.equal(await page.inputValue(input), text, `${view}: the typing is kept`);
    assert.equal(await page.textContent('#toast'), 'Upload complete: 2 records read, 0 new.');
  }

  // Without unsaved typing the automatic upload shows the data view, as always.
  await page.click('[data-act="setup"]');
  await replug();
  assert.equal(await page.isVisible('#view-data'), true);
  await context.close();
});

test('a failed clock set stays marked at the sidebar clock until a set succeeds', async () => {
  const { page, context } = await openHosted();
  await host(page, () => { FakeHost.wrench.plugged = true; });
  await page.clock.runFor(4900);
  await page.waitForFunction(() => !App.state.busy && App.state.screen === 'main');
  await host(page, () => { FakeHost.wrench.plugged = false; FakeHost.fail.sync_time = 'Timed out: 0 of 5 bytes'; });
  await page.clock.runFor(1700);
  await host(page, () => { FakeHost.wrench.plugged = true; });
  await page.clock.runFor(1700 + 500 + 400);
  await page.waitForFunction(() => !App.state.busy);
  assert.equal(await page.textContent('#toast'), 'Upload complete: 2 records read, 0 new.', 'the upload\'s message replaced the failure\'s');
  assert.equal(await page.isVisible('#clock-fail'), true, 'but the mark stays');
  assert.equal(await page.getAttribute('#clock-fail', 'title'), 'Could not set the wrench clock: Timed out: 0 of 5 bytes');
  assert.equal(await page.isVisible('#clock-ok'), false);
  await page.evaluate(() => { document.getElementById('info-serial').value = 'VD4E135K2503071WXYZ9'; Device.fitSerial(); });
  await screenshot(page, 'sidebar-long-serial-clock-failed');

  await host(page, () => { delete FakeHost.fail.sync_time; });
  await page.click('#btn-sync');
  await page.clock.runFor(300);
  assert.equal(await page.isVisible('#clock-fail'), false, 'a successful set takes the mark away');
  assert.equal(await page.isVisible('#clock-ok'), true);
  await context.close();
});

test('Cancel in the upload box frees the page at once and adds nothing, whatever the host answers later', async () => {
  const { page, context } = await openHosted();
  await host(page, () => { FakeHost.wrench.plugged = true; });
  await page.clock.runFor(4900);
  await page.waitForFunction(() => !App.state.busy && App.state.screen === 'main');
  const stored = await page.evaluate(() => App.state.doc.records.length);
  const saves = await calls(page, 'save_store');

  await host(page, () => {
    const raw = (s) => [25, 3, 8, 9, 0, s, 1, 0, 2, 88, 2, 73, 0, 0, 0, 0, 0, 0];
    FakeHost.delayMs.upload_records = 60000;
    FakeHost.wrench.records = [raw(1), raw(2), raw(3)];
  });
  await page.click('[data-act="upload"]');
  assert.equal(await page.isVisible('#modal-upload'), true);
  await page.click('#up-cancel');
  assert.equal(await page.isVisible('#modal-upload'), false);
  assert.equal(await page.textContent('#toast'), 'Upload cancelled. Nothing was added.');
  assert.equal(await page.evaluate(() => App.state.busy), false);
  assert.equal(await calls(page, 'cancel_upload'), 1);

  await page.clock.runFor(61000); // the host's late answer
  assert.equal(await page.evaluate(() => App.state.doc.records.length), stored, 'nothing half-read enters the store');
  assert.equal(await calls(page, 'save_store'), saves);
  await context.close();
});

test('pages laid out for printing are dropped once the host says the print is over, not while a newer print waits', async () => {
  const { page, context, errors } = await openHosted();
  await host(page, () => { FakeHost.wrench.plugged = true; });
  await page.clock.runFor(4900);
  await page.waitForFunction(() => !App.state.busy && App.state.screen === 'main');
  await page.click('[data-act="print"]');
  const printAsked = async (n) => {
    await page.click('#print-ok');
    for (let i = 0; i < 200 && await calls(page, 'print_page') < n; i++) await page.clock.runFor(50);
    await page.clock.runFor(100);
    assert.equal(await calls(page, 'print_page'), n);
  };
  const laidOut = () => page.locator('#print-root img').count();
  await printAsked(1);
  assert.equal(await laidOut(), 1);
  await printAsked(2);
  await host(page, () => FakeHost.emit('print-ended', {}));
  assert.equal(await laidOut(), 1, 'the first print over: the second keeps its page');
  await host(page, () => FakeHost.emit('print-ended', {}));
  assert.equal(await laidOut(), 0, 'both over: nothing is held');
  assert.deepEqual(errors, []);
  await context.close();
});

// A note typed into the first row and committed with Enter, or left open.
async function typeNote(page, text, { commit = true } = {}) {
  await page.click('#rows > tr[aria-rowindex="2"] td.note');
  await page.fill('#rows td.note input', text);
  if (commit) await page.press('#rows td.note input', 'Enter');
}
const storedNote = (page) => host(page, () => FakeHost.store.records.map((r) => r.note).find(Boolean) || '');
const saveState = (page) => page.evaluate(() => ({
  shown: !document.getElementById('save-state').hidden,
  reason: document.getElementById('save-reason').textContent,
}));

test('a note opened and left as it was saves nothing, by Enter, Escape or focus leaving it; a changed one saves once', async () => {
  const { page, context, errors } = await openHosted();
  await host(page, () => { FakeHost.wrench.plugged = true; });
  await page.clock.runFor(4900);
  await page.waitForFunction(() => !App.state.busy && App.state.screen === 'main');
  await page.clock.runFor(1000);
  const before = await calls(page, 'save_store');
  const cell = '#rows > tr[aria-rowindex="2"] td.note';
  for (const leave of [() => page.press('#rows td.note input', 'Enter'), () => page.press('#rows td.note input', 'Escape'),
    () => page.evaluate(() => document.activeElement.blur())]) {
    await page.click(cell);
    await leave();
    await page.clock.runFor(200);
    assert.equal(await page.locator('#rows td.note input').count(), 0, 'the editor is closed');
  }
  assert.equal(await calls(page, 'save_store'), before, 'nothing was saved');
  await typeNote(page, 'checked');
  await page.clock.runFor(200);
  assert.equal(await calls(page, 'save_store'), before + 1);
  assert.equal(await storedNote(page), 'checked');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a failed save stays shown in the sidebar with its reason until a save succeeds: retried by the button, the next change and every 30 s', async () => {
  const { page, context, errors } = await openHosted();
  await host(page, () => { FakeHost.wrench.plugged = true; });
  await page.clock.runFor(4900);
  await page.waitForFunction(() => !App.state.busy && App.state.screen === 'main');
  assert.deepEqual(await saveState(page), { shown: false, reason: '' });

  await host(page, () => { saveFails('No space left on device'); });
  await typeNote(page, 'torqued twice');
  await page.clock.runFor(50);
  assert.equal(await page.textContent('#toast'), 'Save failed: No space left on device');
  await page.clock.runFor(4000);
  assert.equal(await page.isVisible('#toast'), false, 'the toast passes');
  assert.deepEqual(await saveState(page), { shown: true, reason: 'No space left on device' }, 'the state lasts');
  assert.equal(await page.textContent('#save-state-head'), 'Not saved');
  assert.match(await page.getAttribute('#save-reason', 'title'), /^No space left on device\nThe changes are kept here/);
  assert.equal(await storedNote(page), '');

  // The button tries at once; the reason shown is the newest.
  await host(page, () => { saveFails('Read-only file system'); });
  let saves = await calls(page, 'save_store');
  await page.click('#save-retry');
  await page.clock.runFor(50);
  assert.equal(await calls(page, 'save_store'), saves + 1);
  assert.deepEqual(await saveState(page), { shown: true, reason: 'Read-only file system' });

  // The next change tries again, as every change saves.
  saves = await calls(page, 'save_store');
  await typeNote(page, 'torqued three times');
  await page.clock.runFor(50);
  assert.equal(await calls(page, 'save_store'), saves + 1);

  // Every 30 s without a word, until one works.
  await page.evaluate(() => { document.getElementById('toast').hidden = true; });
  saves = await calls(page, 'save_store');
  await page.clock.runFor(29000);
  assert.equal(await calls(page, 'save_store'), saves, 'not before 30 s');
  await page.clock.runFor(1100);
  assert.equal(await calls(page, 'save_store'), saves + 1);
  assert.equal(await page.isVisible('#toast'), false, 'a retry by the clock adds no toast');
  await host(page, () => { saveFails(null); });
  await page.clock.runFor(30100);
  assert.equal(await calls(page, 'save_store'), saves + 2);
  assert.deepEqual(await saveState(page), { shown: false, reason: '' }, 'a save that works clears the state');
  assert.equal(await storedNote(page), 'torqued three times');
  await page.clock.runFor(60000);
  assert.equal(await calls(page, 'save_store'), saves + 2, 'no retries once saved');

  // The button's retry that works clears it too, and focus goes on in the view.
  await host(page, () => { saveFails('Permission denied'); });
  await typeNote(page, 'checked');
  await page.clock.runFor(50);
  assert.equal((await saveState(page)).shown, true);
  await host(page, () => { saveFails(null); });
  await page.focus('#save-retry');
  await page.keyboard.press('Enter');
  await page.clock.runFor(50);
  assert.deepEqual(await saveState(page), { shown: false, reason: '' });
  assert.equal(await storedNote(page), 'checked');
  assert.equal(await page.evaluate(() => App.focusLost()), false, 'focus is not lost with the button');
  assert.deepEqual(errors, []);
  await context.close();
});

test('at close a note still being typed is committed and saved; changes not saved are asked about, Exit too', async () => {
  const { page, context, errors } = await openHosted();
  await host(page, () => { FakeHost.wrench.plugged = true; });
  await page.clock.runFor(4900);
  await page.waitForFunction(() => !App.state.busy && App.state.screen === 'main');
  const prepare = () => host(page, () => FakeHost.close.prepare());

  // Saves that work: the open note goes to the store before the close goes on.
  await typeNote(page, 'typed, not committed', { commit: false });
  const ready = prepare();
  await page.clock.runFor(50);
  assert.equal(await ready, true);
  assert.equal(await storedNote(page), 'typed, not committed');
  assert.equal(await page.locator('#rows td.note input').count(), 0, 'the editor is closed');

  // Saves that fail: tried once more, then the answer is "not saved".
  await host(page, () => { saveFails('No space left on device'); });
  await typeNote(page, 'lost unless asked', { commit: false });
  const saves = await calls(page, 'save_store');
  const notReady = prepare();
  await page.clock.runFor(50);
  assert.equal(await notReady, false);
  assert.equal(await calls(page, 'save_store'), saves + 2, 'the commit\'s save and one more try');
  assert.equal(await page.evaluate(() => App.state.doc.records.find((r) => r.note).note), 'lost unless asked');

  for (const [button, answer] of [['#cf-cancel', false], ['#cf-ok', true]]) {
    const asked = host(page, () => FakeHost.close.ask());
    await page.waitForSelector('#modal-confirm:not([hidden])');
    assert.equal(await page.textContent('#cf-text'), 'Changes are not saved: close anyway?');
    assert.equal(await page.textContent('#cf-ok'), 'Close');
    assert.equal(await page.textContent('#cf-cancel'), 'Cancel');
    await page.click(button);
    assert.equal(await asked, answer, button);
  }

  // Exit asks the same after its own question; Cancel keeps the program.
  await page.click('[data-act="exit"]');
  await page.click('#cf-ok');
  await page.clock.runFor(50);
  await page.waitForSelector('#modal-confirm:not([hidden])');
  assert.equal(await page.textContent('#cf-text'), 'Changes are not saved: close anyway?');
  await page.click('#cf-cancel');
  await page.clock.runFor(50);
  assert.equal(await calls(page, 'exit_app'), 0);
  assert.deepEqual(errors, []);
  await context.close();
});

test('at close, company data typed in Setup and not saved is asked about as when Setup is left: Stay keeps the program, Save stores it and closes', async () => {
  const { page, context, errors } = await openHosted();
  await host(page, () => { FakeHost.wrench.plugged = true; });
  await page.clock.runFor(4900);
  await page.waitForFunction(() => !App.state.busy && App.state.screen === 'main');
  await page.click('[data-act="setup"]');
  await page.fill('#set-company', 'ACME Torque Works');
  const prepare = () => host(page, () => FakeHost.close.prepare());
  const ready = prepare();
  await page.clock.runFor(50);
  assert.equal(await ready, false, 'the typing is not saved');

  for (const [button, answer] of [['#cf-cancel', false], ['#cf-ok', true]]) {
    const asked = host(page, () => FakeHost.close.ask());
    await page.waitForSelector('#modal-confirm:not([hidden])');
    assert.equal(await page.textContent('#cf-title'), 'Unsaved changes');
    await page.click(button);
    await page.clock.runFor(50);
    assert.equal(await asked, answer, button);
  }
  assert.equal(await host(page, () => FakeHost.store.company.company), 'ACME Torque Works', 'saved before the close');
  assert.equal(await host(page, () => FakeHost.close.prepare()), true);
  assert.deepEqual(errors, []);
  await context.close();
});
