'use strict';
// All stations on the fake host: the source switch, each filter, paging at the
// list's ends and middle, read-only, statistics from the program's figures,
// exports read back, the report's refusal, the server gone and switching
// back. The fake host answers the central commands from the preview's simulated
// central table (js/central-preview.js); the counts here are worked out in the test
// from that table's rows with a plain filter of its own.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { serveUi, launchBrowser } = require('../harness.js');
const { openReady } = require('./hosted-page.js');

const CENTRAL = { uri: 'postgresql://station7@qa-server/torque', station: 'Line-A', enabled: true };
const TOLERANCE = { lower: 3, upper: 3, angleLower: null, angleUpper: null };
// The simulated table's newest tightening: the day before this, 14:00.
const NEWEST = '2025-03-13T12:00:00';

let server; let browser; let closeBrowser; let tmp;

test.before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tl2-central-browse-'));
  server = await serveUi();
  ({ browser, close: closeBrowser } = await launchBrowser());
});
test.after(async () => {
  await closeBrowser();
  server.close();
  fs.rmSync(tmp, { recursive: true, force: true });
});

// A page on the fake host whose store has central set up (or not), the
// simulated table sized `rows`, answering after `latencyMs`; on the main
// screen with the preview wrench's 48 records loaded (no wrench plugged), its
// saved files handed over as downloads.
async function open({ central = CENTRAL, tolerance = TOLERANCE, rows = 3000, latencyMs = 0 } = {}) {
  const prefs = { lang: 'en', theme: 'light' };
  if (central) prefs.central = central;
  if (tolerance) prefs.tolerance = tolerance;
  const sim = { rows, latencyMs, newest: NEWEST };
  return openReady(browser, server.url, { prefs, stored: { 'tl2-central-preview': JSON.stringify(sim) } });
}

// Switches to all stations and waits for the first list and then the
// choice lists (asked after it).
async function toCentral(page) {
  await page.click('#source-central');
  await settled(page);
  await page.waitForFunction(() => document.querySelectorAll('#filter-serial .mc-list input').length > 0);
}

// Ticks `value` in the list of the multi-choice field `id` (opening its
// panel), or with `value` null chooses "any"; the panel is closed after.
async function choose(page, id, value) {
  await page.click(`#${id} .mc-button`);
  if (value === null) await page.click(`#${id} .mc-any`);
  else await page.check(`#${id} .mc-list input[value="${value}"]`);
  await page.keyboard.press('Escape');
}
// The newest filter's list is in: its count line is drawn and nothing is asked.
async function settled(page) {
  await page.waitForFunction(() => App.state.rowSource !== null && !document.getElementById('count-label').hasAttribute('aria-busy')
    && document.getElementById('count-label').textContent !== '');
}
// A date field takes its date when it is left, as a person's Tab does.
async function typeDate(page, selector, text) {
  await page.fill(selector, text);
  await page.press(selector, 'Tab');
}
const countLine = (page) => page.textContent('#count-label');
// Counts carry English digit grouping.
const matching = (n) => `${n.toLocaleString('en')} ${n === 1 ? 'tightening matches' : 'tightenings match'}`;

// The simulated table filtered by the test's own reading of each member.
function expectedCount(page, filter) {
  return page.evaluate((f) => {
    const key = (r) => `${r.y}-${String(r.mo).padStart(2, '0')}-${String(r.d).padStart(2, '0')}`;
    const limits = Stats.limitsOf(App.state.doc.prefs.tolerance);
    let n = 0;
    for (let i = 0; i < CentralPreview.size; i++) {
      const r = CentralPreview.rowAt(i);
      const day = key(r);
      if (f.day && day !== f.day) continue;
      if (f.from && day < f.from) continue;
      if (f.to && day > f.to) continue;
      if (f.station && r.station !== f.station) continue;
      if (f.stations && !f.stations.includes(r.station)) continue;
      if (f.serial && r.dev.serial !== f.serial) continue;
      if (f.note && !r.note.toLowerCase().includes(f.note.toLowerCase())) continue;
      if (f.preset && Proto.fmtTorque(r.presetTorque, r.unit, r.dev) !== f.preset) continue;
      if (f.verdict && Stats.verdict(r, limits) !== f.verdict) continue;
      n++;
    }
    return n;
  }, filter);
}

// The date and time texts of the drawn rows, top to bottom, with their places.
function drawnRows(page) {
  return page.evaluate(() => [...document.querySelectorAll('#rows > tr:not(.pending)')]
    .map((row) => ({ at: Number(row.getAttribute('aria-rowindex')) - 2, date: row.cells[1].textContent, time: row.cells[2].textContent }))
    .sort((a, b) => a.at - b.at));
}
function rowTexts(page, at) {
  return page.evaluate((i) => { const r = CentralPreview.rowAt(i); return { date: Proto.dateStr(r), time: Proto.timeStr(r) }; }, at);
}

test('the switch shows only while central is configured and on', async () => {
  const cases = [
    ['never configured', null, false],
    ['configured, off', { ...CENTRAL, enabled: false }, false],
    ['on without a connection', { uri: '', station: 'x', enabled: true }, false],
    ['configured and on', CENTRAL, true],
  ];
  for (const [name, central, shown] of cases) {
    const { page, context } = await open({ central });
    assert.equal(await page.isVisible('#source-switch'), shown, name);
    await context.close();
  }
});

test('all stations: every filter asks the program and the count line follows; back to this computer as it was', async () => {
  const { page, errors, context } = await open();
  // The local view as the user left it: a day filter, a selection, a scroll place.
  await page.evaluate(() => {
    const records = App.state.doc.records;
    RecordTable.setFilter(App.dayOf(records[0]));
    App.state.sel.add(records[0].id);
    RecordTable.renderSelection();
  });
  const localLine = await countLine(page);
  const localLabel = await page.textContent('#date-label');
  await toCentral(page);
  assert.equal(await countLine(page), matching(3000));
  assert.equal(await page.textContent('#date-label'), 'Date Search', 'the central list starts without the local day');

  const steps = [
    ['station', () => choose(page, 'filter-station', 'Line-B'), { station: 'Line-B' }],
    ['a second station', () => choose(page, 'filter-station', 'Line-C'), { stations: ['Line-B', 'Line-C'] }],
    ['serial', () => choose(page, 'filter-serial', 'VD4E060K2411002'), { stations: ['Line-B', 'Line-C'], serial: 'VD4E060K2411002' }],
    ['note', async () => {
      await page.fill('#filter-note', 'qa, l2');
      await page.press('#filter-note', 'Enter');
    }, { stations: ['Line-B', 'Line-C'], serial: 'VD4E060K2411002', note: 'qa, l2' }],
    ['one station again', async () => {
      await page.fill('#filter-note', '');
      await page.press('#filter-note', 'Enter');
      await page.click('#filter-station .mc-button');
      await page.uncheck('#filter-station .mc-list input[value="Line-C"]');
      await page.keyboard.press('Escape');
    }, { station: 'Line-B', serial: 'VD4E060K2411002' }],
    ['preset', () => page.selectOption('#filter-preset', JSON.stringify([40, 'N.m'])), { station: 'Line-B', serial: 'VD4E060K2411002', preset: '40.00' }],
    ['verdict', () => page.selectOption('#filter-verdict', 'nok'), { station: 'Line-B', serial: 'VD4E060K2411002', preset: '40.00', verdict: 'nok' }],
    ['clear all but verdict', async () => {
      await choose(page, 'filter-station', null);
      await choose(page, 'filter-serial', null);
      await page.selectOption('#filter-preset', '');
    }, { verdict: 'nok' }],
    ['date range', async () => {
      await page.selectOption('#filter-verdict', '');
      await typeDate(page, '#filter-from', '2025-03-09');
      await typeDate(page, '#filter-to', '2025-03-10');
    }, { from: '2025-03-09', to: '2025-03-10' }],
    ['range given backwards', async () => {
      await typeDate(page, '#filter-from', '2025-03-11');
      await typeDate(page, '#filter-to', '2025-03-08');
    }, { from: '2025-03-08', to: '2025-03-11' }],
    ['day from the calendar within the range', async () => {
      await page.click('#date-btn');
      await page.click('#calendar [data-day="2025-03-10"]');
    }, { from: '2025-03-08', to: '2025-03-11', day: '2025-03-10' }],
    ['day outside the range', async () => {
      await typeDate(page, '#filter-to', '2025-03-12');
    }, { from: '2025-03-11', to: '2025-03-12', day: '2025-03-10' }],
  ];
  for (const [name, change, filter] of steps) {
    await change();
    const expected = await expectedCount(page, filter);
    await page.waitForFunction((line) => document.getElementById('count-label').textContent === line, matching(expected))
      .catch(async () => assert.fail(`${name}: ${await countLine(page)}, expected ${matching(expected)}`));
    await settled(page);
    assert.equal(await page.isVisible('#empty'), expected === 0, name);
  }
  assert.equal(await page.textContent('#empty'), 'No tightenings match this filter.');

  await page.click('#source-local');
  assert.equal(await countLine(page), localLine);
  assert.equal(await page.textContent('#date-label'), localLabel);
  assert.equal(await page.evaluate(() => App.state.sel.size), 1, 'the local selection is back');
  assert.equal(await page.isVisible('#central-filters'), false);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the calendar marks the days the program names for the month', async () => {
  const { page, context } = await open();
  await toCentral(page);
  await page.click('#date-btn');
  await page.waitForFunction(() => document.querySelectorAll('#calendar .cal-day.has').length > 0);
  const marked = await page.$$eval('#calendar .cal-day.has:not(.other)', (days) => days.map((d) => d.dataset.day));
  // 3000 tightenings 173 s apart from 12 March 14:00 back: 6 (afternoon) to 12 March.
  assert.deepEqual(marked, ['2025-03-06', '2025-03-07', '2025-03-08', '2025-03-09', '2025-03-10', '2025-03-11', '2025-03-12']);
  await context.close();
});

test('the choice lists are asked after the count and the first rows, which would wait behind them at the server', async () => {
  const { page, context } = await open({ latencyMs: 100 });
  // What is drawn first once all stations is chosen: the list's count or the choices.
  await page.evaluate(() => {
    window.drawnFirst = [];
    const note = (what) => { if (!window.drawnFirst.includes(what)) window.drawnFirst.push(what); };
    const label = document.getElementById('count-label');
    new MutationObserver(() => note('choices')).observe(document.querySelector('#filter-serial .mc-list'), { childList: true });
    new MutationObserver(() => { if (!label.hasAttribute('aria-busy')) note('count'); })
      .observe(label, { attributes: true, attributeFilter: ['aria-busy'] });
  });
  await page.click('#source-central');
  await page.waitForFunction(() => window.drawnFirst.includes('choices') && window.drawnFirst.includes('count'));
  assert.deepEqual(await page.evaluate(() => window.drawnFirst), ['count', 'choices']);
  await context.close();
});

test('a newer filter wins over an older one whose answer comes later', async () => {
  const { page, context } = await open({ latencyMs: 150 });
  await toCentral(page);
  // The station, then at once the serial: both are asked; the table shows the second.
  await page.evaluate(() => {
    const station = document.querySelector('#filter-station .mc-list input[value="Line-C"]');
    station.click();
    station.click();
    document.querySelector('#filter-serial .mc-list input[value="VD4E135K2503071"]').click();
  });
  const expected = await expectedCount(page, { serial: 'VD4E135K2503071' });
  await page.waitForFunction((line) => document.getElementById('count-label').textContent === line, matching(expected));
  // Every answer in, the older filter's too (it was asked), and the page done with them.
  await page.waitForFunction(() => {
    const central = (list) => list.filter((c) => c.command.startsWith('central_'));
    return central(FakeHost.calls).some((c) => JSON.stringify(c.args).includes('Line-C'))
      && central(FakeHost.calls).length === central(FakeHost.replies).length;
  });
  await settled(page);
  assert.equal(await countLine(page), matching(expected));
  await context.close();
});

test('paging: the list\'s top, a jump to its middle and its end show the rows of those places', async () => {
  const { page, errors, context } = await open({ rows: 250000, latencyMs: 120 });
  await toCentral(page);
  assert.equal(await countLine(page), matching(250000));
  const top = await drawnRows(page);
  assert.equal(top[0].at, 0);
  assert.deepEqual({ date: top[0].date, time: top[0].time }, await rowTexts(page, 0));

  // The scrollbar stands for the whole list: a jump to its middle.
  await page.$eval('#table-area', (box) => { box.scrollTop = (box.scrollHeight - box.clientHeight) / 2; });
  // Placeholders show at once, while the page is on its way; then the rows.
  await page.waitForFunction(() => document.querySelectorAll('#rows > tr.pending').length > 0);
  await page.waitForFunction(() => document.querySelectorAll('#rows > tr').length > 0 && document.querySelectorAll('#rows > tr.pending').length === 0);
  const middle = await drawnRows(page);
  assert.ok(Math.abs(middle[0].at - 125000) < 100, `middle row ${middle[0].at}`);
  for (const row of middle) assert.deepEqual({ date: row.date, time: row.time }, await rowTexts(page, row.at), `row ${row.at}`);

  // End: the last row of the list is the oldest tightening.
  await page.$eval('#table-area', (box) => { box.scrollTop = box.scrollHeight; });
  await page.waitForFunction(() => {
    const rows = [...document.querySelectorAll('#rows > tr')];
    return rows.length > 0 && rows.every((r) => !r.classList.contains('pending'))
      && rows.some((r) => r.getAttribute('aria-rowindex') === String(250000 - 1 + 2));
  });
  const end = await drawnRows(page);
  assert.equal(end[end.length - 1].at, 249999);
  assert.deepEqual({ date: end[end.length - 1].date, time: end[end.length - 1].time }, await rowTexts(page, 249999));
  assert.equal(await page.getAttribute('#data-table', 'aria-rowcount'), String(250001));

  // The keyboard: Home goes back to the top, End to the end.
  await page.focus('#table-area');
  await page.keyboard.press('Home');
  await page.waitForFunction(() => document.activeElement.getAttribute('aria-rowindex') === '2' && !document.activeElement.classList.contains('pending'));
  assert.deepEqual(errors, []);
  await context.close();
});

test('a list of a million rows scrolls to its end on a body the engine can lay out', async () => {
  const { page, context } = await open({ rows: 1200000 });
  await toCentral(page);
  const height = await page.$eval('#rows', (body) => body.getBoundingClientRect().height);
  assert.ok(height <= 16000000, `body ${height} px`);
  await page.$eval('#table-area', (box) => { box.scrollTop = box.scrollHeight; });
  await page.waitForFunction(() => [...document.querySelectorAll('#rows > tr')]
    .some((r) => r.getAttribute('aria-rowindex') === String(1200000 - 1 + 2) && !r.classList.contains('pending')));
  // The last row is drawn inside the view, not below it.
  const inView = await page.evaluate(() => {
    const box = document.getElementById('table-area').getBoundingClientRect();
    const last = [...document.querySelectorAll('#rows > tr')].find((r) => r.getAttribute('aria-rowindex') === String(1200001));
    const rect = last.getBoundingClientRect();
    return rect.bottom <= box.bottom + 1 && rect.top >= box.top;
  });
  assert.ok(inView);
  await context.close();
});

test('read-only: no delete, no note editor, no select all, no print; notes show', async () => {
  const { page, errors, context } = await open();
  await toCentral(page);
  for (const selector of ['#sidebar [data-act="delete"]', '#sidebar [data-act="print"]', '#check-all']) {
    assert.equal(await page.isDisabled(selector), true, selector);
    assert.notEqual(await page.getAttribute(selector, 'title'), null, `${selector} says why`);
  }
  // A note of the central table shows in its row.
  const noted = await page.evaluate(() => {
    for (let i = 0; i < 30; i++) if (CentralPreview.rowAt(i).note) return { at: i, note: CentralPreview.rowAt(i).note };
    return null;
  });
  assert.ok(noted);
  assert.equal(await page.textContent(`#rows > tr[aria-rowindex="${noted.at + 2}"] td.note`), noted.note);
  // A click on the note selects the row; no editor opens.
  await page.click(`#rows > tr[aria-rowindex="${noted.at + 2}"] td.note`);
  assert.equal(await page.$$eval('#rows td.note input', (inputs) => inputs.length), 0);
  assert.equal(await page.evaluate(() => App.state.sel.size), 1);
  // Enter, F2 and Delete on a row do nothing.
  for (const key of ['Enter', 'F2', 'Delete']) {
    await page.keyboard.press(key);
    assert.equal(await page.$$eval('#rows td.note input', (inputs) => inputs.length), 0, key);
    assert.equal(await page.isVisible('#modal-confirm'), false, key);
  }
  // Ctrl+A selects nothing more in a list that may hold millions.
  await page.keyboard.press('Control+A');
  assert.equal(await page.evaluate(() => App.state.sel.size), 1);
  // Setup's restore is off while all stations show.
  await page.evaluate(() => { App.state.doc.deleted = ['x']; App.showView('setup'); });
  assert.equal(await page.isDisabled('#btn-restore'), true);
  await page.evaluate(() => App.showView('data'));
  // Back on this computer every control works again.
  await page.click('#source-local');
  assert.equal(await page.isDisabled('#sidebar [data-act="delete"]'), false);
  assert.equal(await page.isDisabled('#check-all'), false);
  assert.equal(await page.getAttribute('#sidebar [data-act="delete"]', 'title'), null);
  assert.equal(await page.evaluate(() => App.state.doc.records.length), 48, 'nothing deleted');
  assert.deepEqual(errors, []);
  await context.close();
});

test('verdict filter is off with a hint while no limits are set', async () => {
  const { page, context } = await open({ tolerance: null });
  await toCentral(page);
  assert.equal(await page.isDisabled('#filter-verdict'), true);
  assert.match(await page.getAttribute('#filter-verdict', 'title'), /tolerance limits/);
  await context.close();
});

test('statistics of the central filter are the program\'s figures, per preset and unit', async () => {
  const { page, context } = await open();
  await toCentral(page);
  await choose(page, 'filter-station', 'Line-A');
  await settled(page);
  await page.waitForFunction((line) => document.getElementById('count-label').textContent === line,
    matching(await expectedCount(page, { station: 'Line-A' })));
  // What the program answers for this filter, asked here directly.
  const answer = await page.evaluate(() => Api.centralStats({ station: 'Line-A', limits: App.state.doc.prefs.tolerance },
    App.state.doc.prefs.tolerance, 5));
  await page.click('#stats-btn');
  await page.waitForFunction(() => StatsView.groups.length > 0);
  const rows = await page.$$eval('#stats-table tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
  assert.equal(rows.length, answer.groups.length);
  for (const group of answer.groups) {
    const row = rows.find((r) => r[0] === group.presetText && r[1] === group.unit);
    assert.ok(row, group.presetText);
    const places = (group.presetText.split('.')[1] || '').length;
    assert.deepEqual(row.slice(2, 9), [String(group.n), String(group.ok), String(group.nok),
      (100 * group.ok / group.n).toFixed(1), group.mean.toFixed(places + 1), group.min.toFixed(places), group.max.toFixed(places)]);
  }
  const total = answer.groups.reduce((sum, g) => sum + g.n, 0);
  assert.equal(await page.textContent('#stats-title'), `Statistics of the ${total.toLocaleString('en')} tightenings matching the filter`);
  assert.equal(total, await expectedCount(page, { station: 'Line-A' }));
  await context.close();
});

test('the X̄/R chart of all stations draws the program\'s subgroups of one wrench at one station, and says whose and of how many readings', async () => {
  const { page, context } = await open();
  await toCentral(page);
  await choose(page, 'filter-station', 'Line-A');
  await settled(page);
  await page.waitForFunction((line) => document.getElementById('count-label').textContent === line,
    matching(await expectedCount(page, { station: 'Line-A' })));
  const answer = await page.evaluate(() => Api.centralStats({ station: 'Line-A', limits: App.state.doc.prefs.tolerance },
    App.state.doc.prefs.tolerance, 5));
  await page.click('#stats-btn');
  await page.waitForFunction(() => document.getElementById('stats-xbar-of').textContent !== '');
  const largest = answer.groups.reduce((best, g) => (!best || g.n > best.n ? g : best), null);
  const sg = largest.subgroups;
  assert.ok(sg.means.length > 1 && sg.station === 'Line-A', 'subgroups of a wrench at the filter\'s station');
  const n = (v) => v.toLocaleString('en');
  assert.equal(await page.textContent('#stats-xbar-of'), `${n(sg.means.length)} of ${n(sg.total)} subgroups of 5 consecutive readings`
    + ` of wrench ${sg.serial} (Line-A): ${n(sg.total * 5)} of the group's ${n(largest.m)} readings`);
  // X̄̄ and R̄ are the means of the program's subgroups, not of the newest readings' own.
  const places = (largest.presetText.split('.')[1] || '').length + 2;
  const mean = (list) => list.reduce((a, b) => a + b, 0) / list.length;
  const control = await page.$$eval('#stats-control tbody tr', (rows) => rows.map((tr) => [...tr.cells].map((c) => c.textContent)));
  assert.deepEqual(control.map((row) => row.slice(0, 2)), [['X̄', mean(sg.means).toFixed(places)], ['R', mean(sg.ranges).toFixed(places)]]);
  await context.close();
});

async function exportAs(page, fmt) {
  const download = page.waitForEvent('download', { timeout: 60000 });
  await page.click('[data-act=export]');
  await page.click(`#export-menu [data-fmt=${fmt}]`);
  const d = await download;
  const file = path.join(tmp, `${Date.now()}-${d.suggestedFilename()}`);
  await d.saveAs(file);
  return file;
}
const readCsv = (file) => JSON.parse(execFileSync('/usr/bin/python3', ['-c',
  'import csv,json,sys; print(json.dumps(list(csv.reader(open(sys.argv[1], encoding="utf-8-sig", newline="")))))', file]));

test('exports of the central filter: CSV and Excel read back hold every matching row in the table\'s order', async () => {
  const { page, errors, context } = await open({ rows: 6000 });
  await toCentral(page);
  await choose(page, 'filter-station', 'Line-C');
  const expected = await expectedCount(page, { station: 'Line-C' });
  await page.waitForFunction((line) => document.getElementById('count-label').textContent === line, matching(expected));
  // More than one page of 1000 rows.
  assert.ok(expected > 1000);
  const want = await page.evaluate(() => {
    const rows = [];
    for (let i = 0; i < CentralPreview.size; i++) {
      const r = CentralPreview.rowAt(i);
      if (r.station === 'Line-C') rows.push([Proto.dateStr(r), Proto.timeStr(r), r.note, r.dev.serial, r.station]);
    }
    return rows;
  });
  const csv = readCsv(await exportAs(page, 'csv'));
  assert.equal(csv.length, expected + 1);
  assert.deepEqual(csv.slice(1).map((r) => [r[0], r[1], r[9], r[10], r[11]]), want);
  assert.deepEqual(csv[0].slice(10), ['Product serial number', 'STATION', 'VERDICT']);

  const xlsx = await exportAs(page, 'xlsx');
  const sheet = JSON.parse(execFileSync('/usr/bin/python3', ['-c', `
import json, sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1], read_only=True)['Torque Data']
rows = [[c for c in r] for r in ws.iter_rows(values_only=True)]
print(json.dumps([len(rows), [rows[1][0], rows[1][1]], [rows[-1][0], rows[-1][1]]]))`, xlsx]));
  assert.deepEqual(sheet, [expected + 1, want[0].slice(0, 2), want[want.length - 1].slice(0, 2)]);
  await page.waitForFunction((n) => document.getElementById('toast').textContent === `Exported ${n.toLocaleString('en')} records.`, expected);

  // A selection of two rows exports those two.
  await page.click('#rows > tr[aria-rowindex="3"] td:nth-child(3)');
  await page.click('#rows > tr[aria-rowindex="5"] td:nth-child(3)', { modifiers: ['Control'] });
  const picked = readCsv(await exportAs(page, 'csv'));
  assert.deepEqual(picked.slice(1).map((r) => [r[0], r[1]]), [want[1].slice(0, 2), want[3].slice(0, 2)]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a report of more than 65,535 rows is refused before any row is fetched; a narrower one is made', async () => {
  const { page, context } = await open({ rows: 70000 });
  await toCentral(page);
  assert.equal(await countLine(page), matching(70000));
  for (const fmt of ['pdf', 'png']) {
    await page.click('[data-act=export]');
    await page.click(`#export-menu [data-fmt=${fmt}]`);
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'A report holds at most 65,535 rows: narrow the filter.');
    assert.equal(await page.isVisible('#modal-export'), false, fmt);
    await page.evaluate(() => { document.getElementById('toast').hidden = true; document.getElementById('toast').textContent = ''; });
  }
  // One day is a report of a few hundred rows: two or more PDF pages.
  await typeDate(page, '#filter-from', '2025-03-12');
  await typeDate(page, '#filter-to', '2025-03-12');
  await page.waitForFunction((line) => document.getElementById('count-label').textContent === line,
    matching(await expectedCount(page, { from: '2025-03-12', to: '2025-03-12' })));
  const pdf = await exportAs(page, 'pdf');
  assert.match(execFileSync('pdfinfo', [pdf]).toString(), /Pages:\s+\d+/);
  await context.close();
});

test('the server gone while browsing: the reason at the table, the sync status its own; back to this computer works', async () => {
  const { page, errors, context } = await open({ rows: 250000 });
  await toCentral(page);
  const status = await page.evaluate(() => document.getElementById('central-status').textContent);
  const reason = 'server closed the connection unexpectedly';
  await page.evaluate((text) => CentralPreview.setGone(text), reason);
  // A jump to rows not fetched yet: their page cannot come.
  await page.$eval('#table-area', (box) => { box.scrollTop = (box.scrollHeight - box.clientHeight) / 2; });
  await page.waitForFunction(() => !document.getElementById('central-error').hidden);
  assert.equal(await page.textContent('#central-error .words'), 'The central database cannot be reached:');
  assert.equal(await page.textContent('#central-error .reason'), reason);
  assert.equal(await page.evaluate(() => document.getElementById('central-status').textContent), status);
  // A filter change while it is gone says so too, and the rows stay empty.
  await choose(page, 'filter-station', 'Line-A');
  await page.waitForFunction(() => App.state.rowSource.count() === 0 && !document.getElementById('central-error').hidden);
  assert.equal(await page.isVisible('#empty'), false, 'no "nothing matches" over the reason');
  // The words follow the language.
  await page.evaluate(() => App.setLangPreference('de'));
  assert.equal(await page.textContent('#central-error .words'), 'Die zentrale Datenbank ist nicht erreichbar:');
  await page.evaluate(() => App.setLangPreference('en'));
  // Back: this computer's records, untouched.
  await page.click('#source-local');
  assert.equal(await countLine(page), '48 of 48 records');
  assert.equal(await page.isVisible('#central-error'), false);
  // The server back and all stations again: Try again is not needed, the switch asks anew.
  await page.evaluate(() => CentralPreview.setGone(null));
  await toCentral(page);
  await page.waitForFunction(() => document.getElementById('central-error').hidden);
  assert.deepEqual(errors, []);
  await context.close();
});

test('who produced a row: station and wrench serial columns under all stations only, and the chosen row\'s details by keyboard', async () => {
  const { page, errors, context } = await open({ rows: 3000 });
  const shown = (col) => page.isVisible(`#data-table th[data-col="${col}"]`);
  // This computer's records of one wrench: neither column, no details.
  assert.deepEqual([await shown('station'), await shown('serial'), await page.isVisible('#row-details')], [false, false, false]);
  await toCentral(page);
  assert.deepEqual([await shown('station'), await shown('serial'), await page.isVisible('#row-details')], [true, true, true]);
  const cells = await page.$$eval('#rows > tr[aria-rowindex="2"] td', (tds) => [tds[10].textContent, tds[11].textContent]);
  const first = await page.evaluate(() => { const r = CentralPreview.rowAt(0); return [r.station, r.dev.serial, r.id]; });
  assert.deepEqual(cells, first.slice(0, 2));
  assert.equal(await page.textContent('#row-details-state'), 'Select a row to see who produced it.');

  // A hidden row with a note (place 11 of the simulated table): Enter selects it and goes to its details.
  const place = await page.evaluate(() => {
    for (let i = 0; i < 300; i++) { const r = CentralPreview.rowAt(i); if (r.hiddenBy.length) return i; }
    return -1;
  });
  assert.ok(place >= 0);
  await page.click('#rows > tr[aria-rowindex="2"] td:nth-child(3)');
  await page.waitForFunction(() => document.activeElement.getAttribute('aria-rowindex') === '2');
  for (let i = 0; i < place; i++) await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  const want = await page.evaluate((i) => { const r = CentralPreview.rowAt(i); return { id: r.id, station: r.station, serial: r.dev.serial, hiddenBy: r.hiddenBy.join(', ') }; }, place);
  await page.waitForFunction(() => document.querySelectorAll('#row-details-facts dd').length === 4);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'row-details-title');
  assert.equal(await page.evaluate(() => App.state.sel.values().next().value), want.id);
  const facts = await page.$$eval('#row-details-facts dd', (dds) => dds.map((dd) => dd.textContent));
  assert.equal(facts[0], want.station);
  assert.equal(facts[1], want.serial);
  assert.match(facts[2], new RegExp(`\\(server time\\) by ${want.station}$`));
  assert.equal(facts[3], want.hiddenBy);
  const marks = await page.$$eval('#row-details-marks li', (lis) => lis.map((li) => li.textContent));
  assert.equal(marks.length, 1);
  assert.match(marks[0], new RegExp(`hidden by ${want.hiddenBy}, login`));
  // The region is named for a screen reader, and Escape gives the keyboard back to the row.
  assert.equal(await page.getAttribute('#row-details', 'aria-labelledby'), 'row-details-title');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-rowindex')), String(place + 2));
  // Back on this computer the columns and the details go.
  await page.click('#source-local');
  assert.deepEqual([await shown('station'), await shown('serial'), await page.isVisible('#row-details')], [false, false, false]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('recovering: the list comes back by itself at its place when the server answers again; statistics say it is not reachable and retry; no internal codes in what a person reads', async () => {
  const { page, errors, context } = await open({ rows: 20000 });
  await toCentral(page);
  const reason = 'server closed the connection unexpectedly';
  await page.evaluate((text) => CentralPreview.setGone(text), reason);
  // A jump to rows not fetched yet: their page cannot come.
  const place = await page.$eval('#table-area', (box) => { box.scrollTop = (box.scrollHeight - box.clientHeight) / 2; return box.scrollTop; });
  await page.waitForFunction(() => !document.getElementById('central-error').hidden);
  const firstRowShown = () => page.evaluate(() => Math.min(...[...document.querySelectorAll('#rows > tr')]
    .filter((tr) => !tr.classList.contains('pending')).map((tr) => Number(tr.getAttribute('aria-rowindex')))));

  // Statistics meanwhile: not reachable, never "0 tightenings", and a retry.
  await page.click('#stats-btn');
  await page.waitForFunction(() => !document.getElementById('stats-retry').hidden);
  assert.equal(await page.textContent('#stats-title'), 'No statistics: the central database is not reachable.');
  assert.equal(await page.textContent('#stats-empty'), reason);
  await page.click('#stats-close');
  // An export says why it failed in words, without the program's code.
  await page.click('[data-act=export]');
  await page.click('#export-menu [data-fmt=csv]');
  await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Export failed: '));
  assert.equal(await page.textContent('#toast'), `Export failed: ${reason}`);

  // The server back: no click, the rows of the same place come.
  await page.evaluate(() => CentralPreview.setGone(null));
  await page.waitForFunction(() => document.getElementById('central-error').hidden, null, { timeout: 60000 });
  await page.waitForFunction(() => document.querySelectorAll('#rows > tr:not(.pending)').length > 10);
  assert.equal(await page.$eval('#table-area', (box) => box.scrollTop), place);
  const index = await firstRowShown();
  assert.ok(index > 9000, `the rows of the middle, not the top (row ${index})`);
  // And statistics retried by hand give the figures.
  await page.click('#stats-btn');
  await page.waitForFunction(() => document.getElementById('stats-title').textContent.includes('20,000'));
  assert.equal(await page.isVisible('#stats-retry'), false);
  assert.deepEqual(errors, []);
  await context.close();
});

test('statistics of a plant at 1024 px: counts of hundreds of thousands whole in the n, OK and NOK columns', async () => {
  const { page, errors, context } = await open({ rows: 400000 });
  await toCentral(page);
  await page.click('#stats-btn');
  await page.waitForFunction(() => document.querySelectorAll('#stats-table tbody tr').length > 0 && /\d{3},\d{3}/.test(document.getElementById('stats-title').textContent), null, { timeout: 60000 });
  const cut = await page.$$eval('#stats-table tbody tr', (rows) => rows.flatMap((tr) => [...tr.cells].slice(2, 5)
    .filter((td) => td.scrollWidth > td.clientWidth).map((td) => td.textContent)));
  // Counts are written with the language's digit grouping (400,000).
  const most = await page.$$eval('#stats-table tbody tr', (rows) => Math.max(...rows.map((tr) => Number(tr.cells[2].textContent.replace(/,/g, '')))));
  assert.ok(most >= 100000, `a group of ${most}`);
  assert.deepEqual(cut, []);
  assert.deepEqual(errors, []);
  await context.close();
});
