// The real program with the simulated wrench and a central database: the
// store names the private PostgreSQL server (scripts/test.sh starts it), the
// password comes from the home's ~/.pgpass, and the uploaded records appear
// in torque_records with the values the records table shows.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const rig = require('./rig');
const Proto = require('../../ui/js/protocol.js');

const SERIAL = 'TL2-SIM-CENTRAL';
const IDENTITY = ['--model', '17', '--range', '200', '--min-percent', '10', '--serial', SERIAL];

const pg = process.env.TL2_PG_PORT
  ? { port: process.env.TL2_PG_PORT, socket: process.env.TL2_PG_SOCKET }
  : null;
const skipReason = rig.canRunRig() || (!pg && 'no private PostgreSQL server (scripts/test.sh starts one)');

// A query as the superuser on the server's socket; rows of cells split by tabs.
function sql(db, query) {
  const out = execFileSync('psql', ['-X', '-At', '-F', '\t', '-v', 'ON_ERROR_STOP=1', '-h', pg.socket, '-p', pg.port,
    '-U', 'postgres', '-d', db, '-c', query], { encoding: 'utf8' });
  return out.split('\n').filter(Boolean).map((line) => line.split('\t'));
}

test('uploaded records reach torque_records with the table\'s values', { skip: skipReason || false, timeout: 240000 }, async (t) => {
  const db = `e2e_central_${process.pid}`;
  const login = `e2e_station_${process.pid}`;
  const password = `pw-${process.pid}-${Date.now()}`;
  // The station's login owns the database: the program applies the schema itself.
  for (const role of ['tl2_station', 'tl2_viewer']) {
    sql('postgres', `DO $$ BEGIN CREATE ROLE ${role} NOLOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END $$`);
  }
  sql('postgres', `CREATE ROLE ${login} LOGIN PASSWORD '${password}'`);
  sql('postgres', `CREATE DATABASE ${db} OWNER ${login}`);
  t.after(() => {
    sql('postgres', `DROP DATABASE IF EXISTS ${db} WITH (FORCE)`);
    sql('postgres', `DROP ROLE IF EXISTS ${login}`);
  });

  const home = rig.makeHome('tl2-e2e-central-');
  // The password in libpq's own file, as a station without a keyring has it.
  const pgpass = path.join(home.home, '.pgpass');
  fs.writeFileSync(pgpass, `127.0.0.1:${pg.port}:${db}:${login}:${password}\n`, { mode: 0o600 });
  const uri = `postgresql://${login}@127.0.0.1:${pg.port}/${db}?sslmode=disable`;
  fs.mkdirSync(path.dirname(home.storeFile), { recursive: true });
  fs.writeFileSync(home.storeFile, JSON.stringify({
    records: [], deleted: [], company: {}, print: {},
    prefs: { lang: 'en', theme: 'light', central: { uri, station: 'e2e-line', enabled: true } },
  }));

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
