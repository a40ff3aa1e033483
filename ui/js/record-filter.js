// RecordFilter: which of this computer's records the data view shows — the
// Date Search's day, a from–to range of days, a verdict (OK only, NOK only),
// a text searched for in the notes and the beginning of a part identifier or
// batch (unassigned records never match it). A day is a range of one day: with a
// range set too, the list holds the records of both.
'use strict';
const RecordFilter = (function () {
  const A = typeof Assignment !== 'undefined' ? Assignment : require('./assignment.js');
  const DAY = /^\d{4}-\d{2}-\d{2}$/;
  const day = (value) => (typeof value === 'string' && DAY.test(value) ? value : null);

  /** The first and last day a record may fall on ({lo, hi}, each null for no
   *  bound); a range given backwards is read forwards. */
  function daysOf({ day: picked, from, to }) {
    let lo = day(from);
    let hi = day(to);
    if (lo && hi && lo > hi) [lo, hi] = [hi, lo];
    const one = day(picked);
    if (one) {
      lo = lo && lo > one ? lo : one;
      hi = hi && hi < one ? hi : one;
    }
    return { lo, hi };
  }

  const partOf = (fields) => (typeof fields.part === 'string' ? fields.part.trim() : '');

  /** A test of one record for `fields` ({day, from, to, verdict, note, part,
   *  serial, overdue}), or null when the fields let every record through.
   *  `dayOf(record)`: its date key; `verdictOf(record)`: 'ok', 'nok' or another
   *  value, or null when no limits are set (a verdict filter then lets
   *  everything through); `serialOf(record)`: its wrench serial (a serial
   *  filter: the tightenings of one wrench); `overdueOf(record)`: whether it
   *  was made while its wrench's calibration was overdue, or null while no
   *  register is kept (the overdue filter then lets everything through). */
  function matcher(fields, { dayOf, verdictOf, serialOf, overdueOf }) {
    const { lo, hi } = daysOf(fields);
    const verdict = verdictOf && (fields.verdict === 'ok' || fields.verdict === 'nok') ? fields.verdict : null;
    const needle = typeof fields.note === 'string' ? fields.note.trim().toLocaleLowerCase() : '';
    const part = partOf(fields);
    const serial = serialOf && typeof fields.serial === 'string' ? fields.serial : null;
    const overdue = fields.overdue === true && overdueOf ? overdueOf : null;
    if (!lo && !hi && !verdict && !needle && !part && serial === null && overdue === null) return null;
    return (record) => {
      if (serial !== null && serialOf(record) !== serial) return false;
      if (overdue !== null && !overdue(record)) return false;
      if (lo || hi) {
        const key = dayOf(record);
        if ((lo && key < lo) || (hi && key > hi)) return false;
      }
      if (needle && !(record.note || '').toLocaleLowerCase().includes(needle)) return false;
      if (part && !A.matches(record, part)) return false;
      return !verdict || verdictOf(record) === verdict;
    };
  }

  /** Whether anything beyond the Date Search's day is set. */
  function narrows(fields, limitsSet) {
    return !!(day(fields.from) || day(fields.to) || (limitsSet && (fields.verdict === 'ok' || fields.verdict === 'nok'))
      || (typeof fields.note === 'string' && fields.note.trim() !== '') || partOf(fields) !== ''
      || typeof fields.serial === 'string' || fields.overdue === true);
  }

  return Object.freeze({ daysOf, matcher, narrows });
})();

if (typeof module !== 'undefined') module.exports = RecordFilter;
