'use strict';
// The filter the program is asked with, and the words of its errors.
const test = require('node:test');
const assert = require('node:assert/strict');
global.Stats = require('../../../ui/js/stats.js');
const CentralBrowse = require('../../../ui/js/app/central-browse.js');

const LIMITS = { lower: 3, upper: 3 };
const NONE = { from: '', to: '', serials: [], stations: [], preset: null, verdict: '', note: '' };

test('fields -> filter: empty fields are left out, ranges read forwards, verdicts only with limits', () => {
  const cases = [
    ['nothing chosen', {}, null, {}],
    ['the day filter', { day: '2025-03-07' }, null, { day: '2025-03-07' }],
    ['a day that is no date is left out', { day: '07/03/2025' }, null, {}],
    ['a range', { from: '2025-03-01', to: '2025-03-31' }, null, { from: '2025-03-01', to: '2025-03-31' }],
    ['a range given backwards', { from: '2025-03-31', to: '2025-03-01' }, null, { from: '2025-03-01', to: '2025-03-31' }],
    ['one end only', { to: '2025-03-31' }, null, { to: '2025-03-31' }],
    ['the unnamed wrenches', { serials: [''] }, null, { serials: [''] }],
    ['a station', { stations: ['Line-B'] }, null, { stations: ['Line-B'] }],
    ['several stations and wrenches', { stations: ['Line-B', 'Line-C'], serials: ['SN-1', ''] }, null,
      { stations: ['Line-B', 'Line-C'], serials: ['SN-1', ''] }],
    ['no station chosen is any station', { stations: [] }, null, {}],
    ['a note searched for, without the spaces around it', { note: '  100% a_b ' }, null, { note: '100% a_b' }],
    ['a note of spaces is no search', { note: '   ' }, null, {}],
    ['a preset', { preset: { value: 25.5, unit: 'N.m', text: '25.50' } }, null, { preset: { value: 25.5, unit: 'N.m' } }],
    ['a verdict without limits is no filter', { verdict: 'nok' }, null, {}],
    ['a verdict with limits', { verdict: 'nok' }, LIMITS, { verdict: 'nok', limits: LIMITS }],
    ['limits go along for the verdicts of the rows', {}, LIMITS, { limits: LIMITS }],
    ['a verdict that is none of the two', { verdict: 'maybe' }, LIMITS, { limits: LIMITS }],
  ];
  for (const [name, fields, tolerance, want] of cases) {
    assert.deepEqual(CentralBrowse.filterOf({ ...NONE, ...fields }, tolerance), want, name);
  }
});

test('the switch shows only with a connection and the sync on', () => {
  const cases = [
    [undefined, false], [{}, false], [{ uri: 'postgresql://a@b/c', enabled: false }, false],
    [{ uri: '  ', enabled: true }, false], [{ uri: 'postgresql://a@b/c', enabled: 'yes' }, false],
    [{ uri: 'postgresql://a@b/c', station: '', enabled: true }, true],
  ];
  for (const [central, shown] of cases) assert.equal(CentralBrowse.configured({ central }), shown, JSON.stringify(central));
});

test('error texts: the code chooses the words, the reason follows as it came', () => {
  const cases = [
    ['offline: could not connect to server', 'offline', 'could not connect to server'],
    ['timeout: canceling statement due to statement timeout', 'timeout', 'canceling statement due to statement timeout'],
    ['bad_filter: day: not a date', 'bad_filter', 'day: not a date'],
    ['off: ', 'off', ''],
    ['error: multi\nline', 'error', 'multi\nline'],
    ['unknown_code: x', 'error', 'unknown_code: x'],
    ['no code at all', 'error', 'no code at all'],
  ];
  for (const [text, code, reason] of cases) {
    const e = CentralBrowse.errorOf(text);
    assert.deepEqual([e.code, e.reason], [code, reason], text);
  }
});
