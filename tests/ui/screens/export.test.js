'use strict';
// Exports of the preview wrench's 48 records: each format's file (the
// program's save, handed over as a download by the fake host), checked by
// real readers.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { serveUi, launchBrowser } = require('../harness.js');
const { openReady } = require('./hosted-page.js');

const ARTIFACTS = path.resolve(__dirname, '../../../test-artifacts');
let server; let browser; let closeBrowser; let page; let tmp;

async function exportAs(fmt, count = 1) {
  const downloads = [];
  const got = new Promise((resolve) => {
    page.on('download', function onDownload(d) {
      downloads.push(d);
      if (downloads.length === count) { page.off('download', onDownload); resolve(); }
    });
  });
  await page.click('[data-act=export]');
  await page.click(`#export-menu [data-fmt=${fmt}]`);
  const failed = page.waitForFunction(() => document.getElementById('toast').textContent.startsWith(App.t('exportFailed')), null, { timeout: 120000 })
    .then(async () => { throw new Error(await page.textContent('#toast')); }, () => {});
  await Promise.race([got, failed]);
  const files = [];
  for (const d of downloads) {
    const file = path.join(tmp, d.suggestedFilename());
    await d.saveAs(file);
    files.push(file);
  }
  await page.waitForFunction(() => {
    const text = document.getElementById('toast').textContent;
    const [before, after] = App.t('exported', { n: '#' }).split('#');
    return text.startsWith(before) && text.endsWith(after) && text !== App.t('exporting');
  });
  return files;
}

const pngSize = (file) => { const b = fs.readFileSync(file); return [b.readUInt32BE(16), b.readUInt32BE(20)]; };
const pdfInfo = (file) => execFileSync('pdfinfo', [file]).toString();

test.before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tl2-export-'));
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  server = await serveUi();
  ({ browser, close: closeBrowser } = await launchBrowser());
  ({ page } = await openReady(browser, server.url));
});

test.after(async () => {
  await closeBrowser();
  server.close();
  fs.rmSync(tmp, { recursive: true, force: true });
});

test('CSV: BOM, header and 48 rows with CR LF, read back by Python', async () => {
  const [file] = await exportAs('csv');
  assert.match(path.basename(file), /^TorqueData_\d{8}_\d{6}\.csv$/);
  const bytes = fs.readFileSync(file);
  assert.deepEqual([...bytes.subarray(0, 3)], [0xEF, 0xBB, 0xBF]);
  assert.equal(bytes.subarray(-2).toString(), '\r\n');
  const rows = JSON.parse(execFileSync('/usr/bin/python3', ['-c',
    'import csv,json,sys; print(json.dumps(list(csv.reader(open(sys.argv[1], encoding="utf-8-sig", newline="")))))', file]));
  assert.equal(rows.length, 49);
  assert.deepEqual(rows[0].slice(0, 2), ['DATE', 'TIME']);
  assert.equal(rows[0][10], 'Product serial number');
  assert.ok(rows.slice(1).every((r) => r.length === 11 && !/\.\d*0$/.test(r[4])), 'torque numbers without padding zeros');
});

test('XLSX: the workbook opens in openpyxl with 49 rows on "Torque Data"', async () => {
  const [file] = await exportAs('xlsx');
  assert.match(path.basename(file), /^TorqueData_\d{8}_\d{6}\.xlsx$/);
  const out = JSON.parse(execFileSync('/usr/bin/python3', ['-c', `
import json, sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
print(json.dumps({"title": ws.title, "rows": ws.max_row, "cols": ws.max_column, "a1": ws["A1"].value, "freeze": ws.freeze_panes, "e2": type(ws["E2"].value).__name__}))
`, file]));
  assert.deepEqual(out, { title: 'Torque Data', rows: 49, cols: 11, a1: 'DATE', freeze: 'A2', e2: 'int' }, 'a preset of 6.00 N.m is the number 6');
});

test('PDF: 48 records give two A4 pages that qpdf and pdfinfo accept', async () => {
  const [file] = await exportAs('pdf');
  assert.match(path.basename(file), /^TorqueData_\d{8}_\d{6}\.pdf$/);
  execFileSync('qpdf', ['--check', file]);
  const info = pdfInfo(file);
  assert.match(info, /^Pages:\s+2$/m);
  assert.match(info, /^Title:\s+Torque Report$/m);
  assert.match(info, /^Page size:\s+595\.28 x 841\.89 pts \(A4\)$/m);
  fs.copyFileSync(file, path.join(ARTIFACTS, 'report-en.pdf'));
});

test('PNG: two pages of 1588 × 2246 as numbered files', async () => {
  const files = await exportAs('png', 2);
  assert.deepEqual(files.map((f) => path.basename(f).replace(/\d{8}_\d{6}/, 'STAMP')),
    ['TorqueData_STAMP_1.png', 'TorqueData_STAMP_2.png']);
  for (const f of files) assert.deepEqual(pngSize(f), [1588, 2246]);
  assert.notDeepEqual(fs.readFileSync(files[0]), fs.readFileSync(files[1]), 'each file holds its own page');
  fs.copyFileSync(files[0], path.join(ARTIFACTS, 'report-en-p1.png'));
  fs.copyFileSync(files[1], path.join(ARTIFACTS, 'report-en-p2.png'));
});

test('a selection exports only the selected records; one page is one PNG file', async () => {
  await page.evaluate(() => { App.state.doc.records.slice(0, 3).forEach((r) => App.state.sel.add(r.id)); });
  const [file] = await exportAs('png');
  assert.match(path.basename(file), /^TorqueData_\d{8}_\d{6}\.png$/);
  assert.equal(await page.textContent('#toast'), 'Exported 3 records.');
  await page.evaluate(() => App.state.sel.clear());
});

test('Japanese report with a centred logo: translated title in the PDF information', async () => {
  await page.evaluate(async () => {
    // a 120 × 40 two-colour logo
    const c = document.createElement('canvas'); c.width = 120; c.height = 40;
    const g = c.getContext('2d'); g.fillStyle = '#C8302F'; g.fillRect(0, 0, 120, 40); g.fillStyle = '#1D7044'; g.fillRect(60, 0, 60, 40);
    Object.assign(App.state.doc.company, { company: '株式会社テスト', address: '東京都千代田区1-2-3', tel: '03-1234-5678', logo: c.toDataURL('image/png'), logoAlign: 'center' });
    App.setLangPreference('ja');
  });
  const [file] = await exportAs('pdf').catch(async (e) => { throw e; });
  execFileSync('qpdf', ['--check', file]);
  assert.match(pdfInfo(file), /^Title:\s+トルクレポート$/m);
  fs.copyFileSync(file, path.join(ARTIFACTS, 'report-ja-logo.pdf'));
  const pngs = await exportAs('png', 2);
  fs.copyFileSync(pngs[0], path.join(ARTIFACTS, 'report-ja-logo-p1.png'));
  await page.evaluate(() => { App.state.doc.company = {}; App.setLangPreference('en'); });
});

test('no target records: an error message and no download', async () => {
  await page.evaluate(() => { App.state.filterDate = '1999-01-01'; });
  await page.click('[data-act=export]');
  await page.click('#export-menu [data-fmt=csv]');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'There is no data to export.');
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast err');
  await page.evaluate(() => { App.state.filterDate = null; });
});
