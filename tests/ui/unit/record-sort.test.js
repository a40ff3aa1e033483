'use strict';
// This computer's records sorted by a column of the table: each column both
// ways, ties in the list's own order, Err readings above every reading,
// torques compared as the table shows them across decimal places.
const test = require('node:test');
const assert = require('node:assert/strict');
const RecordModel = require('../../../ui/js/app/record-model.js');

const N135 = { model: 4, range: 135, minPercent: 5 };  // N.m with one decimal
const R = (id, [y, mo, d, h], fields = {}) => ({
  id, y, mo, d, h, mi: 0, s: 0, mode: 1, unit: 0, presetTorque: 600, actualTorque: 600,
  presetAngle: 0, actualAngle: 0, angleTorque: 0, dev: N135, note: '', ...fields,
});

// In store order, newest first.
const LIST = [
  R('a', [2025, 3, 9, 10], { actualTorque: 615, note: 'b', station: 'line-1', part: 'P-2', batch: 'B1', operator: 'Mia' }), // 61.5
  R('b', [2025, 3, 9, 9], { actualTorque: 65535, angleTorque: 999 }),                      // Err; no angle mode
  R('c', [2025, 3, 8, 12], { mode: 2, presetAngle: 900, actualAngle: 931, angleTorque: 300, note: 'a' }),
  R('d', [2025, 3, 8, 11], { presetTorque: 1234, actualTorque: 1200, dev: { model: 1, range: 200, serial: 'SN-Z' }, station: 'line-2' }), // cNm 120.0
  R('e', [2025, 3, 7, 8], { presetTorque: 65535, part: 'P-1', batch: 'B1', operator: 'Al' }), // Err preset
  R('f', [2025, 3, 7, 7], { presetTorque: 6000, actualTorque: 5990, dev: { model: 4, range: 50 } }), // 59.90 of two decimals
  R('g', [2025, 3, 6, 7], { unit: 3 }),                                                    // lb.ft
];

const ids = (list) => list.map((r) => r.id).join('');

test('each column sorts both ways; equal values keep the list\'s order', () => {
  const cases = [
    ['date', 'desc', 'abcdefg'],
    ['date', 'asc', 'gfedcba'],
    ['time', 'asc', 'gfedcba'],
    ['mode', 'asc', 'abdefgc'],
    ['mode', 'desc', 'cabdefg'],
    ['unit', 'asc', 'abcefdg'],
    ['unit', 'desc', 'gdabcef'],
    ['presetTorque', 'asc', 'abcfgde'],
    ['presetTorque', 'desc', 'edabcfg'],
    ['actualTorque', 'asc', 'fcegadb'],
    ['actualTorque', 'desc', 'bdacegf'],
    ['presetAngle', 'asc', 'abdefgc'],
    ['presetAngle', 'desc', 'cabdefg'],
    ['actualAngle', 'asc', 'abdefgc'],
    ['actualAngle', 'desc', 'cabdefg'],
    ['angleTorque', 'asc', 'abdefgc'],
    ['angleTorque', 'desc', 'cabdefg'],
    ['station', 'asc', 'bcefgad'],
    ['station', 'desc', 'dabcefg'],
    ['serial', 'asc', 'abcefgd'],
    ['serial', 'desc', 'dabcefg'],
    ['part', 'asc', 'bcdfgea'],
    ['part', 'desc', 'aebcdfg'],
    ['batch', 'asc', 'bcdfgae'],
    ['batch', 'desc', 'aebcdfg'],
    ['operator', 'asc', 'bcdfgea'],
    ['operator', 'desc', 'aebcdfg'],
    ['note', 'asc', 'bdefgca'],
    ['note', 'desc', 'acbdefg'],
  ];
  for (const [col, dir, want] of cases) {
    assert.equal(ids(RecordModel.sortedBy(LIST, { col, dir })), want, `${col} ${dir}`);
  }
  // Every column of the table has a case both ways.
  assert.deepEqual([...new Set(cases.map(([col]) => col))].sort(), [...RecordModel.SORT_COLUMNS].sort());
});

test('the serial sorted is the one the row shows', () => {
  const shown = (r) => (r.dev && r.dev.serial) || 'SN-ZZ';  // the store's own wrench for the unnamed
  assert.equal(ids(RecordModel.sortedBy(LIST, { col: 'serial', dir: 'asc' }, shown)), 'dabcefg');
});

test('the store order needs no sort; the list given is never changed', () => {
  const copy = LIST.slice();
  for (const sort of [null, { col: 'date', dir: 'desc' }, { col: 'time', dir: 'desc' }, { col: 'nothing', dir: 'asc' }]) {
    assert.equal(RecordModel.sortedBy(LIST, sort), LIST, JSON.stringify(sort));
    assert.equal(RecordModel.isStoreOrder(sort), true);
  }
  assert.notEqual(RecordModel.sortedBy(LIST, { col: 'note', dir: 'asc' }), LIST);
  assert.deepEqual(LIST, copy);
});
