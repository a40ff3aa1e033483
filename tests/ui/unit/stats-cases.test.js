'use strict';
// The statistics cases the central database's reads are checked against
// (tests/central/stats_cases.json, read by the host's reads test too): the
// page's Stats.summarise must give every figure, and Stats.capabilityWeak
// the same small-n rule, so that the local view and All stations agree.
const test = require('node:test');
const assert = require('node:assert/strict');
const Proto = require('../../../ui/js/protocol.js');
const Stats = require('../../../ui/js/stats.js');
const table = require('../../central/stats_cases.json');

const DEV = { model: 4, range: 135, minPercent: 5, serial: 'S' };
const FIGURES = ['n', 'ok', 'nok', 'pctOk', 'mean', 'sd', 'usl', 'lsl', 'cp', 'cpk'];

function groupOf(c) {
  const records = c.actualTorques.map((actual, i) => ({
    y: 2025, mo: 5, d: 2, h: 8, mi: i, s: 0, mode: 1, unit: 0, presetTorque: c.presetTorque, actualTorque: actual,
    presetAngle: 0, actualAngle: 0, angleTorque: 0, dev: DEV,
  }));
  const groups = Stats.summarise(records, c.limits === null ? null : Stats.limitsOf(c.limits), Proto);
  assert.equal(groups.length, 1, c.name);
  return groups[0];
}

test('every statistics case of the shared table is computed so by Stats.summarise', () => {
  for (const c of table.cases) {
    const g = groupOf(c);
    for (const figure of FIGURES) {
      const want = c.expected[figure];
      if (want === null) assert.equal(g[figure], null, `${c.name}: ${figure}`);
      else assert.ok(Math.abs(g[figure] - want) < 1e-9, `${c.name}: ${figure} ${g[figure]}, expected ${want}`);
    }
    assert.equal(Stats.capabilityWeak(g), c.expected.weak, `${c.name}: weak`);
  }
});

test('the small-n threshold of the table is the page\'s, and the table has cases on both sides of it', () => {
  assert.equal(Stats.CAPABILITY_MIN, table.capabilityMin);
  const weak = table.cases.filter((c) => c.expected.weak).map((c) => c.actualTorques.length);
  const full = table.cases.filter((c) => c.expected.cp !== null && !c.expected.weak).map((c) => c.actualTorques.length);
  assert.ok(weak.includes(table.capabilityMin - 1) && full.includes(table.capabilityMin));
});

// The X̄/R chart's rational subgroups (tests/central/subgroup_cases.json,
// formed by the central database's reads too): the largest wrench, one
// serial at one station, in consecutive subgroups over its own readings.
const subgroupTable = require('../../central/subgroup_cases.json');
const wrenchOf = (record) => `${record.dev.serial}\u0000${record.station}`;

test('every subgroup case of the shared table is formed so by Stats.rationalSubgroups', () => {
  for (const c of subgroupTable.cases) {
    const records = c.readings.map(([serial, station, actual], i) => ({
      y: 2025, mo: 6, d: 1, h: 8, mi: i, s: 0, mode: 1, unit: 0, presetTorque: c.presetTorque, actualTorque: actual,
      presetAngle: 0, actualAngle: 0, angleTorque: 0, dev: { ...DEV, serial }, station,
    }));
    // The list's order is newest first; a group's readings are oldest first.
    const [group] = Stats.summarise([...records].reverse(), null, Proto);
    const formed = Stats.rationalSubgroups(group, wrenchOf, c.size);
    assert.equal(formed.wrench, `${c.expected.serial}\u0000${c.expected.station}`, c.name);
    assert.equal(formed.readings, c.expected.readings, c.name);
    assert.equal(formed.means.length, c.expected.means.length, c.name);
    c.expected.means.forEach((want, g) => assert.ok(Math.abs(formed.means[g] - want) < 1e-9, `${c.name}: mean ${g}`));
    c.expected.ranges.forEach((want, g) => assert.ok(Math.abs(formed.ranges[g] - want) < 1e-9, `${c.name}: range ${g}`));
    // The chart drawn from them is the chart of the wrench's readings alone.
    const own = records.filter((r) => wrenchOf(r) === formed.wrench).map((r) => r.actualTorque / 10);
    const chart = Stats.controlChartOf(formed.means, formed.ranges, c.size);
    assert.deepEqual({ ...chart, left: 0 }, { ...Stats.controlChart(own, c.size), left: 0 }, c.name);
  }
});
