/* Quality verdicts and statistics.
 *
 * A record is OK when its actual torque lies within the tolerance limits
 * around its preset torque (ends included) and, in angle mode with angle
 * limits set, its actual angle within the limits around its preset angle.
 * Limits are kept in the store's prefs.tolerance: torque limits in percent of
 * the preset, angle limits in degrees, each side on its own, empty for none.
 *
 * Verdicts are decided on the raw integers with the limits in thousandths
 * (of a percent, of a degree), so that a value exactly on a limit is OK in
 * every unit and at every number of decimals: no floating-point rounding
 * decides a verdict. The statistics (mean, spread, Cp, Cpk) are for reading
 * and use ordinary numbers. Pure: no DOM; the charts are drawn by Charts.
 */
var Stats = (() => {  // var: also reachable as window.Stats
  'use strict';

  const P = typeof Proto !== 'undefined' ? Proto : require('./protocol.js');
  const { ERR_RAW } = P;       // the wrench's "Err" torque
  const ANGLE_MODE = 2;
  const OK = 'ok';
  const NOK = 'nok';
  const MILLI = 1000;          // limits are kept in thousandths
  const WHOLE = 100 * MILLI;   // 100 % in thousandths of a percent
  const ANGLE_RAW_MILLI = 100; // a raw angle is in tenths of a degree: × 100 gives thousandths
  const LIMIT_MAX = 1000;      // percent or degrees; more is a typing slip
  const SIDES = Object.freeze(['lower', 'upper', 'angleLower', 'angleUpper']);

  // ---- limits ----------------------------------------------------------------

  // A limit as typed or stored: empty means no limit. A decimal comma is
  // taken as a point. At most three decimals, 0 … 1000.
  const LIMIT_TEXT = /^(\d{1,4})(?:[.,](\d{1,3}))?$/;
  // A lower torque limit of 100 % lies at zero torque, and one above it below
  // zero: every reading would pass that side, which no one means to set.
  const LOWER_TORQUE_BELOW = 100;

  /** '' / null -> {value: null}; '2.5' -> {value: 2.5, milli: 2500}; else
   *  {error: 'format'}, or for the lower torque side (`side` 'lower') at or
   *  above 100 % {error: 'lowerReachesZero'}. */
  function parseLimit(input, side) {
    if (input === null || input === undefined) return { value: null };
    const text = String(input).trim();
    if (text === '') return { value: null };
    const m = LIMIT_TEXT.exec(text);
    if (!m) return { error: 'format' };
    const milli = Number(m[1]) * MILLI + Number((m[2] || '').padEnd(3, '0'));
    if (milli > LIMIT_MAX * MILLI) return { error: 'format' };
    if (side === 'lower' && milli >= LOWER_TORQUE_BELOW * MILLI) return { error: 'lowerReachesZero' };
    return { value: milli / MILLI, milli };
  }

  /** prefs.tolerance -> {lower, upper, angleLower, angleUpper} in thousandths
   *  (null: no limit on that side), or null when no limit is set: verdicts
   *  are off. A stored value that is not a limit counts as none. */
  function limitsOf(tolerance) {
    if (!tolerance || typeof tolerance !== 'object') return null;
    const limits = {};
    let any = false;
    for (const side of SIDES) {
      const v = tolerance[side];
      const parsed = typeof v === 'number' || typeof v === 'string' ? parseLimit(v, side) : { value: null };
      limits[side] = parsed.error || parsed.value === null ? null : parsed.milli;
      if (limits[side] !== null) any = true;
    }
    // The tolerance in force may carry the quality plan (App.tolerance): it
    // judges the records it covers, the local limits the others.
    const plan = planOf(tolerance.plan);
    if (plan !== null) return Object.freeze({ ...limits, plan });
    return any ? Object.freeze(limits) : null;
  }

  // ---- verdict -----------------------------------------------------------------

  const NONE = 'none';         // no angle verdict: not angle mode, or no angle limit set
  // The judgement of one record: which value failed. Made once, so that
  // judging tens of thousands of records makes no objects.
  const JUDGED = Object.freeze(Object.fromEntries([OK, NOK].flatMap((torque) => [OK, NOK, NONE].map((angle) => [
    `${torque}|${angle}`, Object.freeze({ torque, angle, verdict: torque === NOK || angle === NOK ? NOK : OK }),
  ]))));

  // ---- the quality plan ------------------------------------------------------------
  //
  // With a plan in force (the central database's, or this station's copy of
  // it) a record is judged by the characteristic that matches it: its unit
  // name and preset in thousandths (60.0 and 60.00 are one preset), and where
  // the characteristic names them its preset angle (angle mode only), station
  // and wrench serial. Of those that match the most specific wins: a serial
  // before a station before a preset angle before none; of equals the oldest
  // (lowest id). A retired one never matches. A record no characteristic
  // matches is judged by the local limits (none: only an Err is NOK). The
  // central database's SQL judges alike (src/central/central_filter.cpp).
  //
  // A characteristic: {id, name, unit, presetMilli, presetAngleMilli, station,
  // serial, torqueKind, torqueLower, torqueUpper, angleKind, angleLower,
  // angleUpper, category, retired}: kinds 'abs' (limits in thousandths of the
  // record's unit, of a degree) or 'pct' (thousandths of a percent of the
  // preset); null for no limit on a side, a preset angle, station or serial.

  const ABS = 'abs';
  const PCT = 'pct';
  const specificity = (c) => (c.serial !== null ? 4 : 0) + (c.station !== null ? 2 : 0) + (c.presetAngleMilli !== null ? 1 : 0);
  const orNull = (v) => (v === undefined ? null : v);
  const compiledPlans = new WeakMap();

  /** The plan `{version, characteristics, station}` (station: this computer's
   *  name, the station of its own records) made ready for judging, or null
   *  when no characteristic is in force. Made once per plan object. */
  function planOf(plan) {
    if (!plan || typeof plan !== 'object' || !Array.isArray(plan.characteristics)) return null;
    if (compiledPlans.has(plan)) return compiledPlans.get(plan);
    const byUnit = new Map(); // unit name -> preset in thousandths -> characteristics
    let count = 0;
    for (const raw of plan.characteristics) {
      if (!raw || raw.retired === true || typeof raw.unit !== 'string' || !Number.isInteger(raw.presetMilli)) continue;
      const c = Object.freeze({
        id: raw.id, name: raw.name, category: raw.category, unit: raw.unit, presetMilli: raw.presetMilli,
        presetAngleMilli: orNull(raw.presetAngleMilli), station: orNull(raw.station), serial: orNull(raw.serial),
        torqueKind: raw.torqueKind === ABS ? ABS : PCT, lower: orNull(raw.torqueLower), upper: orNull(raw.torqueUpper),
        angleKind: raw.angleKind === ABS ? ABS : PCT, angleLower: orNull(raw.angleLower), angleUpper: orNull(raw.angleUpper),
      });
      if (!byUnit.has(c.unit)) byUnit.set(c.unit, new Map());
      const byPreset = byUnit.get(c.unit);
      if (!byPreset.has(c.presetMilli)) byPreset.set(c.presetMilli, []);
      byPreset.get(c.presetMilli).push(c);
      count++;
    }
    const lists = [...byUnit.values()].flatMap((byPreset) => [...byPreset.values()]);
    for (const list of lists) list.sort((a, b) => specificity(b) - specificity(a) || a.id - b.id);
    // `last`: the record judged last and its match, and the unit and preset
    // looked up last (runs of one preset are usual).
    const compiled = count === 0 ? null : Object.freeze({
      version: plan.version, count, byUnit, lists, station: typeof plan.station === 'string' ? plan.station : null,
      unitOf: unitTable(P), last: { record: null, match: null, unit: null, preset: -1, list: undefined },
    });
    compiledPlans.set(plan, compiled);
    return compiled;
  }

  const PLAN_UNITS = Object.freeze(['N.m', 'cNm', 'kg.cm', 'kg.m', 'lb.in', 'lb.ft']);
  const PRESET_MAX_MILLI = 65534 * MILLI;
  const isMilli = (v) => Number.isInteger(v) && v >= 0;

  /** What is wrong with a characteristic before it is sent, as the server's
   *  checks refuse it too: [] when nothing. Names: name, unit, preset,
   *  category, noLimit, torqueOrder (lower not below upper), torqueAround
   *  (absolute limits not around the preset), torquePercent (a lower 100 %
   *  or more, more than 1000 %), and the same three for the angle. */
  function characteristicProblems(c) {
    const problems = [];
    if (!c || typeof c !== 'object') return ['name'];
    if (typeof c.name !== 'string' || c.name.trim() === '' || c.name.length > 200) problems.push('name');
    if (!PLAN_UNITS.includes(c.unit)) problems.push('unit');
    const presetKnown = Number.isInteger(c.presetMilli) && c.presetMilli >= 1 && c.presetMilli <= PRESET_MAX_MILLI;
    if (!presetKnown) problems.push('preset');
    if (!['A', 'B', 'C'].includes(c.category)) problems.push('category');
    const sides = ['torqueLower', 'torqueUpper', 'angleLower', 'angleUpper'];
    if (sides.every((s) => c[s] === null || c[s] === undefined)) problems.push('noLimit');
    for (const [what, nominal] of [['torque', presetKnown ? c.presetMilli : null], ['angle', c.presetAngleMilli]]) {
      const lower = orNull(c[what + 'Lower']);
      const upper = orNull(c[what + 'Upper']);
      if ((lower !== null && !isMilli(lower)) || (upper !== null && !isMilli(upper))) { problems.push(what + 'Order'); continue; }
      if (c[what + 'Kind'] === ABS) {
        if (lower !== null && upper !== null && lower >= upper) problems.push(what + 'Order');
        const around = nominal === null || nominal === undefined
          || ((lower === null || lower <= nominal) && (upper === null || upper >= nominal));
        if (!around) problems.push(what + 'Around');
      } else if ((lower !== null && lower >= LOWER_TORQUE_BELOW * MILLI) || (upper !== null && upper > LIMIT_MAX * MILLI)) {
        problems.push(what + 'Percent');
      }
    }
    return problems;
  }

  /** Whether `limits` (not null) judge angles: local angle limits, or a
   *  characteristic of the plan with one. */
  function judgesAngles(limits) {
    if (limits.angleLower !== null || limits.angleUpper !== null) return true;
    if (!limits.plan) return false;
    for (const list of limits.plan.lists) if (list.some((c) => c.angleLower !== null || c.angleUpper !== null)) return true;
    return false;
  }

  /** The tolerance in force of a store document: the local limits of
   *  prefs.tolerance and, with the central database on and a copy of its
   *  quality plan kept (doc.plan), the plan, whose characteristics judge
   *  the records they cover. */
  function toleranceOf(doc) {
    const prefs = (doc && doc.prefs) || {};
    const central = prefs.central;
    if (!central || central.enabled !== true || planOf(doc.plan) === null) return prefs.tolerance;
    return { ...(prefs.tolerance || {}), plan: doc.plan };
  }

  /** The tolerance as the central database is sent it: a plan by its
   *  version only (the server judges by its own plan). */
  function wireTolerance(tolerance) {
    if (!tolerance || !tolerance.plan || typeof tolerance.plan !== 'object') return tolerance;
    return { ...tolerance, plan: Number.isInteger(tolerance.plan.version) ? tolerance.plan.version : 0 };
  }

  /** The characteristic of `plan` (from planOf) that judges `record`, or null. */
  function characteristicOf(record, plan) {
    const last = plan.last;
    if (last.record === record) return last.match;
    let match = null;
    const preset = record.presetTorque;
    if (preset !== ERR_RAW) {
      const dev = record.dev || EMPTY_DEV;
      const unit = plan.unitOf(record.unit, dev);
      if (unit !== last.unit || preset !== last.preset) {
        const byPreset = plan.byUnit.get(unit.name);
        last.list = byPreset === undefined ? undefined : byPreset.get(preset * unit.keyScale);
        last.unit = unit;
        last.preset = preset;
      }
      const list = last.list;
      if (list !== undefined) {
        const serial = typeof dev.serial === 'string' ? dev.serial : '';
        const station = typeof record.station === 'string' ? record.station : plan.station;
        for (const c of list) {
          if (c.serial !== null && c.serial !== serial) continue;
          if (c.station !== null && c.station !== station) continue;
          if (c.presetAngleMilli !== null
            && !(record.mode === ANGLE_MODE && record.presetAngle * ANGLE_RAW_MILLI === c.presetAngleMilli)) continue;
          match = c;
          break;
        }
      }
    }
    last.record = record;
    last.match = match;
    return match;
  }

  /** The limits that judge `record`: its characteristic's under a plan, else
   *  the local ones. */
  function limitsFor(record, limits) {
    if (!limits.plan) return limits;
    return characteristicOf(record, limits.plan) || limits;
  }

  /** The torque's own verdict: 'ok' or 'nok' (an Err reading or preset is NOK). */
  function torqueVerdict(record, limits) {
    const actual = record.actualTorque;
    const preset = record.presetTorque;
    if (actual === ERR_RAW || preset === ERR_RAW) return NOK;
    const l = limitsFor(record, limits);
    if (l.torqueKind === ABS) {
      // Both sides in thousandths of the record's unit: integers (the unit
      // the record's characteristic was looked up by).
      const milli = actual * limits.plan.last.unit.keyScale;
      if (l.upper !== null && milli > l.upper) return NOK;
      if (l.lower !== null && milli < l.lower) return NOK;
      return OK;
    }
    // actual ≤ preset × (100 % + upper), both sides times 100 000: integers.
    if (l.upper !== null && actual * WHOLE > preset * (WHOLE + l.upper)) return NOK;
    if (l.lower !== null && actual * WHOLE < preset * (WHOLE - l.lower)) return NOK;
    return OK;
  }

  /** The angle's own verdict: 'ok', 'nok', or 'none' outside angle mode or
   *  without angle limits. Local angle limits lie in degrees around the
   *  preset angle; a characteristic's are absolute or in % of it. */
  function angleVerdict(record, limits) {
    if (record.mode !== ANGLE_MODE) return NONE;
    const l = limitsFor(record, limits);
    if (l.angleUpper === null && l.angleLower === null) return NONE;
    const angle = record.actualAngle * ANGLE_RAW_MILLI;
    const target = record.presetAngle * ANGLE_RAW_MILLI;
    if (l.angleKind === PCT) {
      if (l.angleUpper !== null && angle * WHOLE > target * (WHOLE + l.angleUpper)) return NOK;
      if (l.angleLower !== null && angle * WHOLE < target * (WHOLE - l.angleLower)) return NOK;
      return OK;
    }
    const upper = l.angleKind === ABS ? l.angleUpper : target + l.angleUpper;
    const lower = l.angleKind === ABS ? l.angleLower : target - l.angleLower;
    if (l.angleUpper !== null && angle > upper) return NOK;
    if (l.angleLower !== null && angle < lower) return NOK;
    return OK;
  }

  /** {torque: 'ok'|'nok', angle: 'ok'|'nok'|'none', verdict: 'ok'|'nok'}:
   *  which value failed, and the record's one verdict (NOK when either did). */
  function judge(record, limits) {
    return JUDGED[`${torqueVerdict(record, limits)}|${angleVerdict(record, limits)}`];
  }

  /** 'ok' or 'nok' for a record under `limits` (from limitsOf, not null). */
  function verdict(record, limits) {
    return torqueVerdict(record, limits) === NOK || angleVerdict(record, limits) === NOK ? NOK : OK;
  }

  // ---- statistics per preset torque and unit ------------------------------------

  const EMPTY_DEV = Object.freeze({});
  const unitEntry = (places, name, code) => Object.freeze({ places, name, code, scale: 10 ** places, keyScale: 10 ** (3 - places) });
  const ERR_PRESET_KEY = 99999999;   // above every preset × 1000 (65534 × 1000)
  const FAIL_TORQUE = 1;
  const FAIL_ANGLE = 2;

  // The decimals and names of the four unit codes (and a number per unit
  // name) for each wrench identity met. They follow from the model and range
  // alone; every record carries its own copy of its identity, so it is
  // looked up by these two numbers, and neighbours in the list mostly share
  // them, rather than worked out again for each of tens of thousands of records.
  function unitTable(proto) {
    const codes = new Map();
    const codeOf = (name) => {
      if (!codes.has(name)) codes.set(name, codes.size);
      return codes.get(name);
    };
    const unknown = unitEntry(2, '?', codeOf('?'));
    const byModel = new Map();
    let last = { model: NaN, range: NaN, units: null };
    return (unit, dev) => {
      if (!(unit >= 0 && unit <= 3 && Number.isInteger(unit))) return unknown;
      if (dev.model === last.model && dev.range === last.range) return last.units[unit];
      let byRange = byModel.get(dev.model);
      if (byRange === undefined) { byRange = new Map(); byModel.set(dev.model, byRange); }
      let units = byRange.get(dev.range);
      if (units === undefined) {
        const places = proto.decimals(dev);
        units = [0, 1, 2, 3].map((u) => {
          const name = proto.unitName(u, dev);
          return unitEntry(places[u], name, codeOf(name));
        });
        byRange.set(dev.range, units);
      }
      last = { model: dev.model, range: dev.range, units };
      return units[unit];
    };
  }

  /** The records' statistics, one group per preset torque and unit, in the
   *  order unit name, then preset. `records` are in store order (newest
   *  first); each group's series runs oldest first. Err readings count as
   *  NOK and are left out of the figures and the series. With `limits`
   *  null there are no verdicts (ok, nok and the capability are null).
   *  Each group's `nokAt` tells per value which failed: FAIL_TORQUE,
   *  FAIL_ANGLE or both (bits); `records` are the values' records. */
  function summarise(records, limits, proto) {
    const unitOf = unitTable(proto);
    const groups = [];
    // Group numbers by unit name (its number), then by the preset in
    // thousandths, so that 60.0 and 60.00 are one preset: whole-number keys
    // are quick to look up.
    const byName = [];
    function groupFor(unit, presetRaw, record, dev) {
      const key = presetRaw === ERR_RAW ? ERR_PRESET_KEY : presetRaw * unit.keyScale;
      const byPreset = byName[unit.code] || (byName[unit.code] = new Map());
      let g = byPreset.get(key);
      if (g === undefined) {
        g = groups.length;
        byPreset.set(key, g);
        const preset = presetRaw === ERR_RAW ? null : presetRaw / unit.scale;
        groups.push({
          key: `${unit.name}|${preset === null ? 'Err' : preset}`, unit: unit.name, preset, places: unit.places,
          presetText: proto.fmtTorque(presetRaw, record.unit, dev),
          n: 0, ok: 0, nok: 0, m: 0, values: null, nokAt: null, records: null, first: null, last: null, by: undefined,
        });
      }
      return g;
    }
    // A record of the unit and preset of the one before (runs of one preset
    // are usual) needs no look-up.
    let lastUnit = null;
    let lastPreset = -1;
    let g = -1;
    const count = records.length;
    // First pass: each record's group, value and verdict, and the groups'
    // sizes; the second fills each group's series in arrays of its exact
    // size (tens of thousands of values, without growing arrays).
    const groupOf = new Int32Array(count);
    const valueOf = new Float64Array(count);
    const nokOf = new Uint8Array(count);
    for (let i = count - 1; i >= 0; i--) {
      const record = records[i];
      const dev = record.dev || EMPTY_DEV;
      const unit = unitOf(record.unit, dev);
      const places = unit.places;
      const presetRaw = record.presetTorque;
      if (unit !== lastUnit || presetRaw !== lastPreset) {
        g = groupFor(unit, presetRaw, record, dev);
        lastUnit = unit;
        lastPreset = presetRaw;
      }
      const group = groups[g];
      group.n++;
      groupOf[i] = g;
      if (limits) {
        if (limits.plan) judgedBy(group, characteristicOf(record, limits.plan));
        const failed = (torqueVerdict(record, limits) === NOK ? FAIL_TORQUE : 0)
          | (angleVerdict(record, limits) === NOK ? FAIL_ANGLE : 0);
        if (failed) { group.nok++; nokOf[i] = failed; } else group.ok++;
      }
      if (record.actualTorque === ERR_RAW) { groupOf[i] = -1 - g; continue; }
      valueOf[i] = record.actualTorque / unit.scale;
      group.m++;
      if (places > group.places) group.places = places;
      if (group.first === null) group.first = record;
      group.last = record;
    }
    for (const group of groups) {
      group.values = new Float64Array(group.m);
      group.nokAt = new Uint8Array(group.m);
      group.records = new Array(group.m);
      group.m = 0;
    }
    for (let i = count - 1; i >= 0; i--) {
      const g = groupOf[i];
      if (g < 0) continue; // an Err reading: counted, not charted
      const group = groups[g];
      group.values[group.m] = valueOf[i];
      group.records[group.m] = records[i];
      group.nokAt[group.m++] = nokOf[i];
    }
    const list = groups.map((group) => finish(group, limits));
    list.sort((a, b) => (a.unit < b.unit ? -1 : a.unit > b.unit ? 1
      : (a.preset === null) - (b.preset === null) || a.preset - b.preset));
    return list;
  }

  function finish(group, limits) {
    const values = group.values;
    const m = values.length;
    let sum = 0;
    let min = Infinity;
    let max = -Infinity;
    for (let i = 0; i < m; i++) {
      const v = values[i];
      sum += v;
      if (v < min) min = v;
      if (v > max) max = v;
    }
    const mean = m > 0 ? sum / m : null;
    let squares = 0;
    for (let i = 0; i < m; i++) squares += (values[i] - mean) ** 2;
    const sd = m >= 2 ? Math.sqrt(squares / (m - 1)) : null;
    const bounds = group.by === MIXED ? NO_BOUNDS : limitValues(group.preset, group.by || limits);
    delete group.by;
    const capable = sd !== null && sd > 0 && bounds.usl !== null && bounds.lsl !== null;
    return Object.assign(group, {
      ok: limits ? group.ok : null,
      nok: limits ? group.nok : null,
      pctOk: limits && group.n > 0 ? (group.ok / group.n) * 100 : null,
      mean, min: m > 0 ? min : null, max: m > 0 ? max : null, sd,
      usl: bounds.usl, lsl: bounds.lsl,
      cp: capable ? (bounds.usl - bounds.lsl) / (6 * sd) : null,
      cpk: capable ? Math.min(bounds.usl - mean, mean - bounds.lsl) / (3 * sd) : null,
    });
  }

  // Under a plan a group's limits are those of the one characteristic that
  // judged all its records (null: the local limits); of several, none.
  const MIXED = 'mixed';
  const NO_BOUNDS = Object.freeze({ usl: null, lsl: null });
  function judgedBy(group, characteristic) {
    if (group.by === undefined) group.by = characteristic;
    else if (group.by !== characteristic) group.by = MIXED;
  }

  // The torque limits of a preset value, for the capability and the chart
  // (`limits` local, or a characteristic).
  function limitValues(preset, limits) {
    if (!limits || preset === null) return NO_BOUNDS;
    if (limits.torqueKind === ABS) {
      return { usl: limits.upper === null ? null : limits.upper / MILLI, lsl: limits.lower === null ? null : limits.lower / MILLI };
    }
    return {
      usl: limits.upper === null ? null : (preset * (WHOLE + limits.upper)) / WHOLE,
      lsl: limits.lower === null ? null : (preset * (WHOLE - limits.lower)) / WHOLE,
    };
  }

  /** summarise with its last answer kept: the same records (the same
   *  objects in the same order) under the same limits get the groups worked
   *  out before, which are then not to be changed. A record's fields that
   *  count here never change once it is stored, and telling the list apart
   *  is one walk along it: tens of thousands of records take WebKit several
   *  times longer to summarise. */
  function summaryCache(proto) {
    let last = null; // { records: a copy of the list, limits, groups }
    return (records, limits) => {
      if (last && sameLimits(last.limits, limits) && sameList(last.records, records)) return last.groups;
      const groups = summarise(records, limits, proto);
      last = { records: records.slice(), limits, groups };
      return groups;
    };
  }

  const sameLimits = (a, b) => a === b || (a !== null && b !== null && a.plan === b.plan && SIDES.every((side) => a[side] === b[side]));
  function sameList(a, b) {
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
  }

  /** The group with the most records (the first of equals). */
  function largest(groups) {
    let best = null;
    for (const group of groups) if (!best || group.n > best.n) best = group;
    return best;
  }

  const DASH = '—';
  const fixed = (v, places) => (v === null || !Number.isFinite(v) ? DASH : v.toFixed(places));

  /** The twelve texts of a statistics row: preset, unit, n, OK, NOK, % OK,
   *  mean, min, max, standard deviation, Cp, Cpk; `countText` writes the three
   *  counts (the page writes them with the language's digit grouping). */
  function rowTexts(group, countText) {
    // Also used as a map callback, which passes the index second.
    const written = typeof countText === 'function' ? countText : String;
    const p = group.places;
    return [
      group.presetText, group.unit, written(group.n),
      group.ok === null ? DASH : written(group.ok), group.nok === null ? DASH : written(group.nok),
      fixed(group.pctOk, 1),
      fixed(group.mean, p + 1), fixed(group.min, p), fixed(group.max, p), fixed(group.sd, p + 1),
      fixed(group.cp, 2), fixed(group.cpk, 2),
    ];
  }

  /** A limit in thousandths as a short text: 4000 -> "4", 2500 -> "2.5". */
  function limitText(milli) {
    return milli === null ? DASH : String(milli / MILLI);
  }

  // ---- capability ------------------------------------------------------------------

  // Below this many readings Cp and Cpk are shown greyed: from 25 readings
  // the standard deviation is known to about ±28 % (95 % confidence), and
  // Cp and Cpk with it; from 2 readings the range is wider than a factor of
  // 30, so a figure such as 6.28 says nothing about the process.
  const CAPABILITY_MIN = 25;

  /** True when the group's Cp and Cpk exist but rest on fewer than 25 readings. */
  function capabilityWeak(group) {
    return group.cp !== null && group.cp !== undefined && group.values.length < CAPABILITY_MIN;
  }

  // ---- histogram -------------------------------------------------------------------

  // The value at fraction q of the readings, between neighbours, from the
  // count of readings at each value step above `min`.
  function quantile(perStep, n, min, step, q) {
    const at = (n - 1) * q;
    const below = Math.floor(at);
    let seen = 0;
    let lower = null;
    for (let k = 0; k < perStep.length; k++) {
      seen += perStep[k];
      if (lower === null && seen > below) lower = k;
      if (seen > below + 1 || (seen > below && below + 1 >= n)) {
        return min + step * (lower + (k - lower) * (at - below));
      }
    }
    return min + step * (perStep.length - 1);
  }

  /** The readings of `values` (with `places` decimals) in bins:
   *  {start, width, counts}. The width follows Freedman and Diaconis
   *  (2 × IQR / ∛n; √n bins when the middle half has no spread), made a
   *  whole number of value steps so that each bin holds the same number of
   *  possible readings, and widened until at most `maxBins` bins cover the
   *  values. Edges lie half a step between readings: no reading is on one.
   *  Readings are counted per value step first (they are whole steps), so
   *  the quartiles need no sorting of tens of thousands of values. */
  function histogram(values, places, maxBins) {
    const n = values.length;
    if (n === 0) return { start: 0, width: 0, counts: new Uint32Array(0) };
    const step = 10 ** -places;
    let min = Infinity;
    let max = -Infinity;
    for (let i = 0; i < n; i++) {
      if (values[i] < min) min = values[i];
      if (values[i] > max) max = values[i];
    }
    const steps = Math.round((max - min) / step) + 1;   // possible readings from min to max
    const perStep = new Uint32Array(steps);
    for (let i = 0; i < n; i++) perStep[Math.round((values[i] - min) / step)]++;
    const iqr = quantile(perStep, n, min, step, 0.75) - quantile(perStep, n, min, step, 0.25);
    let perBin = iqr > 0
      ? Math.ceil((2 * iqr) / Math.cbrt(n) / step - 1e-9)
      : Math.ceil(steps / Math.ceil(Math.sqrt(n)));
    perBin = Math.max(1, perBin, Math.ceil(steps / Math.max(1, maxBins)));
    const bins = Math.ceil(steps / perBin);
    const counts = new Uint32Array(bins);
    for (let k = 0; k < steps; k++) counts[Math.floor(k / perBin)] += perStep[k];
    return { start: min - step / 2, width: perBin * step, counts };
  }

  // ---- X̄/R control chart ----------------------------------------------------------------

  // A2, D3 and D4 for subgroups of 2 to 10 readings, as published in the
  // quality-control tables (ASTM STP 15D, ISO 7870-2).
  const CONTROL_CONSTANTS = Object.freeze({
    2: [1.880, 0, 3.267], 3: [1.023, 0, 2.574], 4: [0.729, 0, 2.282], 5: [0.577, 0, 2.114],
    6: [0.483, 0, 2.004], 7: [0.419, 0.076, 1.924], 8: [0.373, 0.136, 1.864], 9: [0.337, 0.184, 1.816],
    10: [0.308, 0.223, 1.777],
  });
  const SUBGROUP_DEFAULT = 5;
  const RUN_LENGTH = 7;        // points in a row on one side of the centre line
  const BEYOND_MEAN = 1;       // flags per subgroup
  const BEYOND_RANGE = 2;
  const RUN_MEAN = 4;
  const RUN_RANGE = 8;

  /** The subgroup size kept in prefs.tolerance.subgroup: 2 … 10, else 5. */
  function subgroupOf(tolerance) {
    const k = tolerance && Number(tolerance.subgroup);
    return Number.isInteger(k) && CONTROL_CONSTANTS[k] ? k : SUBGROUP_DEFAULT;
  }

  // Marks with `flag` every point of a run of RUN_LENGTH or more on one side
  // of `centre` (a point on the line ends a run).
  function markRuns(points, centre, flags, flag) {
    let from = 0;
    let side = 0;
    for (let i = 0; i <= points.length; i++) {
      const s = i < points.length ? Math.sign(points[i] - centre) : 0;
      if (i < points.length && s !== 0 && s === side) continue;
      if (side !== 0 && i - from >= RUN_LENGTH) for (let j = from; j < i; j++) flags[j] |= flag;
      from = i;
      side = s;
    }
  }

  /** The means and ranges of consecutive `values` (oldest first) in
   *  subgroups of `size`, a last incomplete one left out. */
  function subgroupsOf(values, size) {
    const count = Math.floor(values.length / size);
    const means = new Float64Array(count);
    const ranges = new Float64Array(count);
    for (let g = 0; g < count; g++) {
      let sum = 0;
      let lo = Infinity;
      let hi = -Infinity;
      for (let i = g * size; i < (g + 1) * size; i++) {
        const v = values[i];
        sum += v;
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
      means[g] = sum / size;
      ranges[g] = hi - lo;
    }
    return { means, ranges };
  }

  /** The X̄/R chart's rational subgroups of a group: `size` consecutive
   *  readings of one wrench, the one with the most readings (`wrenchOf(record)`
   *  names a record's; of equal ones the first name), as the central
   *  database forms them over a whole filter. {wrench, readings (the
   *  wrench's), means, ranges, first, last (each subgroup's first and last
   *  record)}, or null without readings. */
  function rationalSubgroups(group, wrenchOf, size) {
    const wrench = byWrench(group, wrenchOf)[0];
    if (!wrench) return null;
    const { means, ranges } = subgroupsOf(wrench.values, size);
    const first = [];
    const last = [];
    for (let g = 0; g < means.length; g++) {
      first.push(wrench.records[g * size]);
      last.push(wrench.records[(g + 1) * size - 1]);
    }
    return { wrench: wrench.serial, readings: wrench.values.length, means, ranges, first, last };
  }

  /** The X̄/R chart of consecutive `values` (oldest first) in subgroups of
   *  `size`: X̄ and R per subgroup (a last incomplete one is left out), the
   *  centre lines X̄̄ and R̄, the control limits X̄̄ ± A2·R̄, D3·R̄ and D4·R̄,
   *  and `flags` per subgroup (beyond a limit, in a run of 7). `alarms`:
   *  per subgroup the Nelson tests in `rules` (bits) that X̄ fails, with
   *  X̄'s sigma A2·R̄ / 3; `rangeAlarms`: test 1 (beyond a limit) on R, the
   *  one test whose zones hold for the skewed ranges. */
  function controlChart(values, size, rules = rulesOf(null)) {
    const { means, ranges } = subgroupsOf(values, size);
    return controlChartOf(means, ranges, size, rules, values.length - means.length * size);
  }

  /** The X̄/R chart of subgroups formed already (their `means` and `ranges`,
   *  oldest first, of `size` readings each; `left`: readings left out). */
  function controlChartOf(means, ranges, size, rules = rulesOf(null), left = 0) {
    const [a2, d3, d4] = CONTROL_CONSTANTS[size] || CONTROL_CONSTANTS[SUBGROUP_DEFAULT];
    const count = means.length;
    let meanSum = 0;
    let rangeSum = 0;
    for (let g = 0; g < count; g++) {
      meanSum += means[g];
      rangeSum += ranges[g];
    }
    const centre = count ? meanSum / count : null;
    const rbar = count ? rangeSum / count : null;
    const chart = {
      size, count, means, ranges, flags: new Uint8Array(count), left,
      centre, rbar,
      meanUcl: count ? centre + a2 * rbar : null, meanLcl: count ? centre - a2 * rbar : null,
      rangeUcl: count ? d4 * rbar : null, rangeLcl: count ? d3 * rbar : null,
    };
    // A tiny slack, so that a point computed on a limit is not beyond it.
    const slack = 1e-9 * (Math.abs(centre) + rbar + 1);
    for (let g = 0; g < count; g++) {
      if (means[g] > chart.meanUcl + slack || means[g] < chart.meanLcl - slack) chart.flags[g] |= BEYOND_MEAN;
      if (ranges[g] > chart.rangeUcl + slack || ranges[g] < chart.rangeLcl - slack) chart.flags[g] |= BEYOND_RANGE;
    }
    if (count) {
      markRuns(means, centre, chart.flags, RUN_MEAN);
      markRuns(ranges, rbar, chart.flags, RUN_RANGE);
    }
    chart.rules = rules;
    chart.alarms = count ? nelson(means, centre, (a2 * rbar) / 3, rules) : new Uint8Array(0);
    chart.rangeAlarms = new Uint8Array(count);
    if (rules & ruleBit(1)) for (let g = 0; g < count; g++) if (chart.flags[g] & BEYOND_RANGE) chart.rangeAlarms[g] = ruleBit(1);
    return Object.freeze(chart);
  }

  /** Per rule switched on in the chart, the subgroups it marked on X̄ or
   *  R: [{rule, at: [subgroup index, …]}], rules without a mark left out. */
  function alarmList(chart) {
    const list = [];
    for (const rule of rulesIn(chart.rules || 0)) {
      const bit = ruleBit(rule);
      const at = [];
      for (let g = 0; g < chart.count; g++) if ((chart.alarms[g] | chart.rangeAlarms[g]) & bit) at.push(g);
      if (at.length) list.push({ rule, at });
    }
    return list;
  }

  // ---- machine capability -------------------------------------------------------------

  // A machine capability study takes at least 50 consecutive readings of one
  // tool at one setting; Cm and Cmk must each reach the threshold the user
  // set in Setup (1.67 when none was set: the sources name 1.33 to 2.0).
  const STUDY_MIN = 50;
  const STUDY_THRESHOLD = 1.67;
  const THRESHOLD_MAX = 10;

  /** prefs.capability -> {n, cm, cmk}: the study size (≥ 50) and the two
   *  thresholds (above 0, at most 10), each its default when not set. */
  function studyOf(prefs) {
    const stored = (prefs && prefs.capability) || {};
    const n = Number(stored.n);
    const threshold = (v) => (typeof v === 'number' && v > 0 && v <= THRESHOLD_MAX ? v : STUDY_THRESHOLD);
    return { n: Number.isInteger(n) && n >= STUDY_MIN ? n : STUDY_MIN, cm: threshold(stored.cm), cmk: threshold(stored.cmk) };
  }

  /** The group's readings per wrench (oldest first): [{serial, values,
   *  records}], the wrench with the most readings first. `serialOf(record)`
   *  names a record's wrench. */
  function byWrench(group, serialOf) {
    const wrenches = new Map();
    for (let i = 0; i < group.values.length; i++) {
      const serial = serialOf(group.records[i]);
      let w = wrenches.get(serial);
      if (!w) { w = { serial, values: [], records: [] }; wrenches.set(serial, w); }
      w.values.push(group.values[i]);
      w.records.push(group.records[i]);
    }
    return [...wrenches.values()].sort((a, b) => b.values.length - a.values.length || (a.serial < b.serial ? -1 : 1));
  }

  /** The study of the last `plan.n` readings of `values` (one wrench, one
   *  preset, oldest first) against `usl`/`lsl` and the thresholds: Cm =
   *  (USL − LSL) / 6σ, Cmk = min(USL − μ, μ − LSL) / 3σ, σ the sample
   *  standard deviation. `enough` false (and no figures) below n readings
   *  or without both limits; `from` is the index of the first reading used. */
  function machineCapability(values, usl, lsl, plan) {
    const n = plan.n;
    const base = { n, available: values.length, cmMin: plan.cm, cmkMin: plan.cmk, usl, lsl };
    if (values.length < n || usl === null || lsl === null || usl === undefined || lsl === undefined) return { ...base, enough: false };
    const from = values.length - n;
    let sum = 0;
    for (let i = from; i < values.length; i++) sum += values[i];
    const mean = sum / n;
    let squares = 0;
    for (let i = from; i < values.length; i++) squares += (values[i] - mean) ** 2;
    const sd = Math.sqrt(squares / (n - 1));
    const cm = sd > 0 ? (usl - lsl) / (6 * sd) : null;
    const cmk = sd > 0 ? Math.min(usl - mean, mean - lsl) / (3 * sd) : null;
    // No spread at all: the limits' width says nothing about the tool, so no pass.
    const pass = cm !== null && cmk !== null && cm >= plan.cm && cmk >= plan.cmk;
    return { ...base, enough: true, from, mean, sd, cm, cmk, cmPass: cm !== null && cm >= plan.cm, cmkPass: cmk !== null && cmk >= plan.cmk, pass };
  }

  // ---- Nelson's eight tests for special causes -------------------------------------

  // Each test is one bit of an alarm: rule r is bit r − 1. A point is marked
  // by the tests whose pattern it completes, so a run of nine on one side
  // marks its ninth point (and the tenth, when the run goes on).
  const NELSON_RULES = Object.freeze([1, 2, 3, 4, 5, 6, 7, 8]);
  const RULES_DEFAULT = Object.freeze([1, 2, 3, 4]);
  const ruleBit = (rule) => 1 << (rule - 1);
  const RULE_SAME_SIDE = 9;     // rule 2: points in a row on one side of the centre line
  const RULE_TREND = 6;         // rule 3: points in a row steadily rising or falling
  const RULE_ALTERNATING = 14;  // rule 4: points in a row alternating up and down
  const RULE_HUGGING = 15;      // rule 7: points in a row within one sigma
  const RULE_AVOIDING = 8;      // rule 8: points in a row beyond one sigma, on both sides

  /** The tests switched on in prefs.controlRules (a list of rule numbers),
   *  as bits; rules 1–4 when the list was never set. */
  function rulesOf(prefs) {
    const stored = prefs && Array.isArray(prefs.controlRules) ? prefs.controlRules : RULES_DEFAULT;
    let bits = 0;
    for (const rule of stored) if (NELSON_RULES.includes(rule)) bits |= ruleBit(rule);
    return bits;
  }

  /** The rule numbers of an alarm's bits: 0b10010 -> [2, 5]. */
  function rulesIn(bits) {
    return NELSON_RULES.filter((rule) => bits & ruleBit(rule));
  }

  // Counts, per point, how long the pattern `holds(i)` has held up to i.
  function streaks(count, holds) {
    const length = new Uint16Array(count);
    for (let i = 0; i < count; i++) length[i] = holds(i) ? (i > 0 ? Math.min(length[i - 1] + 1, 0xffff) : 1) : 0;
    return length;
  }

  // `need` of the last `window` points (the point itself among them) lie in
  // zone `beyond` sigma or more on the point's own side.
  function zoneCount(z, i, window, beyond, need) {
    const side = Math.sign(z[i]);
    if (side === 0 || Math.abs(z[i]) <= beyond || i < need - 1) return false;
    let inZone = 0;
    for (let j = Math.max(0, i - window + 1); j <= i; j++) if (Math.sign(z[j]) === side && Math.abs(z[j]) > beyond) inZone++;
    return inZone >= need;
  }

  /** Nelson's tests over `points` around `centre` with the points' own
   *  standard deviation `sigma`, for the tests in `rules` (bits): an alarm
   *  per point (bits; 0 for none). */
  function nelson(points, centre, sigma, rules) {
    const count = points.length;
    const alarms = new Uint8Array(count);
    if (!count || !(sigma > 0) || !rules) return alarms;
    // A tiny slack, so that a point computed on a zone's edge is not beyond it.
    const slack = 1e-9;
    const z = new Float64Array(count);
    for (let i = 0; i < count; i++) {
      const d = (points[i] - centre) / sigma;
      z[i] = Math.abs(d) < slack ? 0 : d;
    }
    const edge = (v, k) => Math.abs(v) > k + slack;
    const up = (i) => i > 0 && points[i] > points[i - 1];
    const down = (i) => i > 0 && points[i] < points[i - 1];
    // A point on the centre line belongs to neither side: it ends a run.
    const sameSide = new Uint16Array(count);
    for (let i = 0; i < count; i++) {
      sameSide[i] = z[i] === 0 ? 0 : i > 0 && Math.sign(z[i]) === Math.sign(z[i - 1]) ? sameSide[i - 1] + 1 : 1;
    }
    const rising = streaks(count, up);
    const falling = streaks(count, down);
    const flips = new Uint16Array(count); // differences in a row alternating in sign
    for (let i = 1; i < count; i++) {
      const d = Math.sign(points[i] - points[i - 1]);
      const before = i > 1 ? Math.sign(points[i - 1] - points[i - 2]) : 0;
      flips[i] = d === 0 ? 0 : before !== 0 && d === -before ? flips[i - 1] + 1 : 1;
    }
    const within = streaks(count, (i) => !edge(z[i], 1));
    const outside = streaks(count, (i) => edge(z[i], 1));
    for (let i = 0; i < count; i++) {
      let a = 0;
      if (edge(z[i], 3)) a |= ruleBit(1);
      if (sameSide[i] >= RULE_SAME_SIDE) a |= ruleBit(2);
      if (rising[i] >= RULE_TREND - 1 || falling[i] >= RULE_TREND - 1) a |= ruleBit(3);
      if (flips[i] >= RULE_ALTERNATING - 1) a |= ruleBit(4);
      if (zoneCount(z, i, 3, 2 + slack, 2)) a |= ruleBit(5);
      if (zoneCount(z, i, 5, 1 + slack, 4)) a |= ruleBit(6);
      if (within[i] >= RULE_HUGGING) a |= ruleBit(7);
      if (outside[i] >= RULE_AVOIDING && bothSides(z, i - RULE_AVOIDING + 1, i)) a |= ruleBit(8);
      alarms[i] = a & rules;
    }
    return alarms;
  }

  function bothSides(z, from, to) {
    let above = false;
    let below = false;
    for (let j = from; j <= to; j++) { if (z[j] > 0) above = true; else if (z[j] < 0) below = true; }
    return above && below;
  }

  /** The control table's texts: [[name, centre, UCL, LCL] for X̄ and for R]. */
  function controlTexts(chart, places) {
    const f = (v) => fixed(v, places + 2);
    return [
      ['X̄', f(chart.centre), f(chart.meanUcl), f(chart.meanLcl)],
      ['R', f(chart.rbar), f(chart.rangeUcl), f(chart.rangeLcl)],
    ];
  }

  return Object.freeze({
    parseLimit, limitsOf, planOf, characteristicOf, judgesAngles, toleranceOf, wireTolerance, characteristicProblems, PLAN_UNITS, limitValues, verdict, judge, torqueVerdict, angleVerdict, summarise, summaryCache, largest, rowTexts,
    limitText,
    capabilityWeak, histogram, controlChart, controlChartOf, subgroupsOf, rationalSubgroups, controlTexts, subgroupOf,
    nelson, rulesOf, rulesIn, alarmList, studyOf, byWrench, machineCapability,
    NELSON_RULES, RULES_DEFAULT, STUDY_MIN, STUDY_THRESHOLD, THRESHOLD_MAX,
    OK, NOK, NONE, SIDES, LIMIT_MAX, FAIL_TORQUE, FAIL_ANGLE, CAPABILITY_MIN, CONTROL_CONSTANTS, SUBGROUP_DEFAULT,
    BEYOND_MEAN, BEYOND_RANGE, RUN_MEAN, RUN_RANGE,
  });
})();

if (typeof module !== 'undefined') module.exports = Stats;
