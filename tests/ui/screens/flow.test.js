'use strict';
// Connection, clock set, automatic upload, merge, delete and restore, as a
// user meets them in preview mode.
const test = require('node:test');
const assert = require('node:assert/strict');
const { serveUi, launchBrowser } = require('../harness.js');
const { openPreview, untilConnected, untilUploaded, uploadAgain, storedDoc, rowCount } = require('./preview-page.js');

let server;
let chromium;
test.before(async () => { server = await serveUi(); chromium = await launchBrowser(); });
test.after(async () => { await chromium.close(); server.close(); });

test('a wrench plugged in on the welcome screen: clock set, main screen, upload of 48 new records', async () => {
  const { page, context, errors } = await openPreview(chromium.browser, server.url);
  await page.clock.runFor(500);
  assert.equal(await page.textContent('#welcome-status'), 'Please connect your digital torque wrench to the computer.');
  assert.equal(await page.isDisabled('#btn-usb'), true);
  assert.equal(await page.isVisible('#sync-box'), false);

  await page.clock.runFor(3000); // the third poll, at 3.3 s, sees the wrench
  assert.equal(await page.textContent('#welcome-status'), 'Wrench connected: RV-E · 6.8-135 N.m');
  assert.equal(await page.getAttribute('#usb-img', 'src'), 'assets/welcome/btn-usb-on@2x.png');
  assert.equal(await page.getAttribute('#sync-icon', 'class'), 'sync-icon', 'spinner while the clock is set');
  assert.equal(await page.textContent('#sync-after'), '…');

  await page.clock.runFor(500);
  assert.equal(await page.getAttribute('#sync-icon', 'class'), 'sync-icon ok');
  assert.equal(await page.textContent('#sync-title'), 'Wrench clock updated automatically');
  assert.equal(await page.textContent('#sync-before'), '2025/03/13 14:56:46');
  assert.equal(await page.isVisible('#screen-welcome'), true, 'the welcome screen stays while the box is read');

  await page.clock.runFor(2600);
  assert.equal(await page.isVisible('#screen-main'), true);
  assert.equal(await page.isVisible('#modal-upload'), true);
  await untilUploaded(page);
  assert.equal(await page.isVisible('#modal-upload'), false);
  assert.equal(await page.textContent('#toast'), 'Upload complete: 48 records read, 48 new.');
  assert.equal(await rowCount(page), 48);
  assert.equal(await page.textContent('#count-label'), '48 of 48 records');
  assert.equal(await page.textContent('#info-conn'), 'Connected (COM6 (mock))');
  assert.equal(await page.inputValue('#info-serial'), 'VD4E135K2503071');
  assert.equal(await page.getAttribute('#info-serial', 'readonly'), '');
  assert.equal(await page.isVisible('#clock-ok'), true, 'a fresh clock set shows the tick');

  const doc = await storedDoc(page);
  assert.equal(doc.records.length, 48);
  assert.deepEqual(doc.records[0].dev, { model: 4, range: 135, minPercent: 5, serial: 'VD4E135K2503071' });
  assert.equal(doc.prefs.themeV, 2);

  assert.equal(await uploadAgain(page), 'Upload complete: 48 records read, 0 new.');
  assert.equal(await rowCount(page), 48);
  assert.deepEqual(errors, []);
  await context.close();
});

test('automatic clock setting off: no sync box, the clock is read and the upload follows 900 ms later', async () => {
  const { page, context } = await openPreview(chromium.browser, server.url, { store: { prefs: { autoSync: false, themeV: 2 } } });
  await untilConnected(page);
  assert.equal(await page.isVisible('#sync-box'), false);
  await page.clock.runFor(1000);
  assert.equal(await page.isVisible('#screen-main'), true);
  assert.equal(await page.isVisible('#modal-upload'), true);
  await page.clock.runFor(2000);
  await page.waitForFunction(() => !App.state.busy);
  assert.equal(await page.isVisible('#info-clock'), true);
  assert.equal(await page.isVisible('#clock-ok'), false, 'a clock read never shows the tick');
  await context.close();
});

test('a deleted record stays deleted on later uploads until restored', async () => {
  const { page, context, errors } = await openPreview(chromium.browser, server.url);
  await untilConnected(page);
  await untilUploaded(page);
  const first = await page.evaluate(() => {
    const record = App.state.doc.records[0];
    return { id: record.id, key: Proto.recordKey(record) };
  });

  await page.click('[data-act="delete"]');
  assert.equal(await page.textContent('#toast'), 'Please select the records to delete first.');

  await page.click('#rows > tr[aria-rowindex="2"] td:nth-child(2)');
  await page.click('[data-act="delete"]');
  assert.equal(await page.textContent('#cf-text'), 'Are you sure you want to delete the selected item?');
  // The backdrop around the box, at its own corner (playwright checks the click lands on it).
  await page.click('#modal-confirm', { position: { x: 1, y: 1 } });
  assert.equal(await page.isVisible('#modal-confirm'), true, 'an outside click leaves the box open');
  await page.click('#cf-cancel');
  assert.equal(await rowCount(page), 48);
  await page.click('[data-act="delete"]');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#modal-confirm'), false, 'Escape answers as Cancel does');
  assert.equal(await rowCount(page), 48);

  await page.click('[data-act="delete"]');
  await page.click('#cf-ok');
  await page.waitForFunction(() => document.getElementById('count-label').textContent === '47 of 47 records');
  assert.equal(await page.textContent('#toast'), 'Deleted 1 record.');
  assert.equal(await page.isVisible('#notice'), false, 'delete empties the selection');
  assert.equal((await storedDoc(page)).deleted.length, 1);

  assert.equal(await uploadAgain(page), 'Upload complete: 48 records read, 0 new.');
  assert.equal(await rowCount(page), 47);

  await page.click('[data-act="setup"]');
  await page.click('#btn-restore');
  assert.equal(await page.textContent('#cf-text'), 'Restore 1 deleted record? It will be uploaded again from the wrench.');
  await page.click('#cf-ok');
  await page.clock.runFor(2000);
  await page.waitForFunction(() => !App.state.busy && document.getElementById('count-label').textContent === '48 of 48 records');
  assert.equal(await page.textContent('#toast'), 'Upload complete: 48 records read, 1 new.');
  assert.equal(await page.isVisible('#view-data'), true, 'the upload switches to the data view');
  const doc = await storedDoc(page);
  assert.deepEqual(doc.deleted, []);
  const restored = await page.evaluate((key) => App.state.doc.records.find((r) => Proto.recordKey(r) === key), first.key);
  assert.notEqual(restored.id, first.id, 'the restored record comes back with a new id');
  assert.equal(restored.note, '');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a document with wrongly typed keys boots, keeps its valid records and writes unknown keys back', async () => {
  const valid = { y: 2025, mo: 3, d: 1, h: 8, mi: 0, s: 0, mode: 0, unit: 0, presetTorque: 600, actualTorque: 590,
    presetAngle: 0, actualAngle: 0, angleTorque: 0, id: 'keep-me', dev: { model: 4, range: 135 }, note: 'hello' };
  const store = { records: [valid, 'broken'], prefs: 'dark', company: 7, custom: { a: 1 } };
  const { page, context, errors } = await openPreview(chromium.browser, server.url, { store });
  await untilConnected(page);
  await untilUploaded(page);
  assert.equal(await rowCount(page), 49);
  const doc = await storedDoc(page);
  assert.equal(doc.records.find((r) => r.id === 'keep-me').note, 'hello');
  assert.deepEqual(doc.custom, { a: 1 });
  assert.deepEqual(doc.unusableRecords, ['broken']);
  assert.deepEqual(errors, []);
  await context.close();
});
