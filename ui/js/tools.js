// Tools: the tool register's rules, pure. A calibration (one row of the
// history) names a wrench serial, the day it was calibrated, its certificate,
// its intervals in days and in cycles and what it found (in tolerance or
// not). A wrench is due again on the day its interval of days ends, and
// overdue from the next day, or from the tightening that used up its cycles,
// whichever comes first. A calibration holds from the start of its day until
// the day of the next calibration of the same wrench, so that tightenings of
// the calibration's own day count towards it: a count errs on the side of
// calling a wrench due.
'use strict';
const Tools = (function () {
  const DEFAULT_DAYS = 365;
  const DEFAULT_CYCLES = 5000;
  const DUE_SOON_DAYS = 14;
  const DAY_MS = 86400000;
  const DAY = /^(\d{4})-(\d{2})-(\d{2})$/;
  const TEXT_MAX = { serial: 200, model: 200, certificate: 200, note: 2000 };

  const pad2 = (n) => String(n).padStart(2, '0');
  const dayNumber = (key) => {
    const m = DAY.exec(key);
    return m ? Date.UTC(+m[1], +m[2] - 1, +m[3]) / DAY_MS : NaN;
  };
  const dayOfNumber = (n) => new Date(n * DAY_MS).toISOString().slice(0, 10);
  const isDay = (key) => typeof key === 'string' && Number.isFinite(dayNumber(key)) && dayOfNumber(dayNumber(key)) === key;
  const addDays = (key, n) => dayOfNumber(dayNumber(key) + n);
  const todayOf = (date) => `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
  /** A record's time as a sortable text, "YYYY-MM-DDTHH:MM:SS" (the wrench's own clock). */
  const timeOf = (r) => `${r.y}-${pad2(r.mo)}-${pad2(r.d)}T${pad2(r.h)}:${pad2(r.mi)}:${pad2(r.s)}`;
  const recordSerial = (record) => (record && record.dev && typeof record.dev.serial === 'string' ? record.dev.serial : '');

  /** The form's fields as a calibration ({tool}) or the text key of what is wrong ({problem}). */
  function check(fields) {
    const text = (key) => String(fields[key] === undefined || fields[key] === null ? '' : fields[key]).trim().slice(0, TEXT_MAX[key]);
    const serial = text('serial');
    if (!serial) return { problem: 'toolBadSerial' };
    const calibratedOn = String(fields.calibratedOn || '').trim();
    if (!isDay(calibratedOn)) return { problem: 'toolBadDate' };
    const whole = (value, fallback) => {
      const s = String(value === undefined || value === null ? '' : value).trim();
      if (s === '') return fallback;
      return /^\d{1,9}$/.test(s) && Number(s) >= 1 ? Number(s) : null;
    };
    const intervalDays = whole(fields.intervalDays, DEFAULT_DAYS);
    const intervalCycles = whole(fields.intervalCycles, DEFAULT_CYCLES);
    if (intervalDays === null || intervalCycles === null || intervalDays > 36600 || intervalCycles > 100000000) return { problem: 'toolBadInterval' };
    return {
      tool: {
        serial, model: text('model'), calibratedOn, certificate: text('certificate'), intervalDays, intervalCycles,
        asFoundOk: fields.asFoundOk !== false, note: text('note'),
      },
    };
  }

  // The history by wrench, each wrench's calibrations in the order of their
  // days (a later row of the same day, a correction, replaces the earlier).
  function byWrench(history) {
    const wrenches = new Map();
    for (const row of Array.isArray(history) ? history : []) {
      if (!row || typeof row.serial !== 'string' || !isDay(row.calibratedOn)) continue;
      if (!wrenches.has(row.serial)) wrenches.set(row.serial, new Map());
      const days = wrenches.get(row.serial);
      days.delete(row.calibratedOn);
      days.set(row.calibratedOn, row);
    }
    const out = new Map();
    for (const [serial, days] of wrenches) {
      out.set(serial, [...days.values()].sort((a, b) => (a.calibratedOn < b.calibratedOn ? -1 : 1)));
    }
    return out;
  }

  /** The register: each wrench's calibration in force (the latest by day). */
  function register(history) {
    const out = new Map();
    for (const [serial, rows] of byWrench(history)) out.set(serial, rows[rows.length - 1]);
    return out;
  }

  // Each calibration of the history with its window [from, until) and the
  // time after which its tightenings were made overdue: the first second of
  // the day after it fell due, or (`usedAt`) the tightening that used up its
  // cycles.
  function periods(history) {
    const out = new Map();
    for (const [serial, rows] of byWrench(history)) {
      out.set(serial, rows.map((row, i) => ({
        row, from: row.calibratedOn, until: i + 1 < rows.length ? rows[i + 1].calibratedOn : null,
        overdueFrom: addDays(row.calibratedOn, row.intervalDays + 1) + 'T00:00:00',
      })));
    }
    return out;
  }

  const inPeriod = (p, time) => time >= p.from && (p.until === null || time < p.until);

  /** The history with each calibration's cycles counted in `records` (this
   *  computer's): `cycles` (tightenings in its window) and `cyclesUsedAt`
   *  (the time of the one that used up its interval, or null). `serialOf`:
   *  a record's wrench serial. */
  function withLocalCycles(history, records, serialOf = recordSerial) {
    const all = periods(history);
    const times = new Map(); // calibration row -> its tightenings' times
    for (const record of records) {
      const list = all.get(serialOf(record));
      if (!list) continue;
      const time = timeOf(record);
      const p = list.find((q) => inPeriod(q, time));
      if (!p) continue;
      if (!times.has(p.row)) times.set(p.row, []);
      times.get(p.row).push(time);
    }
    return (Array.isArray(history) ? history : []).map((row) => {
      const list = (times.get(row) || []).sort();
      return { ...row, cycles: list.length, cyclesUsedAt: list.length >= row.intervalCycles ? list[row.intervalCycles - 1] : null };
    });
  }

  /** A wrench's state on `today` ("YYYY-MM-DD") under its calibration in
   *  force `tool` (with `cycles` and `cyclesUsedAt`): {state ('ok', 'due' or
   *  'overdue'), dueOn, since (the day it became overdue), by ('date' or 'cycles')}. */
  function statusOf(tool, today) {
    const dueOn = addDays(tool.calibratedOn, tool.intervalDays);
    const dateSince = today > dueOn ? addDays(dueOn, 1) : null;
    const cycles = Number(tool.cycles) || 0;
    const cycleSince = cycles >= tool.intervalCycles ? (tool.cyclesUsedAt ? tool.cyclesUsedAt.slice(0, 10) : today) : null;
    if (dateSince !== null || cycleSince !== null) {
      const byCycles = cycleSince !== null && (dateSince === null || cycleSince < dateSince);
      return { state: 'overdue', dueOn, since: byCycles ? cycleSince : dateSince, by: byCycles ? 'cycles' : 'date' };
    }
    const left = dayNumber(dueOn) - dayNumber(today);
    return { state: left <= DUE_SOON_DAYS ? 'due' : 'ok', dueOn, since: null, by: null };
  }

  /** A test of whether a record was made while its wrench's calibration was
   *  overdue, from the history (each row with its `cyclesUsedAt`); null when
   *  the register is empty, so that nothing changes without it. */
  function overdueTest(history, serialOf = recordSerial) {
    const all = periods(history);
    if (all.size === 0) return null;
    const used = new Map((Array.isArray(history) ? history : []).map((row) => [row, row.cyclesUsedAt || null]));
    return (record) => {
      const list = all.get(serialOf(record));
      if (!list) return false;
      const time = timeOf(record);
      const p = list.find((q) => inPeriod(q, time));
      if (!p) return false;
      const usedAt = used.get(p.row);
      return time >= p.overdueFrom || (usedAt !== null && usedAt !== undefined && time > usedAt);
    };
  }

  // A time text one second later (the wrench's times are whole seconds).
  function secondAfter(time) {
    const [d, hms] = time.split('T');
    const [h, mi, s] = hms.split(':').map(Number);
    const total = h * 3600 + mi * 60 + s + 1;
    const day = total === 86400 ? addDays(d, 1) : d;
    const rest = total % 86400;
    return `${day}T${pad2(Math.floor(rest / 3600))}:${pad2(Math.floor(rest / 60) % 60)}:${pad2(rest % 60)}`;
  }

  /** The stretches of each wrench's tightenings made while overdue, as the
   *  all-stations filter takes them: [{serial, from (the first such time),
   *  until (the next calibration's day, or null)}], the same tightenings
   *  overdueTest marks. */
  function overdueWindows(history) {
    const out = [];
    for (const [serial, list] of periods(history)) {
      for (const p of list) {
        const usedAt = p.row.cyclesUsedAt ? secondAfter(p.row.cyclesUsedAt) : null;
        out.push({ serial, from: usedAt !== null && usedAt < p.overdueFrom ? usedAt : p.overdueFrom, until: p.until });
      }
    }
    return out;
  }

  /** The calibration in force for a record (the history's row), or null. */
  function inForce(history, record, serialOf = recordSerial) {
    const list = periods(history).get(serialOf(record));
    const time = timeOf(record);
    const p = list ? list.find((q) => inPeriod(q, time)) : null;
    return p ? p.row : null;
  }

  /** The days whose tightenings are suspect when the wrench's calibration in
   *  force found it out of tolerance: from its previous calibration that
   *  found it in tolerance (null: from its first tightening) to this one's
   *  day, both whole days. Null while the last finding was in tolerance. */
  function suspectWindow(history, serial) {
    const rows = byWrench(history).get(serial);
    if (!rows) return null;
    const last = rows[rows.length - 1];
    if (last.asFoundOk) return null;
    let from = null;
    for (let i = rows.length - 2; i >= 0 && from === null; i--) if (rows[i].asFoundOk) from = rows[i].calibratedOn;
    return { serial, from, to: last.calibratedOn };
  }

  return Object.freeze({
    DEFAULT_DAYS, DEFAULT_CYCLES, DUE_SOON_DAYS,
    check, register, withLocalCycles, inForce, overdueWindows, statusOf, overdueTest, suspectWindow, timeOf, serialOf: recordSerial, todayOf, addDays, isDay,
  });
})();

if (typeof module !== 'undefined') module.exports = Tools;
