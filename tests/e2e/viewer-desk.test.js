// The QA engineer's desk in the real program: a computer with a viewer
// login to the central database (on the private PostgreSQL server) and no
// wrench plugged in. By keyboard, read through AT-SPI: "Open records" on
// the welcome screen, "All stations", the Station and Wrench serial columns,
// NOK only, the CSV of the NOK list, whose rows (serial and station each)
// equal the database's, row by row, and the newest NOK row's details with
// its note's history.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const rig = require('./rig');
const atspi = require('./atspi');
const { exportCsv } = require('./central-export');

const { pg, noServer, psql, asSuperuser, rowsOf } = require('./private-pg');

const skipReason = rig.canRunRig() || atspi.unavailable() || noServer;
const ROOT = path.resolve(__dirname, '../..');

// A plant's day: one wrench serial shared by Line-A and Line-B, another at
// Line-C, a wrench without a serial at Line-B; 360 tightenings a few minutes
// apart, one in nine outside ±5 % (NOK). The newest NOK has a note that a
// station changed afterwards: two entries of its history.
const SEED = `
INSERT INTO torque_stations (station) VALUES ('Line-A'), ('Line-B'), ('Line-C');
INSERT INTO torque_tightenings (wrench_serial, station_part, record_key, rec_year, rec_month, rec_day, rec_hour,
  rec_minute, rec_second, mode_code, unit_code, preset_torque_raw, actual_torque_raw, preset_angle_raw,
  actual_angle_raw, angle_torque_raw, tightened_at, dev_model, dev_range, dev_min_percent, first_station,
  first_utc_offset_minutes)
SELECT serial, CASE WHEN serial = '' THEN station ELSE '' END,
  concat_ws('|', extract(year FROM at)::int, extract(month FROM at)::int, extract(day FROM at)::int,
    extract(hour FROM at)::int, extract(minute FROM at)::int, extract(second FROM at)::int, 1, 0, 600, actual, 0, 0, 0),
  extract(year FROM at)::int, extract(month FROM at)::int, extract(day FROM at)::int, extract(hour FROM at)::int,
  extract(minute FROM at)::int, extract(second FROM at)::int, 1, 0, 600, actual, 0, 0, 0, at, 4, 135, 5, station, 60
FROM (
  SELECT date_trunc('second', localtimestamp - interval '1 day') - i * interval '211 seconds' AS at,
    (ARRAY['VD4E135K0000001', 'VD4E135K0000001', 'VD4E135K0000002', ''])[1 + i % 4] AS serial,
    (ARRAY['Line-A', 'Line-B', 'Line-C', 'Line-B'])[1 + i % 4] AS station,
    CASE WHEN i % 9 = 4 THEN 640 + i % 7 ELSE 590 + i % 21 END AS actual
  FROM generate_series(0, 359) AS i
) AS seeded;
UPDATE torque_tightenings SET note = 'bolt loose', note_station = 'Line-B'
 WHERE record_key = (SELECT record_key FROM torque_tightenings WHERE actual_torque_raw > 630 ORDER BY tightened_at DESC LIMIT 1);
UPDATE torque_tightenings SET note = 'bolt loose, tightened again', note_station = 'Line-A'
 WHERE note = 'bolt loose';
`;
// NOK under ±5 % of the preset, as the list's filter judges it.
const NOK = 'actual_torque IS NULL OR preset_torque IS NULL OR actual_torque > preset_torque * 1.05 OR actual_torque < preset_torque * 0.95';

// What the CSV holds of a row: date, time, preset, actual, note, wrench
// serial, station; newest first, in the list's order.
const listFromSql = (asViewer, where) => rowsOf(asViewer(`
    SELECT to_char(tightened_at, 'YYYY/MM/DD'), to_char(tightened_at, 'HH24:MI:SS'),
      preset_torque::text, actual_torque::text, note, wrench_serial, station
    FROM torque_records WHERE ${where}
    ORDER BY tightened_at DESC NULLS LAST, wrench_serial, record_key`))
  .map((r) => [r[0], r[1], Number(r[2]), Number(r[3]), r[4], r[5], r[6]]);
const asListed = (csv) => csv.slice(1).map((r) => [r[0], r[1], Number(r[4]), Number(r[5]), r[9], r[10], r[11]]);

test('a viewer\'s QA computer without a wrench: open records, all stations, who produced a NOK row, and its CSV as the database holds it',
  { skip: skipReason || false, timeout: 300000 }, async (t) => {
    const db = `e2e_desk_${process.pid}`;
    const owner = `e2e_desk_${process.pid}`;
    const viewer = `e2e_desk_viewer_${process.pid}`;
    const { home, pgpass } = rig.centralHome(t, { asSuperuser, port: pg.port, db, login: owner, station: 'QA-1',
      homePrefix: 'tl2-e2e-desk-' });
    const asOwner = (args, input) => psql(['-h', '127.0.0.1', '-p', pg.port, '-U', owner, '-d', db, ...args], input);
    process.env.PGPASSFILE = pgpass;
    for (const file of fs.readdirSync(path.join(ROOT, 'packaging/sql')).filter((f) => f.endsWith('.sql')).sort()) {
      asOwner(['--single-transaction', '-f', path.join(ROOT, 'packaging/sql', file)]);
    }
    asOwner(['--single-transaction'], SEED);
    // The QA computer's login may read, not write.
    const password = `pw-${process.pid}-viewer`;
    asSuperuser('postgres', `CREATE ROLE ${viewer} LOGIN PASSWORD '${password}' IN ROLE tl2_viewer`);
    t.after(() => asSuperuser('postgres', `DROP ROLE IF EXISTS ${viewer}`));
    fs.appendFileSync(pgpass, `127.0.0.1:${pg.port}:${db}:${viewer}:${password}\n`);
    const asViewer = (query) => psql(['-h', '127.0.0.1', '-p', pg.port, '-U', viewer, '-d', db, '-c', query]);
    fs.writeFileSync(home.storeFile, JSON.stringify({
      records: [], deleted: [], company: {}, print: {},
      prefs: {
        lang: 'en', theme: 'light', tolerance: { lower: '5', upper: '5' },
        central: { uri: `postgresql://${viewer}@127.0.0.1:${pg.port}/${db}?sslmode=disable`, station: 'QA-1', enabled: true },
      },
    }));

    const session = await atspi.sessionFor(t, home);
    const program = rig.startProgram(home, { cwd: home.home }); // no wrench: unplugged
    t.after(async () => { await program.stop(); await home.remove(); });
    const window = await rig.waitFor('the window', rig.findWindow, 90000);
    session.keysTo(window.id);
    const baseline = rig.visibleWindows();
    const untilCount = (what, n) => session.untilTree(what,
      (nodes) => atspi.byId(nodes, 'count-label')?.text?.startsWith(`${n.toLocaleString('en')} `) && nodes, 30000, ['count-label']);

    // The welcome screen offers the records without a wrench.
    await session.pressUntil('Tab', 'Open records', (n) => n.role === 'push button' && n.name === 'Open records');
    session.key('Return');
    await session.pressUntil('Tab', 'the source switch', (n) => n.role === 'radio button' && n.name === 'This computer');
    const main = session.tree();
    const upload = main.find((n) => n.role === 'push button' && n.name === 'Upload');
    assert.ok(upload && !atspi.has(upload, 'enabled'), 'Upload is off without a wrench');
    session.key('Right');
    const all = Number(asViewer('SELECT count(*) FROM torque_records').trim());
    assert.strictEqual(all, 360);
    await untilCount('the list of all stations', all);

    // Who produced each row: the two columns of all stations.
    const heads = session.withTexts().filter((n) => /header/.test(n.role)).map((n) => n.name || n.text);
    assert.ok(heads.includes('STATION') && heads.includes('WRENCH SERIAL'), `the columns: ${heads.join(', ')}`);

    // NOK only: the verdict's choices are any, OK only, NOK only.
    await session.pressUntil('Tab', 'the verdict filter', (n) => n.role === 'combo box' && n.name === 'Verdict');
    const wantNok = listFromSql(asViewer, NOK);
    const oks = all - wantNok.length;
    session.key('Down');
    await untilCount('the OK list', oks);
    session.key('Down');
    await untilCount('the NOK list', wantNok.length);
    rig.screenshot('viewer-desk-nok.png');

    // The NOK list's CSV: each row with its own wrench serial and station.
    const csv = await exportCsv(session, baseline, home.home, 'NokOfThePlant');
    assert.deepStrictEqual(csv[0].slice(10, 12), ['Product serial number', 'STATION']);
    assert.deepStrictEqual(asListed(csv), wantNok);
    assert.ok(wantNok.some((r) => r[5] === '') && new Set(wantNok.map((r) => r[6])).size === 3,
      'the NOK rows span the three stations and the wrench without a serial');

    // The newest NOK row's details: Enter on the row, the note's two changes.
    await session.pressUntil('Tab', 'a row of the table', (n) => n.role === 'table row');
    session.key('Return');
    const [newest] = wantNok;
    assert.strictEqual(newest[4], 'bolt loose, tightened again', 'the newest NOK row carries the changed note');
    const lines = await session.untilTree('the row\'s note history', () => {
      const texts = session.withTexts().map((n) => n.text || '');
      return texts.some((s) => s.includes('“bolt loose” → “bolt loose, tightened again” by Line-A')) && texts;
    }, 30000);
    assert.ok(lines.some((s) => s.includes('“bolt loose” added by Line-B')), 'the note as first written');
    rig.screenshot('viewer-desk-details.png');
  });
