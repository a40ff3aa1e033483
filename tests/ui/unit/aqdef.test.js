'use strict';
// The AQDEF writer against a reader written here from the format's
// description: lines "Kxxxx value" and "Kxxxx/c value" ending CR LF; K0100
// the number of characteristics; per characteristic K2001 number, K2002
// description, K2101 nominal, K2110/K2111 lower/upper limit, K2142 unit;
// per value K0001 value, K0002 attribute (129: invalid, shown but not counted), K0004 date and
// time DD.MM.YYYY/HH:MM:SS, K0006 batch, K0008 operator, K0012 gauge, K0014
// part identifier. A new K0001 of a characteristic starts its next value.
const test = require('node:test');
const assert = require('node:assert/strict');
const Aqdef = require('../../../ui/js/aqdef.js');
const Stats = require('../../../ui/js/stats.js');
const Proto = require('../../../ui/js/protocol.js');

function readDfq(text) {
  assert.ok(text.endsWith('\r\n'), 'the last line ends with CR LF');
  const file = { head: {}, chars: new Map() };
  const charOf = (n) => {
    if (!file.chars.has(n)) file.chars.set(n, { fields: {}, values: [] });
    return file.chars.get(n);
  };
  for (const line of text.slice(0, -2).split('\r\n')) {
    const m = /^K(\d{4})(?:\/(\d+))? (.*)$/.exec(line);
    assert.ok(m, `a K-field line: ${JSON.stringify(line)}`);
    const [, field, c, value] = m;
    if (c === undefined) { file.head[field] = value; continue; }
    const char = charOf(Number(c));
    if (field >= '1000') { char.fields[field] = value; continue; }
    if (field === '0001') { char.values.push({ value: Number(value) }); continue; }
    const current = char.values[char.values.length - 1];
    assert.ok(current, `K${field}/${c} after its K0001`);
    current[field] = value;
  }
  assert.equal(Number(file.head['0100']), file.chars.size, 'K0100 counts the characteristics');
  return file;
}

const NM_135 = { model: 4, range: 135, minPercent: 5, serial: 'W-135' };   // N.m 1 decimal, kg.cm 0
const CNM_500 = { model: 10, range: 500, minPercent: 5, serial: '' };      // cNm 1 decimal; no serial: the store's
const rec = (fields) => ({ y: 2025, mo: 3, d: 7, h: 8, mi: 30, s: 5, mode: 1, unit: 0, presetTorque: 600, actualTorque: 600,
  presetAngle: 0, actualAngle: 0, angleTorque: 0, id: 'x', dev: NM_135, note: '', ...fields });
const TOLERANCE = { lower: 4, upper: 5.5, angleLower: 2, angleUpper: 3, subgroup: 5 };
const OPTIONS = { proto: Proto, tolerance: TOLERANCE, storeSerial: 'STORE-1', part: { number: 'TorqueData_20250307_0905', description: 'Torque Report' } };
const dateOf = (r) => `${String(r.d).padStart(2, '0')}.${String(r.mo).padStart(2, '0')}.${r.y}/${String(r.h).padStart(2, '0')}:${String(r.mi).padStart(2, '0')}:${String(r.s).padStart(2, '0')}`;

test('a small file field by field: head, characteristics, values, the Err reading kept as invalid', () => {
  const records = [  // store order: newest first
    rec({ mode: 2, presetAngle: 900, actualAngle: 915, actualTorque: 612, s: 9, part: 'P-0002', batch: 'B7', operator: 'Jürgen' }),
    rec({ actualTorque: 0xffff, s: 8 }),
    rec({ actualTorque: 598, s: 7, note: 'ignored' }),
  ];
  const text = Aqdef.build(records, OPTIONS);
  const file = readDfq(text);
  assert.equal(file.head['1001'], 'TorqueData_20250307_0905');
  assert.equal(file.head['1002'], 'Torque Report');
  assert.deepEqual([...file.chars.keys()], [1, 2]);
  const [torque, angle] = [file.chars.get(1), file.chars.get(2)];
  assert.deepEqual(torque.fields, { 2001: '1', 2002: 'Torque 60.0 N.m', 2101: '60', 2110: '57.6', 2111: '63.3', 2142: 'N.m' });
  assert.deepEqual(angle.fields, { 2001: '2', 2002: 'Angle 90 deg @ 60.0 N.m', 2101: '90', 2110: '88', 2111: '93', 2142: 'deg' });
  assert.deepEqual(torque.values, [
    { value: 59.8, '0002': '0', '0004': '07.03.2025/08:30:07', '0012': 'W-135' },
    { value: 0, '0002': '129', '0004': '07.03.2025/08:30:08', '0012': 'W-135' },
    { value: 61.2, '0002': '0', '0004': '07.03.2025/08:30:09', '0006': 'B7', '0008': 'Jürgen', '0012': 'W-135', '0014': 'P-0002' },
  ]);
  assert.deepEqual(angle.values, [
    { value: 91.5, '0002': '0', '0004': '07.03.2025/08:30:09', '0006': 'B7', '0008': 'Jürgen', '0012': 'W-135', '0014': 'P-0002' },
  ]);
});

test('without limits no limit fields; texts stay on their line; the gauge falls back to the store serial', () => {
  const records = [rec({ dev: CNM_500, part: 'P\r\n1\t2', operator: 'A\u001dB' })];
  const file = readDfq(Aqdef.build(records, { ...OPTIONS, tolerance: undefined }));
  const c = file.chars.get(1);
  assert.deepEqual(Object.keys(c.fields).sort(), ['2001', '2002', '2101', '2142']);
  assert.equal(c.fields['2142'], 'cNm');
  assert.equal(c.values[0]['0014'], 'P  1 2');
  assert.equal(c.values[0]['0008'], 'A B');
  assert.equal(c.values[0]['0012'], 'STORE-1');
});

// 65,535 records of three wrenches, two units, five presets, both modes, one
// Err reading in 97, part and batch on every third: store order, newest first.
function bigStore(count) {
  const records = [];
  let seed = 12345;
  const next = () => { seed = (Math.imul(seed, 1103515245) + 12345) >>> 0; return seed / 4294967296; };
  for (let i = 0; i < count; i++) {
    const t = count - i; // seconds from a start, newest first
    const second = 1741336200 + t * 7;
    const date = new Date(second * 1000);
    const unit = i % 11 === 0 ? 1 : 0;
    const preset = [600, 450, 800, 600, 250][i % 5] * (unit === 1 ? 1 : 1);
    const mode = i % 4 === 0 ? 2 : 1;
    const actual = i % 97 === 0 ? 0xffff : Math.round(preset * (1 + (next() - 0.5) * 0.08));
    const dev = [NM_135, { ...NM_135, serial: 'W-2' }, { ...NM_135, serial: 'W-3' }][i % 3];
    records.push({
      y: date.getUTCFullYear(), mo: date.getUTCMonth() + 1, d: date.getUTCDate(), h: date.getUTCHours(), mi: date.getUTCMinutes(), s: date.getUTCSeconds(),
      mode, unit, presetTorque: preset, actualTorque: actual, presetAngle: mode === 2 ? 900 : 0,
      actualAngle: mode === 2 ? 880 + Math.floor(next() * 50) : 0, angleTorque: 0, id: String(i), dev, note: '',
      ...(i % 3 === 0 ? { part: `P-${i}`, batch: `B-${i % 17}` } : {}),
    });
  }
  return records;
}

test('65,535 records re-read: counts, values, limits, times, and mean and σ as the statistics give them', () => {
  const records = bigStore(65535);
  const file = readDfq(Aqdef.build(records, OPTIONS));
  const limits = Stats.limitsOf(TOLERANCE);
  const groups = Stats.summarise(records, limits, Proto);
  const torqueChars = [...file.chars.values()].filter((c) => c.fields['2142'] !== 'deg');
  assert.equal(torqueChars.length, groups.length, 'one torque characteristic per preset group');
  let total = 0;
  groups.forEach((group) => {
    const char = torqueChars.find((c) => c.fields['2142'] === group.unit && Number(c.fields['2101']) === group.preset);
    assert.ok(char, `characteristic of ${group.key}`);
    assert.equal(char.values.length, group.n, `${group.key}: every reading, the Err ones too`);
    assert.equal(Number(char.fields['2110']), group.lsl, `${group.key}: lower limit`);
    assert.equal(Number(char.fields['2111']), group.usl, `${group.key}: upper limit`);
    const valid = char.values.filter((v) => v['0002'] === '0').map((v) => v.value);
    assert.equal(char.values.filter((v) => v['0002'] === '129').length, group.n - group.values.length, `${group.key}: Err readings marked invalid`);
    assert.deepEqual(valid, Array.from(group.values), `${group.key}: values, oldest first`);
    const mean = valid.reduce((a, b) => a + b, 0) / valid.length;
    const sd = Math.sqrt(valid.reduce((a, v) => a + (v - mean) ** 2, 0) / (valid.length - 1));
    assert.ok(Math.abs(mean - group.mean) <= 1e-9 * Math.abs(group.mean), `${group.key}: mean ${mean} against ${group.mean}`);
    assert.ok(Math.abs(sd - group.sd) <= 1e-9 * group.sd, `${group.key}: σ ${sd} against ${group.sd}`);
    total += char.values.length;
  });
  assert.equal(total, records.length, 'every record once among the torque characteristics');
  // Times and gauges in the order of the records, oldest first, per characteristic.
  const first = torqueChars[0];
  const ofFirst = records.slice().reverse().filter((r) => Proto.unitName(r.unit, r.dev) === first.fields['2142']
    && r.presetTorque / 10 ** Proto.decimals(r.dev)[r.unit] === Number(first.fields['2101']));
  assert.deepEqual(first.values.map((v) => v['0004']), ofFirst.map(dateOf));
  assert.deepEqual(first.values.map((v) => v['0012']), ofFirst.map((r) => r.dev.serial));
  assert.deepEqual(first.values.map((v) => v['0014']), ofFirst.map((r) => r.part));
  const angleCount = [...file.chars.values()].filter((c) => c.fields['2142'] === 'deg').reduce((a, c) => a + c.values.length, 0);
  assert.equal(angleCount, records.filter((r) => r.mode === 2).length, 'one angle value per angle-mode reading');
});

test('under a quality plan a torque characteristic carries the plan\'s limits, the others the local ones', () => {
  const plan = { version: 3, characteristics: [{
    id: 1, name: 'M8', unit: 'N.m', presetMilli: 60000, presetAngleMilli: null, station: null, serial: null, torqueKind: 'abs',
    torqueLower: 59000, torqueUpper: 61500, angleKind: 'pct', angleLower: null, angleUpper: null, category: 'A', retired: false,
  }] };
  const records = [rec({ s: 7 }), rec({ s: 8, presetTorque: 250, actualTorque: 251 })];
  const file = readDfq(Aqdef.build(records, { ...OPTIONS, tolerance: { ...TOLERANCE, plan } }));
  const limitsOf = (c) => [c.fields['2101'], c.fields['2110'], c.fields['2111']];
  assert.deepEqual([...file.chars.values()].map(limitsOf), [['25', '24', '26.375'], ['60', '59', '61.5']]);
});
