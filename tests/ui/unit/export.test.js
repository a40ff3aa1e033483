'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const Export = require('../../../ui/js/app/export.js');

test('CSV values: quoting, doubling, numbers in shortest form, absent as empty', () => {
  const cases = [
    ['plain note', 'plain note'],
    ['a, b', '"a, b"'],
    ['say "hi"', '"say ""hi"""'],
    ['line\nbreak', '"line\nbreak"'],
    ['cr\rhere', '"cr\rhere"'],
    [12.5, '12.5'],
    [90, '90'],
    [0.25, '0.25'],
    [-0, '0'],
    ['Err', 'Err'],
    [undefined, ''],
    [null, ''],
  ];
  for (const [value, text] of cases) assert.equal(Export.csvValue(value), text, JSON.stringify(value));
});

test('CSV text a spreadsheet would take for a formula starts with an apostrophe; numbers do not', () => {
  const cases = [
    ['=1+2', "'=1+2"],
    ['=HYPERLINK("http://x","y")', '"\'=HYPERLINK(""http://x"",""y"")"'],
    ['+49 30 1234', "'+49 30 1234"],
    ['-re-torqued', "'-re-torqued"],
    ['@SUM(A1:A9)', "'@SUM(A1:A9)"],
    ['\tindented', "'\tindented"],
    ['\r=1+2', '"\'\r=1+2"'],
    ['a=1+2', 'a=1+2'],
    [' =1+2', ' =1+2'],
    ["'quoted'", "'quoted'"],
    ['', ''],
    [-3, '-3'],
    [-0.5, '-0.5'],
    ['Err', 'Err'],
  ];
  for (const [value, text] of cases) assert.equal(Export.csvValue(value), text, JSON.stringify(value));
});

test('CSV text starts with a BOM, separates by commas and ends every row with CR LF', () => {
  const text = Export.csvText([['A', 'B'], [1, 'x,y']]);
  assert.equal(text, '\uFEFFA,B\r\n1,"x,y"\r\n');
  assert.deepEqual([...new TextEncoder().encode(text).subarray(0, 3)], [0xEF, 0xBB, 0xBF]);
});

test('file stamp is year month day _ hour minute second with leading zeros: two exports a minute apart differ', () => {
  assert.equal(Export.fileStamp(new Date(2025, 2, 7, 9, 5, 59)), '20250307_090559');
  assert.equal(Export.fileStamp(new Date(2025, 11, 31, 23, 59)), '20251231_235900');
  assert.notEqual(Export.fileStamp(new Date(2025, 2, 7, 9, 5, 1)), Export.fileStamp(new Date(2025, 2, 7, 9, 5, 40)));
});

// A formatter with the shape of the record codec, enough to show the row rules.
const proto = {
  MODES: ['F', 'K', 'A'],
  dateStr: (r) => `${r.y}/${r.mo}/${r.d}`, timeStr: () => '08:30:00',
  unitName: (u) => ['N.m', 'kg.cm'][u] || '?',
  fmtTorque: (v) => (v === 65535 ? 'Err' : (v / 100).toFixed(2)),
  modelName: (dev) => (dev.model === 4 ? 'RV-E' : '—'),
};
const t = (k) => k.toUpperCase();

test('table rows: header from the column keys and serial; values by kind', () => {
  const records = [
    { y: 2025, mo: 3, d: 7, mode: 2, unit: 0, presetTorque: 1250, actualTorque: 65535, presetAngle: 905, actualAngle: 0, angleTorque: 1081, note: 'n', dev: { serial: 'S1' } },
    { y: 2025, mo: 3, d: 8, mode: 7, unit: 1, presetTorque: 600, actualTorque: 580, presetAngle: 0, actualAngle: 0, angleTorque: 999, dev: { model: 4 } },
    { y: 2025, mo: 3, d: 9, mode: 0, unit: 0, presetTorque: 600, actualTorque: 580, presetAngle: 0, actualAngle: 0, angleTorque: 0 },
  ];
  const withStore = Export.tableRows(records, { proto, t, storeSerial: 'STORE' });
  assert.deepEqual(withStore[0], ['COLDATE', 'COLTIME', 'COLMODE', 'COLUNIT', 'COLPRESETTORQUE', 'COLACTUALTORQUE',
    'COLPRESETANGLE', 'COLACTUALANGLE', 'COLANGLETORQUE', 'COLNOTE', 'SERIAL']);
  assert.deepEqual(withStore[1], ['2025/3/7', '08:30:00', 'A', 'N.m', 12.5, 'Err', 90.5, 0, 10.81, 'n', 'S1']);
  assert.deepEqual(withStore[2], ['2025/3/8', '08:30:00', '?', 'kg.cm', 6, 5.8, 0, 0, 0, '', 'STORE']);
  const noStore = Export.tableRows(records, { proto, t, storeSerial: '' });
  assert.equal(noStore[2][10], 'RV-E', 'falls back to the model name');
  assert.equal(noStore[3][10], '—', 'and to a dash for an unknown model');
});

test('report options: identity from the first record, the wrench, the last wrench, or none', () => {
  const doc = { company: { company: 'ACME' }, serial: 'STORE', lastInfo: { model: 1, range: 200 }, print: { device: 'D', user: 'U' } };
  const wrench = { connected: true, info: { model: 4, range: 135 } };
  const rec = (dev) => ({ dev });
  const cases = [
    ['first record with range', [rec({ model: 10, range: 500, serial: 'R1' })], wrench, { model: 10, range: 500, serial: 'R1' }, 'R1'],
    ['record without range → wrench', [rec({ model: 10, range: 0 })], wrench, wrench.info, 'STORE'],
    ['no wrench → last info', [], { connected: false, info: null }, doc.lastInfo, 'STORE'],
  ];
  for (const [name, records, device, info, serial] of cases) {
    const opts = Export.reportOptsFrom(records, doc, device);
    assert.deepEqual(opts.info, info, name);
    assert.equal(opts.serial, serial, name);
    assert.equal(opts.device, 'D');
    assert.equal(opts.user, 'U');
    assert.equal(opts.company.company, 'ACME');
  }
  assert.deepEqual(Export.reportOptsFrom([], { print: {} }, null).info, {});
});

// Rows of all stations: a wrench without a serial, shared by two stations,
// and another wrench; the QA computer's own store serial is on none of them.
const stationRows = [
  { y: 2025, mo: 3, d: 7, mode: 0, unit: 0, presetTorque: 600, actualTorque: 580, presetAngle: 0, actualAngle: 0, angleTorque: 0, dev: { model: 4, serial: '' }, station: 'Line-A' },
  { y: 2025, mo: 3, d: 7, mode: 0, unit: 0, presetTorque: 600, actualTorque: 590, presetAngle: 0, actualAngle: 0, angleTorque: 0, dev: { model: 4, serial: 'W2' }, station: 'Line-B' },
  { y: 2025, mo: 3, d: 6, mode: 0, unit: 0, presetTorque: 600, actualTorque: 610, presetAngle: 0, actualAngle: 0, angleTorque: 0, dev: { model: 4, serial: '' }, station: 'Line-C' },
];

test('table rows of all stations carry each row\'s own wrench serial and station, never the store serial', () => {
  const rows = Export.tableRows(stationRows, { proto, t, storeSerial: 'QA-PC', stations: true });
  assert.deepEqual(rows[0].slice(10), ['SERIAL', 'COLSTATION']);
  assert.deepEqual(rows.slice(1).map((row) => row.slice(10)), [['', 'Line-A'], ['W2', 'Line-B'], ['', 'Line-C']]);
  const judged = Export.tableRows(stationRows, { proto, t, storeSerial: 'QA-PC', stations: true, tolerance: { lower: '5', upper: '6' } });
  assert.deepEqual(judged[0].slice(10), ['SERIAL', 'COLSTATION', 'COLVERDICT']);
  assert.deepEqual(Export.xlsxWidths(judged, true).slice(10), [18, 16, 10]);
  assert.deepEqual(Export.xlsxWidths(rows, true).slice(10), [18, 16]);
});

test('this computer\'s records keep their columns: the serial falls back to the store serial', () => {
  const local = stationRows.map(({ station, ...rec }) => rec);
  const rows = Export.tableRows(local, { proto, t, storeSerial: 'QA-PC' });
  assert.equal(rows[0].length, 11);
  assert.deepEqual(rows.slice(1).map((row) => row[10]), ['QA-PC', 'W2', 'QA-PC']);
});

test('a report of all-stations rows names the filter, every station and every wrench; one of this computer names its wrench', () => {
  const doc = { company: {}, serial: 'QA-PC', print: {}, prefs: {} };
  const opts = Export.reportOptsFrom(stationRows, doc, null, 'NOK only');
  assert.deepEqual(opts.scope, { filter: 'NOK only', stations: ['Line-A', 'Line-B', 'Line-C'], serials: ['', 'W2'] });
  assert.equal(opts.serial, 'W2');
  const own = [{ dev: { model: 4, range: 135, serial: 'S1' } }, { dev: { model: 4, range: 135, serial: 'S1' } }];
  const local = Export.reportOptsFrom(own, doc, null);
  assert.equal(local.scope, undefined);
  assert.equal(local.serial, 'S1');
  const two = Export.reportOptsFrom([...own, { dev: { model: 4, range: 135, serial: 'S2' } }], doc, null);
  assert.equal(two.serial, 'S1, S2', 'a list of two wrenches names both');
});

test('with a tool register the table files carry a calibration column and the report its calibration line', () => {
  const records = [
    { y: 2025, mo: 3, d: 7, h: 8, mi: 0, s: 0, mode: 1, unit: 0, presetTorque: 600, actualTorque: 580, dev: { serial: 'S1' } },
    { y: 2025, mo: 3, d: 8, h: 8, mi: 0, s: 0, mode: 1, unit: 0, presetTorque: 600, actualTorque: 590, dev: { serial: 'S1' } },
  ];
  const overdueOf = (rec) => rec.d === 8;
  const rows = Export.tableRows(records, { proto, t, storeSerial: '', overdueOf, tolerance: { lower: '5', upper: '5' } });
  assert.deepEqual(rows.map((row) => row.slice(11)), [['COLVERDICT', 'COLCALIBRATION'], ['OK', ''], ['OK', 'TOOLOVERDUEWORD']]);
  assert.equal(Export.xlsxWidths(rows).length, rows[0].length);
  assert.equal(Export.tableRows(records, { proto, t, storeSerial: '' })[0].length, 11, 'without a register: no column');

  const history = [{ serial: 'S1', calibratedOn: '2024-03-07', certificate: 'C-9', intervalDays: 365, intervalCycles: 5000, asFoundOk: true }];
  const tools = { history, overdueOf, serialOf: (rec) => rec.dev.serial, t: (k, v) => (v ? `${k}(${v.cert})` : k), proto };
  const opts = Export.reportOptsFrom(records, { print: {} }, null, null, tools);
  assert.equal(opts.calibration, '2024/3/7, rpCalCert(C-9) · toolStateOverdue: 1 ‡');
  assert.equal(opts.overdueOf, overdueOf);
  const other = Export.reportOptsFrom(records, { print: {} }, null, null, { ...tools, history: [{ ...history[0], serial: 'S2' }] });
  assert.equal(other.calibration, undefined, 'a register without these wrenches says nothing');
});
