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
 * and use ordinary numbers. Pure: no DOM; the run chart draws on a 2D
 * context it is given.
 */
var Stats = (() => {  // var: also reachable as window.Stats
  'use strict';

  const ERR_RAW = 0xffff;      // the wrench's "Err" torque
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
    return any ? Object.freeze(limits) : null;
  }

  // ---- verdict -----------------------------------------------------------------

  /** 'ok' or 'nok' for a record under `limits` (from limitsOf, not null). */
  function verdict(record, limits) {
    const actual = record.actualTorque;
    const preset = record.presetTorque;
    if (actual === ERR_RAW || preset === ERR_RAW) return NOK;
    // actual ≤ preset × (100 % + upper), both sides times 100 000: integers.
    if (limits.upper !== null && actual * WHOLE > preset * (WHOLE + limits.upper)) return NOK;
    if (limits.lower !== null && actual * WHOLE < preset * (WHOLE - limits.lower)) return NOK;
    if (record.mode === ANGLE_MODE) {
      const angle = record.actualAngle * ANGLE_RAW_MILLI;
      const target = record.presetAngle * ANGLE_RAW_MILLI;
      if (limits.angleUpper !== null && angle > target + limits.angleUpper) return NOK;
      if (limits.angleLower !== null && angle < target - limits.angleLower) return NOK;
    }
    return OK;
  }

  // ---- statistics per preset torque and unit ------------------------------------

  const EMPTY_DEV = Object.freeze({});
  const unitEntry = (places, name, code) => Object.freeze({ places, name, code, scale: 10 ** places, keyScale: 10 ** (3 - places) });
  const ERR_PRESET_KEY = 99999999;   // above every preset × 1000 (65534 × 1000)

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
   *  null there are no verdicts (ok, nok and the capability are null). */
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
          n: 0, ok: 0, nok: 0, m: 0, values: null, nokAt: null, first: null, last: null,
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
      const judged = limits ? verdict(record, limits) : null;
      if (judged === OK) group.ok++; else if (judged === NOK) { group.nok++; nokOf[i] = 1; }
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
      group.m = 0;
    }
    for (let i = count - 1; i >= 0; i--) {
      const g = groupOf[i];
      if (g < 0) continue; // an Err reading: counted, not charted
      const group = groups[g];
      group.values[group.m] = valueOf[i];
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
    const bounds = limitValues(group.preset, limits);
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

  // The torque limits of a preset value, for the capability and the chart.
  function limitValues(preset, limits) {
    if (!limits || preset === null) return { usl: null, lsl: null };
    return {
      usl: limits.upper === null ? null : (preset * (WHOLE + limits.upper)) / WHOLE,
      lsl: limits.lower === null ? null : (preset * (WHOLE - limits.lower)) / WHOLE,
    };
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
   *  mean, min, max, standard deviation, Cp, Cpk. */
  function rowTexts(group) {
    const p = group.places;
    return [
      group.presetText, group.unit, String(group.n),
      group.ok === null ? DASH : String(group.ok), group.nok === null ? DASH : String(group.nok),
      fixed(group.pctOk, 1),
      fixed(group.mean, p + 1), fixed(group.min, p), fixed(group.max, p), fixed(group.sd, p + 1),
      fixed(group.cp, 2), fixed(group.cpk, 2),
    ];
  }

  /** A limit in thousandths as a short text: 4000 -> "4", 2500 -> "2.5". */
  function limitText(milli) {
    return milli === null ? DASH : String(milli / MILLI);
  }

  // ---- run chart -------------------------------------------------------------------

  const CROSS = 3.5;   // half the size of a NOK cross
  const DOT = 1.5;     // half the size of an OK dot

  // Up to five round steps between lo and hi.
  function ticks(lo, hi) {
    const span = hi - lo;
    if (!(span > 0)) return [lo];
    const rough = span / 4;
    const power = 10 ** Math.floor(Math.log10(rough));
    const step = [1, 2, 2.5, 5, 10].map((f) => f * power).find((s) => s >= rough);
    const out = [];
    // whole multiples of the step, so that no sum drifts (0.1 + 0.2)
    const last = Math.floor(hi / step + 1e-9);
    for (let k = Math.ceil(lo / step - 1e-9); k <= last; k++) out.push(Number((k * step).toPrecision(12)));
    return out;
  }

  /** Draws the run chart of `group` into the box {x, y, w, h} of `ctx`:
   *  actual torque oldest to newest, the preset as a solid line, the limits
   *  as dashed lines, OK values as dots and NOK values as crosses (shapes as
   *  well as colours, for black-and-white print). A long series is drawn as
   *  one vertical stroke per pixel column from its lowest to its highest
   *  value, so that the cost follows the width, not the record count.
   *  style: {background, text, muted, grid, line, point, preset, limit, nok,
   *  family, size}; texts: {title, preset, upper, lower, ok, nok, first,
   *  last, none}. */
  function drawRunChart(ctx, box, group, style, texts) {
    const size = style.size || 11;
    const font = (px, weight = '') => `${weight ? weight + ' ' : ''}${px}px ${style.family}`;
    ctx.save();
    ctx.fillStyle = style.background;
    ctx.fillRect(box.x, box.y, box.w, box.h);
    ctx.textBaseline = 'middle';
    ctx.font = font(size, 'bold');
    ctx.fillStyle = style.text;
    ctx.textAlign = 'left';
    ctx.fillText(texts.title, box.x + 8, box.y + size);
    drawLegend(ctx, box, style, texts, size, font);

    const plot = {
      x: box.x + 6.5 * size, y: box.y + 2.6 * size,
      w: box.w - 6.5 * size - 8.5 * size, h: box.h - 2.6 * size - 2.4 * size,
    };
    const values = group ? group.values : [];
    if (!group || values.length === 0 || plot.w < 20 || plot.h < 20) {
      ctx.font = font(size);
      ctx.fillStyle = style.muted;
      ctx.textAlign = 'center';
      ctx.fillText(texts.none || '', box.x + box.w / 2, box.y + box.h / 2);
      ctx.restore();
      return;
    }
    const lines = [group.preset, group.usl, group.lsl].filter((v) => v !== null);
    let lo = Math.min(group.min, ...lines);
    let hi = Math.max(group.max, ...lines);
    if (hi - lo < 1e-9) { lo -= 1; hi += 1; }
    const margin = (hi - lo) * 0.08;
    lo -= margin; hi += margin;
    const yOf = (v) => plot.y + plot.h - ((v - lo) / (hi - lo)) * plot.h;

    // grid and value labels
    ctx.font = font(size * 0.9);
    ctx.textAlign = 'right';
    ctx.lineWidth = 1;
    for (const v of ticks(lo, hi)) {
      const y = Math.round(yOf(v)) + 0.5;
      ctx.strokeStyle = style.grid;
      ctx.beginPath(); ctx.moveTo(plot.x, y); ctx.lineTo(plot.x + plot.w, y); ctx.stroke();
      ctx.fillStyle = style.muted;
      ctx.fillText(v.toFixed(group.places), plot.x - 5, y);
    }
    ctx.strokeStyle = style.muted;
    ctx.strokeRect(plot.x + 0.5, plot.y + 0.5, plot.w - 1, plot.h - 1);

    drawSeries(ctx, plot, values, group.nokAt, yOf, style);

    // preset and limit lines, named at the right
    const named = [[group.usl, style.limit, [6, 4], texts.upper], [group.preset, style.preset, [], texts.preset],
      [group.lsl, style.limit, [6, 4], texts.lower]];
    ctx.textAlign = 'left';
    ctx.font = font(size * 0.9);
    for (const [v, colour, dash, name] of named) {
      if (v === null) continue;
      const y = yOf(v);
      ctx.strokeStyle = colour;
      ctx.lineWidth = 1.5;
      ctx.setLineDash(dash);
      ctx.beginPath(); ctx.moveTo(plot.x, y); ctx.lineTo(plot.x + plot.w, y); ctx.stroke();
      ctx.setLineDash([]);
      ctx.fillStyle = colour;
      ctx.fillText(`${name} ${lineValueText(v, group.places)}`, plot.x + plot.w + 5, y);
    }

    // time at both ends
    ctx.fillStyle = style.muted;
    ctx.font = font(size * 0.9);
    const under = plot.y + plot.h + 1.2 * size;
    ctx.textAlign = 'left';
    ctx.fillText(texts.first || '', plot.x, under);
    ctx.textAlign = 'right';
    ctx.fillText(texts.last || '', plot.x + plot.w, under);
    ctx.restore();
  }

  // A line's value with the values' decimals, and more where the limit has
  // them (4 % of 333 is 346.32, which 346 would misstate).
  function lineValueText(v, places) {
    const text = v.toFixed(places + 3);
    const point = text.indexOf('.');
    let end = text.length;
    while (end > point + places + 1 && text[end - 1] === '0') end--;
    return text.slice(0, places === 0 && end === point + 1 ? point : end);
  }

  function drawSeries(ctx, plot, values, nokAt, yOf, style) {
    const n = values.length;
    const columns = Math.max(1, Math.floor(plot.w));
    const xOf = (i) => (n === 1 ? plot.x + plot.w / 2 : plot.x + (i / (n - 1)) * plot.w);
    ctx.lineWidth = 1;
    ctx.strokeStyle = style.line;
    if (n <= columns) {
      ctx.beginPath();
      for (let i = 0; i < n; i++) {
        if (i === 0) ctx.moveTo(xOf(i), yOf(values[i])); else ctx.lineTo(xOf(i), yOf(values[i]));
      }
      ctx.stroke();
      ctx.fillStyle = style.point;
      ctx.beginPath();
      for (let i = 0; i < n; i++) if (!nokAt[i]) ctx.rect(xOf(i) - DOT, yOf(values[i]) - DOT, 2 * DOT, 2 * DOT);
      ctx.fill();
      drawCrosses(ctx, values, nokAt, xOf, yOf, 1, style);
      return;
    }
    // A long series: per pixel column the lowest and highest value as one
    // stroke, the NOK values' extent over it in the NOK colour, and crosses
    // on a grid of about three cross widths (thousands of overlapping
    // crosses read no better, and cost the engine dearly to draw).
    const low = new Float64Array(columns).fill(Infinity);
    const high = new Float64Array(columns).fill(-Infinity);
    const nokLow = new Float64Array(columns).fill(Infinity);
    const nokHigh = new Float64Array(columns).fill(-Infinity);
    for (let i = 0; i < n; i++) {
      const c = Math.min(columns - 1, Math.floor((i / (n - 1)) * columns));
      const v = values[i];
      if (v < low[c]) low[c] = v;
      if (v > high[c]) high[c] = v;
      if (nokAt[i]) {
        if (v < nokLow[c]) nokLow[c] = v;
        if (v > nokHigh[c]) nokHigh[c] = v;
      }
    }
    const columnStrokes = (from, to, colour) => {
      ctx.strokeStyle = colour;
      ctx.beginPath();
      for (let c = 0; c < columns; c++) {
        if (from[c] === Infinity) continue;
        const x = plot.x + c + 0.5;
        ctx.moveTo(x, yOf(to[c]) - 0.5);
        ctx.lineTo(x, yOf(from[c]) + 0.5);
      }
      ctx.stroke();
    };
    columnStrokes(low, high, style.line);
    columnStrokes(nokLow, nokHigh, style.nok);
    drawCrosses(ctx, values, nokAt, xOf, yOf, 3 * CROSS, style);
  }

  // NOK crosses, at most one per cell of `cellSize` pixels.
  function drawCrosses(ctx, values, nokAt, xOf, yOf, cellSize, style) {
    const seen = new Set();
    ctx.strokeStyle = style.nok;
    ctx.lineWidth = 1.5;
    ctx.beginPath();
    for (let i = 0; i < values.length; i++) {
      if (!nokAt[i]) continue;
      const x = xOf(i);
      const y = yOf(values[i]);
      const cell = Math.floor(x / cellSize) * 100003 + Math.floor(y / cellSize);
      if (seen.has(cell)) continue;
      seen.add(cell);
      ctx.moveTo(x - CROSS, y - CROSS); ctx.lineTo(x + CROSS, y + CROSS);
      ctx.moveTo(x - CROSS, y + CROSS); ctx.lineTo(x + CROSS, y - CROSS);
    }
    ctx.stroke();
  }

  // Preset —, limits - -, OK •, NOK ×, at the top right.
  function drawLegend(ctx, box, style, texts, size, font) {
    ctx.font = font(size * 0.9);
    const entries = [
      ['line', style.preset, texts.preset], ['dash', style.limit, `${texts.lower} / ${texts.upper}`],
      ['dot', style.point, texts.ok], ['cross', style.nok, texts.nok],
    ];
    const gap = size;
    const sample = 1.8 * size;
    const widths = entries.map(([, , label]) => sample + 4 + ctx.measureText(label).width);
    let x = box.x + box.w - 8 - widths.reduce((a, b) => a + b + gap, -gap);
    const y = box.y + size;
    entries.forEach(([shape, colour, label], i) => {
      ctx.strokeStyle = colour;
      ctx.fillStyle = colour;
      ctx.lineWidth = 1.5;
      ctx.setLineDash(shape === 'dash' ? [4, 3] : []);
      ctx.beginPath();
      if (shape === 'line' || shape === 'dash') { ctx.moveTo(x, y); ctx.lineTo(x + sample, y); ctx.stroke(); }
      if (shape === 'dot') ctx.fillRect(x + sample / 2 - DOT - 0.5, y - DOT - 0.5, 2 * DOT + 1, 2 * DOT + 1);
      if (shape === 'cross') {
        const c = x + sample / 2;
        ctx.moveTo(c - CROSS, y - CROSS); ctx.lineTo(c + CROSS, y + CROSS);
        ctx.moveTo(c - CROSS, y + CROSS); ctx.lineTo(c + CROSS, y - CROSS);
        ctx.stroke();
      }
      ctx.setLineDash([]);
      ctx.fillStyle = style.text;
      ctx.textAlign = 'left';
      ctx.fillText(label, x + sample + 4, y);
      x += widths[i] + gap;
    });
  }

  return Object.freeze({
    parseLimit, limitsOf, verdict, summarise, largest, rowTexts, limitText, drawRunChart, ticks, lineValueText,
    OK, NOK, SIDES, LIMIT_MAX,
  });
})();

if (typeof module !== 'undefined') module.exports = Stats;
