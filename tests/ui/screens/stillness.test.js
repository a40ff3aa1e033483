'use strict';
// Nothing moves under the mouse: every click target of the main screen (the
// sidebar's buttons and fields, the data view's toolbar, the table's heads
// and cells) keeps its box when the state changes under it, so that a quick
// second click or a Ctrl-click lands where the person aimed. Each state
// change below runs in turn on the main screen; the boxes are compared
// before and after it. Screenshots go to test-artifacts/stillness/.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { serveUi, launchBrowser } = require('../harness.js');
const { openHostedPage } = require('./hosted-page.js');
const { openPreview, untilUploaded } = require('./preview-page.js');

const SHOTS = path.resolve(__dirname, '../../../test-artifacts/stillness');
const SLACK = 0.5; // sub-pixel rounding

let server; let chromium;
test.before(async () => {
  fs.mkdirSync(SHOTS, { recursive: true });
  server = await serveUi();
  chromium = await launchBrowser();
});
test.after(async () => { await chromium.close(); server.close(); });

// In the page: the box of every click target shown, by a name that stays
// with the target (table cells by their row's place in the list).
function clickTargets() {
  const shown = (el) => {
    if (!el.getClientRects().length) return false;
    for (let e = el; e; e = e.parentElement) if (getComputedStyle(e).visibility === 'hidden') return false;
    return true;
  };
  const nameOf = (el) => {
    if (el.tagName === 'TD') return `row ${el.parentElement.getAttribute('aria-rowindex')} cell ${el.cellIndex + 1}`;
    if (el.tagName === 'TH') return `head ${el.cellIndex + 1}`;
    if (el.id) return '#' + el.id;
    if (el.matches('label.chk')) return `label(#${el.querySelector('input').id})`;
    const mark = el.dataset.act || el.dataset.day || el.dataset.step
      || (el.querySelector('[data-i18n]') || el).getAttribute('data-i18n');
    return `${el.tagName.toLowerCase()}[${mark}]`;
  };
  const targets = {};
  const all = document.querySelectorAll('#screen-main :is(button, select, label.chk, input:not(.chk > input, .row-box), [role=button]), #data-table th, #rows > tr > td');
  for (const el of all) {
    if (!shown(el)) continue;
    const r = el.getBoundingClientRect();
    // Rows drawn below the scroll box's edge are out of reach.
    if (el.tagName === 'TD' && r.top >= document.getElementById('table-area').getBoundingClientRect().bottom) continue;
    targets[nameOf(el)] = [r.left, r.top, r.width, r.height];
  }
  return targets;
}

// The targets that moved, grouped by how far: "(0, 40): head 1, row 2 cell 1, … (34 in all)".
function moved(before, after) {
  const byShift = new Map();
  for (const [name, a] of Object.entries(before)) {
    const b = after[name];
    if (!b) continue; // gone with the state (the "×" with the filter)
    const d = b.map((v, i) => v - a[i]);
    if (d.every((v) => Math.abs(v) <= SLACK)) continue;
    const shift = `(${d.map((v) => v.toFixed(1)).join(', ')})`;
    byShift.set(shift, [...(byShift.get(shift) || []), name]);
  }
  return [...byShift].map(([shift, names]) => `${shift}: ${names.slice(0, 6).join(', ')}${names.length > 6 ? `, … (${names.length} in all)` : ''}`);
}

const rawAt = (second) => [25, 3, 7, 8, 30, second, 1, 0, 2, 88, 2, 73, 0, 0, 0, 0, 0, 0];
const cell = (page, row, column) => page.locator(`#rows > tr[aria-rowindex="${row + 1}"] > td:nth-child(${column})`);
const runPolls = async (page, ms) => { await page.clock.runFor(ms); await page.waitForFunction(() => !App.state.busy); };

// Each step: a name for the table of results and what a person (or the wrench) does.
const CHANGES = [
  ['tolerance limits set', (page) => page.evaluate(() => {
    App.state.doc.prefs.tolerance = { lower: 4, upper: 4, angleLower: null, angleUpper: null };
    App.announce('limits-changed');
  })],
  ['select the first row', (page) => cell(page, 1, 2).click()],
  ['Ctrl-click the second row', (page) => cell(page, 2, 2).click({ modifiers: ['Control'] })],
  ['click the first row: only it stays selected', (page) => cell(page, 1, 3).click()],
  ['click it again: nothing selected', (page) => cell(page, 1, 3).click()],
  ['Multiple Select on', (page) => page.click('label.chk:has(#multi-select)')],
  ['select two rows in Multiple Select', async (page) => { await cell(page, 1, 2).click(); await cell(page, 2, 2).click(); }],
  ['Multiple Select off', (page) => page.click('label.chk:has(#multi-select)')],
  ['select all with the head box', (page) => page.click('label.chk:has(#check-all)')],
  ['clear all with the head box', (page) => page.click('label.chk:has(#check-all)')],
  ['open the calendar', (page) => page.click('#date-btn')],
  ['set a date', (page) => page.click('#calendar .cal-day.has:not(.other)')],
  ['clear the date', (page) => page.click('#date-clear')],
  ['open a note', (page) => page.click('#rows > tr[aria-rowindex="2"] > td.note')],
  ['type in it and leave with Enter', async (page) => { await page.keyboard.type('torqued twice'); await page.keyboard.press('Enter'); }],
  ['the wrench unplugged, the dongle without permission', async (page) => {
    await page.evaluate(() => { Object.assign(FakeHost.wrench, { plugged: false, reason: { kind: 'permission', text: 'EACCES' } }); });
    await runPolls(page, 1700);
  }],
  ['the wrench plugged again, its clock set failing', async (page) => {
    await page.evaluate(() => { Object.assign(FakeHost.wrench, { plugged: true, reason: null }); FakeHost.fail.sync_time = 'Timed out'; });
    await runPolls(page, 1700 + 500);
  }],
  ['an upload fills the table past its height', async (page) => {
    await page.evaluate((raws) => { FakeHost.wrench.records.push(...raws); }, Array.from({ length: 40 }, (_, i) => rawAt(10 + i)));
    await page.click('[data-act="upload"]');
    await runPolls(page, 1000);
  }],
  ['select the first row of many', (page) => cell(page, 1, 2).click()],
];

// All stations (the preview's central table): the same, for the source switch and the server's answers.
// The switch itself replaces the table with another list of other columns
// (the station and the wrench of each row): there only the targets outside
// the table (its heads, the head's select-all box, its rows) must stay.
const OUTSIDE_TABLE = (name) => !/^(head|row) /.test(name) && name !== 'label(#check-all)';
const untilCentralRows = (page) => page.waitForFunction(() => App.state.rowSource && App.state.rowSource.count() > 0
  && !document.querySelector('#rows > tr.pending'));
const CENTRAL_CHANGES = [
  ['show all stations', async (page) => { await page.click('#source-central'); await untilCentralRows(page); }, OUTSIDE_TABLE],
  ['select the first row', (page) => cell(page, 1, 2).click()],
  ['the server cannot be reached', async (page) => {
    // The server is found gone at the next asking, as the retry asks.
    await page.evaluate(() => {
      CentralPreview.setGone('could not connect to server: Connection refused');
      document.getElementById('central-retry').click();
    });
    await page.waitForFunction(() => !document.getElementById('central-error').hidden);
  }],
  ['the server answers again', async (page) => {
    await page.evaluate(() => { CentralPreview.setGone(null); });
    await page.click('#central-retry');
    await page.waitForFunction(() => document.getElementById('central-error').hidden);
    await untilCentralRows(page);
  }],
  ['back to this computer', (page) => page.click('#source-local'), OUTSIDE_TABLE],
];

async function openWrench(viewport) {
  const opened = await openHostedPage(chromium.browser, server.url, { viewport });
  const { page } = opened;
  await page.evaluate(() => { FakeHost.wrench.plugged = true; });
  await page.clock.runFor(1700 + 2700 + 500);
  await page.waitForFunction(() => App.state.screen === 'main' && !App.state.busy && document.querySelectorAll('#rows > tr').length === 2);
  return opened;
}

async function openCentral(viewport) {
  const opened = await openPreview(chromium.browser, server.url);
  const { page } = opened;
  await page.setViewportSize(viewport);
  await untilUploaded(page);
  await page.evaluate(() => {
    App.state.doc.prefs.central = { uri: 'postgresql://station7@qa-server/torque', station: 'Line-A', enabled: true };
    App.showView('data');
  });
  return opened;
}

async function walk(viewport, open, changes, name) {
  const { page, context, errors } = await open(viewport);
  const tag = `${name}-${viewport.width}x${viewport.height}`;
  // A screenshot draws a frame: the heads' fitting (a size observer) has run.
  const settle = async (step) => {
    await page.screenshot({ path: path.join(SHOTS, `${tag}-${String(step).padStart(2, '0')}.png`) });
    return page.evaluate(clickTargets);
  };
  let before = await settle(0);
  const results = [];
  const only = (targets, kept) => Object.fromEntries(Object.entries(targets).filter(([name]) => kept(name)));
  for (const [step, [what, change, kept = () => true]] of changes.entries()) {
    await change(page);
    const after = await settle(step + 1);
    results.push([what, moved(only(before, kept), only(after, kept))]);
    before = after;
  }
  assert.deepEqual(errors, []);
  await context.close();
  return results;
}

for (const viewport of [{ width: 1024, height: 768 }, { width: 1280, height: 800 }]) {
  for (const [name, open, changes] of [['wrench', openWrench, CHANGES], ['central', openCentral, CENTRAL_CHANGES]]) {
    test(`${name}: no click target moves when the state changes, at ${viewport.width} × ${viewport.height}`, async () => {
      const results = await walk(viewport, open, changes, name);
      assert.equal(results.length, changes.length);
      const moves = results.filter(([, faults]) => faults.length).map(([what, faults]) => `${what}: ${faults.join('; ')}`);
      assert.deepEqual(moves, []);
    });
  }
}
