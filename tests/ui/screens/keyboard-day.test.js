'use strict';
// A technician's day with the keyboard alone: open the records, select three,
// write a note, export them, delete one, restore, change the language and
// print, with no mouse event at all. Where focus lands is checked after every
// view switch and every modal; the records table's rows tell screen readers
// their place, the whole count and the selection.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { serveUi, launchBrowser } = require('../harness.js');
const { openPreview, untilConnected, screenshot } = require('./preview-page.js');

let server;
let chromium;
let page;
let tmp;

// Every pointer or mouse event the page hears is counted: the walk must
// cause none.
function countPointerEvents() {
  window.pointerEvents = [];
  for (const type of ['pointerdown', 'pointerup', 'mousedown', 'mouseup', 'mousemove', 'wheel']) {
    window.addEventListener(type, (ev) => window.pointerEvents.push(ev.type), true);
  }
  // Printing in preview mode calls window.print: count it instead of a dialog.
  window.printCalls = 0;
  window.print = () => { window.printCalls++; };
}

test.before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tl2-keys-'));
  server = await serveUi();
  chromium = await launchBrowser();
  let context;
  ({ page, context } = await openPreview(chromium.browser, server.url));
  await context.addInitScript(countPointerEvents);
  await page.evaluate(countPointerEvents);
});
test.after(async () => {
  await chromium.close();
  server.close();
  fs.rmSync(tmp, { recursive: true, force: true });
});

// What has focus, as a test can name it.
const focused = () => page.evaluate(() => {
  const a = document.activeElement;
  if (!a || a === document.body) return 'body';
  if (a.parentElement && a.parentElement.id === 'rows') return 'row ' + a.getAttribute('aria-rowindex');
  if (a.id) return '#' + a.id;
  if (a.dataset.act) return `[data-act=${a.dataset.act}]`;
  if (a.dataset.fmt) return `[data-fmt=${a.dataset.fmt}]`;
  return a.tagName.toLowerCase();
});
const focusIsIn = (selector) => page.evaluate((s) => !!document.activeElement.closest(s), selector);
const focusedRowId = () => page.evaluate(() => document.activeElement.dataset.id);

// Presses Tab (or Shift+Tab) until `want` has focus; fails after a round.
async function tabTo(want, { back = false, max = 80 } = {}) {
  for (let i = 0; i < max; i++) {
    if ((await focused()) === want) return;
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
  }
  assert.fail(`Tab never reached ${want}; focus is on ${await focused()}`);
}
async function tabToRow() {
  for (let i = 0; i < 80; i++) {
    if ((await focused()).startsWith('row ')) return;
    await page.keyboard.press('Tab');
  }
  assert.fail('Tab never reached a row of the records table');
}

// Runs the page clock until `fn` holds in the page.
async function runUntil(fn, arg) {
  for (let i = 0; i < 200; i++) {
    if (await page.evaluate(fn, arg)) return;
    await page.clock.runFor(100);
  }
  assert.fail('the page never got there: ' + fn);
}

test('a day without a mouse: open, select three, note, export, delete, restore, language, print', async () => {
  // Welcome: the USB button opens the records once the wrench is there.
  await untilConnected(page);
  await tabTo('#btn-usb');
  assert.equal(await page.getAttribute('#btn-usb', 'aria-label'), 'Open the records');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => App.state.screen), 'main');
  assert.equal(await focusIsIn('#view-data'), true, 'leaving the welcome screen puts focus in the data view');

  // The upload that follows the connection: its box takes focus and gives it back.
  const before = await focused();
  await runUntil(() => !document.getElementById('modal-upload').hidden);
  assert.equal(await focused(), '#up-cancel', 'the upload box takes focus');
  assert.equal(await page.evaluate(() => document.getElementById('screen-main').inert), true, 'the page behind is inert');
  await runUntil(() => !App.state.busy && App.state.doc.records.length === 48);
  assert.equal(await focused(), before, 'focus is back where it was');
  await page.clock.resume();

  // Select three records: Space, then Ctrl+Space on the next two.
  await tabToRow();
  assert.equal(await focused(), 'row 2', 'the first row of the list takes focus');
  const ids = [await focusedRowId()];
  await page.keyboard.press('Space');
  for (let i = 0; i < 2; i++) {
    await page.keyboard.press('ArrowDown');
    ids.push(await focusedRowId());
    await page.keyboard.press('Control+Space');
  }
  assert.equal(await focused(), 'row 4');
  assert.deepEqual(await page.evaluate(() => [...App.state.sel]), ids);
  assert.equal(await page.textContent('#notice'), '3 items selected');
  assert.deepEqual(await page.$$eval('#rows > tr[aria-selected="true"]', (r) => r.map((x) => x.dataset.id)), ids);

  // A note on the focused row: Enter opens the editor, Enter commits and
  // focus is back on the row.
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Note');
  await page.keyboard.type('checked by keyboard');
  await page.keyboard.press('Enter');
  assert.equal(await focused(), 'row 4', 'committing the note gives focus back to its row');
  assert.equal(await page.evaluate((id) => App.state.doc.records.find((r) => r.id === id).note, ids[2]), 'checked by keyboard');
  await page.keyboard.press('F2');
  await page.keyboard.type(' and dropped');
  await page.keyboard.press('Escape');
  assert.equal(await focused(), 'row 4', 'Escape cancels the note and gives focus back');
  assert.equal(await page.evaluate(() => App.state.view), 'data');
  assert.equal(await page.evaluate((id) => App.state.doc.records.find((r) => r.id === id).note, ids[2]), 'checked by keyboard');

  // Export the three as CSV from the menu; focus comes back to Export.
  await tabTo('[data-act=export]', { back: true });
  await page.keyboard.press('Enter');
  assert.equal(await page.getAttribute('[data-act=export]', 'aria-expanded'), 'true');
  assert.equal(await focused(), '[data-fmt=xlsx]', 'the menu takes focus');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), '[data-fmt=csv]');
  const download = page.waitForEvent('download');
  await page.keyboard.press('Enter');
  const file = path.join(tmp, 'export.csv');
  await (await download).saveAs(file);
  const lines = fs.readFileSync(file, 'utf8').trim().split(/\r?\n/);
  assert.equal(lines.length, 4, 'a header and the three selected records');
  assert.match(lines.join('\n'), /checked by keyboard/);
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Exported 3 records.');
  assert.equal(await focused(), '[data-act=export]', 'focus is back on Export');
  assert.equal(await page.isVisible('#export-menu'), false);

  // Delete one: Space makes the focused row the only selection, Delete asks;
  // the box keeps Tab inside, and focus ends on the row now in its place.
  await tabToRow();
  await page.keyboard.press('ArrowDown');
  const doomedAt = await focused();
  const doomed = await focusedRowId();
  await page.keyboard.press('Space');
  assert.deepEqual(await page.evaluate(() => [...App.state.sel]), [doomed]);
  await page.keyboard.press('Delete');
  assert.equal(await page.isVisible('#modal-confirm'), true);
  assert.equal(await focused(), '#cf-cancel', 'the question lands on the harmless answer');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), '#cf-ok');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), '#cf-cancel', 'Tab stays inside the box');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), '#cf-ok');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('count-label').textContent === '47 of 47 records');
  assert.equal(await focused(), doomedAt, 'focus stays at the deleted row\'s place');
  assert.notEqual(await focusedRowId(), doomed);

  // Restore from Setup: the view switch puts focus at its start.
  await tabTo('[data-act=setup]', { back: true });
  await page.keyboard.press('Enter');
  assert.equal(await page.getAttribute('[data-act=setup]', 'aria-pressed'), 'true');
  assert.equal(await focused(), '#set-company', 'Setup opens with focus on its first field');
  await tabTo('#btn-restore');
  await page.keyboard.press('Enter');
  assert.equal(await focused(), '#cf-cancel');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await runUntil(() => App.state.doc.records.length === 48 && !App.state.busy && document.getElementById('modal-upload').hidden);
  assert.equal(await page.evaluate(() => App.state.view), 'data');
  assert.equal(await focusIsIn('#view-data'), true, 'after the restore\'s upload focus is in the data view');

  // Language: the setup select by typing; focus stays on it.
  await tabTo('[data-act=setup]', { back: true });
  await page.keyboard.press('Enter');
  await tabTo('#pref-lang');
  await page.keyboard.press('d');
  await page.waitForFunction(() => document.documentElement.lang === 'de');
  assert.equal(await focused(), '#pref-lang');
  assert.equal(await page.getAttribute('#check-all', 'aria-label'), 'Alle angezeigten Datensätze auswählen');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => App.state.view), 'data');
  assert.equal(await focused(), '#local-from', 'Escape back to the data view puts focus at its start');

  // Print: the print view opens with focus on its first control; OK prints.
  await tabTo('[data-act=print]', { back: true });
  await page.keyboard.press('Enter');
  assert.equal(await focused(), '#pr-printer');
  await tabTo('#print-ok');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.printCalls === 1, null, { timeout: 60000 });
  await page.waitForFunction(() => !document.getElementById('print-ok').disabled);
  assert.equal(await focused(), '#print-ok');
  await screenshot(page, 'keyboard-day-print');

  assert.deepEqual(await page.evaluate(() => window.pointerEvents), [], 'no mouse event at all');
});

test('Shift+arrows extend the selection and shrink it going back; Home and End move focus', async () => {
  await page.evaluate(() => { App.state.sel.clear(); RecordTable.renderSelection(); });
  if ((await page.evaluate(() => App.state.view)) !== 'data') await page.keyboard.press('Escape');
  await tabToRow();
  await page.keyboard.press('Home');
  assert.equal(await focused(), 'row 2');
  await page.keyboard.press('Shift+ArrowDown');
  await page.keyboard.press('Shift+ArrowDown');
  const three = await page.evaluate(() => App.visibleRecords().slice(0, 3).map((r) => r.id));
  assert.deepEqual(await page.evaluate(() => [...App.state.sel].sort()), [...three].sort());
  await page.keyboard.press('Shift+ArrowUp');
  assert.deepEqual(await page.evaluate(() => [...App.state.sel].sort()), three.slice(0, 2).sort());
  await page.keyboard.press('End');
  assert.equal(await focused(), 'row 49', 'End goes to the last of 48 rows');
  assert.equal(await page.getAttribute('#data-table', 'aria-rowcount'), '49', 'the header row and 48 records');
  assert.equal(await page.evaluate(() => App.state.sel.size), 2, 'moving without Shift keeps the selection');
  await page.keyboard.press('Space');
  assert.equal(await page.evaluate(() => App.state.sel.size), 1, 'Space selects the focused row alone, as a click does');
  assert.deepEqual(await page.evaluate(() => window.pointerEvents), []);
});

test('the calendar by keyboard: a day picked, the filter cleared, focus stays with the date search', async () => {
  await tabTo('#date-btn', { back: true });
  await page.keyboard.press('Enter');
  assert.equal(await page.getAttribute('#date-btn', 'aria-expanded'), 'true');
  const day = await page.evaluate(() => document.activeElement.getAttribute('aria-label'));
  assert.match(day, /2025/, `a day button with its month and year takes focus: ${day}`);
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowLeft');
  const label = await page.evaluate(() => document.activeElement.getAttribute('aria-label'));
  assert.equal(label, day, 'the arrows move among the days');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => App.state.filterDate !== null);
  assert.equal(await focused(), '#date-btn', 'picking a day gives focus back to the date search');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), '#date-clear');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => App.state.filterDate), null);
  assert.equal(await focused(), '#date-btn', 'clearing the filter leaves focus on the date search');
  assert.deepEqual(await page.evaluate(() => window.pointerEvents), []);
});

test('a held Enter on Export opens its menu once and starts no export with its repeats', async () => {
  await tabTo('[data-act=export]', { back: true });
  await page.keyboard.down('Enter');
  for (let i = 0; i < 3; i++) await page.keyboard.down('Enter'); // the key's repeats
  await page.keyboard.up('Enter');
  assert.equal(await page.getAttribute('[data-act=export]', 'aria-expanded'), 'true', 'the menu is open');
  assert.equal(await focused(), '[data-fmt=xlsx]', 'focus waits on the menu\'s first entry');
  assert.equal(await page.evaluate(() => ProgressBox.running), false, 'no export started');
  await page.keyboard.press('Escape');
  assert.equal(await focused(), '[data-act=export]');
});

test('a second question waits for the first; the page zoom traps and returns focus', async () => {
  await tabTo('[data-act=exit]', { back: true });
  await page.keyboard.press('Enter');
  assert.equal(await page.textContent('#cf-title'), 'Beenden');
  // The second question asked, and the page painted once after it: what it changes has changed.
  await page.evaluate(() => {
    window.second = App.noticeBox('Zweite', 'Noch eine Frage');
    return new Promise((painted) => requestAnimationFrame(() => requestAnimationFrame(painted)));
  });
  assert.equal(await page.textContent('#cf-title'), 'Beenden', 'the open question is not replaced');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.getElementById('cf-title').textContent === 'Zweite');
  assert.equal(await focused(), '#cf-ok', 'the next question takes focus');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => window.second), true);
  assert.equal(await page.isVisible('#modal-confirm'), false);
  assert.equal(await focused(), '[data-act=exit]', 'focus is back on Exit');

  await tabTo('[data-act=setup]', { back: true });
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('#setup-preview canvas'));
  await tabTo('#setup-preview');
  await page.keyboard.press('Enter');
  assert.equal(await page.isVisible('#modal-page'), true);
  assert.equal(await focused(), '#page-zoom');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), '#page-zoom', 'Tab stays in the zoom');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#modal-page'), false);
  assert.equal(await focused(), '#setup-preview');
  assert.equal(await page.evaluate(() => App.state.view), 'setup', 'Escape closed the zoom only');
  assert.deepEqual(await page.evaluate(() => window.pointerEvents), []);
});
