'use strict';
// The data view: selection rules, the header checkbox, Ctrl+A, the calendar
// filter, notes, value formatting, and Escape.
const test = require('node:test');
const assert = require('node:assert/strict');
const { serveUi, launchBrowser } = require('../harness.js');
const { openPreview, untilConnected, untilUploaded, storedDoc, rowCount } = require('./preview-page.js');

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

// The nth row of the list from the top, wherever it sits in the document.
const row = (n) => `#rows > tr[aria-rowindex="${n + 1}"]`;
const selectedRows = () => page.$$eval('#rows > tr.sel', (rows) => rows.map((r) => r.dataset.id));
const idOf = (n) => page.getAttribute(row(n), 'data-id');
const headerState = () => page.$eval('#check-all', (b) => (b.indeterminate ? 'mixed' : b.checked ? 'checked' : 'clear'));
async function clearSelection() {
  await page.evaluate(() => { App.state.sel.clear(); RecordTable.renderSelection(); });
  if (await page.isChecked('#multi-select')) await page.click('label:has(#multi-select)');
}

test('single mode: a click selects one row, a second click deselects it', async () => {
  await clearSelection();
  const [a, b] = [await idOf(1), await idOf(2)];
  await page.click(`${row(1)} td:nth-child(3)`);
  assert.deepEqual(await selectedRows(), [a]);
  assert.equal(await page.textContent('#notice'), '1 item selected');
  assert.equal(await headerState(), 'mixed');
  await page.click(`${row(1)} td:nth-child(3)`);
  assert.deepEqual(await selectedRows(), []);
  assert.equal(await page.isVisible('#notice'), false);
  await page.click(`${row(1)} td:nth-child(3)`);
  await page.click(`${row(2)} td:nth-child(3)`);
  assert.deepEqual(await selectedRows(), [b]);
});

test('Ctrl-click and the row checkbox toggle without switching multiple select on', async () => {
  await clearSelection();
  await page.click(`${row(1)} td:nth-child(4)`);
  await page.click(`${row(3)} td:nth-child(4)`, { modifiers: ['Control'] });
  await page.click(`${row(5)} .row-box`);
  assert.deepEqual(await selectedRows(), [await idOf(1), await idOf(3), await idOf(5)]);
  assert.equal(await page.isChecked(`${row(5)} input`), true);
  assert.equal(await page.isChecked('#multi-select'), false);
  await page.click(`${row(5)} .row-box`);
  assert.equal(await page.isChecked(`${row(5)} input`), false, 'the box follows the selection, not its own toggle');
});

test('multiple select off keeps one selected record and drops several', async () => {
  await clearSelection();
  await page.click('label:has(#multi-select)');
  await page.click(`${row(1)} td:nth-child(2)`);
  await page.click(`${row(2)} td:nth-child(2)`);
  assert.equal((await selectedRows()).length, 2);
  await page.click('label:has(#multi-select)');
  assert.deepEqual(await selectedRows(), []);
  await page.click(`${row(2)} td:nth-child(2)`);
  await page.click('label:has(#multi-select)');
  await page.click('label:has(#multi-select)');
  assert.deepEqual(await selectedRows(), [await idOf(2)]);
});

test('Ctrl+A selects every shown record, but not from the serial field', async () => {
  await clearSelection();
  await page.click('#info-serial', { force: true });
  await page.keyboard.press('Control+A');
  assert.deepEqual(await selectedRows(), []);
  await page.click('#count-label');
  await page.keyboard.press('Control+a');
  const drawn = await page.$$eval('#rows > tr', (rows) => rows.map((r) => r.classList.contains('sel') && r.querySelector('input').checked));
  assert.ok(drawn.length > 0 && drawn.every(Boolean), 'every row in view carries the mark');
  assert.equal(await page.isChecked('#multi-select'), true);
  assert.equal(await headerState(), 'checked');
  assert.equal(await page.textContent('#notice'), '48 items selected');
});

test('Ctrl+A a while after a redraw adds the shown records to those selected outside the filter', async () => {
  await clearSelection();
  await page.click(`${row(1)} td:nth-child(3)`);
  const outside = await idOf(1);
  await page.click('#date-btn');
  await page.click('.cal-day[data-day="2025-03-08"]');
  const shown = await rowCount(page);
  await page.clock.runFor(1500); // the page prepares the shown ids while idle
  await page.click('#count-label');
  await page.keyboard.press('Control+a');
  assert.equal(await headerState(), 'checked');
  assert.equal(await page.textContent('#notice'), `${shown + 1} items selected`);
  await page.click('#date-clear');
  assert.equal(await headerState(), 'mixed');
  assert.ok((await selectedRows()).includes(outside), 'the record selected before the filter stays selected');
  assert.equal(await page.evaluate(() => App.selectedRecords().length), shown + 1);
});

test('calendar: month of the first record, 42 days, marks; a day filters; selection across the filter', async () => {
  await clearSelection();
  await page.click('#date-btn');
  assert.equal(await page.textContent('.cal-title'), 'March 2025');
  assert.equal(await page.locator('.cal-day').count(), 42);
  assert.equal(await page.textContent('.cal-grid > .cal-day >> nth=0'), '23', 'grid starts on the Sunday before the 1st');
  const marked = await page.$$eval('.cal-day.has', (days) => days.map((d) => d.dataset.day));
  assert.deepEqual(marked, ['2025-03-07', '2025-03-08', '2025-03-09', '2025-03-10', '2025-03-11', '2025-03-12', '2025-03-13']);
  assert.equal(await page.getAttribute('.cal-day[data-day="2025-03-13"]', 'class'), 'cal-day has today');
  await page.click('.cal-next');
  assert.equal(await page.textContent('.cal-title'), 'April 2025');
  assert.equal(await page.locator('.cal-day.has').count(), 0);
  await page.click('.cal-prev');

  await page.click('.cal-day[data-day="2025-03-08"]');
  assert.equal(await page.isVisible('#calendar'), false);
  assert.equal(await page.textContent('#date-label'), '2025/03/08');
  const shown = await rowCount(page);
  assert.ok(shown > 0 && shown < 48);
  assert.equal(await page.textContent('#count-label'), `${shown} of 48 records`);
  const dates = await page.$$eval('#rows > tr td:nth-child(2)', (cells) => [...new Set(cells.map((c) => c.textContent))]);
  assert.deepEqual(dates, ['2025/03/08']);

  await page.click('label:has(#check-all)');
  assert.equal(await page.isChecked('#multi-select'), true);
  await page.click('#date-clear');
  assert.equal(await page.textContent('#date-label'), 'Date Search');
  assert.equal(await page.isVisible('#date-clear'), false);
  assert.equal(await headerState(), 'mixed');
  assert.equal(await page.textContent('#notice'), `${shown} items selected`);

  await page.click('#date-btn');
  await page.click('#count-label');
  assert.equal(await page.isVisible('#calendar'), false, 'an outside click closes the calendar');
  await page.click('#date-btn');
  await page.click('.cal-day[data-day="2025-04-01"]');
  assert.equal(await page.textContent('#empty'), 'No records on this date.');
  assert.equal(await page.textContent('#count-label'), '0 of 48 records');
  await page.click('#date-clear');
});

test('a note is trimmed on Enter, Escape keeps the old one, 120 characters at most', async () => {
  await clearSelection();
  const note = `${row(1)} td.note`;
  await page.click(note);
  assert.deepEqual(await selectedRows(), [], 'a note click does not select');
  await page.keyboard.type('  torqued twice  ');
  await page.keyboard.press('Enter');
  assert.equal(await page.textContent(note), 'torqued twice');
  const id = await idOf(1);
  assert.equal((await storedDoc(page)).records.find((r) => r.id === id).note, 'torqued twice');

  await page.click(note);
  await page.keyboard.press('Control+A');
  assert.deepEqual(await selectedRows(), [], 'Ctrl+A in the editor selects its text');
  await page.keyboard.type('x'.repeat(130));
  assert.equal((await page.inputValue(`${note} input`)).length, 120);
  await page.keyboard.press('Escape');
  assert.equal(await page.textContent(note), 'torqued twice');
});

test('values: Err in red for a torque of 65535, angle torque only in mode 2', async () => {
  const cells = await page.evaluate(() => {
    const base = { y: 2025, mo: 3, d: 9, h: 1, mi: 2, s: 3, unit: 0, presetTorque: 600, presetAngle: 0, actualAngle: 0, dev: {}, note: '' };
    App.state.doc.records.unshift(
      { ...base, id: 'err1', mode: 1, actualTorque: 65535, angleTorque: 999 },
      { ...base, id: 'err2', mode: 2, actualTorque: 600, angleTorque: 65535 });
    RecordTable.renderTable();
    const texts = (id) => [...document.querySelector(`#rows > tr[data-id="${id}"]`).cells].map((c) => [c.textContent, c.className]);
    const out = { a: texts('err1'), b: texts('err2') };
    App.state.doc.records.splice(0, 2);
    RecordTable.renderTable();
    return out;
  });
  assert.deepEqual(cells.a[6], ['Err', 'err']);
  assert.deepEqual(cells.a[9], ['0', '']);
  assert.deepEqual(cells.a[3], ['K', '']);
  assert.deepEqual(cells.b[9], ['Err', '']);
  assert.deepEqual(cells.b[5], ['6.00', '']);
});

test('Escape returns from setup and print to the data view, Setup twice toggles back', async () => {
  await page.click('[data-act="setup"]');
  assert.equal(await page.isVisible('#view-setup'), true);
  assert.match(await page.getAttribute('[data-act="setup"]', 'class'), /\bcurrent\b/);
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#view-data'), true);
  await page.click('[data-act="setup"]');
  await page.click('[data-act="print"]');
  assert.equal(await page.isVisible('#view-print'), true);
  await page.click('[data-act="print"]');
  assert.equal(await page.isVisible('#view-data'), true);
  await page.click('[data-act="setup"]');
  await page.click('[data-act="exit"]');
  assert.equal(await page.isVisible('#modal-confirm'), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#modal-confirm'), false, 'Escape answers the confirm box as Cancel does');
  assert.equal(await page.isVisible('#view-setup'), true, 'and does nothing more');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#view-data'), true);
});
