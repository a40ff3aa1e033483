'use strict';
// A tightening's part, batch and operator: optional members of a record,
// kept through a load and a save (a store without them loads and is written
// as before), cleaned as a scanner types them, found by the filter by the
// beginning of a part or batch (never an unassigned record), and columns of
// the exports only when a record has them.
const test = require('node:test');
const assert = require('node:assert/strict');
const Proto = require('../../../ui/js/protocol.js');
const I18n = require('../../../ui/js/i18n.js');
const Assignment = require('../../../ui/js/assignment.js');
const RecordModel = require('../../../ui/js/app/record-model.js');
const RecordFilter = require('../../../ui/js/record-filter.js');
const StoreText = require('../../../ui/js/store-text.js');
const Export = require('../../../ui/js/app/export.js');

const rec = (s, extra = {}) => ({ ...Proto.decodeRecord([25, 3, 7, 8, 30, s, 1, 0, 2, 88, 2, 73, 0, 0, 0, 0, 0, 0]), id: 'r' + s, dev: { model: 4, range: 135, minPercent: 5, serial: 'W1' }, note: '', ...extra });

test('an older store without the members loads as it was and is written byte for byte as before', () => {
  const stored = { records: [rec(2), rec(1, { note: 'checked' })], company: {}, print: {}, prefs: { lang: 'en', theme: 'light', themeV: 2 } };
  const text = JSON.stringify(stored);
  const { doc, problems } = RecordModel.prepareDoc(JSON.parse(text));
  assert.deepEqual(problems, []);
  assert.ok(doc.records.every((r) => !('part' in r) && !('batch' in r) && !('operator' in r)));
  assert.equal(StoreText.documentText(doc), text);
});

test('the members survive a load and a save; a run is written anew when only an assignment changed', () => {
  const records = [rec(3), rec(2), rec(1)];
  const doc = { records, prefs: { lang: 'en' } };
  const before = StoreText.documentText(doc);
  assert.equal(Assignment.apply([records[0], records[2]], { part: ' PN-4711 ', batch: 'B-17', operator: 'Jürgen' }), 2);
  const text = StoreText.documentText(doc);
  assert.notEqual(text, before, 'the cached run of the records is not reused');
  assert.equal(text, JSON.stringify(doc));
  const { doc: loaded, problems } = RecordModel.prepareDoc(JSON.parse(text));
  assert.deepEqual(problems, []);
  assert.deepEqual(loaded.records.map((r) => [r.part, r.batch, r.operator]),
    [['PN-4711', 'B-17', 'Jürgen'], [undefined, undefined, undefined], ['PN-4711', 'B-17', 'Jürgen']]);
  // Emptied: the members go, and the text is the store's without them again.
  assert.equal(Assignment.apply(records, { part: '', batch: '', operator: '' }), 2);
  assert.equal(StoreText.documentText(doc), before);
  assert.equal(Assignment.apply(records, { part: '', batch: '', operator: '' }), 0, 'nothing changes twice');
});

test('loaded members that are no text, empty, padded or too long are repaired and said once', () => {
  const cases = [
    // stored part, part after the load, repaired
    ['PN-1', 'PN-1', false],
    ['', undefined, false], // nothing lost: the member just goes
    [42, undefined, true],
    [null, undefined, true],
    ['  PN-2\r\n', 'PN-2', true],
    ['x'.repeat(Assignment.MAX), 'x'.repeat(Assignment.MAX), false],
    ['x'.repeat(Assignment.MAX + 5), 'x'.repeat(Assignment.MAX), true],
    ['a' + '😀'.repeat(Assignment.MAX / 2), 'a' + '😀'.repeat(Assignment.MAX / 2 - 1), true],
  ];
  for (const [part, after, repaired] of cases) {
    const { doc, problems } = RecordModel.prepareDoc({ records: [rec(1, { part }), rec(2, { part })] });
    assert.deepEqual(doc.records.map((r) => r.part), [after, after], String(part));
    assert.equal(problems.length > 0, repaired, `${String(part).slice(0, 12)}: ${problems}`);
    assert.ok(problems.length <= 1, 'said once for the store');
  }
});

test('a scanner\'s controls and spaces are taken out of what it types', () => {
  assert.equal(Assignment.clean('\tPN-4711\r'), 'PN-4711');
  assert.equal(Assignment.clean('A\u001dB'), 'AB'); // a GS1 group separator
  assert.equal(Assignment.clean(7), '');
});

test('the filter finds the beginning of a part or a batch, as typed, and never an unassigned record', () => {
  const records = [
    rec(1, { part: 'PN-47', batch: 'B-1' }), rec(2, { part: 'PN-4711' }), rec(3, { batch: 'PN-4-lot' }),
    rec(4, { operator: 'PN-47' }), rec(5), rec(6, { part: 'pn-47' }),
  ];
  const idsOf = (fields) => {
    const test = RecordFilter.matcher(fields, { dayOf: Proto.dateKey, verdictOf: null });
    return test === null ? null : records.filter(test).map((r) => r.id);
  };
  const cases = [
    [{ part: 'PN-47' }, ['r1', 'r2']],
    [{ part: ' PN-4 ' }, ['r1', 'r2', 'r3']],
    [{ part: 'B-' }, ['r1']],
    [{ part: 'PN-48' }, []],
    [{ part: 'PN-47', note: 'x' }, []],
    [{ part: 'PN-47', day: '2025-03-07' }, ['r1', 'r2']],
    [{ part: 'PN-47', day: '2025-03-08' }, []],
    [{ part: '  ' }, null],
    [{}, null],
  ];
  for (const [fields, ids] of cases) assert.deepEqual(idsOf(fields), ids, JSON.stringify(fields));
  assert.equal(RecordFilter.narrows({ part: 'P' }, false), true);
  assert.equal(RecordFilter.narrows({ part: ' ' }, false), false);
});

test('the exports have a part, batch and operator column only when a record has one, in the table\'s place', () => {
  const t = (key) => I18n.t(key);
  const opts = { proto: Proto, t, storeSerial: 'STORE', tolerance: { upper: 5 } };
  const plain = [rec(2), rec(1)];
  const header = Export.tableRows(plain, opts)[0];
  assert.deepEqual(header.slice(10), [t('serial'), t('colVerdict')]);
  const cases = [
    // records' members, the columns between the serial and the verdict
    [[{ part: 'PN-1' }, {}], [['PART ID'], ['PN-1'], ['']]],
    [[{ operator: 'Ana' }, { batch: 'B-2' }], [['BATCH', 'OPERATOR'], ['', 'Ana'], ['B-2', '']]],
    [[{ part: 'PN-1', batch: 'B', operator: 'Ana' }, {}], [['PART ID', 'BATCH', 'OPERATOR'], ['PN-1', 'B', 'Ana'], ['', '', '']]],
  ];
  for (const [members, [heads, ...values]] of cases) {
    const rows = Export.tableRows(members.map((m, i) => rec(2 - i, m)), opts);
    assert.deepEqual(rows[0].slice(11, -1), heads, JSON.stringify(members));
    assert.deepEqual(rows.slice(1).map((row) => row.slice(11, -1)), values, JSON.stringify(members));
    assert.equal(rows[0].at(-1), t('colVerdict'));
    assert.equal(Export.xlsxWidths(rows, false, heads.map(() => 'x')).length, rows[0].length);
  }
  // A list written in slices names the columns of the whole list.
  const slice = Export.tableRows([rec(3)], { ...opts, assigned: ['part'] });
  assert.deepEqual(slice[1].slice(11, -1), ['']);
});

test('which members a list carries follows each change of the same list, additions and removals', () => {
  const records = [rec(3), rec(2), rec(1)];
  const steps = [
    // records changed, values, then what the list carries
    [[0], { part: 'P' }, { part: true, batch: false, operator: false }],
    [[1], { batch: 'B', operator: 'O' }, { part: true, batch: true, operator: true }],
    [[0], { part: 'P', batch: 'B2' }, { part: true, batch: true, operator: true }],
    [[1], {}, { part: true, batch: true, operator: false }],
    [[0], {}, { part: false, batch: false, operator: false }],
  ];
  assert.deepEqual(Assignment.present(records), { part: false, batch: false, operator: false });
  for (const [which, values, carried] of steps) {
    Assignment.apply(which.map((i) => records[i]), values);
    assert.deepEqual(Assignment.present(records), carried, JSON.stringify(values));
    assert.deepEqual(Assignment.present(records.slice()), carried, 'a list walked anew agrees');
  }
});

test('the report\'s table is as before without an assignment, and gains the columns before the note with one', () => {
  const Report = require('../../../ui/js/report.js');
  const plain = Report.tableLayout([rec(2), rec(1)]);
  assert.equal(plain.bounds, Report.BOUNDS);
  assert.deepEqual(plain.assigned, []);
  const layout = Report.tableLayout([rec(2, { batch: 'B-2' }), rec(1, { part: 'PN-1' })]);
  assert.deepEqual(layout.assigned, ['part', 'batch']);
  assert.deepEqual(layout.columns.slice(-3).map(([key]) => key), ['colPart', 'colBatch', 'colNote']);
  assert.equal(layout.columns.reduce((sum, [, pct]) => sum + pct, 0), 100);
  assert.ok(layout.columns.at(-1)[1] > 0, 'the note keeps a column');
  assert.equal(layout.bounds.at(-1), Report.BOUNDS.at(-1), 'as wide as the table');
  assert.deepEqual(Report.cellTexts(rec(1, { part: 'PN-1', note: 'n' }), Proto, layout.assigned).slice(-3), ['PN-1', '', 'n']);
});
