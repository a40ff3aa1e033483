'use strict';
// The verdict cases the central database's SQL is checked against
// (tests/central/verdict_cases.json, read by the host's reads test too):
// here the page's own Stats.judge must give every expected verdict, so that
// both sides are held to the same table.
const test = require('node:test');
const assert = require('node:assert/strict');
const Stats = require('../../../ui/js/stats.js');
const cases = require('../../central/verdict_cases.json');

const DEV = { model: 4, range: 135, minPercent: 5, serial: 'S' };

test('every verdict case of the shared table is judged so by Stats.judge', () => {
  for (const [setName, tolerance] of Object.entries(cases.limits)) {
    const limits = Stats.limitsOf(tolerance);
    assert.notEqual(limits, null, setName);
    for (const c of cases.records) {
      const record = { y: 2025, mo: 3, d: 7, h: 8, mi: 0, s: 0, unit: 0, angleTorque: 0, dev: DEV, ...c };
      const judged = Stats.judge(record, limits);
      assert.equal(`${judged.torque}/${judged.angle}`, c.expected[setName], `${c.name} under ${setName}`);
    }
  }
});

test('the table holds a case for every limit set and both verdicts of each', () => {
  for (const setName of Object.keys(cases.limits)) {
    const verdicts = new Set(cases.records.map((c) => (c.expected[setName].includes('nok') ? 'nok' : 'ok')));
    assert.deepEqual([...verdicts].sort(), ['nok', 'ok'], setName);
  }
});
