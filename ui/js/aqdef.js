// AQDEF (Q-DAS transfer format, .dfq) writer: the measured values of the
// field's statistics programs. Pure: records in, text out.
//
// A file is a list of lines "Kxxxx value" (part and file fields) and
// "Kxxxx/c value" (fields of characteristic c, numbered from 1). The head
// gives the number of characteristics (K0100), the part (K1001 number,
// K1002 description) and per characteristic its number, description,
// nominal, lower and upper limit and unit (K2001, K2002, K2101, K2110,
// K2111, K2142). Then each reading, oldest first, as value fields of its
// characteristic: K0001 value, K0002 attribute, K0004 date and time, K0006
// batch, K0008 operator, K0012 gauge (the wrench's serial), K0014 part
// identifier. Every field is written in this named form, so that a reading
// belongs to its characteristic by its own lines, whatever the other
// characteristics hold.
const Aqdef = (() => {
  'use strict';

  const St = typeof Stats !== 'undefined' ? Stats : require('./stats.js');
  const ERR_RAW = 0xffff;
  const ANGLE_MODE = 2;
  const EOL = '\r\n';
  // K0002: 0 a valid value; 129 an invalid value, which a reader shows but
  // leaves out of its calculations (an Err reading of the wrench: kept, not
  // counted). 255 would be a placeholder that is not shown at all.
  const VALID = 0;
  const INVALID = 129;
  const ANGLE_UNIT = 'deg';

  const two = (v) => String(v).padStart(2, '0');

  /** K0004's date and time: DD.MM.YYYY/HH:MM:SS. */
  function dateTime(rec) {
    return `${two(rec.d)}.${two(rec.mo)}.${rec.y}/${two(rec.h)}:${two(rec.mi)}:${two(rec.s)}`;
  }

  // A text field holds one line: line breaks and other control characters
  // (a scanned code may carry a tab or a group separator) become spaces.
  const fieldText = (v) => String(v).replace(/[\u0000-\u001f\u007f]/g, ' ').trim();

  // Numbers in their shortest form that reads back the same, with a point.
  const num = (v) => (Object.is(v, -0) ? '0' : String(v));

  /** The characteristics of `records` (store order, newest first): one per
   *  preset torque and unit, and in angle mode one more per preset angle of
   *  that group; each with its readings oldest first. Sorted by unit name,
   *  then preset, the angle ones right after their torque. */
  function characteristics(records, { proto, tolerance }) {
    const limits = St.limitsOf(tolerance);
    const byKey = new Map();
    const list = [];
    const scaleOf = (rec, dev) => 10 ** proto.decimals(dev)[rec.unit] || 1;
    for (let i = records.length - 1; i >= 0; i--) {
      const rec = records[i];
      const dev = rec.dev || {};
      const unit = proto.unitName(rec.unit, dev);
      const known = unit !== '?';
      const scale = known ? scaleOf(rec, dev) : 100;
      const preset = rec.presetTorque === ERR_RAW ? null : rec.presetTorque / scale;
      const key = `${unit}|${preset === null ? 'Err' : preset}`;
      let torque = byKey.get(key);
      if (!torque) {
        // Under a quality plan, the limits of the characteristic of the group's first reading.
        const bounds = St.limitValues(preset, (limits && limits.plan && St.characteristicOf(rec, limits.plan)) || limits);
        torque = { kind: 'torque', unit, preset, lsl: bounds.lsl, usl: bounds.usl, angle: null, readings: [],
          presetText: proto.fmtTorque(rec.presetTorque, rec.unit, dev), sortKey: [unit, preset === null ? Infinity : preset, -1] };
        byKey.set(key, torque);
        list.push(torque);
      }
      torque.readings.push({ rec, value: rec.actualTorque === ERR_RAW ? null : rec.actualTorque / scale });
      if (rec.mode !== ANGLE_MODE) continue;
      const anglePreset = rec.presetAngle / 10;
      const angleKey = `${key}|${anglePreset}`;
      let angle = byKey.get(angleKey);
      if (!angle) {
        const lower = limits && limits.angleLower !== null ? anglePreset - limits.angleLower / 1000 : null;
        const upper = limits && limits.angleUpper !== null ? anglePreset + limits.angleUpper / 1000 : null;
        angle = { kind: 'angle', unit: ANGLE_UNIT, preset: anglePreset, lsl: lower, usl: upper, readings: [],
          presetText: torque.presetText, torqueUnit: unit, sortKey: [unit, torque.sortKey[1], anglePreset] };
        byKey.set(angleKey, angle);
        list.push(angle);
      }
      angle.readings.push({ rec, value: rec.actualAngle === ERR_RAW ? null : rec.actualAngle / 10 });
    }
    list.sort((a, b) => (a.sortKey[0] < b.sortKey[0] ? -1 : a.sortKey[0] > b.sortKey[0] ? 1
      : a.sortKey[1] - b.sortKey[1] || a.sortKey[2] - b.sortKey[2]));
    return list;
  }

  // "Torque 60.0 N.m", "Angle 90 deg at 60.0 N.m": a characteristic's name.
  function description(c, names) {
    return c.kind === 'torque' ? `${names.torque} ${c.presetText} ${c.unit}`
      : `${names.angle} ${num(c.preset)} ${ANGLE_UNIT} @ ${c.presetText} ${c.torqueUnit}`;
  }

  /** The file's text. options: {proto, tolerance, storeSerial, part:
   *  {number, description}, names: {torque, angle}}. A record's optional
   *  `part`, `batch` and `operator` are written when present. */
  function build(records, options) {
    const { proto, storeSerial = '' } = options;
    const part = options.part || {};
    const names = options.names || { torque: 'Torque', angle: 'Angle' };
    const chars = characteristics(records, options);
    const out = [`K0100 ${chars.length}`];
    if (part.number) out.push(`K1001 ${fieldText(part.number)}`);
    if (part.description) out.push(`K1002 ${fieldText(part.description)}`);
    chars.forEach((c, i) => {
      const n = i + 1;
      out.push(`K2001/${n} ${n}`, `K2002/${n} ${fieldText(description(c, names))}`);
      if (c.preset !== null) out.push(`K2101/${n} ${num(c.preset)}`);
      if (c.lsl !== null) out.push(`K2110/${n} ${num(c.lsl)}`);
      if (c.usl !== null) out.push(`K2111/${n} ${num(c.usl)}`);
      out.push(`K2142/${n} ${fieldText(c.unit)}`);
    });
    const gaugeOf = (dev) => dev.serial || storeSerial || proto.modelName(dev);
    chars.forEach((c, i) => {
      const n = i + 1;
      for (const { rec, value } of c.readings) {
        out.push(`K0001/${n} ${value === null ? '0' : num(value)}`, `K0002/${n} ${value === null ? INVALID : VALID}`,
          `K0004/${n} ${dateTime(rec)}`);
        if (rec.batch) out.push(`K0006/${n} ${fieldText(rec.batch)}`);
        if (rec.operator) out.push(`K0008/${n} ${fieldText(rec.operator)}`);
        out.push(`K0012/${n} ${fieldText(gaugeOf(rec.dev || {}))}`);
        if (rec.part) out.push(`K0014/${n} ${fieldText(rec.part)}`);
      }
    });
    return out.join(EOL) + EOL;
  }

  return Object.freeze({ build, characteristics, dateTime, VALID, INVALID });
})();

if (typeof module !== 'undefined') module.exports = Aqdef;
