'use strict';
// The page's record codec against the one table of a record's meaning
// (contract/record.json), which the program and the central database are
// checked against too: fields and their order, byte places, Err, record
// keys, units and their decimals.
const test = require('node:test');
const assert = require('node:assert/strict');
const Proto = require('../../../ui/js/protocol.js');
const table = require('../../../contract/record.json');

const infoOf = (c) => (c.model === null ? null : { model: c.model, range: c.range, minPercent: 5 });

test('the page decodes the fields of the table, in its order, from its byte places', () => {
  assert.equal(Proto.RECORD_BYTES, table.bytes);
  assert.equal(Proto.ERR_RAW, table.err);
  assert.deepEqual(Proto.FIELDS, table.fields.map((f) => f.key));
  for (const field of table.fields) {
    // A record whose every byte is 1 but this field's, which holds 0x12 (then 0x34).
    const raw = new Array(table.bytes).fill(1);
    raw[field.at] = 0x12;
    if (field.size === 2) raw[field.at + 1] = 0x34;
    const decoded = Proto.decodeRecord(raw);
    const want = (field.size === 2 ? 0x1234 : 0x12) + (field.add || 0);
    assert.equal(decoded[field.key], want, field.key);
    assert.deepEqual(Object.keys(decoded), Proto.FIELDS);
  }
});

test('record keys: the fields in the table\'s order joined by its separator', () => {
  for (const c of table.keys) {
    assert.equal(Proto.recordKey(Proto.decodeRecord(c.raw)), c.key);
    assert.equal(c.key.split(table.keySeparator).length, table.fields.length);
  }
});

test('units, decimals and torque texts of the table, Err included', () => {
  for (const c of table.units) {
    assert.equal(Proto.unitName(c.unit, infoOf(c)), c.name, JSON.stringify(c));
    assert.equal(Proto.decimals(infoOf(c))[c.unit], c.decimals, JSON.stringify(c));
  }
  for (const c of table.values) assert.equal(Proto.fmtTorque(c.raw, c.unit, infoOf(c)), c.text, JSON.stringify(c));
  assert.ok(table.values.some((c) => c.raw === table.err && c.text === 'Err'));
  assert.equal(Proto.fmtAngle(931), '93.1°');
});

test('a record\'s part, batch and operator: the members and cap of the table, and the central columns that hold them', () => {
  const Assignment = require('../../../ui/js/assignment.js');
  const fs = require('node:fs');
  const path = require('node:path');
  assert.deepEqual(Assignment.FIELDS, table.assignment.members.map((m) => m.key));
  assert.equal(Assignment.MAX, table.assignment.max);
  const sql = fs.readFileSync(path.join(__dirname, '../../../packaging/sql/006_part_assignments.sql'), 'utf8');
  for (const { column } of table.assignment.members) {
    assert.match(sql, new RegExp(`ADD COLUMN ${column} text NOT NULL DEFAULT ''`), column);
    assert.match(sql, new RegExp(`length\\(${column}\\) <= ${table.assignment.max}`), column);
  }
});
