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

test('two stations with other local limits and one plan judge every record the plan covers alike', () => {
  const { characteristics, records } = cases.plan;
  const plan = { version: 7, characteristics };
  const strict = Stats.limitsOf({ lower: '0,5', upper: '0.5', angleLower: '1', angleUpper: '1', plan });
  const loose = Stats.limitsOf({ upper: '50', plan: { ...plan } });
  let differ = 0;
  for (const c of records) {
    const record = planCase(c);
    const a = Stats.judge(record, strict);
    const b = Stats.judge(record, loose);
    if (c.by === null) { if (a !== b) differ++; continue; }
    assert.equal(a, b, c.name);
  }
  assert.ok(differ > 0, 'the records no characteristic covers follow each station\'s own limits');
});

// A characteristic as the editor sends it; each case changes some members.
const GOOD = {
  name: 'M8 flange, cover', unit: 'N.m', presetMilli: 60000, presetAngleMilli: null, station: null, serial: null,
  torqueKind: 'abs', torqueLower: 57000, torqueUpper: 63000, angleKind: 'pct', angleLower: null, angleUpper: null, category: 'A', retired: false,
};
const CHECKS = [
  ['as sent', {}, []],
  ['a name of spaces', { name: '  ' }, ['name']],
  ['an unknown unit', { unit: 'Nm' }, ['unit']],
  ['no preset', { presetMilli: 0 }, ['preset']],
  ['category D', { category: 'D' }, ['category']],
  ['no limit at all', { torqueLower: null, torqueUpper: null }, ['noLimit']],
  ['lower equal to upper, both on the preset', { torqueLower: 60000, torqueUpper: 60000 }, ['torqueOrder']],
  ['lower above upper and the preset', { torqueLower: 64000 }, ['torqueOrder', 'torqueAround']],
  ['upper below the preset', { torqueUpper: 59999 }, ['torqueAround']],
  ['lower on the preset, upper on it too', { torqueLower: 60000, torqueUpper: 60001 }, []],
  ['a lower percent of 100', { torqueKind: 'pct', torqueLower: 100000, torqueUpper: 5000 }, ['torquePercent']],
  ['a lower percent just below 100', { torqueKind: 'pct', torqueLower: 99999, torqueUpper: 5000 }, []],
  ['an upper percent above 1000', { torqueKind: 'pct', torqueLower: 5000, torqueUpper: 1000001 }, ['torquePercent']],
  ['angle limits around the preset angle', { angleKind: 'abs', presetAngleMilli: 90000, angleLower: 85000, angleUpper: 93000 }, []],
  ['angle limits beside the preset angle', { angleKind: 'abs', presetAngleMilli: 90000, angleLower: 91000, angleUpper: 93000 }, ['angleAround']],
  ['angle lower above upper', { angleKind: 'abs', angleLower: 93000, angleUpper: 85000 }, ['angleOrder']],
  ['an angle percent of 100 below', { angleLower: 100000 }, ['anglePercent']],
];

test('the editor refuses what the server refuses: lower below upper, limits around the nominal, no impossible percent', () => {
  for (const [name, change, problems] of CHECKS) {
    assert.deepEqual(Stats.characteristicProblems({ ...GOOD, ...change }), problems, name);
  }
});

test('a group of the statistics has the limits of the one characteristic that judged it, the local ones, or none', () => {
  const { local, characteristics, records } = cases.plan;
  const limits = Stats.limitsOf({ ...local, plan: { version: 7, characteristics } });
  const groups = Stats.summarise(records.map(planCase), limits, require('../../../ui/js/protocol.js'));
  const bounds = Object.fromEntries(groups.map((g) => [`${g.unit} ${g.presetText}`, [g.lsl, g.usl]]));
  assert.deepEqual(bounds['N.m 60.0'], [58, 63], 'absolute');
  assert.deepEqual(bounds['N.m 40.0'], [39, 42], '−2.5 % +5 %');
  assert.deepEqual(bounds['N.m 70.0'], [null, null], 'several characteristics');
  assert.deepEqual(bounds['N.m 50.0'], [49.5, 50.5], 'the local ±1 %');
});
