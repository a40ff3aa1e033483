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

// ---- the quality plan ----

const planCase = (c) => ({
  y: 2025, mo: 3, d: 7, h: 8, mi: 0, s: 0, angleTorque: 0, ...c, dev: { ...DEV, serial: c.serial },
});

test('every record of the plan cases is judged so, by the characteristic named, under the plan', () => {
  const { local, characteristics, records } = cases.plan;
  const limits = Stats.limitsOf({ ...local, plan: { version: 7, characteristics } });
  for (const c of records) {
    const record = planCase(c);
    const judged = Stats.judge(record, limits);
    assert.equal(`${judged.torque}/${judged.angle}`, c.expected, c.name);
    const by = Stats.characteristicOf(record, limits.plan);
    assert.equal(by === null ? null : by.id, c.by, `${c.name}: which characteristic`);
  }
});

test('a record of no station of its own takes the station of the plan copy', () => {
  const { characteristics } = cases.plan;
  const c = cases.plan.records.find((r) => r.name === 'station_beats_preset');
  const { station, ...unplaced } = planCase(c);
  const here = Stats.limitsOf({ plan: { version: 7, station, characteristics } });
  const elsewhere = Stats.limitsOf({ plan: { version: 7, station: 'line-9', characteristics } });
  assert.equal(Stats.characteristicOf(unplaced, here.plan).id, c.by);
  assert.notEqual(Stats.characteristicOf(unplaced, elsewhere.plan).id, c.by);
});

test('a plan of retired characteristics only is no plan: the local limits, or none, judge', () => {
  const retired = cases.plan.characteristics.map((c) => ({ ...c, retired: true }));
  assert.equal(Stats.limitsOf({ plan: { version: 1, characteristics: retired } }), null);
  assert.deepEqual(Stats.limitsOf({ upper: '5', plan: { version: 1, characteristics: retired } }), Stats.limitsOf({ upper: '5' }));
});

test('the plan cases hold both verdicts of torque and angle, every characteristic winning once, and the local limits', () => {
  const { characteristics, records } = cases.plan;
  const verdicts = new Set(records.map((r) => r.expected));
  for (const v of ['ok/none', 'nok/none', 'ok/ok', 'ok/nok']) assert.ok(verdicts.has(v), v);
  const winners = new Set(records.map((r) => r.by));
  for (const c of characteristics) assert.equal(winners.has(c.id), !c.retired && !c.name.includes('again'), c.name);
  assert.ok(winners.has(null));
});
