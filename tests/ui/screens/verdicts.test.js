'use strict';
// Quality verdicts in preview mode: limits set in Setup mark the table, the
// statistics view's figures and its run chart, the print view's summary
// choice, the verdict column read back by Python's csv and openpyxl, the
// report's summary page, and with limits empty every output as before.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { serveUi, launchBrowser } = require('../harness.js');
const { openPreview, storedDoc } = require('./preview-page.js');

const ARTIFACTS = path.resolve(__dirname, '../../../test-artifacts');
const DAY_BY_HAND = '2025-03-07';
const DAY_RUN = '2025-03-08';

const dev = { model: 4, range: 135, minPercent: 5, serial: 'VD4E135K2503071' };
const rec = (id, fields) => ({ y: 2025, mo: 3, d: 7, h: 8, mi: 30, s: 0, mode: 1, unit: 0, presetTorque: 600, actualTorque: 600,
  presetAngle: 0, actualAngle: 0, angleTorque: 0, id, dev, note: '', ...fields });
// 2025-03-07, worked out by hand with limits ±4 %:
//   60.0 N.m: 59.0, 60.0, 61.0, 62.0 and an Err: n 5, OK 4, NOK 1, mean 60.50, s 1.29, Cp 0.62, Cpk 0.49
//   25.0 N.m twice (s = 0) and 612 kg.cm once at 640 (over +4 %)
const byHand = [
  rec('h1', { mi: 31, actualTorque: 590 }), rec('h2', { mi: 32, actualTorque: 600 }), rec('h3', { mi: 33, actualTorque: 610 }),
  rec('h4', { mi: 34, actualTorque: 65535 }), rec('h5', { mi: 35, actualTorque: 620 }),
  rec('h6', { mi: 38, presetTorque: 250, actualTorque: 250 }), rec('h7', { mi: 39, presetTorque: 250, actualTorque: 250 }),
  rec('h8', { mi: 40, unit: 1, presetTorque: 612, actualTorque: 640 }),
];
// 2025-03-08: a run of 150 tightenings, one a minute: 60.0 N.m drifting around its preset with
// spikes above and below the ±4 % limits and one Err, every fifth at 25.0 N.m.
const run = Array.from({ length: 150 }, (_, i) => {
  const preset = i % 5 === 4 ? 250 : 600;
  const drift = Math.round(preset * 0.025 * Math.sin(i / 9));
  const spike = i % 23 === 7 ? 30 : i % 31 === 11 ? -35 : 0;
  return rec('r' + i, { d: 8, h: 8 + Math.floor(i / 60), mi: i % 60, presetTorque: preset, actualTorque: i === 60 ? 65535 : preset + drift + spike });
});

let server; let chromium; let page; let context; let tmp;

test.before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tl2-verdicts-'));
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  server = await serveUi();
  chromium = await launchBrowser();
  ({ page, context } = await openPreview(chromium.browser, server.url,
    { store: { records: [...byHand, ...run], prefs: { lang: 'en', theme: 'light', themeV: 2, autoSync: false } } }));
  await page.waitForFunction(() => App.state.doc.records.length === 158);
  // No detection: the simulated wrench would connect once the page clock has
  // run 2.5 s (the exports let it run) and upload its records into the fixture.
  await page.evaluate(() => { App.state.busy = true; App.enterMain(); });
});
test.after(async () => {
  await context.close();
  await chromium.close();
  server.close();
  fs.rmSync(tmp, { recursive: true, force: true });
});

// Every drawn row: its record id and each cell's class and text.
const drawnRows = () => page.$$eval('#rows > tr', (rows) => rows.map((r) => [r.dataset.id, ...[...r.cells].slice(1).map((c) => `${c.className}|${c.textContent}`)])
  .sort((a, b) => (a[0] < b[0] ? -1 : 1)));
const scrollTableTo = (top) => page.evaluate((y) => {
  const area = document.getElementById('table-area');
  area.scrollTop = y;
  area.dispatchEvent(new Event('scroll'));
}, top);
async function setLimits(values, shot) {
  if (!(await page.isVisible('#view-setup'))) await page.click('[data-act=setup]');
  for (const [id, value] of Object.entries(values)) await page.fill(id, value);
  if (shot) await page.screenshot({ path: path.join(ARTIFACTS, shot + '.png') });
  await page.click('#setup-save');
  await page.waitForFunction(() => !document.getElementById('toast').hidden);
  const message = await page.textContent('#toast');
  const refused = await page.evaluate(() => Setup.hasUnsavedEdits());
  await page.keyboard.press('Escape');
  if (refused) await page.click('#cf-alt'); // the refused typing is left: Discard
  return message;
}
const NO_LIMITS = { '#tol-lower': '', '#tol-upper': '', '#tol-angle-lower': '', '#tol-angle-upper': '' };

test('limits in Setup mark the actual torque cells; emptied, the rows are as before and recycled rows keep no mark', async () => {
  await scrollTableTo(0);
  const before = await drawnRows();
  assert.equal(await page.isVisible('#stats-btn'), false, 'no Statistics button without limits');

  assert.equal(await setLimits({ '#tol-lower': '4', '#tol-upper': '4' }, 'setup-tolerance'), 'Settings saved.');
  assert.deepEqual((await storedDoc(page)).prefs.tolerance, { lower: 4, upper: 4, angleLower: null, angleUpper: null, subgroup: 5 });
  assert.equal(await page.isVisible('#stats-btn'), true);
  // each drawn actual torque cell carries the record's verdict, and a visible mark
  const check = () => page.$$eval('#rows > tr', (rows) => rows.map((r) => {
    const record = App.state.doc.records.find((x) => x.id === r.dataset.id);
    const cell = r.cells[6];
    const expected = Stats.verdict(record, Stats.limitsOf({ lower: 4, upper: 4 }));
    return { ok: cell.classList.contains(expected) && !cell.classList.contains(expected === 'ok' ? 'nok' : 'ok'),
      mark: getComputedStyle(cell, '::after').content, colour: getComputedStyle(cell).color, verdict: expected };
  }));
  for (const top of [0, 1200, 99999]) {
    await scrollTableTo(top);
    const cells = await check();
    assert.ok(cells.length > 20 && cells.every((c) => c.ok), `verdict classes after scrolling to ${top}`);
    assert.ok(cells.some((c) => c.verdict === 'nok') && cells.some((c) => c.verdict === 'ok'));
    for (const c of cells) {
      assert.equal(c.mark, c.verdict === 'ok' ? '" ✓" / " OK"' : '" ✗" / " NOK"');
      if (c.verdict === 'nok') assert.equal(c.colour, 'rgb(202, 23, 29)', 'NOK in the red of texts');
    }
  }
  const h1 = await page.$eval('#rows > tr[data-id="h1"] td:nth-child(7)', (c) => [c.className, c.textContent]);
  assert.deepEqual(h1, ['ok', '59.0'], 'the value text itself is unchanged');
  await page.screenshot({ path: path.join(ARTIFACTS, 'verdicts-table.png') });

  // a slip in one field saves nothing and says why
  assert.equal(await setLimits({ '#tol-angle-upper': '5°' }, 'setup-tolerance-slip'), 'Tolerance limits must be numbers from 0 to 1000 with at most three decimals.');
  assert.deepEqual((await storedDoc(page)).prefs.tolerance, { lower: 4, upper: 4, angleLower: null, angleUpper: null, subgroup: 5 });

  assert.equal(await setLimits(NO_LIMITS), 'Settings saved.');
  assert.equal('tolerance' in (await storedDoc(page)).prefs, false, 'all empty: the document is as without limits');
  assert.equal(await page.isVisible('#stats-btn'), false);
  await scrollTableTo(0);
  assert.deepEqual(await drawnRows(), before, 'rows as before, also those recycled while the limits were set');
  await page.evaluate(() => { App.state.doc.prefs.tolerance = { lower: '', upper: '', angleLower: '', angleUpper: '' }; RecordTable.renderTable(); });
  assert.deepEqual(await drawnRows(), before, 'four empty limits are no limits');
  await page.evaluate(() => { delete App.state.doc.prefs.tolerance; RecordTable.renderTable(); });
});

test('statistics view: the figures worked out by hand, the day filter and the selection, Escape', async () => {
  await setLimits({ '#tol-lower': '4', '#tol-upper': '4' });
  await page.evaluate((day) => RecordTable.setFilter(day), DAY_BY_HAND);
  await page.click('#stats-btn');
  assert.equal(await page.isVisible('#view-stats'), true);
  assert.equal(await page.textContent('#stats-title'), 'Statistics of the 8 records shown');
  const table = await page.$$eval('#stats-table tr', (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
  assert.deepEqual(table, [
    ['Preset torque', 'Unit', 'n', 'OK', 'NOK', '% OK', 'Mean', 'Min.', 'Max.', 'Std. dev.', 'Cp', 'Cpk'],
    ['25.0', 'N.m', '2', '2', '0', '100.0', '25.00', '25.0', '25.0', '0.00', '—', '—'],
    ['60.0', 'N.m', '5', '4', '1', '80.0', '60.50', '59.0', '62.0', '1.29', '0.62', '0.49'],
    ['612', 'kg.cm', '1', '0', '1', '0.0', '640.0', '640', '640', '—', '—', '—'],
  ]);
  assert.equal(await page.textContent('#stats-table tr.on td'), '60.0', 'the largest group is charted first');
  assert.ok((await page.getAttribute('#stats-chart', 'aria-label')).startsWith('Actual torque, 60.0 N.m, oldest to newest. n = 5, '));
  await page.click('#stats-table tbody tr:nth-child(1)');
  assert.ok((await page.getAttribute('#stats-chart', 'aria-label')).startsWith('Actual torque, 25.0 N.m, oldest to newest. '));
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#view-data'), true);

  // a selection wins over the shown list, also rows the filter hides
  await page.evaluate(() => ['h1', 'h8', 'r3'].forEach((id) => App.state.sel.add(id)));
  await page.click('#stats-btn');
  assert.equal(await page.textContent('#stats-title'), 'Statistics of the 3 selected records');
  assert.deepEqual(await page.$$eval('#stats-table tbody tr', (rows) => rows.map((r) => r.cells[0].textContent + ' ' + r.cells[2].textContent)),
    ['60.0 2', '612 1']);
  await page.click('#stats-close');
  await page.evaluate(() => { App.state.sel.clear(); RecordTable.renderSelection(); });
});

// Pixels of an rgb colour on the chart canvas.
const chartPixels = (rgb) => page.evaluate((c) => {
  const canvas = document.getElementById('stats-chart');
  const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  let n = 0;
  for (let i = 0; i < data.length; i += 4) if (Math.abs(data[i] - c[0]) + Math.abs(data[i + 1] - c[1]) + Math.abs(data[i + 2] - c[2]) < 60) n++;
  return n;
}, rgb);

test('run chart of a day: preset and limit lines, NOK crosses, in both themes (screenshots)', async () => {
  await page.evaluate((day) => RecordTable.setFilter(day), DAY_RUN);
  await page.click('#stats-btn');
  assert.equal(await page.textContent('#stats-table tr.on td'), '60.0');
  await page.locator('#view-stats').screenshot({ path: path.join(ARTIFACTS, 'stats-light.png') });
  const red = await chartPixels([232, 52, 58]);
  const green = await chartPixels([31, 138, 76]);
  assert.ok(red > 150, `limit lines and crosses in red (${red} pixels)`);
  assert.ok(green > 150, `the preset line (${green} pixels)`);
  await page.evaluate(() => { App.state.doc.prefs.theme = 'dark'; App.applyTheme(); });
  const background = await page.evaluate(() => {
    const c = document.getElementById('stats-chart');
    return Array.from(c.getContext('2d').getImageData(2, c.height - 2, 1, 1).data.slice(0, 3));
  });
  assert.deepEqual(background, [24, 32, 58], 'redrawn on the dark surface');
  assert.ok(await chartPixels([92, 211, 133]) > 150, 'the preset line in the dark theme green');
  await page.locator('#view-stats').screenshot({ path: path.join(ARTIFACTS, 'stats-dark.png') });
  await page.evaluate(() => { App.state.doc.prefs.theme = 'light'; App.applyTheme(); });
  await page.keyboard.press('Escape');
});

test('print view: the summary page is offered with limits, on by default, and can be left out', async () => {
  await page.click('[data-act=print]');
  await page.waitForFunction(() => document.querySelectorAll('#preview canvas').length > 0);
  assert.equal(await page.isVisible('#pr-summary'), true);
  assert.equal(await page.isChecked('#pr-summary'), true);
  // 150 records: the summary's two pages first, then three pages of records
  assert.equal(await page.locator('#preview canvas').count(), 5);
  await page.click('label:has(#pr-summary)');
  await page.clock.runFor(250);
  await page.waitForFunction(() => document.querySelectorAll('#preview canvas').length === 3);
  await page.click('label:has(#pr-summary)');
  await page.keyboard.press('Escape');
});

let fileNo = 0;
async function exportAs(fmt) {
  const arrived = page.waitForEvent('download', { timeout: 120000 });
  // The export yields to the page between its steps: the page clock runs by
  // itself until the file is in, and stands still again afterwards.
  await page.clock.resume();
  await page.click('[data-act=export]');
  await page.click(`#export-menu [data-fmt=${fmt}]`);
  const download = await arrived;
  const file = path.join(tmp, `${++fileNo}.${fmt}`);
  await download.saveAs(file);
  await page.waitForFunction(() => /^Exported/.test(document.getElementById('toast').textContent));
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 10));
  return file;
}

test('CSV and XLSX end with the verdict column, read back by Python csv and openpyxl', async () => {
  const csvFile = await exportAs('csv');
  const rows = JSON.parse(execFileSync('/usr/bin/python3', ['-c',
    'import csv,json,sys; print(json.dumps(list(csv.reader(open(sys.argv[1], encoding="utf-8-sig", newline="")))))', csvFile]));
  const expected = await page.evaluate(() => App.visibleRecords().map((r) => (Stats.verdict(r, Stats.limitsOf({ lower: 4, upper: 4 })) === 'ok' ? 'OK' : 'NOK')));
  assert.equal(rows.length, 151);
  assert.deepEqual(rows[0].slice(-2), ['Product serial number', 'VERDICT']);
  assert.deepEqual(rows.slice(1).map((r) => r[11]), expected);
  assert.ok(expected.includes('NOK') && expected.includes('OK'));
  assert.equal(rows.slice(1).find((r) => r[5] === 'Err')[11], 'NOK');

  const xlsxFile = await exportAs('xlsx');
  const sheet = JSON.parse(execFileSync('/usr/bin/python3', ['-c', `
import json, sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
print(json.dumps({"cols": ws.max_column, "head": ws["L1"].value, "width": ws.column_dimensions["L"].width,
  "verdicts": [ws.cell(row=r, column=12).value for r in range(2, ws.max_row + 1)]}))
`, xlsxFile]));
  assert.deepEqual(sheet, { cols: 12, head: 'VERDICT', width: 10, verdicts: expected });
});

test('the report opens with the summary under the header (pictures via pdftoppm)', async () => {
  const pdf = await exportAs('pdf');
  execFileSync('qpdf', ['--check', pdf]);
  assert.match(execFileSync('pdfinfo', [pdf]).toString(), /^Pages:\s+5$/m);
  const summary = path.join(ARTIFACTS, 'report-summary');
  execFileSync('pdftoppm', ['-png', '-r', '80', '-f', '1', '-l', '2', pdf, summary]);
  execFileSync('pdftoppm', ['-png', '-r', '80', '-f', '3', '-l', '3', '-singlefile', pdf, path.join(ARTIFACTS, 'report-verdicts-p3')]);
  assert.ok(fs.statSync(summary + '-1.png').size > 10000 && fs.statSync(summary + '-2.png').size > 10000);
});

test('with limits empty, CSV, XLSX and PDF are byte for byte those of a store without limits', async () => {
  await setLimits(NO_LIMITS);
  const withoutLimits = {};
  for (const fmt of ['csv', 'xlsx', 'pdf']) withoutLimits[fmt] = fs.readFileSync(await exportAs(fmt));
  // the same outputs with the four limits stored empty
  await page.evaluate(() => { App.state.doc.prefs.tolerance = { lower: '', upper: '', angleLower: '', angleUpper: '' }; RecordTable.renderTable(); });
  for (const fmt of ['csv', 'xlsx', 'pdf']) {
    assert.ok(withoutLimits[fmt].equals(fs.readFileSync(await exportAs(fmt))), fmt);
  }
  assert.match(execFileSync('pdfinfo', ['-'], { input: withoutLimits.pdf }).toString(), /^Pages:\s+3$/m, 'no summary page');
  await page.evaluate(() => { delete App.state.doc.prefs.tolerance; RecordTable.renderTable(); });
});
