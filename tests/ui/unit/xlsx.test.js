'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const Xlsx = require('../../../ui/js/xlsx.js');

// Reads the stored ZIP back: entry names and texts, checking each header.
function unzip(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const end = bytes.length - 22;
  assert.equal(view.getUint32(end, true), 0x06054b50);
  const count = view.getUint16(end + 10, true);
  let pos = view.getUint32(end + 16, true);
  assert.equal(view.getUint32(end + 12, true), end - pos, 'central directory size');
  const entries = [];
  for (let i = 0; i < count; i++) {
    assert.equal(view.getUint32(pos, true), 0x02014b50);
    const nameLen = view.getUint16(pos + 28, true);
    const local = view.getUint32(pos + 42, true);
    const name = Buffer.from(bytes.subarray(pos + 46, pos + 46 + nameLen)).toString();
    assert.equal(view.getUint32(local, true), 0x04034b50);
    assert.equal(view.getUint16(local + 6, true), 0x0800);
    assert.equal(view.getUint16(local + 8, true), 0, 'stored');
    const size = view.getUint32(local + 18, true);
    assert.equal(view.getUint32(local + 22, true), size, 'compressed size equals size');
    const data = bytes.subarray(local + 30 + nameLen, local + 30 + nameLen + size);
    assert.equal(Xlsx.crc32(data), view.getUint32(local + 14, true), `CRC of ${name}`);
    entries.push({ name, text: Buffer.from(data).toString('utf8') });
    pos += 46 + nameLen;
  }
  return entries;
}

test('CRC-32 of "123456789" is the ZIP check value', () => {
  assert.equal(Xlsx.crc32(new TextEncoder().encode('123456789')), 0xCBF43926);
  assert.equal(Xlsx.crc32(new Uint8Array(0)), 0);
});

test('column letters are bijective base 26', () => {
  for (const [i, name] of [[0, 'A'], [25, 'Z'], [26, 'AA'], [27, 'AB'], [701, 'ZZ'], [702, 'AAA']]) {
    assert.equal(Xlsx.colName(i), name, `index ${i}`);
  }
});

test('escaping replaces markup characters and drops XML-invalid controls only', () => {
  assert.equal(Xlsx.esc('a<b & "c">'), 'a&lt;b &amp; &quot;c&quot;&gt;');
  assert.equal(Xlsx.esc('x\u0000y\u000Cz\u001F'), 'xyz');
  assert.equal(Xlsx.esc('tab\tLF\nCR\r'), 'tab\tLF\nCR&#13;', 'a CR as a reference, which XML readers keep');
});

test('package holds six stored parts in order, starting with PK', () => {
  const bytes = Xlsx.build([['A', 1]], { sheetName: 'Torque Data', widths: [] });
  assert.deepEqual([...bytes.subarray(0, 4)], [0x50, 0x4B, 0x03, 0x04]);
  const entries = unzip(bytes);
  assert.deepEqual(entries.map((e) => e.name), ['[Content_Types].xml', '_rels/.rels', 'xl/workbook.xml',
    'xl/_rels/workbook.xml.rels', 'xl/styles.xml', 'xl/worksheets/sheet1.xml']);
  for (const e of entries) {
    assert.ok(e.text.startsWith('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><'), e.name);
    assert.doesNotMatch(e.text, />\s+</, `${e.name} has no white space between elements`);
  }
  assert.match(entries[2].text, /<sheet name="Torque Data" sheetId="1" r:id="rId1"\/>/);
  assert.doesNotMatch(entries[5].text, /<cols>/, 'no widths, no cols');
});

test('cells: references, header style, numbers, inline strings, gaps', () => {
  const rows = [
    ['DATE', 7],
    ['x', 12.5, '', 'Err', null, 0.25],
    [],
    [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 'ab<&"'],
  ];
  const sheet = unzip(Xlsx.build(rows, { widths: [12, 10.5] }))[5].text;
  assert.match(sheet, /<pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"\/>/);
  assert.match(sheet, /<cols><col min="1" max="1" width="12" customWidth="1"\/><col min="2" max="2" width="10.5" customWidth="1"\/><\/cols>/);
  assert.match(sheet, /<row r="1"><c r="A1" t="inlineStr" s="1"><is><t xml:space="preserve">DATE<\/t><\/is><\/c><c r="B1" s="1"><v>7<\/v><\/c><\/row>/);
  assert.match(sheet, /<row r="2"><c r="A2" t="inlineStr"><is><t xml:space="preserve">x<\/t><\/is><\/c><c r="B2"><v>12.5<\/v><\/c><c r="D2" t="inlineStr"><is><t xml:space="preserve">Err<\/t><\/is><\/c><c r="F2"><v>0.25<\/v><\/c><\/row>/);
  assert.match(sheet, /<row r="3"\/>/);
  assert.match(sheet, /<c r="AB4" t="inlineStr"><is><t xml:space="preserve">ab&lt;&amp;&quot;<\/t><\/is><\/c>/);
  assert.equal((sheet.match(/s="1"/g) || []).length, 2, 'only header cells carry the header style');
});

test('openpyxl reads the workbook back with cells, header style, widths and frozen pane', () => {
  const rows = [
    ['DATE', 'NOTE', 'N'],
    ['2025/03/07', 'comma, "quote" & <tag>', 12.5],
    ['2025/03/08', '', 'Err'],
    ['2025/03/09', 'first\r\nsecond\rthird\n\tfourth', '=1+2'],
  ];
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tl2-xlsx-'));
  const file = path.join(dir, 'book.xlsx');
  fs.writeFileSync(file, Xlsx.build(rows, { sheetName: 'Torque Data', widths: [12, 30, 8] }));
  const script = `
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.active
print(json.dumps({
  "title": ws.title, "freeze": ws.freeze_panes,
  "cells": [[c.value for c in row] for row in ws.iter_rows()],
  "bold": ws["A1"].font.b, "color": ws["A1"].font.color.rgb, "fill": ws["A1"].fill.fgColor.rgb,
  "bodyBold": bool(ws["A2"].font.b), "widthB": ws.column_dimensions["B"].width,
  "types": [ws["C2"].data_type, ws["C3"].data_type, ws["C4"].data_type]}))
`;
  const out = JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, file]).toString());
  fs.rmSync(dir, { recursive: true, force: true });
  assert.equal(out.title, 'Torque Data');
  assert.equal(out.freeze, 'A2');
  assert.deepEqual(out.cells, [['DATE', 'NOTE', 'N'], ['2025/03/07', 'comma, "quote" & <tag>', 12.5], ['2025/03/08', null, 'Err'],
    ['2025/03/09', 'first\r\nsecond\rthird\n\tfourth', '=1+2']], 'line breaks kept as written; a formula-like text stays text');
  assert.equal(out.bold, true);
  assert.equal(out.color, 'FFFFFFFF');
  assert.equal(out.fill, 'FF2D3B67');
  assert.equal(out.bodyBold, false);
  assert.equal(out.widthB, 30);
  assert.deepEqual(out.types, ['n', 's', 's']);
});

test('built in steps: the same bytes as at once, a step after each slice of rows, stopped by a throwing step', async () => {
  const rows = [['DATE', 'NOTE', 'N']];
  for (let i = 0; i < 25; i++) rows.push([`2025/03/${i}`, i % 3 ? '' : `note ${i} & <x>`, i * 1.5]);
  const steps = [];
  const bytes = await Xlsx.buildInSteps(rows, { sheetName: 'Torque Data', widths: [12, 30, 8] }, (done, total) => { steps.push([done, total]); }, 10);
  assert.deepEqual(bytes, Xlsx.build(rows, { sheetName: 'Torque Data', widths: [12, 30, 8] }));
  assert.deepEqual(steps, [[0, 26], [10, 26], [20, 26], [26, 26], [26, 26]]);
  const stop = new Error('stopped');
  await assert.rejects(Xlsx.buildInSteps(rows, {}, (done) => { if (done >= 10) throw stop; }, 10), (e) => e === stop);
});
