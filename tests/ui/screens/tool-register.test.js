'use strict';
// The tool register on this computer (no central database): a calibration
// recorded by keyboard in Setup, kept in the store across a reload, the
// sidebar's lasting warning for an overdue wrench, the overdue mark on the
// records and its filter, and the suspect tightenings after an
// out-of-tolerance finding shown as a filter of the records.
const test = require('node:test');
const assert = require('node:assert/strict');
const { serveUi, launchBrowser } = require('../harness.js');
const { openPreview, untilConnected, untilUploaded, rowCount, storedDoc, screenshot } = require('./preview-page.js');

let server;
let chromium;
let page;
test.before(async () => {
  server = await serveUi();
  chromium = await launchBrowser();
  ({ page } = await openPreview(chromium.browser, server.url));
  await untilConnected(page);
  await untilUploaded(page);
});
test.after(async () => { await chromium.close(); server.close(); });

// Fills the register's form from its first field with the keyboard alone,
// the as-found choice by arrow keys, and sends it with Enter.
async function recordByKeyboard({ date, cert, days, outOfTolerance }) {
  await page.click('[data-act="setup"]');
  await page.focus('#tool-serial');
  await page.keyboard.press('Tab'); // the model: as it was
  await page.keyboard.press('Tab');
  await page.keyboard.type(date);
  await page.keyboard.press('Tab');
  await page.keyboard.type(cert);
  await page.keyboard.press('Tab');
  await page.keyboard.press('Control+A');
  await page.keyboard.type(days);
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  if (outOfTolerance) await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('tool-msg').textContent !== '');
}

// The records of the store made on or after a day, as a reference.
const recordsFrom = (day, to = '9999-12-31') => page.evaluate(([d, e]) => App.state.doc.records
  .filter((r) => App.dayOf(r) >= d && App.dayOf(r) <= e).length, [day, to]);

test('without a register nothing is marked and no notice shows', async () => {
  assert.equal(await page.isHidden('#tool-notice'), true);
  assert.equal(await page.locator('#rows td.overdue').count(), 0);
  assert.equal(await page.isHidden('#local-overdue-wrap'), true);
  assert.equal(await page.evaluate(() => App.state.overdueOf), null);
});

test('a calibration recorded by keyboard makes an overdue wrench say so and marks the tightenings made overdue', async () => {
  // Calibrated on 2024-03-09 for 365 days: overdue from 2025-03-10 (the page's today is 2025-03-13).
  await recordByKeyboard({ date: '03/09/2024', cert: 'DKD-4711', days: '365', outOfTolerance: false });
  assert.match(await page.textContent('#tool-msg'), /recorded/);
  const row = await page.locator('#tool-rows tr').allTextContents();
  assert.equal(row.length, 1);
  assert.match(row[0], /DKD-4711/);
  assert.match(row[0], /Calibration overdue since 03\/10\/2025/);
  await screenshot(page, 'tool-register-setup');
  await page.click('[data-act="setup"]');
  await page.waitForFunction(() => App.state.view === 'data');
  assert.equal(await page.getAttribute('#tool-notice', 'role'), 'alert');
  assert.equal(await page.textContent('#tool-notice'), 'Calibration overdue since 03/10/2025');
  await screenshot(page, 'tool-register-sidebar-overdue');
  // The overdue-only filter lists the tightenings made from that day on.
  await page.click('#local-overdue-wrap span');
  assert.equal(await rowCount(page), await recordsFrom('2025-03-10'));
  assert.ok(await rowCount(page) > 0);
  assert.match(await page.textContent('#rows tr td.overdue'), /^\d\d:\d\d:\d\d‡$/);
  await page.click('#local-overdue-wrap span');
  assert.equal(await rowCount(page), await page.evaluate(() => App.state.doc.records.length));
});

test('an out-of-tolerance finding lists the suspect tightenings since the previous good calibration as a filter', async () => {
  await recordByKeyboard({ date: '03/12/2025', cert: 'DKD-4712', days: '365', outOfTolerance: true });
  const expected = await recordsFrom('2024-03-09', '2025-03-12');
  assert.equal(await page.textContent('#tool-suspect-text'), `Suspect tightenings of VD4E135K2503071 since 03/09/2024: ${expected}`);
  await screenshot(page, 'tool-register-suspect');
  await page.click('#tool-suspect-show');
  await page.waitForFunction(() => App.state.view === 'data');
  assert.equal(await rowCount(page), expected);
  assert.equal(await page.inputValue('#local-to'), '03/12/2025');
  assert.equal(await page.isVisible('#local-serial'), true);
  await page.click('#local-serial'); // every wrench again
  assert.equal(await page.isHidden('#local-serial'), true);
  // The new calibration is in force: the wrench is no longer overdue.
  assert.equal(await page.isHidden('#tool-notice'), true);
});

test('the register is kept in the store and read back after a reload', async () => {
  const kept = (await storedDoc(page)).tools;
  assert.deepEqual(kept.map((row) => [row.serial, row.calibratedOn, row.certificate, row.intervalDays, row.intervalCycles, row.asFoundOk]), [
    ['VD4E135K2503071', '2024-03-09', 'DKD-4711', 365, 5000, true],
    ['VD4E135K2503071', '2025-03-12', 'DKD-4712', 365, 5000, false],
  ]);
  await page.reload();
  await page.clock.runFor(500);
  await page.waitForFunction(() => App.state.tools.history.length === 2);
  assert.equal(await page.evaluate(() => App.state.tools.register.get('VD4E135K2503071').certificate), 'DKD-4712');
});
