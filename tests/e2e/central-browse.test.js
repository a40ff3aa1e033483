// The real program showing all stations: a central database on the private
// PostgreSQL server (scripts/test.sh starts it) seeded with three stations
// and two wrenches; the program, with the simulated wrench uploading its own
// records, switches to "All stations", exports the list as CSV, filters it
// by station and exports again. Each file holds exactly the rows the
// database holds for that list, in the table's order (newest first).
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const rig = require('./rig');
const atspi = require('./atspi');
const centralExport = require('./central-export');

const SIM_SERIAL = 'TL2-SIM-BROWSE';
const IDENTITY = ['--model', '4', '--range', '135', '--min-percent', '5', '--serial', SIM_SERIAL, '--count', '12'];
// Places in the window (1024 × 768): the "All stations" half of the source
// switch above the table, the sidebar's Export button, the menu's CSV entry,
// and the station filter (its list opened by the keyboard).
const CSV_ENTRY = /\(\.csv\)$/;

const { pg, noServer, psql, asSuperuser, rowsOf } = require('./private-pg');

const skipReason = rig.canRunRig() || atspi.unavailable() || noServer;
const ROOT = path.resolve(__dirname, '../..');

// 3 stations × 2 wrenches, 600 tightenings a few minutes apart over the
// last days, with the values as the wrench records them; a few notes.
const SEED = `
INSERT INTO torque_stations (station) VALUES ('Line-A'), ('Line-B'), ('Line-C');
INSERT INTO torque_tightenings (wrench_serial, station_part, record_key, rec_year, rec_month, rec_day, rec_hour,
  rec_minute, rec_second, mode_code, unit_code, preset_torque_raw, actual_torque_raw, preset_angle_raw,
  actual_angle_raw, angle_torque_raw, tightened_at, dev_model, dev_range, dev_min_percent, first_station,
  first_utc_offset_minutes, note)
SELECT serial, '', concat_ws('|', extract(year FROM at)::int, extract(month FROM at)::int, extract(day FROM at)::int,
    extract(hour FROM at)::int, extract(minute FROM at)::int, extract(second FROM at)::int, 1, 0, preset, actual, 0, 0, 0),
  extract(year FROM at)::int, extract(month FROM at)::int, extract(day FROM at)::int, extract(hour FROM at)::int,
  extract(minute FROM at)::int, extract(second FROM at)::int, 1, 0, preset, actual, 0, 0, 0, at, 4, range, 5,
  station, 60, CASE WHEN i % 40 = 3 THEN 'checked, ok' ELSE '' END
FROM (
  SELECT i, date_trunc('second', localtimestamp - interval '2 days') - i * interval '397 seconds' AS at,
    CASE WHEN i % 5 < 3 THEN 'VD4E135K0000001' ELSE 'VD4E060K0000002' END AS serial,
    CASE WHEN i % 5 < 3 THEN 135 ELSE 60 END AS range,
    (ARRAY['Line-A', 'Line-B', 'Line-C'])[1 + i % 3] AS station,
    CASE WHEN i % 5 < 3 THEN 600 ELSE 2500 END AS preset,
    CASE WHEN i % 5 < 3 THEN 585 + i % 31 ELSE 2440 + i % 121 END AS actual
  FROM generate_series(0, 599) AS i
) AS seeded;
-- A wrench without a serial on Line-B: its rows are no other wrench's.
INSERT INTO torque_tightenings (wrench_serial, station_part, record_key, rec_year, rec_month, rec_day, rec_hour,
  rec_minute, rec_second, mode_code, unit_code, preset_torque_raw, actual_torque_raw, preset_angle_raw,
  actual_angle_raw, angle_torque_raw, tightened_at, dev_model, dev_range, dev_min_percent, first_station,
  first_utc_offset_minutes)
SELECT '', 'Line-B', concat_ws('|', extract(year FROM at)::int, extract(month FROM at)::int, extract(day FROM at)::int,
    extract(hour FROM at)::int, extract(minute FROM at)::int, extract(second FROM at)::int, 1, 0, 600, 590 + i, 0, 0, 0),
  extract(year FROM at)::int, extract(month FROM at)::int, extract(day FROM at)::int, extract(hour FROM at)::int,
  extract(minute FROM at)::int, extract(second FROM at)::int, 1, 0, 600, 590 + i, 0, 0, 0, at, 4, 135, 5, 'Line-B', 60
FROM (SELECT i, date_trunc('second', localtimestamp - interval '2 days') - i * interval '397 seconds' - interval '150 seconds' AS at
      FROM generate_series(0, 29) AS i) AS unnamed;
`;

// What the table shows of a row, as the CSV has it: date, time, preset,
// actual, note, wrench serial, station; newest first in the list's order.
function listFromSql(db, login, password, where, order = 'tightened_at DESC NULLS LAST, wrench_serial, record_key') {
  return rowsOf(psql(['-h', '127.0.0.1', '-p', pg.port, '-U', login, '-d', db, '-c', `
    SELECT to_char(tightened_at, 'YYYY/MM/DD'), to_char(tightened_at, 'HH24:MI:SS'),
      preset_torque::text, actual_torque::text, note, wrench_serial, station
    FROM torque_records ${where}
    ORDER BY ${order}`], ''))
    .map((r) => [r[0], r[1], Number(r[2]), Number(r[3]), r[4], r[5], r[6]]);
}

// Windows there before any dialog: the screen's root, the main window.
let baseline = [];
let session = null;
const visibleWindows = rig.visibleWindows;

const exportCsv = (folder, name) => centralExport.exportCsv(session, baseline, folder, name);

// The count line once the list of a filter is in: "N tightenings match".
const untilCount = (what, n) => session.untilTree(what, (nodes) => atspi.byId(nodes, 'count-label')?.text?.startsWith(`${n} `) && nodes,
  30000, ['count-label']);

// The CSV's record rows in the SQL query's columns; torques as numbers
// (the file writes 60 for the table's 60.0).
// Each row carries its own wrench serial and its station.
const asListed = (csv) => csv.slice(1).map((r) => [r[0], r[1], Number(r[4]), Number(r[5]), r[9], r[10], r[11]]);

test('all stations in the program: the list, a station filter and their CSV equal the database\'s rows',
  { skip: skipReason || false, timeout: 300000 }, async (t) => {
    const db = `e2e_browse_${process.pid}`;
    const login = `e2e_browse_${process.pid}`;
    const { home, password, pgpass } = rig.centralHome(t, { asSuperuser, port: pg.port, db, login, station: 'Line-A',
      homePrefix: 'tl2-e2e-browse-' });
    process.env.PGPASSFILE = pgpass; // the test's own psql as the login
    // The schema as an administrator applies it, then the seeded plant.
    for (const file of fs.readdirSync(path.join(ROOT, 'packaging/sql')).filter((f) => f.endsWith('.sql')).sort()) {
      psql(['-h', '127.0.0.1', '-p', pg.port, '-U', login, '-d', db, '--single-transaction', '-f', path.join(ROOT, 'packaging/sql', file)]);
    }
    psql(['-h', '127.0.0.1', '-p', pg.port, '-U', login, '-d', db, '--single-transaction'], SEED);

    session = await atspi.sessionFor(t, home);
    const { window } = await rig.startUploaded(t, home, IDENTITY, 12);
    session.keysTo(window.id);
    // The station's own twelve reach the server too: the list is the plant's whole.
    await rig.waitFor('the wrench\'s 12 rows on the server', () => Number(psql(['-h', '127.0.0.1', '-p', pg.port, '-U', login, '-d', db,
      '-c', `SELECT count(*) FROM torque_records WHERE wrench_serial = '${SIM_SERIAL}'`]).trim()) === 12, 60000);
    baseline = visibleWindows();

    // The source switch is one stop of Tab; an arrow key picks the other source.
    await session.pressUntil('Tab', 'the source switch', (n) => n.role === 'radio button' && n.name === 'This computer');
    session.key('Right');
    await untilCount('the list of all stations', 642);
    rig.screenshot('central-browse-all.png');
    const all = await exportCsv(home.home, 'AllStations');
    const wantAll = listFromSql(db, login, password, '');
    assert.strictEqual(wantAll.length, 642);
    assert.deepStrictEqual(all[0].slice(10, 12), ['Product serial number', 'STATION']);
    assert.strictEqual(wantAll.filter((r) => r[5] === '').length, 30, 'the unnamed wrench\'s rows have no serial');
    assert.deepStrictEqual(asListed(all), wantAll);

    // The station filter: Down opens its list at the search box, Down
    // again reaches the first station, Line-A, and Space ticks it.
    const wantA = listFromSql(db, login, password, "WHERE station = 'Line-A'");
    await session.pressUntil('Tab', 'the station filter', (n) => /button/.test(n.role) && n.name === 'Any station');
    session.key('Down');
    await session.untilTree('the station list\'s search box', (n) => atspi.focusedOf(n)?.name === 'Search the list');
    session.key('Down');
    await session.untilTree('Line-A in the list', (n) => atspi.focusedOf(n)?.name === 'Line-A');
    session.key('space');
    await untilCount('the list of Line-A', wantA.length);
    rig.screenshot('central-browse-line-a.png');
    const lineA = await exportCsv(home.home, 'LineA');
    assert.deepStrictEqual(asListed(lineA), wantA);

    // Sorted by the actual torque by keyboard: Tab to the table's row, Up
    // to the headers (the date's is their stop), Right to the actual
    // torque, Enter. The program
    // asks the server for that order (ties by the key); the CSV follows it.
    const wantSorted = listFromSql(db, login, password, "WHERE station = 'Line-A'",
      'torque_records.actual_torque ASC NULLS LAST, wrench_serial, record_key');  // the number, not the text selected
    assert.notDeepStrictEqual(wantSorted, wantA);
    await session.pressUntil('Tab', 'a row of the table', (n) => n.role === 'table row');
    // A header's words are its text (WebKit gives a column header no name).
    const focusedHeader = async (what, text, sort) => rig.waitFor(what, () => {
      let node;
      try { node = atspi.focusedOf(session.withTexts()); } catch (e) { return null; }
      return node && /header/.test(node.role) && node.text === text && node.attrs.sort === sort ? node : null;
    }, 20000);
    await session.pressUntil('Up', 'the headers', (n) => /header/.test(n.role));
    await focusedHeader('the date header, sorted descending', 'DATE', 'descending');
    for (let i = 0; i < 5; i++) session.key('Right');
    await focusedHeader('the actual torque header, not sorted', 'ACTUAL TORQUE VALUE', undefined);
    session.key('Return');
    await focusedHeader('the actual torque header telling its sort', 'ACTUAL TORQUE VALUE', 'ascending');
    await rig.waitFor('the first row of the sorted list', () => {
      let all;
      try { all = session.withTexts(); } catch (e) { return null; }
      const first = all.find((n) => n.role === 'table row' && n.attrs.tag === 'tr' && n.attrs.rowindex === '2');
      const cells = first ? all.slice(all.indexOf(first) + 1).filter((n) => n.depth === first.depth + 1) : [];
      return cells.length > 2 && cells[1].text === wantSorted[0][0] && cells[2].text === wantSorted[0][1] ? true : null;
    }, 30000);
    rig.screenshot('central-browse-sorted.png');
    const sorted = await exportCsv(home.home, 'LineASorted');
    assert.deepStrictEqual(asListed(sorted), wantSorted);
  });
