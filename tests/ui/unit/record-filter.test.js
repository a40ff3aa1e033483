'use strict';
// Which of this computer's records the data view shows under the day, the
// range, the verdict and the note search.
const test = require('node:test');
const assert = require('node:assert/strict');
const RecordFilter = require('../../../ui/js/record-filter.js');

const records = [
  { id: 'a', day: '2025-03-07', verdict: 'ok', note: 'Bolt M8 retightened' },
  { id: 'b', day: '2025-03-08', verdict: 'nok', note: '' },
  { id: 'c', day: '2025-03-08', verdict: 'ok' },
  { id: 'd', day: '2025-03-10', verdict: 'nok', note: 'BOLT loose' },
  { id: 'e', day: '2025-03-13', verdict: 'none', note: 'Ölwanne' },
];
const dayOf = (r) => r.day;
const verdictOf = (r) => r.verdict;

test('the day, the range, the verdict and the note search each narrow the list, together all of them', () => {
  const rows = [
    // fields, ids shown
    [{}, 'abcde'],
    [{ day: '2025-03-08' }, 'bc'],
    [{ from: '2025-03-08' }, 'bcde'],
    [{ to: '2025-03-08' }, 'abc'],
    [{ from: '2025-03-08', to: '2025-03-10' }, 'bcd'],
    [{ from: '2025-03-10', to: '2025-03-08' }, 'bcd'],                 // given backwards, read forwards
    [{ day: '2025-03-08', from: '2025-03-08', to: '2025-03-13' }, 'bc'], // a day is a range of one day
    [{ day: '2025-03-07', from: '2025-03-08' }, ''],                     // a day outside the range: nothing
    [{ verdict: 'nok' }, 'bd'],
    [{ verdict: 'ok' }, 'ac'],
    [{ verdict: 'ok', from: '2025-03-08' }, 'c'],
    [{ note: 'bolt' }, 'ad'],                                           // letter case ignored
    [{ note: '  bolt  ' }, 'ad'],
    [{ note: 'ölWANNE' }, 'e'],
    [{ note: 'bolt', verdict: 'nok' }, 'd'],
    [{ note: '   ' }, 'abcde'],
    [{ from: '8.3.2025', to: '' }, 'abcde'],                           // no date key: no bound
    [{ verdict: 'x' }, 'abcde'],
  ];
  for (const [fields, ids] of rows) {
    const test = RecordFilter.matcher(fields, { dayOf, verdictOf });
    const shown = test === null ? records : records.filter(test);
    assert.equal(shown.map((r) => r.id).join(''), ids, JSON.stringify(fields));
  }
});

test('without limits a verdict lets everything through; nothing set gives no test at all', () => {
  assert.equal(RecordFilter.matcher({ verdict: 'nok' }, { dayOf, verdictOf: null }), null);
  assert.equal(RecordFilter.matcher({ from: '', to: '', verdict: '', note: '' }, { dayOf, verdictOf }), null);
  const rows = [
    [{ from: '2025-03-08' }, true, true], [{ note: 'x' }, false, true], [{ verdict: 'nok' }, true, true],
    [{ verdict: 'nok' }, false, false], [{ day: '2025-03-08' }, true, false], [{ note: ' ' }, true, false],
  ];
  for (const [fields, limitsSet, narrows] of rows) {
    assert.equal(RecordFilter.narrows(fields, limitsSet), narrows, `${JSON.stringify(fields)} limits ${limitsSet}`);
  }
});

test('a wrench\'s serial and the overdue mark narrow the list; without a register the overdue choice lets all through', () => {
  const rows = [
    // fields, overdueOf given, ids shown
    [{ serial: 'SN-1' }, true, ['a', 'b']],
    [{ serial: 'SN-1', overdue: true }, true, ['b']],
    [{ overdue: true }, true, ['b', 'd']],
    [{ overdue: true }, false, null],
    [{ serial: 'SN-1', from: '2025-03-08' }, true, ['b']],
  ];
  const serialOf = (r) => (['a', 'b'].includes(r.id) ? 'SN-1' : 'SN-2');
  const overdueOf = (r) => r.id === 'b' || r.id === 'd';
  for (const [fields, withMarks, ids] of rows) {
    const test = RecordFilter.matcher(fields, { dayOf, verdictOf, serialOf, overdueOf: withMarks ? overdueOf : null });
    assert.deepEqual(test === null ? null : records.filter(test).map((r) => r.id), ids, JSON.stringify(fields));
  }
  assert.equal(RecordFilter.narrows({ serial: 'SN-1' }, false), true);
  assert.equal(RecordFilter.narrows({ from: '', to: '', verdict: '', note: '', serial: null, overdue: false }, true), false);
});
