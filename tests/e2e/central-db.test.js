// The real program with the simulated wrench and a central database: the
// store names the private PostgreSQL server (scripts/test.sh starts it), the
// password comes from the home's ~/.pgpass, and the uploaded records appear
// in torque_records with the values the records table shows; a note, a
// delete and a restore made at the keyboard reach the server too, and so
// does a part assigned by keyboard as a barcode scanner types it.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const rig = require('./rig');
const atspi = require('./atspi');
const Proto = require('../../ui/js/protocol.js');

const SERIAL = 'TL2-SIM-CENTRAL';
const IDENTITY = ['--model', '17', '--range', '200', '--min-percent', '10', '--serial', SERIAL];

const { pg, noServer } = require('./private-pg');

const skipReason = rig.canRunRig() || noServer;

// A query as the superuser on the server's socket; rows of cells split by
// tabs. `vars` are psql's variables, quoted where the query says :'name'.
function sql(db, query, vars = {}) {
  const names = Object.entries(vars).flatMap(([name, value]) => ['-v', `${name}=${value}`]);
  const out = execFileSync('psql', ['-X', '-At', '-F', '\t', '-v', 'ON_ERROR_STOP=1', ...names, '-h', pg.socket,
    '-p', pg.port, '-U', 'postgres', '-d', db, '-f', '-'], { encoding: 'utf8', input: query });
  return out.split('\n').filter(Boolean).map((line) => line.split('\t'));
}

// A station's home with a central database of its own (see the rig).
function centralHome(t, name) {
  const db = `e2e_central_${name}_${process.pid}`;
  const { home } = rig.centralHome(t, { asSuperuser: sql, port: pg.port, db, login: `e2e_station_${name}_${process.pid}`,
    station: 'e2e-line', homePrefix: 'tl2-e2e-central-' });
  return { db, home };
}

test('uploaded records reach torque_records with the table\'s values', { skip: skipReason || false, timeout: 240000 }, async (t) => {
  const { db, home } = centralHome(t, 'upload');
  await rig.startUploaded(t, home, [...IDENTITY, '--count', '48'], 48);
  const stored = rig.readStore(home.storeFile).records;
  const rows = await rig.waitFor('48 rows in torque_records', () => {
    const r = sql(db, `SELECT record_key, station, to_char(tightened_at, 'YYYY/MM/DD HH24:MI:SS'), mode, unit_name,
        coalesce(preset_torque::text, 'Err'), coalesce(actual_torque::text, 'Err'), preset_angle, actual_angle,
        angle_torque, wrench_serial FROM torque_records`);
    return r.length === 48 ? r : null;
  }, 60000);
  const byKey = new Map(rows.map((row) => [row[0], row]));
  for (const record of stored) {
    const row = byKey.get(Proto.recordKey(record));
    assert.ok(row, `the server has ${Proto.recordKey(record)}`);
    const dev = record.dev;
    const angle = (raw) => Proto.fmtAngle(raw).replace('°', '');
    assert.deepStrictEqual(row.slice(1), [
      'e2e-line',
      `${Proto.dateStr(record)} ${Proto.timeStr(record)}`,
      Proto.MODES[record.mode] || '?',
      Proto.unitName(record.unit, dev),
      Proto.fmtTorque(record.presetTorque, record.unit, dev),
      Proto.fmtTorque(record.actualTorque, record.unit, dev),
      angle(record.presetAngle),
      angle(record.actualAngle),
      record.mode === 2 ? Proto.fmtTorque(record.angleTorque, record.unit, dev) : '0',
      SERIAL,
    ]);
  }
  // What the sync confirmed is kept beside the store.
  const ledger = JSON.parse(fs.readFileSync(path.join(path.dirname(home.storeFile), 'central-sync.json'), 'utf8'));
  assert.strictEqual(ledger.entries.length, 48);
  assert.ok(ledger.entries.every((entry) => entry[5] === true), 'every tightening confirmed');
});

// What the sync has confirmed of one tightening, from central-sync.json:
// entries are [serial, key, model, range, minPercent, uploaded, note, noteAt,
// noteDone, hidden, hiddenAt, hiddenDone].
function ledgerEntry(home, key) {
  try {
    const ledger = JSON.parse(fs.readFileSync(path.join(path.dirname(home.storeFile), 'central-sync.json'), 'utf8'));
    const e = ledger.entries.find((entry) => entry[1] === key);
    return e && { uploaded: e[5], note: e[6], noteDone: e[8], hidden: e[9], hiddenDone: e[11], part: e[12], assignedDone: e[16] };
  } catch { return null; }
}

const RECORDS = 12;

test('a note, a delete and a restore made at the keyboard reach the server', {
  skip: skipReason || atspi.unavailable() || false, timeout: 300000,
}, async (t) => {
  const { db, home } = centralHome(t, 'edits');
  const session = await atspi.sessionFor(t, home);
  const { window } = await rig.startUploaded(t, home, [...IDENTITY, '--count', String(RECORDS)], RECORDS);
  session.keysTo(window.id);

  // The sidebar's status, as the page shows it to a person.
  const status = () => atspi.byId(session.tree('central-status'), 'central-status')?.name || '';
  // The change is confirmed in the ledger and the sidebar says so.
  const synced = (what, confirmed) => rig.waitFor(`${what} confirmed and the status synced`,
    () => confirmed() && /Synced/.test(status()), 60000);
  const count = (query, vars) => sql(db, query, vars)[0][0];
  const keyOf = (id) => Proto.recordKey(rig.readStore(home.storeFile).records.find((r) => r.id === id));
  await synced('the upload', () => Number(count('SELECT count(*) FROM torque_records')) === RECORDS);

  // Into the table: a row takes focus; Space selects it, Enter opens its note.
  const row = await session.pressUntil('Tab', 'a row of the table', (n) => n.role === 'table row');
  const index = Number(row.attrs.rowindex) - 2;
  const id = rig.readStore(home.storeFile).records[index].id;
  const key = keyOf(id);
  session.key('space', 'Return');
  await session.untilTree('the note editor', (n) => atspi.focusedOf(n)?.role === 'entry');
  const note = "O'Brien's flange; re-torqued";
  session.typeText(note);
  session.key('Return');
  await rig.waitFor('the note in store.json', () => rig.readStore(home.storeFile).records.find((r) => r.id === id)?.note === note, 20000);
  await synced('the note', () => ledgerEntry(home, key)?.note === note && ledgerEntry(home, key).noteDone);
  assert.deepStrictEqual(sql(db, "SELECT note, note_station FROM torque_tightenings WHERE note <> ''"), [[note, 'e2e-line']]);
  assert.strictEqual(count("SELECT count(*) FROM torque_records WHERE record_key = :'key' AND note = :'note'", { key, note }), '1');

  // Delete asks first; its OK button deletes the selected row here, and
  // hides it on the server.
  await session.untilTree('focus back on the row', (n) => atspi.focusedOf(n)?.role === 'table row');
  session.key('Delete');
  await session.untilTree('the delete question', (n) => atspi.focusedOf(n)?.name === 'Cancel');
  await session.pressUntil('Tab', 'the Delete answer', (n) => n.role === 'push button' && n.name === 'Delete');
  session.key('Return');
  await rig.waitFor('the key on the deleted list', () => rig.readStore(home.storeFile).deleted?.includes(key), 20000);
  assert.strictEqual(rig.readStore(home.storeFile).records.length, RECORDS - 1);
  await synced('the delete', () => ledgerEntry(home, key)?.hidden === 1 && ledgerEntry(home, key).hiddenDone);
  assert.deepStrictEqual(sql(db, 'SELECT record_key, array_to_string(hidden_by, \',\') FROM torque_records WHERE hidden_by IS NOT NULL'),
    [[key, 'e2e-line']]);
  assert.strictEqual(count('SELECT count(*) FROM torque_records'), String(RECORDS), 'hidden, never removed');

  // Restore deleted, from Setup: asks first, then uploads again from the
  // wrench; the mark is cleared and nothing is added twice. The note made
  // before the delete stays on the server (the record comes back without it).
  await session.pressUntil('shift+Tab', 'the Setup button', (n) => n.name === 'Setup');
  session.key('Return');
  await session.pressUntil('Tab', 'Restore deleted', (n) => n.attrs.id === 'btn-restore', 80);
  session.key('Return');
  await session.untilTree('the restore question', (n) => atspi.focusedOf(n)?.name === 'Cancel');
  await session.pressUntil('Tab', 'the Restore answer', (n) => n.role === 'push button' && n.name === 'Restore deleted');
  session.key('Return');
  await rig.waitFor('the record uploaded again', () => {
    const doc = rig.readStore(home.storeFile);
    return doc.deleted.length === 0 && doc.records.length === RECORDS && doc.records.some((r) => Proto.recordKey(r) === key);
  }, 60000);
  await synced('the restore', () => ledgerEntry(home, key)?.hidden === 0 && ledgerEntry(home, key).hiddenDone);
  assert.strictEqual(count('SELECT count(*) FROM torque_records WHERE hidden_by IS NOT NULL'), '0');
  assert.deepStrictEqual(sql(db, 'SELECT record_key, station, hidden::text FROM torque_hidden_marks'), [[key, 'e2e-line', 'false']]);
  assert.strictEqual(count('SELECT count(*) FROM torque_records'), String(RECORDS));
  assert.strictEqual(count("SELECT note FROM torque_records WHERE record_key = :'key'", { key }), note);
  rig.screenshot('e2e-central-restored.png');
});

test('a part assigned at the keyboard as a scanner types it reaches the server with its history', {
  skip: skipReason || atspi.unavailable() || false, timeout: 300000,
}, async (t) => {
  const { db, home } = centralHome(t, 'parts');
  const session = await atspi.sessionFor(t, home);
  const { window } = await rig.startUploaded(t, home, [...IDENTITY, '--count', String(RECORDS)], RECORDS);
  session.keysTo(window.id);
  const count = (query, vars) => sql(db, query, vars)[0][0];
  await rig.waitFor('the upload on the server', () => Number(count('SELECT count(*) FROM torque_records')) === RECORDS, 60000);

  // A row selected with Space, then Shift+Tab back to "Assign part…".
  const row = await session.pressUntil('Tab', 'a row of the table', (n) => n.role === 'table row');
  const id = rig.readStore(home.storeFile).records[Number(row.attrs.rowindex) - 2].id;
  const key = Proto.recordKey(rig.readStore(home.storeFile).records.find((r) => r.id === id));
  session.key('space');
  await session.pressUntil('shift+Tab', 'the Assign part button', (n) => n.attrs.id === 'assign-part');
  session.key('Return');
  // The part field has the focus: the scanner types its code and Enter.
  await session.untilTree('the part field', (n) => atspi.focusedOf(n)?.attrs?.id === 'as-part');
  session.typeText('PN-4711-0815');
  session.key('Return');
  await rig.waitFor('the part in store.json', () => rig.readStore(home.storeFile).records.find((r) => r.id === id)?.part === 'PN-4711-0815', 20000);
  await rig.waitFor('the assignment confirmed', () => ledgerEntry(home, key)?.part === 'PN-4711-0815' && ledgerEntry(home, key).assignedDone, 60000);
  assert.deepStrictEqual(sql(db, "SELECT record_key, part_id, assign_station FROM torque_tightenings WHERE part_id <> ''"),
    [[key, 'PN-4711-0815', 'e2e-line']]);
  assert.deepStrictEqual(sql(db, 'SELECT old_part_id, part_id, station FROM torque_assignment_history'), [['', 'PN-4711-0815', 'e2e-line']]);
  rig.screenshot('e2e-central-assigned.png');
});
