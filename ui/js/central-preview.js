// CentralPreview: the all-stations commands as the page sees them without
// the program — a simulated central table of generated tightenings over three
// stations and two wrenches, answering count, rows, statistics and the filter
// choices as the program's reading connection does: filters, the newest-first
// order, pages of at most 1000 rows, errors as "<code>: <reason>" texts.
// Used by the preview implementation of Api only; the rows are made from
// their place in the list, so a million of them cost a few typed arrays.
'use strict';
const CentralPreview = (function () {
  const P = typeof Proto !== 'undefined' ? Proto : require('./protocol.js');
  const St = typeof Stats !== 'undefined' ? Stats : require('./stats.js');
  const Model = () => (typeof RecordModel !== 'undefined' ? RecordModel : require('./app/record-model.js'));

  const STATIONS = Object.freeze(['Line-A', 'Line-B', 'Line-C']);
  const WRENCHES = Object.freeze([
    Object.freeze({ model: 4, range: 135, minPercent: 5, serial: 'VD4E135K2503071', presets: [600, 900] }),
    Object.freeze({ model: 4, range: 60, minPercent: 5, serial: 'VD4E060K2411002', presets: [2500, 4000] }),
  ]);
  const PAGE_MAX = 1000;
  const POINTS_MAX = 2000;
  const SUBGROUPS_MAX = 20000;
  const SPACING_S = 173;         // seconds between two tightenings of the plant
  const { ERR_RAW } = P;
  const DAY = /^\d{4}-\d{2}-\d{2}$/;
  const MONTH = /^\d{4}-\d{2}$/;
  const SETTINGS_KEY = 'tl2-central-preview';

  // A small integer hash: the same place gives the same tightening in every run.
  function mix(i, salt) {
    let h = Math.imul(i ^ salt, 0x9e3779b1);
    h ^= h >>> 15;
    h = Math.imul(h, 0x85ebca6b);
    h ^= h >>> 13;
    return h >>> 0;
  }

  // ---- the table ----
  let table = null; // { count, seconds: Float64Array, wrench, station, presetIx, actual, mode, angle }
  let settings = { rows: 3000, latencyMs: 0, newest: null };
  let gone = null;  // the reason text while the simulated server is unreachable

  function readSettings() {
    try {
      const text = typeof localStorage !== 'undefined' ? localStorage.getItem(SETTINGS_KEY) : null;
      if (text) Object.assign(settings, JSON.parse(text));
    } catch (e) { /* the defaults */ }
  }

  // The newest tightening: the day before the computer's date, 14:00 local.
  function newestSeconds() {
    const now = settings.newest ? new Date(settings.newest) : new Date();
    return new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1, 14, 0, 0).getTime() / 1000;
  }

  function build() {
    const count = Math.max(0, Math.floor(settings.rows));
    const top = newestSeconds();
    const t = {
      count, seconds: new Float64Array(count), wrench: new Uint8Array(count), station: new Uint8Array(count),
      preset: new Uint16Array(count), actual: new Uint16Array(count), mode: new Uint8Array(count),
      presetAngle: new Uint16Array(count), actualAngle: new Uint16Array(count),
    };
    for (let i = 0; i < count; i++) {
      const h = mix(i, 0x5bd1e995);
      const w = h % 5 < 3 ? 0 : 1;
      const wrench = WRENCHES[w];
      const preset = wrench.presets[(h >>> 3) % 2];
      t.seconds[i] = top - i * SPACING_S;
      t.wrench[i] = w;
      t.station[i] = (h >>> 5) % 3;
      t.preset[i] = preset;
      // Mostly within ±4 % of the preset, some further out, a few Err.
      const spread = (h >>> 8) % 1000;
      const off = spread < 900 ? ((spread % 80) - 40) / 1000 : ((spread % 200) - 100) / 1000;
      t.actual[i] = spread === 999 ? ERR_RAW : Math.round(preset * (1 + off));
      const angled = (h >>> 18) % 7 === 0;
      t.mode[i] = angled ? 2 : 1;
      t.presetAngle[i] = angled ? 900 : 0;
      t.actualAngle[i] = angled ? 900 + ((h >>> 21) % 120) - 60 : 0;
    }
    table = t;
  }

  function ensure() {
    if (table === null) { readSettings(); build(); }
    return table;
  }

  const noteAt = (i) => (i % 50 === 7 ? 'QA, L' + (i % 3 + 1) : '');

  // The tightening at place i, in the record shape the table and the files use.
  function rowAt(i) {
    const t = ensure();
    const date = new Date(t.seconds[i] * 1000);
    const wrench = WRENCHES[t.wrench[i]];
    const station = STATIONS[t.station[i]];
    const mode = t.mode[i];
    const record = {
      y: date.getFullYear(), mo: date.getMonth() + 1, d: date.getDate(),
      h: date.getHours(), mi: date.getMinutes(), s: date.getSeconds(),
      mode, unit: 0, presetTorque: t.preset[i], actualTorque: t.actual[i],
      presetAngle: t.presetAngle[i], actualAngle: t.actualAngle[i],
      angleTorque: mode === 2 ? t.actual[i] : 0,
    };
    const key = P.recordKey(record);
    record.id = 'c:' + wrench.serial + '\u0001' + '' + '\u0001' + key;
    record.dev = { model: wrench.model, range: wrench.range, minPercent: wrench.minPercent, serial: wrench.serial };
    record.note = noteAt(i);
    record.station = station;
    record.hiddenBy = i % 97 === 11 ? [STATIONS[(t.station[i] + 1) % 3]] : [];
    return record;
  }

  // ---- filters ----
  function fail(code, reason) { return code + ': ' + reason; }

  function dayStart(key) {
    const [y, m, d] = key.split('-').map(Number);
    return new Date(y, m - 1, d).getTime() / 1000;
  }
  const dayEnd = (key) => { const [y, m, d] = key.split('-').map(Number); return new Date(y, m - 1, d + 1).getTime() / 1000; };

  // The filter checked and made into a test of one place, or an error text.
  function matcher(filter, without) {
    const f = filter && typeof filter === 'object' ? filter : {};
    const t = ensure();
    let lo = -Infinity;
    let hi = Infinity;
    for (const member of ['day', 'from', 'to']) {
      if (f[member] === undefined || without === member) continue;
      if (typeof f[member] !== 'string' || !DAY.test(f[member])) throw fail('bad_filter', member + ' is not a date');
    }
    if (f.day !== undefined && without !== 'day') { lo = Math.max(lo, dayStart(f.day)); hi = Math.min(hi, dayEnd(f.day)); }
    if (f.from !== undefined && without !== 'from') lo = Math.max(lo, dayStart(f.from));
    if (f.to !== undefined && without !== 'to') hi = Math.min(hi, dayEnd(f.to));
    if (f.month !== undefined) {
      if (typeof f.month !== 'string' || !MONTH.test(f.month)) throw fail('bad_filter', 'month is not a month');
      const [y, m] = f.month.split('-').map(Number);
      lo = Math.max(lo, new Date(y, m - 1, 1).getTime() / 1000);
      hi = Math.min(hi, new Date(y, m, 1).getTime() / 1000);
    }
    const tests = [];
    // One text, or a list of them: a row matches one.
    const listOf = (one, many) => {
      if (f[one] !== undefined && f[many] !== undefined) throw fail('bad_filter', `give ${one} or ${many}, not both`);
      if (f[one] !== undefined && typeof f[one] !== 'string') throw fail('bad_filter', one + ' is not a text');
      if (f[many] !== undefined && !(Array.isArray(f[many]) && f[many].every((v) => typeof v === 'string'))) {
        throw fail('bad_filter', many + ' is not a list of texts');
      }
      return f[one] !== undefined ? [f[one]] : f[many];
    };
    const serials = listOf('serial', 'serials');
    if (serials !== undefined && without !== 'serial') {
      const ws = new Set(serials.map((serial) => WRENCHES.findIndex((x) => x.serial === serial)));
      tests.push((i) => ws.has(t.wrench[i]));
    }
    if (f.overdue !== undefined) {
      if (!Array.isArray(f.overdue)) throw fail('bad_filter', 'overdue must be a list of {serial, from, until}');
      const windows = f.overdue.map((w) => ({ ...w, wrench: WRENCHES.findIndex((x) => x.serial === w.serial) }));
      const timeAt = (i) => {
        const d = new Date(t.seconds[i] * 1000);
        return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
      };
      tests.push((i) => windows.some((w) => w.wrench === t.wrench[i] && timeAt(i) >= w.from && (!w.until || timeAt(i) < w.until)));
    }
    const stations = listOf('station', 'stations');
    if (stations !== undefined && without !== 'station') {
      const ss = new Set(stations.map((station) => STATIONS.indexOf(station)));
      tests.push((i) => ss.has(t.station[i]));
    }
    if (f.note !== undefined) {
      if (typeof f.note !== 'string') throw fail('bad_filter', 'note is not a text');
      const text = f.note.toLocaleLowerCase();
      if (text !== '') tests.push((i) => { const note = noteAt(i); return note !== '' && note.toLocaleLowerCase().includes(text); });
    }
    if (f.preset !== undefined && without !== 'preset') {
      const p = f.preset;
      if (!p || typeof p !== 'object' || typeof p.value !== 'number' || typeof p.unit !== 'string') throw fail('bad_filter', 'preset is not {value, unit}');
      tests.push((i) => {
        const dev = WRENCHES[t.wrench[i]];
        return P.unitName(0, dev) === p.unit && Number(P.fmtTorque(t.preset[i], 0, dev)) === p.value;
      });
    }
    // The preview's tightenings are all unassigned: a part or batch finds none.
    if (f.part !== undefined) {
      if (typeof f.part !== 'string') throw fail('bad_filter', 'part is not a text');
      if (f.part.trim() !== '') tests.push(() => false);
    }
    if (f.verdict !== undefined && without !== 'verdict') {
      if (f.verdict !== 'ok' && f.verdict !== 'nok') throw fail('bad_filter', 'verdict is not ok or nok');
      const limits = judging(f.limits);
      if (limits === null) throw fail('bad_filter', 'verdict without limits');
      const one = { presetTorque: 0, actualTorque: 0, mode: 0, presetAngle: 0, actualAngle: 0 };
      if (limits.plan) tests.push((i) => St.verdict(rowAt(i), limits) === f.verdict);
      else tests.push((i) => {
        one.presetTorque = t.preset[i]; one.actualTorque = t.actual[i]; one.mode = t.mode[i];
        one.presetAngle = t.presetAngle[i]; one.actualAngle = t.actualAngle[i];
        return St.verdict(one, limits) === f.verdict;
      });
    }
    // Times fall with the place: the date range is one run of places.
    const first = hi === Infinity ? 0 : firstAtOrBefore(hi);
    const end = lo === -Infinity ? t.count : firstAtOrBefore(lo);
    return { first, end: Math.max(first, end), tests };
  }

  // The first place whose time is before `limit` (times fall with the place).
  function firstAtOrBefore(limit) {
    const t = ensure();
    let lo = 0;
    let hi = t.count;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (t.seconds[mid] >= limit) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  // The places matching a filter, kept for the last few filters asked.
  const matches = new Map();
  function placesOf(filter, without) {
    const key = JSON.stringify([filter, without || null]);
    if (matches.has(key)) return matches.get(key);
    const { first, end, tests } = matcher(filter, without);
    let places;
    if (tests.length === 0) places = { first, length: end - first, at: (k) => first + k };
    else {
      const found = new Int32Array(end - first);
      let n = 0;
      for (let i = first; i < end; i++) {
        let ok = true;
        for (const test of tests) if (!test(i)) { ok = false; break; }
        if (ok) found[n++] = i;
      }
      const list = found.subarray(0, n);
      places = { first, length: n, at: (k) => list[k] };
    }
    if (matches.size > 8) matches.delete(matches.keys().next().value);
    matches.set(key, places);
    return places;
  }

  // ---- commands ----
  async function answer(work) {
    if (settings.latencyMs > 0) await new Promise((resolve) => setTimeout(resolve, settings.latencyMs));
    if (gone !== null) throw fail('offline', gone);
    return work();
  }

  const count = (filter) => answer(() => ({ count: placesOf(filter).length }));

  // The places of a match in the order of `sort` ({col, dir}) as the
  // program's reads give it: the column's value, ties by the row's key in
  // the same direction; the date ascending is the newest-first order reversed.
  function sortedPlaces(filter, sort) {
    const model = Model();
    if (sort === undefined || sort === null) return placesOf(filter);
    if (!sort || typeof sort !== 'object' || !model.SORT_COLUMNS.includes(sort.col) || (sort.dir !== 'asc' && sort.dir !== 'desc')) {
      throw fail('bad_filter', 'sort must be {col, dir} of a column and asc or desc');
    }
    if (model.isStoreOrder(sort)) return placesOf(filter);
    const key = JSON.stringify(['sorted', filter, sort]);
    if (matches.has(key)) return matches.get(key);
    const places = placesOf(filter);
    const up = sort.dir === 'asc' ? 1 : -1;
    const keyed = [];
    for (let k = 0; k < places.length; k++) {
      const record = rowAt(places.at(k));
      keyed.push({ v: model.sortValue(record, sort.col), id: record.id, place: places.at(k) });
    }
    keyed.sort((a, b) => (a.v < b.v ? -up : a.v > b.v ? up : a.id < b.id ? -up : a.id > b.id ? up : 0));
    const sorted = { length: keyed.length, at: (k) => keyed[k].place };
    if (matches.size > 8) matches.delete(matches.keys().next().value);
    matches.set(key, sorted);
    return sorted;
  }

  function rows(filter, first, n, sort) {
    return answer(() => {
      if (!Number.isInteger(first) || first < 0 || !Number.isInteger(n) || n < 0 || n > PAGE_MAX) {
        throw fail('bad_filter', 'first and count must be whole numbers, count at most 1000');
      }
      const places = sortedPlaces(filter, sort);
      const list = [];
      for (let k = first; k < Math.min(places.length, first + n); k++) list.push(rowAt(places.at(k)));
      return { first, rows: list };
    });
  }

  // Who produced a row, as the program's central_row_details answers: the
  // place follows from the time in the row's key (one tightening per time).
  const UPLOAD_AFTER_S = 600;    // the simulated stations upload ten minutes later
  const utc = (seconds) => new Date(seconds * 1000).toISOString().replace(/\.\d{3}Z$/, 'Z');
  function details(id) {
    return answer(() => {
      const parts = typeof id === 'string' && id.startsWith('c:') ? id.slice(2).split('\u0001') : [];
      if (parts.length !== 3) throw fail('bad_filter', 'id is not the id of a row of all stations');
      const t = ensure();
      const [y, mo, d, h, mi, s] = parts[2].split('|').map(Number);
      const place = Math.round((newestSeconds() - new Date(y, mo - 1, d, h, mi, s).getTime() / 1000) / SPACING_S);
      const record = place >= 0 && place < t.count ? rowAt(place) : null;
      if (!record || record.id !== id) return { id, found: false };
      const uploaded = t.seconds[place] + UPLOAD_AFTER_S;
      const at = utc(uploaded + 3600);
      return {
        id, found: true, station: record.station, serial: record.dev.serial, uploadedAt: utc(uploaded),
        hiddenBy: record.hiddenBy, note: record.note,
        notes: record.note ? [{ old: '', note: record.note, station: record.station, login: record.station.toLowerCase(), at }] : [],
        marks: record.hiddenBy.map((station) => ({ station, hidden: true, login: station.toLowerCase(), at })),
      };
    });
  }

  function pad(n) { return String(n).padStart(2, '0'); }
  const stamp = (r) => `${r.y}-${pad(r.mo)}-${pad(r.d)}T${pad(r.h)}:${pad(r.mi)}:${pad(r.s)}`;
  const FAIL_NAMES = ['', 'torque', 'angle', 'both'];

  // The X̄/R chart's subgroups as the program's server forms them: the
  // group's largest wrench at one station, over the whole filter.
  const wrenchAt = (record) => `${record.dev.serial}\u0000${record.station}`;
  function subgroupsOf(group, size) {
    const formed = St.rationalSubgroups(group, wrenchAt, size);
    if (!formed) return null;
    const [serial, station] = formed.wrench.split('\u0000');
    const from = Math.max(0, formed.means.length - SUBGROUPS_MAX);
    return {
      serial, station, size, total: formed.means.length,
      means: Array.from(formed.means.subarray(from)), ranges: Array.from(formed.ranges.subarray(from)),
      first: formed.first.slice(from).map(stamp), last: formed.last.slice(from).map(stamp),
    };
  }

  function stats(filter, limitsPref, subgroup) {
    return answer(() => {
      const size = St.subgroupOf({ subgroup });
      const places = placesOf(filter);
      const records = [];
      for (let k = 0; k < places.length; k++) records.push(rowAt(places.at(k)));
      const limits = judging(limitsPref);
      const groups = St.summarise(records, limits, P).map((g) => {
        const from = Math.max(0, g.values.length - POINTS_MAX);
        const points = [];
        for (let k = from; k < g.values.length; k++) {
          const failed = g.nokAt[k];
          points.push({ t: stamp(g.records[k]), v: g.values[k], verdict: limits === null ? 'none' : failed ? 'nok' : 'ok', fail: failed ? FAIL_NAMES[failed] : null });
        }
        return {
          preset: g.preset, presetText: g.presetText, unit: g.unit, places: g.places, n: g.n, ok: g.ok, nok: g.nok,
          pctOk: g.pctOk, mean: g.mean, min: g.min, max: g.max, sd: g.sd, usl: g.usl, lsl: g.lsl, cp: g.cp, cpk: g.cpk,
          points, pointsTotal: g.values.length, m: g.values.length, subgroups: subgroupsOf(g, size),
        };
      });
      return { groups };
    });
  }

  // The choices of the last few filters, as a server's planner would keep
  // nothing of the sort: only so that a benchmark's simulated server stays
  // out of the page's figures.
  const choices = new Map();
  function facets(filter) {
    return answer(() => {
      const key = JSON.stringify(filter);
      if (!choices.has(key)) {
        if (choices.size > 8) choices.delete(choices.keys().next().value);
        choices.set(key, facetsOf(filter));
      }
      return choices.get(key);
    });
  }

  function facetsOf(filter) {
    {
      const t = ensure();
      const f = filter && typeof filter === 'object' ? filter : {};
      const seen = (without, keyOf) => {
        const places = placesOf(withoutMonth(f), without);
        const found = new Map();
        for (let k = 0; k < places.length; k++) {
          const i = places.at(k);
          const key = keyOf(i);
          if (!found.has(key[0])) found.set(key[0], key[1]);
        }
        return found;
      };
      const stations = [...seen('station', (i) => [STATIONS[t.station[i]], null]).keys()].sort();
      const serials = [...seen('serial', (i) => [WRENCHES[t.wrench[i]].serial, null]).keys()].sort();
      const presets = [...seen('preset', (i) => {
        const dev = WRENCHES[t.wrench[i]];
        const text = P.fmtTorque(t.preset[i], 0, dev);
        const unit = P.unitName(0, dev);
        return [unit + '|' + text, { value: Number(text), unit, text }];
      }).values()].sort((a, b) => (a.unit < b.unit ? -1 : a.unit > b.unit ? 1 : a.value - b.value));
      let days = [];
      if (typeof f.month === 'string') {
        const places = placesOf(f, 'day');
        const set = new Set();
        for (let k = 0; k < places.length; k++) {
          const date = new Date(t.seconds[places.at(k)] * 1000);
          set.add(`${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`);
        }
        days = [...set].sort();
      }
      return { stations, serials, presets, days };
    }
  }
  function withoutMonth(f) {
    const copy = { ...f };
    delete copy.month;
    return copy;
  }

  // ---- the quality plan ----
  // As the server's: a tolerance naming a plan version is judged by this
  // table's own plan; only an editor's login may change it.
  let plan = { version: 0, characteristics: [] };
  let planEditable = true;
  const judging = (tolerance) => St.limitsOf(tolerance && Number.isInteger(tolerance.plan) ? { ...tolerance, plan } : tolerance);
  const planCopy = () => ({ version: plan.version, editable: planEditable, characteristics: plan.characteristics.map((c) => ({ ...c })) });
  const readPlan = () => answer(planCopy);
  function savePlan(characteristic) {
    return answer(() => {
      if (!planEditable) throw fail('denied', 'permission denied for table torque_characteristics');
      const problems = St.characteristicProblems(characteristic);
      if (problems.length) throw fail('invalid', problems.join(', '));
      const list = plan.characteristics.slice();
      const at = list.findIndex((c) => c.id === characteristic.id);
      if (characteristic.id != null && at < 0) throw fail('invalid', 'no characteristic ' + characteristic.id);
      const id = at >= 0 ? list[at].id : list.reduce((top, c) => Math.max(top, c.id), 0) + 1;
      const saved = { ...characteristic, id, changedBy: 'preview', changedAt: new Date().toISOString().slice(0, 19) + 'Z' };
      if (at >= 0) list[at] = saved; else list.push(saved);
      plan = { version: plan.version + 1, characteristics: list };
      return planCopy();
    });
  }

  // The tool register as the program's central_tools and central_record_tool
  // answer it: kept in memory, each calibration's cycles counted in the
  // simulated table (from its day until the next calibration's day).
  let toolHistory = [];
  const dayBefore = (key) => { const [y, m, d] = key.split('-').map(Number); const t = new Date(Date.UTC(y, m - 1, d - 1)); return t.toISOString().slice(0, 10); };
  function counted(row) {
    const next = toolHistory.filter((h) => h.serial === row.serial && h.calibratedOn > row.calibratedOn)
      .map((h) => h.calibratedOn).sort()[0];
    const filter = { serial: row.serial, from: row.calibratedOn };
    if (next) filter.to = dayBefore(next);
    const places = placesOf(filter);
    const cycles = places.length;
    return { cycles, cyclesUsedAt: cycles >= row.intervalCycles ? stamp(rowAt(places.at(cycles - row.intervalCycles))) : null };
  }
  function tools() {
    return answer(() => {
      const latest = new Map();
      for (const row of toolHistory) latest.set(row.serial, row);
      const register = [...latest.values()].sort((a, b) => (a.serial < b.serial ? -1 : 1)).map((row) => {
        const tool = { ...row, ...counted(row) };
        if (!row.asFoundOk) {
          const good = toolHistory.filter((h) => h.serial === row.serial && h.asFoundOk && h.calibratedOn < row.calibratedOn)
            .map((h) => h.calibratedOn).sort();
          tool.suspect = { from: good.length ? good[good.length - 1] : null, to: row.calibratedOn };
        }
        return tool;
      });
      return { tools: register, history: toolHistory.map((row) => ({ ...row, cyclesUsedAt: counted(row).cyclesUsedAt })), mayEdit: true };
    });
  }
  function recordTool(tool) {
    return answer(() => {
      if (!tool || typeof tool.serial !== 'string' || tool.serial === '') throw fail('bad_tool', 'serial must not be empty');
      toolHistory.push({ ...tool, recordedBy: 'preview', recordedAt: new Date().toISOString().replace(/\.\d{3}Z$/, 'Z') });
      return { recorded: true };
    });
  }

  // ---- for tests and benchmarks ----
  function configure(options) {
    const { planEditable: editable, plan: given, ...rest } = options || {};
    if (editable !== undefined) planEditable = editable === true;
    if (given !== undefined) plan = { version: given.version, characteristics: given.characteristics.slice() };
    Object.assign(settings, rest);
    table = null;
    matches.clear();
    choices.clear();
  }
  function setGone(reason) { gone = reason ? String(reason) : null; }

  return Object.freeze({
    count, rows, stats, facets, details, readPlan, savePlan, tools, recordTool, configure, setGone, rowAt, STATIONS, WRENCHES,
    get size() { return ensure().count; },
  });
})();
if (typeof module !== 'undefined') module.exports = CentralPreview;
