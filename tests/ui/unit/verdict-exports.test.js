'use strict';
// CSV and XLSX with and without tolerance limits: without limits the bytes
// are those the exports wrote before verdicts existed; with limits a last
// column holds each record's verdict.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const Export = require('../../../ui/js/app/export.js');
const Xlsx = require('../../../ui/js/xlsx.js');
const Proto = require('../../../ui/js/protocol.js');
const I18n = require('../../../ui/js/i18n.js');

const dev135 = { model: 4, range: 135, minPercent: 5, serial: 'SN-135' };
const rec = (o) => ({ y: 2025, mo: 3, d: 7, h: 8, mi: 30, s: 0, mode: 1, unit: 0, presetTorque: 600, actualTorque: 585,
  presetAngle: 0, actualAngle: 0, angleTorque: 0, id: 'x', dev: dev135, note: '', ...o });
// Five records over four units, an Err, angle mode, notes with a comma, quotes, a line feed and
// CJK text; no note starts with = + - @, a tab or CR, and none holds a CR.
const notesWithoutFormulaStarts = [
  rec({ id: 'a', note: 'plain' }),
  rec({ id: 'b', mi: 31, mode: 2, unit: 1, presetTorque: 612, actualTorque: 640, presetAngle: 900, actualAngle: 905, angleTorque: 630, note: 'a, "quoted" note' }),
  rec({ id: 'c', mi: 32, unit: 3, presetTorque: 440, actualTorque: 65535, note: 'two\nlines' }),
  rec({ id: 'd', mi: 33, unit: 0, presetTorque: 2500, actualTorque: 2600, dev: { model: 10, range: 500, minPercent: 5, serial: '' }, note: '日本語のメモ' }),
  rec({ id: 'e', mi: 34, unit: 2, presetTorque: 1000, actualTorque: 1040, dev: {}, note: '' }),
];

// The English CSV and XLSX of that fixture as the exports wrote them before verdicts.
const GOLDEN_CSV = '\uFEFFDATE,TIME,MODE,UNIT,PRESET TORQUE VALUE,ACTUAL TORQUE VALUE,PRESET ANGLE VALUE,ACTUAL ANGLE VALUE,ACTUAL ANGLE TORQUE VALUE,NOTE,Product serial number\r\n'
  + '2025/03/07,08:30:00,K,N.m,60,58.5,0,0,0,plain,SN-135\r\n'
  + '2025/03/07,08:31:00,A,kg.cm,612,640,90,90.5,630,"a, ""quoted"" note",SN-135\r\n'
  + '2025/03/07,08:32:00,K,lb.ft,44,Err,0,0,0,"two\nlines",SN-135\r\n'
  + '2025/03/07,08:33:00,K,cNm,250,260,0,0,0,日本語のメモ,STORE-SN\r\n'
  + '2025/03/07,08:34:00,K,lb.in,100,104,0,0,0,,STORE-SN\r\n';
const GOLDEN_CSV_BYTES = { length: 469, sha256: 'daeb7e001119be53f1396d783802c11f4a8a5297998e4a8341675f0021f1f0c2' };
const GOLDEN_XLSX_BYTES = { length: 7858, sha256: 'b68f609d1ec0ef24ed6656f9d242d6c17a934a4682a15f7f32f072f3e093ab20' };

const fingerprint = (bytes) => ({ length: bytes.length, sha256: crypto.createHash('sha256').update(bytes).digest('hex') });

function files(tolerance) {
  I18n.setLang('en');
  const rows = Export.tableRows(notesWithoutFormulaStarts, { proto: Proto, t: I18n.t, storeSerial: 'STORE-SN', tolerance });
  const csv = Export.csvText(rows);
  return {
    rows, csv, csvBytes: new TextEncoder().encode(csv),
    xlsxBytes: Xlsx.build(rows, { sheetName: 'Torque Data', widths: Export.xlsxWidths(rows) }),
  };
}

test('without limits the CSV and XLSX are byte for byte those written before verdicts', () => {
  const noLimits = [undefined, {}, { lower: '', upper: '', angleLower: '', angleUpper: '' },
    { lower: null, upper: null, angleLower: null, angleUpper: null }];
  for (const tolerance of noLimits) {
    const out = files(tolerance);
    assert.equal(out.csv, GOLDEN_CSV, JSON.stringify(tolerance));
    assert.deepEqual(fingerprint(out.csvBytes), GOLDEN_CSV_BYTES, JSON.stringify(tolerance));
    assert.deepEqual(fingerprint(out.xlsxBytes), GOLDEN_XLSX_BYTES, JSON.stringify(tolerance));
  }
});

test('with limits a last column holds the verdict; Err and one step over are NOK, on the limit OK', () => {
  const out = files({ lower: 4, upper: 4 });
  assert.equal(out.rows[0].length, 12);
  assert.equal(out.rows[0][11], 'VERDICT');
  // 58.5 of 60 in; 640 of 612 over +4 %; Err; 260.0 of 250.0 and 104 of 100 exactly on +4 %
  assert.deepEqual(out.rows.slice(1).map((r) => r[11]), ['OK', 'NOK', 'NOK', 'OK', 'OK']);
  assert.deepEqual(out.rows.slice(1).map((r) => r.length), [12, 12, 12, 12, 12]);
  const lines = out.csv.split('\r\n');
  assert.ok(lines[0].endsWith(',Product serial number,VERDICT'));
  assert.ok(lines[5].endsWith(',STORE-SN,OK'));
  assert.deepEqual(Export.xlsxWidths(out.rows), [...Export.XLSX_WIDTHS, 10]);
  I18n.setLang('de');
  const german = Export.tableRows(notesWithoutFormulaStarts, { proto: Proto, t: I18n.t, storeSerial: '', tolerance: { upper: 4 } });
  assert.equal(german[0][11], 'BEWERTUNG', 'the header follows the language; the verdict texts do not');
  assert.equal(german[2][11], 'NOK');
  I18n.setLang('en');
});
