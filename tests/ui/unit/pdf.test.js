'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const Pdf = require('../../../ui/js/pdf.js');

// Stands in for a page canvas: answers known "JPEG" bytes through toDataURL,
// as a browser canvas would, and records the quality it was asked for.
function fakeCanvas(width, height, jpeg) {
  const c = { width, height, asked: [] };
  c.toDataURL = (type, quality) => {
    c.asked.push([type, quality]);
    return `data:${type};base64,${Buffer.from(jpeg).toString('base64')}`;
  };
  return c;
}

const latin1 = (bytes) => Buffer.from(bytes).toString('latin1');

// Every xref entry must point at "<n> 0 obj" and startxref at "xref".
function checkXref(text) {
  const startxref = Number(/startxref\n(\d+)\n%%EOF\n$/.exec(text)[1]);
  assert.equal(text.slice(startxref, startxref + 5), 'xref\n');
  const [, , count] = /^xref\n(0) (\d+)\n/.exec(text.slice(startxref));
  const entries = text.slice(startxref).split('\n').slice(2, 2 + Number(count));
  assert.equal(entries[0], '0000000000 65535 f ');
  entries.slice(1).forEach((entry, i) => {
    assert.match(entry, /^\d{10} 00000 n $/);
    const offset = Number(entry.slice(0, 10));
    assert.ok(text.startsWith(`${i + 1} 0 obj\n`, offset), `object ${i + 1} at ${offset}`);
  });
  return Number(count);
}

test('one page: header, objects 1-6, seven xref entries, image sized from the canvas', async () => {
  const jpeg = [0xFF, 0xD8, 0x01, 0x02, 0x0A, 0xFF, 0xD9];
  const canvas = fakeCanvas(1985, 2808, jpeg);
  const text = latin1(await Pdf.fromCanvases([canvas], { title: 'Torque Report' }));
  assert.ok(text.startsWith('%PDF-1.4\n%\xC3\xA2\xC3\xA3\xC3\x8F\xC3\x93\n1 0 obj\n'));
  assert.equal(text.indexOf('1 0 obj'), 19);
  assert.equal(checkXref(text), 7);
  assert.match(text, /2 0 obj\n<< \/Type \/Pages \/Count 1 \/Kids \[4 0 R\] >>\nendobj\n/);
  assert.match(text, /3 0 obj\n<< \/Title \(Torque Report\) \/Producer \(Torquelink 2\) >>\nendobj\n/);
  assert.match(text, /4 0 obj\n<< \/Type \/Page \/Parent 2 0 R \/MediaBox \[0 0 595\.28 841\.89\] \/Resources << \/XObject << \/Im0 6 0 R >> >> \/Contents 5 0 R >>\nendobj\n/);
  assert.match(text, /5 0 obj\n<< \/Length 36 >>\nstream\nq 595\.28 0 0 841\.89 0 0 cm \/Im0 Do Q\nendstream\nendobj\n/);
  assert.ok(text.includes(`6 0 obj\n<< /Type /XObject /Subtype /Image /Width 1985 /Height 2808 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length 7 >>\nstream\n${latin1(jpeg)}\nendstream\nendobj\n`));
  assert.match(text, /trailer\n<< \/Size 7 \/Root 1 0 R \/Info 3 0 R >>\nstartxref\n\d+\n%%EOF\n$/);
  assert.deepEqual(canvas.asked, [['image/jpeg', 0.9]]);
});

test('two pages: objects 4-9 in page order, ten xref entries', async () => {
  const pages = [fakeCanvas(10, 20, [1, 2, 3]), fakeCanvas(10, 20, [4, 5])];
  const text = latin1(await Pdf.fromCanvases(pages, { quality: 0.5 }));
  assert.equal(checkXref(text), 10);
  assert.match(text, /<< \/Type \/Pages \/Count 2 \/Kids \[4 0 R 7 0 R\] >>/);
  assert.match(text, /7 0 obj\n<< \/Type \/Page \/Parent 2 0 R [^\n]*\/Im0 9 0 R >> >> \/Contents 8 0 R >>/);
  assert.match(text, /9 0 obj\n<< [^\n]*\/Length 2 >>\nstream\n\x04\x05\nendstream/);
  assert.deepEqual(pages[1].asked, [['image/jpeg', 0.5]]);
});

test('titles: brackets and backslashes dropped; non-ASCII as UTF-16BE with BOM', () => {
  const cases = [
    ['Torque Report', '(Torque Report)'],
    ['A (b) \\c', '(A b c)'],
    ['トルクレポート', '<FEFF30C830EB30AF30EC30DD30FC30C8>'],
    ['Отчёт', '<FEFF041E0442044704510442>'],
    ['😀', '<FEFFD83DDE00>'],
  ];
  for (const [title, written] of cases) assert.equal(Pdf.titleString(title), written, title);
});

test('incremental writer refuses a page count that does not match', async () => {
  const w = Pdf.writer({ pageCount: 2 });
  await w.addCanvas(fakeCanvas(1, 1, [1]));
  assert.throws(() => w.finish(), /1 of 2 pages/);
  assert.throws(() => Pdf.writer({ pageCount: 0 }), /at least one page/);
});

test('a canvas that cannot encode gives a clear error', async () => {
  const broken = { width: 1, height: 1, toDataURL: () => 'data:,' };
  await assert.rejects(Pdf.fromCanvases([broken]), /could not be encoded as image\/jpeg/);
  const png = await Pdf.canvasToPng({ width: 1, height: 1, toDataURL: (t) => `data:${t};base64,iVBORw==` });
  assert.deepEqual([...png], [0x89, 0x50, 0x4E, 0x47]);
});
