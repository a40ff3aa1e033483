// RecordModel: the store document's records without the page — ids, store
// order and sorting, the upload merge, the deleted list, and the repair and
// migration of a loaded document. Pure: runs under node as well.
'use strict';
const RecordModel = (function () {
  const P = typeof Proto !== 'undefined' ? Proto : require('../protocol.js');
  const A = typeof Assignment !== 'undefined' ? Assignment : require('../assignment.js');
  const NOTE_MAX = 120;
  const THEMES = ['light', 'dark', 'system'];
  // Values of a loaded document that cannot be used as records are kept
  // under this key, so that a damaged file loses nothing when written back.
  const SET_ASIDE = 'unusableRecords';

  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

  // ---- Pure helpers ----

  // Base-36 milliseconds plus six random base-36 characters (the first six
  // digits of a random fraction); `taken` guards against the rare repeat when
  // thousands are made in one millisecond.
  const ID_DRAWS = 36 ** 6;
  const drawId = () => Math.floor(Math.random() * ID_DRAWS);
  const idDigits = (n) => n.toString(36).padStart(6, '0');
  function newId(taken) {
    for (;;) {
      const id = Date.now().toString(36) + idDigits(drawId());
      if (!taken || !taken.has(id)) {
        if (taken) taken.add(id);
        return id;
      }
    }
  }

  // The ids of one upload's records, all of its time: a draw is made again
  // when it repeats one of the upload (told by the number drawn, which costs
  // far less than keeping tens of thousands of texts) or a stored id. Only
  // stored ids that begin with a time no earlier than the upload's can be
  // equal (ids are compared as texts of equal length), besides those not
  // made of a time at all; every other stored id is older.
  function idMaker(records) {
    const now = Date.now().toString(36);
    const stored = new Set();
    for (const record of records) {
      const id = record.id;
      // An id that starts with an earlier time cannot be drawn again (a
      // longer id is below `now` only when its start is).
      if (typeof id === 'string' && !(id.length > now.length && id < now)) stored.add(id);
    }
    const drawn = new Set();
    return () => {
      for (;;) {
        const n = drawId();
        if (drawn.has(n)) continue;
        drawn.add(n);
        const id = now + idDigits(n);
        if (!stored.has(id)) return id;
      }
    };
  }

  // Each record's key, made once: a record's key fields never change.
  const keys = new WeakMap();
  function keyOf(record) {
    let key = keys.get(record);
    if (key === undefined) {
      key = P.recordKey(record);
      keys.set(record, key);
    }
    return key;
  }

  // Store order: newest first by date and time; records of the same second
  // in descending key text. The time is one number of six byte-wide fields
  // (the year less than 4096, so that it stays exact; values out of range
  // only come from damaged files); keys are compared only within a second.
  const clamp = (v, max) => Math.max(0, Math.min(max, v));
  function timeOf(r) {
    return ((((clamp(r.y, 4095) * 256 + clamp(r.mo, 255)) * 256 + clamp(r.d, 255)) * 256
      + clamp(r.h, 255)) * 256 + clamp(r.mi, 255)) * 256 + clamp(r.s, 255);
  }

  // Negative when a comes before b in the store, positive when after.
  function storeOrder(a, b) {
    const diff = timeOf(b) - timeOf(a);
    if (diff !== 0) return diff;
    const ka = keyOf(a);
    const kb = keyOf(b);
    return ka > kb ? -1 : ka < kb ? 1 : 0;
  }

  // The store is kept in this order, so after an upload only the appended
  // tail is unordered: the ordered head is kept and the sorted tail merged
  // into it.
  function sortRecords(records) {
    if (records.length < 2) return records;
    // Each time is worked out once per pass; keys only for equal times.
    let head = 1;
    let previous = timeOf(records[0]);
    for (; head < records.length; head++) {
      const time = timeOf(records[head]);
      if (time > previous || (time === previous && storeOrder(records[head - 1], records[head]) > 0)) break;
      previous = time;
    }
    if (head >= records.length) return records;
    const tail = sortedDescending(records.slice(head));
    return mergeOrdered(records.slice(0, head), tail, records);
  }

  // Two lists in store order as one, written into `into` (as long as both);
  // of equal keys the first list's record comes first.
  function mergeOrdered(ordered, tail, into) {
    let i = ordered.length - 1;
    let j = tail.length - 1;
    let timeI = i >= 0 ? timeOf(ordered[i]) : 0;
    let timeJ = j >= 0 ? timeOf(tail[j]) : 0;
    // Merged from the back, so that equal keys keep the first list's record first.
    for (let at = ordered.length + tail.length - 1; at >= 0; at--) {
      const headsLater = i >= 0 && (j < 0 || timeI < timeJ || (timeI === timeJ && storeOrder(ordered[i], tail[j]) > 0));
      if (headsLater) {
        into[at] = ordered[i--];
        if (i >= 0) timeI = timeOf(ordered[i]);
      } else {
        into[at] = tail[j--];
        if (j >= 0) timeJ = timeOf(tail[j]);
      }
    }
    return into;
  }

  // The records in store order, equal ones in their given order. An upload
  // sorts tens of thousands: when every time is a calendar one (what a
  // wrench writes), each record's time and place are packed into one number
  // and sorted natively, and only records of the same second are compared
  // by key. Otherwise every comparison works the times out.
  function sortedDescending(list) {
    const packed = packedTimes(list);
    if (packed === null) return list.slice().sort(storeOrder);
    packed.sort();
    const sorted = new Array(list.length);
    for (let i = 0; i < packed.length; i++) sorted[i] = list[packed[i] % PLACES];
    // Runs of one second are in their given order; the key text orders them.
    for (let start = 0; start < sorted.length;) {
      const second = Math.floor(packed[start] / PLACES);
      let end = start + 1;
      while (end < sorted.length && Math.floor(packed[end] / PLACES) === second) end++;
      if (end - start > 1) {
        const run = sorted.slice(start, end).sort(storeOrder);
        for (let i = 0; i < run.length; i++) sorted[start + i] = run[i];
      }
      start = end;
    }
    return sorted;
  }

  // Seconds since 2000 of a calendar time of years 2000 to 2255, or -1.
  // Ordered like timeOf; below 2^33, so that with a place below 2^20 it
  // packs exactly into a double.
  const LAST_SECOND = 256 * 12 * 31 * 24 * 3600;
  const PLACES = 2 ** 20;
  function calendarSeconds(r) {
    if (!(r.y >= 2000 && r.y <= 2255 && r.mo >= 1 && r.mo <= 12 && r.d >= 1 && r.d <= 31
      && r.h >= 0 && r.h <= 23 && r.mi >= 0 && r.mi <= 59 && r.s >= 0 && r.s <= 59)) return -1;
    return (((((r.y - 2000) * 12 + r.mo - 1) * 31 + r.d - 1) * 24 + r.h) * 60 + r.mi) * 60 + r.s;
  }

  // Per record, (newest first) second and place as one number ascending, or
  // null when a time is not a calendar one or the list too long to pack.
  function packedTimes(list) {
    if (list.length >= PLACES) return null;
    const packed = new Float64Array(list.length);
    for (let i = 0; i < list.length; i++) {
      const seconds = calendarSeconds(list[i]);
      if (seconds < 0) return null;
      packed[i] = (LAST_SECOND - seconds) * PLACES + i;
    }
    return packed;
  }

  // Whether a record's key is stored: looked up among the stored records of
  // the same second, found by a binary search over the store's times (it is
  // in store order), so that no set of every stored key is made for an
  // upload, and a record of a second not stored needs no key here.
  function storedKeys(records) {
    const times = new Float64Array(records.length);
    let ordered = true;
    for (let i = 0; i < records.length; i++) {
      times[i] = timeOf(records[i]);
      if (i > 0 && times[i] > times[i - 1]) ordered = false;
    }
    if (!ordered) {
      const all = new Set(records.map(keyOf));
      return (record) => all.has(keyOf(record));
    }
    return (record, time) => {
      let lo = 0;
      let hi = times.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (times[mid] > time) lo = mid + 1; else hi = mid;
      }
      for (let i = lo; i < times.length && times[i] === time; i++) if (keyOf(records[i]) === keyOf(record)) return true;
      return false;
    };
  }

  // Whether a record's key is in the deleted list. The list's seconds are
  // read from its keys first, so that only a record of such a second needs
  // its key.
  function deletedKeys(deleted) {
    if (!Array.isArray(deleted) || deleted.length === 0) return () => false;
    const keys = new Set(deleted);
    const seconds = new Set();
    for (const key of deleted) {
      const [y, mo, d, h, mi, s] = String(key).split('|', 6).map(Number);
      seconds.add(timeOf({ y, mo, d, h, mi, s }));
    }
    return (record, time) => seconds.has(time) && keys.has(keyOf(record));
  }

  function percent(received, total) {
    if (!(total > 0)) return 100;
    // Scaled before the division, so that exact halves stay exact (23/40 is 57.5 %).
    return Math.min(100, Math.max(0, Math.round((received * 100) / total)));
  }

  // The identity stamped on new records: fields the wrench did not report
  // stay absent. One frozen object is shared by the records of an upload.
  function stampOf(info, serial) {
    const dev = {};
    if (isObject(info)) {
      for (const field of ['model', 'range', 'minPercent']) {
        if (info[field] !== undefined && info[field] !== null) dev[field] = info[field];
      }
    }
    dev.serial = serial;
    return Object.freeze(dev);
  }

  // An upload's records: a list of RawRecords, or the packed bytes of the
  // program's reply (Proto.packedUpload); anything else holds none.
  const rawCount = (raws) => (Array.isArray(raws) ? raws.length : raws && raws.bytes instanceof Uint8Array ? raws.count : 0);
  function decodedRaw(raws, i) {
    if (!Array.isArray(raws)) return P.decodeAt(raws.bytes, i * P.RECORD_BYTES);
    try {
      return P.decodeRecord(raws[i]);
    } catch (e) {
      return null;
    }
  }

  // The records of an upload that are neither stored nor deleted, each with
  // its id, stamp and empty note; duplicates within the upload come once.
  // Records are told apart by second first: most records of a large upload
  // share their second with no other and never need their key made here.
  // A generator: it yields every STEP_RECORDS records, so that the caller
  // may give the page a turn in between; it reads `records` and `deleted`
  // as they were when it began.
  const STEP_RECORDS = 2048;
  function* freshRecords(records, deleted, raws, info, serial) {
    const isStored = storedKeys(records);
    const isDeleted = deletedKeys(deleted);
    const seconds = new Map(); // second -> the record, or the records, this upload added at it
    const isRepeat = (record, time) => {
      const same = seconds.get(time);
      if (same === undefined) { seconds.set(time, record); return false; }
      const list = Array.isArray(same) ? same : [same];
      if (list.some((other) => keyOf(other) === keyOf(record))) return true;
      list.push(record);
      seconds.set(time, list);
      return false;
    };
    const stamp = stampOf(info, serial);
    let nextId = null; // made once something new arrives
    const fresh = [];
    const count = rawCount(raws);
    yield; // each look-up above has walked the whole store
    for (let i = 0; i < count; i++) {
      if (i > 0 && i % STEP_RECORDS === 0) yield;
      const record = decodedRaw(raws, i);
      if (record === null) continue; // not 18 byte values: nothing to keep
      const time = timeOf(record);
      if (isStored(record, time) || isDeleted(record, time) || isRepeat(record, time)) continue;
      if (nextId === null) { nextId = idMaker(records); yield; }
      record.id = nextId();
      record.dev = stamp;
      record.note = '';
      fresh.push(record);
    }
    return fresh;
  }

  // Appends the records of an upload that are neither stored nor deleted
  // (freshRecords, all at once); returns the number added.
  function mergeUpload(records, deleted, raws, info, serial) {
    const steps = freshRecords(records, deleted, raws, info, serial);
    let step = steps.next();
    while (!step.done) step = steps.next();
    for (const record of step.value) records.push(record);
    return step.value.length;
  }

  // The same in steps that hold the page for about PAUSE_AFTER_MS each, with
  // `pause()` awaited between them: an upload of tens of thousands into as
  // many takes longer than a frame should. Answers the new records in store
  // order, for withRecords; the store itself is left as it is.
  const PAUSE_AFTER_MS = 10;
  async function uploadedRecords(records, deleted, raws, info, serial, pause) {
    const steps = freshRecords(records, deleted, raws, info, serial);
    let since = performance.now();
    for (let step = steps.next(); ; step = steps.next()) {
      if (step.done) {
        await pause();
        const sorted = sortedDescending(step.value);
        await pause(); // the caller merges them into the store next
        return sorted;
      }
      if (performance.now() - since > PAUSE_AFTER_MS) { await pause(); since = performance.now(); }
    }
  }

  // The store with the new records of uploadedRecords merged in, as a new
  // list in store order. `records` is the store as it is now: a delete may
  // have come between the steps (its records were stored when the upload
  // began, so none of them came back as new).
  // (Written over a joined copy: a new Array of that length would be a sparse
  // one in WebKit, slower to read for as long as the store lives.)
  const withRecords = (records, fresh) => mergeOrdered(records, fresh, records.concat(fresh));

  // The records without those of `removed`, as a new list. `removed` comes
  // in store order (the selection as the store holds it), so one walk along
  // both finds them without a set of tens of thousands; a list not in that
  // order (the store changed under it) is told apart by a set.
  function withoutRecords(records, removed) {
    const kept = [];
    let next = 0;
    for (let i = 0; i < records.length; i++) {
      const record = records[i];
      if (record === removed[next]) next++; else kept.push(record);
    }
    if (next === removed.length) return kept;
    const gone = new Set(removed);
    return records.filter((record) => !gone.has(record));
  }

  // Keys of the deleted list followed by those of `removed`, each once;
  // `keys`: removed's keys, when they were made already (keysAhead).
  function extendDeleted(deleted, removed, keys = removed.map(P.recordKey)) {
    const seen = new Set(deleted);
    const result = deleted.slice();
    for (const key of keys) {
      if (!seen.has(key)) { seen.add(key); result.push(key); }
    }
    return result;
  }

  // The keys of records about to be deleted, made ahead in steps of
  // STEP_RECORDS with `pause()` awaited before each: the question before a
  // delete is read for longer than they take (thousands of keys hold a
  // WebKit page for milliseconds each), so that OK has only to add them to
  // the deleted list, in the same turn as the records leave the store.
  // `all()` makes those not made yet at once and answers every key, in the
  // records' order; `stop()` makes no more.
  function keysAhead(records, pause) {
    const keys = [];
    let wanted = true;
    const makeUpTo = (end) => { while (keys.length < end) keys.push(P.recordKey(records[keys.length])); };
    (async () => {
      while (wanted && keys.length < records.length) {
        await pause();
        if (wanted) makeUpTo(Math.min(records.length, keys.length + STEP_RECORDS));
      }
    })();
    return {
      all() { wanted = false; makeUpTo(records.length); return keys; },
      stop() { wanted = false; },
    };
  }

  // A stored record is usable when its thirteen key fields are integers;
  // its id, device stamp and note are repaired rather than rejected.
  function repairRecord(value, ids, problems) {
    if (!isObject(value) || !P.FIELDS.every((f) => Number.isInteger(value[f]))) return null;
    const record = value;
    if (typeof record.id !== 'string' || record.id === '' || ids.has(record.id)) {
      record.id = newId(ids);
      problems.push('record id replaced');
    } else {
      ids.add(record.id);
    }
    if (!isObject(record.dev)) record.dev = {};
    repairNote(record, problems);
    for (const problem of A.repair(record)) if (!problems.includes(problem)) problems.push(problem);
    return record;
  }

  // A note that is no text or too long is a repair too: the words cut off
  // stay in the copy of the store kept before the first save.
  function repairNote(record, problems) {
    let problem = null;
    if (typeof record.note !== 'string') {
      if (record.note != null) problem = 'record note is not a text';
      record.note = record.note == null ? '' : String(record.note);
    }
    if (record.note.length > NOTE_MAX) {
      problem = 'record note cut to ' + NOTE_MAX + ' characters';
      record.note = record.note.slice(0, NOTE_MAX);
      if (/[\uD800-\uDBFF]$/.test(record.note)) record.note = record.note.slice(0, -1); // never half a character
    }
    if (problem && !problems.includes(problem)) problems.push(problem);
  }

  function repairRecords(doc, problems) {
    const aside = Array.isArray(doc[SET_ASIDE]) ? doc[SET_ASIDE] : [];
    if (doc[SET_ASIDE] !== undefined && !Array.isArray(doc[SET_ASIDE])) aside.push(doc[SET_ASIDE]);
    let records = doc.records;
    if (!Array.isArray(records)) {
      if (records !== undefined && records !== null) aside.push(records);
      problems.push('records is not a list');
      records = [];
    }
    const ids = new Set();
    const usable = [];
    for (const value of records) {
      const record = repairRecord(value, ids, problems);
      if (record) usable.push(record); else aside.push(value);
    }
    if (aside.length > (Array.isArray(doc[SET_ASIDE]) ? doc[SET_ASIDE].length : 0)) {
      problems.push('unusable records set aside');
    }
    if (aside.length) doc[SET_ASIDE] = aside; else delete doc[SET_ASIDE];
    doc.records = usable;
  }

  function repairPrefs(prefs, problems) {
    if (typeof prefs.lang !== 'string' || prefs.lang === '') {
      if (prefs.lang !== undefined) problems.push('prefs.lang');
      prefs.lang = 'system';
    }
    if (!THEMES.includes(prefs.theme)) {
      if (prefs.theme !== '') problems.push('prefs.theme');
      prefs.theme = 'light';
    }
    if (prefs.autoSync !== undefined && typeof prefs.autoSync !== 'boolean') {
      problems.push('prefs.autoSync');
      delete prefs.autoSync;
    }
  }

  // The loaded document over the defaults, migrated and repaired so that
  // every known key has its type. Unknown keys pass through untouched.
  // Returns { doc, problems } (problems: short texts for the console).
  function prepareDoc(loaded) {
    const problems = [];
    const doc = { records: [], company: {}, print: {}, prefs: { lang: 'system', theme: 'light' } };
    const wasLoaded = isObject(loaded);
    if (loaded !== null && loaded !== undefined && !wasLoaded) problems.push('document is not an object');
    if (wasLoaded) {
      for (const key of Object.keys(loaded)) {
        if (key !== 'prefs') doc[key] = loaded[key];
      }
      if (isObject(loaded.prefs)) Object.assign(doc.prefs, loaded.prefs);
      else if (loaded.prefs !== undefined) problems.push('prefs is not an object');
      const oldPrefs = !isObject(loaded.prefs) || loaded.prefs.themeV !== 2;
      if (oldPrefs && (doc.prefs.theme === 'system' || !doc.prefs.theme)) doc.prefs.theme = 'light';
    }
    doc.prefs.themeV = 2;
    repairPrefs(doc.prefs, problems);
    repairRecords(doc, problems);
    for (const key of ['company', 'print']) {
      if (!isObject(doc[key])) { problems.push(key + ' is not an object'); doc[key] = {}; }
    }
    if (doc.serial !== undefined && typeof doc.serial !== 'string') {
      problems.push('serial');
      if (typeof doc.serial === 'number') doc.serial = String(doc.serial); else delete doc.serial;
    }
    if (doc.lastInfo !== undefined && doc.lastInfo !== null && !isObject(doc.lastInfo)) {
      problems.push('lastInfo');
      doc.lastInfo = null;
    }
    if (doc.deleted !== undefined) {
      if (!Array.isArray(doc.deleted)) { problems.push('deleted is not a list'); doc.deleted = []; }
      else if (!doc.deleted.every((k) => typeof k === 'string')) {
        problems.push('deleted holds non-texts');
        doc.deleted = doc.deleted.filter((k) => typeof k === 'string');
      }
    }
    sortRecords(doc.records);
    return { doc, problems };
  }

  // ---- Sorted by a column of the table ----
  // What a column orders by: torques in thousandths of their unit, so that
  // 60 and 59.9 compare as the table shows them whatever their decimal
  // places, an Err reading above every reading; the angle torque 0 outside
  // angle mode, as shown; texts by character code.
  const THOUSANDTHS = [1000, 100, 10, 1];
  function torqueOrder(raw, r) {
    if (raw === P.ERR_RAW) return Infinity;
    const known = Number.isInteger(r.unit) && r.unit >= 0 && r.unit <= 3;
    return raw * THOUSANDTHS[known ? P.decimals(r.dev)[r.unit] : 2];
  }
  const SORT_VALUES = Object.freeze({
    date: timeOf,
    time: timeOf,
    mode: (r) => r.mode,
    unit: (r) => P.unitName(r.unit, r.dev),
    presetTorque: (r) => torqueOrder(r.presetTorque, r),
    actualTorque: (r) => torqueOrder(r.actualTorque, r),
    presetAngle: (r) => r.presetAngle,
    actualAngle: (r) => r.actualAngle,
    angleTorque: (r) => (r.mode === 2 ? torqueOrder(r.angleTorque, r) : 0),
    station: (r) => r.station || '',
    serial: (r, serialOf) => serialOf(r),
    part: (r) => r.part || '',
    batch: (r) => r.batch || '',
    operator: (r) => r.operator || '',
    note: (r) => r.note || '',
  });
  const SORT_COLUMNS = Object.freeze(Object.keys(SORT_VALUES));
  const ownSerial = (r) => (r.dev && r.dev.serial) || '';

  // Whether `sort` ({col, dir}) leaves a list in store order: none, or the
  // date (or time) descending.
  const isStoreOrder = (sort) => !sort || !Object.hasOwn(SORT_VALUES, sort.col)
    || ((sort.col === 'date' || sort.col === 'time') && sort.dir !== 'asc');

  // A list in store order sorted by `sort`; records of equal values keep
  // their order (newest first) in both directions. Each value is worked out
  // once. `serialOf`: the serial a row shows.
  function sortedBy(list, sort, serialOf = ownSerial) {
    if (isStoreOrder(sort)) return list;
    const value = SORT_VALUES[sort.col];
    const up = sort.dir === 'asc' ? 1 : -1;
    const keyed = new Array(list.length);
    for (let i = 0; i < list.length; i++) keyed[i] = { v: value(list[i], serialOf), i };
    keyed.sort((a, b) => (a.v < b.v ? -up : a.v > b.v ? up : a.i - b.i));
    const out = new Array(list.length);
    for (let i = 0; i < keyed.length; i++) out[i] = list[keyed[i].i];
    return out;
  }

  // A record's value of column `col` as sorted (for lists sorted elsewhere,
  // with their own ties).
  const sortValue = (record, col, serialOf = ownSerial) => SORT_VALUES[col](record, serialOf);

  return Object.freeze({
    mergeUpload, uploadedRecords, withRecords, withoutRecords, sortRecords, prepareDoc, extendDeleted, keysAhead, percent, rawCount, newId, NOTE_MAX, SET_ASIDE,
    sortedBy, isStoreOrder, sortValue, SORT_COLUMNS,
  });
})();
if (typeof module !== 'undefined') module.exports = RecordModel;
