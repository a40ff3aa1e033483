'use strict';
// The tool register's rules: when a wrench is due and overdue (by date and
// by cycles), which tightenings were made while it was overdue, and which are
// suspect after a calibration that found it out of tolerance.
const test = require('node:test');
const assert = require('node:assert/strict');
const Tools = require('../../../ui/js/tools.js');

const calibration = (fields) => ({
  serial: 'SN-1', model: '', calibratedOn: '2025-01-10', certificate: 'C-1', intervalDays: 365, intervalCycles: 5000,
  asFoundOk: true, note: '', ...fields,
});
// A record of the wrench SN-1 (or `serial`) at a time "YYYY-MM-DD HH:MM:SS".
const record = (when, serial = 'SN-1') => {
  const [y, mo, d, h, mi, s] = when.split(/[- :]/).map(Number);
  return { y, mo, d, h, mi, s, dev: { serial } };
};

test('a wrench is due within 14 days, and overdue after its days or at its cycles, whichever comes first', () => {
  const rows = [
    // days since the calibration, cycles since it, state, since, by
    [364, 4999, 'due', null, null],
    [365, 0, 'due', null, null],
    [366, 0, 'overdue', '2026-01-11', 'date'],
    [0, 5000, 'overdue', '2025-01-10', 'cycles'],
    [100, 4999, 'ok', null, null],
    [350, 0, 'ok', null, null],
    [351, 0, 'due', null, null],
    [400, 6000, 'overdue', '2025-03-01', 'cycles'], // its cycles ran out before its days
  ];
  for (const [days, cycles, state, since, by] of rows) {
    const tool = { ...calibration(), cycles, cyclesUsedAt: cycles >= 5000 ? (days === 0 ? '2025-01-10T16:00:00' : '2025-03-01T09:00:00') : null };
    const status = Tools.statusOf(tool, Tools.addDays('2025-01-10', days));
    assert.deepEqual([status.state, status.since, status.by], [state, since, by], `${days} days, ${cycles} cycles`);
    assert.equal(status.dueOn, '2026-01-10');
  }
});

test('a plant\'s own intervals are the ones judged', () => {
  const tool = { ...calibration({ intervalDays: 90, intervalCycles: 20 }), cycles: 19, cyclesUsedAt: null };
  assert.equal(Tools.statusOf(tool, '2025-04-01').state, 'due');
  assert.equal(Tools.statusOf(tool, '2025-04-10').state, 'due');
  assert.equal(Tools.statusOf(tool, '2025-04-11').state, 'overdue');
  assert.equal(Tools.statusOf({ ...tool, cycles: 20, cyclesUsedAt: '2025-02-01T10:00:00' }, '2025-02-02').since, '2025-02-01');
});

test('cycles are the wrench\'s tightenings from its calibration\'s day until its next calibration, of that wrench alone', () => {
  const history = [calibration({ intervalCycles: 3 }), calibration({ calibratedOn: '2025-02-01', intervalCycles: 3 })];
  const records = [
    record('2025-01-09 23:59:59'), // before any calibration
    record('2025-01-10 07:00:00'), record('2025-01-11 08:00:00'), record('2025-01-12 08:00:00'),
    record('2025-01-12 09:00:00', 'SN-2'),
    record('2025-01-31 23:59:59'), record('2025-02-01 00:00:00'),
  ];
  const [first, second] = Tools.withLocalCycles(history, records.slice().reverse());
  assert.deepEqual([first.cycles, first.cyclesUsedAt], [4, '2025-01-12T08:00:00']);
  assert.deepEqual([second.cycles, second.cyclesUsedAt], [1, null]);
});

test('a tightening made after the cycles were used up, or after the day it fell due, is marked overdue', () => {
  const history = Tools.withLocalCycles([calibration({ intervalDays: 30, intervalCycles: 2 })], [
    record('2025-01-10 08:00:00'), record('2025-01-10 09:00:00'),
  ]);
  const overdue = Tools.overdueTest(history);
  const rows = [
    ['2025-01-10 08:00:00', false],
    ['2025-01-10 09:00:00', false], // the tightening that used up the cycles
    ['2025-01-10 09:00:01', true],
    ['2025-01-09 10:00:00', false], // before the calibration
  ];
  for (const [when, marked] of rows) assert.equal(overdue(record(when)), marked, when);
  const byDate = Tools.overdueTest([calibration({ intervalDays: 30 })]);
  assert.equal(byDate(record('2025-02-09 23:59:59')), false);
  assert.equal(byDate(record('2025-02-10 00:00:00')), true);
  assert.equal(byDate(record('2025-02-10 00:00:00', 'SN-2')), false);
  assert.equal(byDate({ y: 2025, mo: 3, d: 1, h: 0, mi: 0, s: 0 }), false); // no serial
  assert.equal(Tools.overdueTest([]), null, 'without a register nothing is marked');
});

test('an out-of-tolerance finding makes suspect every day since the previous calibration that found it in tolerance', () => {
  const rows = [
    // history, window
    [[calibration()], null],
    [[calibration({ asFoundOk: false })], { serial: 'SN-1', from: null, to: '2025-01-10' }],
    [[calibration(), calibration({ calibratedOn: '2026-01-05', asFoundOk: false })], { serial: 'SN-1', from: '2025-01-10', to: '2026-01-05' }],
    [[calibration(), calibration({ calibratedOn: '2025-06-01', asFoundOk: false }), calibration({ calibratedOn: '2026-01-05', asFoundOk: false })],
      { serial: 'SN-1', from: '2025-01-10', to: '2026-01-05' }],
    [[calibration({ asFoundOk: false }), calibration({ calibratedOn: '2026-01-05' })], null],
  ];
  for (const [history, window] of rows) assert.deepEqual(Tools.suspectWindow(history, 'SN-1'), window);
  assert.equal(Tools.suspectWindow([calibration({ asFoundOk: false })], 'SN-9'), null);
});

test('the form\'s fields are checked, with the intervals\' defaults when left empty', () => {
  const rows = [
    [{ serial: ' SN-1 ', calibratedOn: '2025-01-10' }, { tool: calibration({ certificate: '' }) }],
    [{ serial: '', calibratedOn: '2025-01-10' }, { problem: 'toolBadSerial' }],
    [{ serial: 'SN-1', calibratedOn: '2025-02-30' }, { problem: 'toolBadDate' }],
    [{ serial: 'SN-1', calibratedOn: '10.01.2025' }, { problem: 'toolBadDate' }],
    [{ serial: 'SN-1', calibratedOn: '2025-01-10', intervalDays: '0' }, { problem: 'toolBadInterval' }],
    [{ serial: 'SN-1', calibratedOn: '2025-01-10', intervalCycles: '2.5' }, { problem: 'toolBadInterval' }],
    [{ serial: 'SN-1', calibratedOn: '2025-01-10', intervalDays: '180', intervalCycles: '2500', asFoundOk: false, certificate: 'K-7' },
      { tool: calibration({ intervalDays: 180, intervalCycles: 2500, asFoundOk: false, certificate: 'K-7' }) }],
  ];
  for (const [fields, expected] of rows) assert.deepEqual(Tools.check(fields), expected, JSON.stringify(fields));
});

test('the overdue stretches the all-stations filter is asked with hold exactly the tightenings marked overdue', () => {
  const history = [
    { ...calibration({ intervalDays: 30, intervalCycles: 3 }), cyclesUsedAt: '2025-01-10T23:59:59' },
    { ...calibration({ calibratedOn: '2025-01-20', intervalDays: 5 }), cyclesUsedAt: null },
    { ...calibration({ serial: 'SN-2', calibratedOn: '2025-01-01', intervalDays: 400 }), cyclesUsedAt: null },
  ];
  const windows = Tools.overdueWindows(history);
  assert.deepEqual(windows, [
    { serial: 'SN-1', from: '2025-01-11T00:00:00', until: '2025-01-20' },
    { serial: 'SN-1', from: '2025-01-26T00:00:00', until: null },
    { serial: 'SN-2', from: '2026-02-06T00:00:00', until: null },
  ]);
  const marked = Tools.overdueTest(history);
  const inWindows = (r) => windows.some((w) => Tools.serialOf(r) === w.serial && Tools.timeOf(r) >= w.from
    && (w.until === null || Tools.timeOf(r) < w.until));
  for (let day = 5; day <= 31; day++) {
    for (const when of ['00:00:00', '12:30:00', '23:59:59']) {
      for (const serial of ['SN-1', 'SN-2']) {
        const r = record(`2025-01-${String(day).padStart(2, '0')} ${when}`, serial);
        assert.equal(inWindows(r), marked(r), `${serial} ${day} ${when}`);
      }
    }
  }
});
