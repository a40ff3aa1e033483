// Assignment: the part identifier, batch and operator a tightening is
// assigned to. They are optional members of a record (`part`, `batch`,
// `operator`), absent when empty, so that a store without any is written as
// before. A record without a part is unassigned: it belongs to no part's
// statistics and no part filter finds it. Pure: no page, no host.
'use strict';
const Assignment = (function () {
  const FIELDS = Object.freeze(['part', 'batch', 'operator']);
  // A scanned identifier is short; the cap keeps a stuck scanner or a pasted
  // page from growing every record of a selection by megabytes.
  const MAX = 100;

  /** The text as kept: trimmed, controls (a scanner's Tab or CR suffix)
   *  taken out, at most MAX characters and never half a character. */
  function clean(value) {
    if (typeof value !== 'string') return '';
    // eslint-disable-next-line no-control-regex
    let text = value.replace(/[\u0000-\u001f\u007f]/g, '').trim();
    if (text.length > MAX) {
      text = text.slice(0, MAX);
      if (/[\uD800-\uDBFF]$/.test(text)) text = text.slice(0, -1);
    }
    return text;
  }

  /** Sets the three members of each record from `values` ({part, batch,
   *  operator}; an empty one removes its member). Returns how many records
   *  changed. */
  function apply(records, values) {
    const wanted = FIELDS.map((field) => clean(values[field]));
    let changed = 0;
    let removed = false;
    for (let i = 0; i < records.length; i++) {
      const record = records[i];
      let differs = false;
      for (let f = 0; f < FIELDS.length; f++) {
        const field = FIELDS[f];
        if ((record[field] || '') === wanted[f]) continue;
        differs = true;
        if (wanted[f]) record[field] = wanted[f]; else { delete record[field]; removed = true; }
      }
      if (differs) changed++;
    }
    if (changed > 0) {
      changes++;
      if (removed) removals++;
      FIELDS.forEach((field, f) => { if (wanted[f]) addedAt[field] = changes; });
    }
    return changed;
  }

  // Which members a list carries, kept per list until a record's members
  // change (apply): every redraw of a large store asks, and a walk over
  // 65,535 records costs WebKit about 14 ms. An addition only adds to what a
  // list is known to carry; a removal has every list walked again.
  let changes = 0;              // applies that changed any record
  let removals = 0;             // of them, those that took a member away
  const addedAt = { part: 0, batch: 0, operator: 0 }; // the change that last set each
  const known = new WeakMap();  // list -> { changes, removals, found }

  function walk(records) {
    let part = false;
    let batch = false;
    let operator = false;
    for (let i = 0; i < records.length; i++) {
      const record = records[i];
      if (!part && record.part) part = true;
      if (!batch && record.batch) batch = true;
      if (!operator && record.operator) operator = true;
      if (part && batch && operator) break;
    }
    return { part, batch, operator };
  }

  /** Which members any of the records carries: {part, batch, operator}. */
  function present(records) {
    const seen = known.get(records);
    let found;
    if (seen && seen.removals === removals) {
      found = { ...seen.found };
      for (const field of FIELDS) if (addedAt[field] > seen.changes) found[field] = true;
    } else {
      found = walk(records);
    }
    known.set(records, { changes, removals, found });
    return { ...found };
  }

  /** A loaded record's members repaired: a value that is no text, or is
   *  empty, is removed; a long one is cut. The problems found, as texts. */
  function repair(record) {
    const problems = [];
    for (const field of FIELDS) {
      if (!(field in record)) continue;
      const value = record[field];
      const kept = clean(value);
      if (typeof value !== 'string') problems.push(`record ${field} is not a text`);
      else if (kept !== value) problems.push(`record ${field} cleaned (spaces, controls, over ${MAX} characters)`);
      if (kept) record[field] = kept; else delete record[field];
    }
    return problems;
  }

  /** Whether a record's part or batch begins with `prefix` (as typed, trimmed);
   *  an unassigned record never matches. */
  function matches(record, prefix) {
    return (!!record.part && record.part.startsWith(prefix)) || (!!record.batch && record.batch.startsWith(prefix));
  }

  return Object.freeze({ FIELDS, MAX, clean, apply, present, repair, matches });
})();

if (typeof module !== 'undefined') module.exports = Assignment;
