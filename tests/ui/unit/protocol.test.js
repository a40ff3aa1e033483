'use strict';
// Record codec and value formatting: decoding, record keys and every text a
// record value is shown as, for the wrench identities that change the rules.
const test = require('node:test');
const assert = require('node:assert/strict');
const Proto = require('../../../ui/js/protocol.js');

const RV_E_135 = { model: 4, range: 135, minPercent: 5 };
const EMPTY = {};

// 2025-03-07 08:30:00, click mode, N·m, preset 600, actual 585
const SAMPLE_BYTES = [25, 3, 7, 8, 30, 0, 1, 0, 2, 88, 2, 73, 0, 0, 0, 0, 0, 0];

test('decodes a record and gives it its key and date texts', () => {
  const rec = Proto.decodeRecord(SAMPLE_BYTES);
  assert.deepEqual(rec, {
    y: 2025, mo: 3, d: 7, h: 8, mi: 30, s: 0, mode: 1, unit: 0,
    presetTorque: 600, actualTorque: 585, presetAngle: 0, actualAngle: 0, angleTorque: 0,
  });
  assert.deepEqual(Object.keys(rec), ['y', 'mo', 'd', 'h', 'mi', 's', 'mode', 'unit',
    'presetTorque', 'actualTorque', 'presetAngle', 'actualAngle', 'angleTorque']);
  assert.equal(Proto.recordKey(rec), '2025|3|7|8|30|0|1|0|600|585|0|0|0');
  assert.equal(Proto.dateStr(rec), '2025/03/07');
  assert.equal(Proto.timeStr(rec), '08:30:00');
  assert.equal(Proto.dateKey(rec), '2025-03-07');
});

test('16-bit fields are big-endian and unsigned', () => {
  const bytes = [255, 12, 31, 23, 59, 59, 2, 3, 0x12, 0x34, 255, 255, 0x80, 0x00, 255, 255, 0, 1];
  const rec = Proto.decodeRecord(bytes);
  assert.equal(rec.y, 2255);
  assert.equal(rec.presetTorque, 0x1234);
  assert.equal(rec.actualTorque, 65535);
  assert.equal(rec.presetAngle, 32768);
  assert.equal(rec.actualAngle, 65535);
  assert.equal(rec.angleTorque, 1);
  assert.equal(Proto.fmtAngle(rec.actualAngle), '6553.5°');
});

test('records that differ only in id, dev or note have the same key', () => {
  const rec = Proto.decodeRecord(SAMPLE_BYTES);
  const stamped = { ...rec, id: 'x1', dev: { model: 4, range: 135, minPercent: 5, serial: 'S' }, note: 'hi' };
  assert.equal(Proto.recordKey(stamped), Proto.recordKey(rec));
});

test('a malformed record is refused with a clear error', () => {
  const cases = {
    too_short: SAMPLE_BYTES.slice(0, 17),
    too_long: [...SAMPLE_BYTES, 0],
    value_above_a_byte: SAMPLE_BYTES.map((b, i) => (i === 3 ? 256 : b)),
    negative_value: SAMPLE_BYTES.map((b, i) => (i === 3 ? -1 : b)),
    text_value: SAMPLE_BYTES.map((b, i) => (i === 3 ? '8' : b)),
    not_a_list: 'abc',
  };
  for (const [name, raw] of Object.entries(cases)) {
    assert.throws(() => Proto.decodeRecord(raw), /18 byte values/, name);
  }
});

test('an upload reply in the shape the program writes is read into packed bytes; any other text is left to JSON', () => {
  const other = [255, 12, 31, 23, 59, 59, 2, 3, 0x12, 0x34, 255, 255, 0x80, 0x00, 255, 255, 0, 1];
  const reply = (raws) => JSON.stringify({ ok: true, value: raws });
  const packed = Proto.packedUpload(reply([SAMPLE_BYTES, other]));
  assert.equal(packed.count, 2);
  assert.deepEqual(Array.from(packed.bytes), [...SAMPLE_BYTES, ...other]);
  assert.deepEqual(Proto.decodeAt(packed.bytes, 18), Proto.decodeRecord(other));
  assert.equal(Proto.packedUpload(reply([])).count, 0);

  const good = reply([SAMPLE_BYTES, other]);
  const cases = {
    a_failure: JSON.stringify({ ok: false, error: 'Timed out waiting for the wrench' }),
    spaces: JSON.stringify({ ok: true, value: [SAMPLE_BYTES] }, null, 1),
    short_record: reply([SAMPLE_BYTES.slice(0, 17)]),
    long_record: reply([[...SAMPLE_BYTES, 0]]),
    above_a_byte: good.replace('[255,', '[256,'),
    negative: good.replace('[25,', '[-25,'),
    leading_zero: good.replace('[25,', '[025,'),
    fraction: good.replace('[25,', '[25.0,'),
    text_value: good.replace('[25,', '["25",'),
    trailing_comma: good.replace(']]}', '],]}'),
    cut_short: good.slice(0, -4) + ']]}',
    not_a_list: JSON.stringify({ ok: true, value: null }),
  };
  for (const [name, text] of Object.entries(cases)) assert.equal(Proto.packedUpload(text), null, name);
});

test('the error value 65535 reads "Err" in every unit and identity', () => {
  for (const info of [EMPTY, RV_E_135, { model: 1, range: 50 }, { model: 21, range: 2200 }]) {
    for (const unit of [0, 1, 2, 3, 7]) {
      assert.equal(Proto.fmtTorque(65535, unit, info), 'Err', `unit ${unit} ${JSON.stringify(info)}`);
    }
  }
});

test('native unit, decimals and unit names follow the wrench identity', () => {
  const rows = [
    // info, cNm, decimals, names of units 0 and 1
    [EMPTY, false, [2, 1, 1, 2], 'N.m', 'kg.cm'],
    [undefined, false, [2, 1, 1, 2], 'N.m', 'kg.cm'],
    [{ model: 1, range: 4 }, false, [2, 1, 1, 2], 'N.m', 'kg.cm'],
    [{ model: 1, range: 10 }, false, [2, 1, 1, 2], 'N.m', 'kg.cm'],
    [{ model: 1, range: 50 }, true, [1, 2, 2, 2], 'cNm', 'kg.cm'],
    [{ model: 10, range: 2000 }, true, [1, 2, 2, 2], 'cNm', 'kg.cm'],
    [{ model: 11, range: 2000 }, false, [2, 1, 1, 2], 'N.m', 'kg.m'],
    [{ model: 4, range: 60 }, false, [2, 1, 1, 2], 'N.m', 'kg.cm'],
    [{ model: 4, range: 135 }, false, [1, 0, 0, 1], 'N.m', 'kg.cm'],
    [{ model: 4, range: 999 }, false, [1, 0, 0, 1], 'N.m', 'kg.cm'],
    [{ model: 4, range: 1000 }, false, [0, 1, 0, 1], 'N.m', 'kg.m'],
    [{ model: 4, range: 1499 }, false, [0, 1, 0, 1], 'N.m', 'kg.m'],
    [{ model: 21, range: 1500 }, false, [0, 1, 0, 0], 'N.m', 'kg.m'],
  ];
  for (const [info, cnm, places, unit0, unit1] of rows) {
    const label = JSON.stringify(info);
    assert.equal(Proto.isCnm(info), cnm, label);
    assert.deepEqual(Proto.decimals(info), places, label);
    assert.equal(Proto.unitName(0, info), unit0, label);
    assert.equal(Proto.unitName(1, info), unit1, label);
  }
  assert.equal(Proto.unitName(2, EMPTY), 'lb.in');
  assert.equal(Proto.unitName(3, EMPTY), 'lb.ft');
  assert.equal(Proto.unitName(7, RV_E_135), '?');
});

test('torque and angle texts', () => {
  const rows = [
    // raw, unit, info, text
    [1234, 0, RV_E_135, '123.4'],
    [5, 0, EMPTY, '0.05'],
    [0, 0, RV_E_135, '0.0'],
    [6120, 0, { model: 21, range: 2200 }, '6120'],
    [585, 0, EMPTY, '5.85'],
    [123, 1, EMPTY, '12.3'],
    [123, 1, { model: 4, range: 1000 }, '12.3'],
    [123, 1, { model: 4, range: 999 }, '123'],
    [1234, 0, { model: 1, range: 4 }, '12.34'],
    [1234, 0, { model: 1, range: 50 }, '123.4'],
    [1234, 7, RV_E_135, '12.34'],
    [65534, 3, EMPTY, '655.34'],
  ];
  for (const [raw, unit, info, text] of rows) {
    assert.equal(Proto.fmtTorque(raw, unit, info), text, `${raw} unit ${unit} ${JSON.stringify(info)}`);
  }
  const angles = [[0, '0'], [1, '0.1°'], [900, '90.0°'], [905, '90.5°'], [65535, '6553.5°']];
  for (const [raw, text] of angles) assert.equal(Proto.fmtAngle(raw), text);
});

test('range texts round half up and drop trailing zeros', () => {
  const rows = [
    [{ model: 4, range: 135, minPercent: 5 }, '6.8-135 N.m'],
    [{ model: 1, range: 200, minPercent: 5 }, '10-200 cNm'],
    [{ model: 1, range: 4, minPercent: 5 }, '0.2-4 N.m'],
    [{ model: 1, range: 50, minPercent: 5 }, '2.5-50 cNm'],
    [{ model: 10, range: 500, minPercent: 5 }, '25-500 cNm'],
    [{ model: 18, range: 850, minPercent: 5 }, '42.5-850 N.m'],
    [{ model: 21, range: 2200, minPercent: 5 }, '110-2200 N.m'],
    [{ model: 4, range: 135, minPercent: 10 }, '13.5-135 N.m'],
    [{ model: 4, range: 135, minPercent: 0 }, '6.8-135 N.m'],
    [{ model: 4, range: 135 }, '6.8-135 N.m'],
    [{ model: 4, range: 1010, minPercent: 5 }, '51-1010 N.m'],      // 50.5 with 0 decimals
    [{ model: 4, range: 999, minPercent: 5 }, '50-999 N.m'],        // 49.95 with 1 decimal
    [{ model: 4, range: 201, minPercent: 5 }, '10.1-201 N.m'],      // 10.05 with 1 decimal
    [{ model: 4, range: 0, minPercent: 5 }, '—'],
    [{ model: 4 }, '—'],
    [EMPTY, '—'],
    [undefined, '—'],
  ];
  for (const [info, text] of rows) assert.equal(Proto.rangeText(info), text, JSON.stringify(info));
});

test('accuracy and model names', () => {
  assert.deepEqual(Proto.accuracy({ model: 0 }), { cw: '±3.0%', ccw: '±4.0%' });
  assert.deepEqual(Proto.accuracy({ model: 1, range: 50 }), { cw: '±3.0%', ccw: '±4.0%' });
  assert.deepEqual(Proto.accuracy(RV_E_135), { cw: '±1.5%', ccw: '±2.5%' });
  assert.deepEqual(Proto.accuracy(EMPTY), { cw: '±1.5%', ccw: '±2.5%' });
  const names = [[0, 'RV-A'], [8, 'RV-J'], [9, '—'], [10, 'DT-M1'], [11, 'DT-01'], [21, 'DT-11'],
    [22, '—'], ['constructor', '—']];
  for (const [model, name] of names) assert.equal(Proto.modelName({ model }), name, String(model));
  assert.equal(Proto.modelName(EMPTY), '—');
  assert.equal(Proto.modelName(undefined), '—');
});

test('mode letters: unknown codes have no entry, so views show "?"', () => {
  assert.deepEqual([...Proto.MODES], ['F', 'K', 'A']);
  assert.equal(Proto.MODES[5], undefined);
  assert.ok(Object.isFrozen(Proto.MODES) && Object.isFrozen(Proto.MODEL_NAMES));
});

test('crc16 is CRC-16/MODBUS', () => {
  // setting the wrench clock to 2025-03-07 14:30:05 sends this frame with CRC 0x149D
  assert.equal(Proto.crc16([0x06, 0x00, 0x06, 0x05, 0x1e, 0x0e, 0x07, 0x03, 0x19]), 0x149d);
  assert.equal(Proto.crc16([]), 0xffff);
  assert.equal(Proto.crc16([...'123456789'].map((c) => c.charCodeAt(0))), 0x4b37);
});
