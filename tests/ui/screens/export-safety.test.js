'use strict';
// Notes that a spreadsheet would take for formulas, and notes with line
// breaks, exported as CSV and XLSX (the program's saves handed over as downloads by
// the fake host) and read back by the
// programs users open them with: LibreOffice for the CSV (with its default
// import, which evaluates formulas), openpyxl for the workbook.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { serveUi, launchBrowser } = require('../harness.js');
const { openReady } = require('./hosted-page.js');

const HOSTILE_NOTES = [
  '=1+2',
  '=HYPERLINK("http://example.com/x","click me")',
  '+49 30 1234',
  '-re-torqued',
  '@SUM(1,1)',
  '\tindented',
  'first line\rsecond line',
  'first\r\nsecond',
  'plain, with a comma',
];
const soffice = (() => { try { return execFileSync('which', ['soffice'], { encoding: 'utf8' }).trim(); } catch { return null; } })();

let server; let closeBrowser; let page; let tmp;

test.before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tl2-export-safety-'));
  server = await serveUi();
  let browser;
  ({ browser, close: closeBrowser } = await launchBrowser());
  ({ page } = await openReady(browser, server.url));
  // One note per record, those records selected: the export holds exactly them, in store order.
  await page.evaluate((notes) => {
    notes.forEach((note, i) => { App.state.doc.records[i].note = note; App.state.sel.add(App.state.doc.records[i].id); });
  }, HOSTILE_NOTES);
});

test.after(async () => {
  await closeBrowser();
  server.close();
  fs.rmSync(tmp, { recursive: true, force: true });
});

async function exportAs(fmt) {
  const got = page.waitForEvent('download', { timeout: 60000 });
  await page.click('[data-act=export]');
  await page.click(`#export-menu [data-fmt=${fmt}]`);
  const download = await got;
  const file = path.join(tmp, download.suggestedFilename());
  await download.saveAs(file);
  return file;
}

function openpyxlCells(file) {
  const script = `
import json, sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
print(json.dumps([[[c.value, c.data_type] for c in row] for row in ws.iter_rows()], default=str))
`;
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, file], { encoding: 'utf8' }));
}

test('CSV read by LibreOffice: formula-like notes are text with an apostrophe, never formulas; numbers stay numbers', { skip: soffice ? false : 'LibreOffice (libreoffice-calc-nogui) is not installed', timeout: 180000 }, async () => {
  const csv = await exportAs('csv');
  const text = fs.readFileSync(csv, 'utf8');
  assert.ok(text.includes('"\'=HYPERLINK(""http://example.com/x"",""click me"")"'), 'the apostrophe goes inside the quotes');
  const profile = path.join(tmp, 'lo-profile');
  const out = path.join(tmp, 'lo');
  // Comma, double quote, UTF-8, from line 1; everything else as LibreOffice does by default.
  execFileSync(soffice, [`-env:UserInstallation=file://${profile}`, '--headless', '--infilter=CSV:44,34,76,1',
    '--convert-to', 'xlsx', '--outdir', out, csv], { stdio: 'ignore', timeout: 150000 });
  const rows = openpyxlCells(path.join(out, path.basename(csv).replace(/\.csv$/, '.xlsx')));
  assert.equal(rows.length, 1 + HOSTILE_NOTES.length);
  const shown = (note) => (/^[=+\-@\t\r]/.test(note) ? `'${note}` : note);
  rows.slice(1).forEach(([, , , , preset, actual, , , , [note, kind]], i) => {
    assert.equal(kind, 's', `note ${JSON.stringify(HOSTILE_NOTES[i])} is text in LibreOffice, not a formula`);
    assert.equal(note.replace(/\r\n|\r/g, '\n'), shown(HOSTILE_NOTES[i]).replace(/\r\n|\r/g, '\n'));
    assert.equal(preset[1], 'n', 'the preset torque is still a number');
    assert.equal(actual[1], 'n', 'the actual torque is still a number');
  });
});

test('XLSX read by openpyxl: notes exactly as typed, carriage returns kept, all text', async () => {
  const rows = openpyxlCells(await exportAs('xlsx'));
  assert.equal(rows.length, 1 + HOSTILE_NOTES.length);
  assert.deepEqual(rows.slice(1).map((row) => row[9]), HOSTILE_NOTES.map((note) => [note, 's']));
});
