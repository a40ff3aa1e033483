'use strict';
// The report with tolerance limits: marked actual torque cells and the
// summary pages; without limits the drawing is the same as before.
const test = require('node:test');
const assert = require('node:assert/strict');
const Report = require('../../../ui/js/report.js');
const Proto = require('../../../ui/js/protocol.js');

// A canvas whose context records every call, with 6 units per character.
function recordingEnv() {
  const pages = [];
  const createCanvas = (width, height) => {
    const ops = [];
    const state = { fillStyle: '', strokeStyle: '', font: '', textAlign: 'left', textBaseline: '', lineWidth: 1 };
    const ctx = new Proxy(state, {
      get(target, name) {
        if (name in target) return target[name];
        if (name === 'measureText') return (s) => ({ width: String(s).length * 6 });
        if (name === 'fillText') return (s, x, y) => ops.push([name, s, x, y, target.fillStyle, target.textAlign]);
        if (name === 'stroke') return () => ops.push([name, target.strokeStyle]);
        if (name === 'fillRect') return (...args) => ops.push([name, ...args, target.fillStyle]);
        return (...args) => ops.push([name, ...args]);
      },
      set(target, name, value) { target[name] = value; return true; },
    });
    const canvas = { width, height, ops, getContext: () => ctx };
    pages.push(canvas);
    return canvas;
  };
  const t = (key, v) => (v ? `${key}:${JSON.stringify(v)}` : key);
  return { pages, env: { createCanvas, loadImage: async () => null, t, proto: Proto, now: () => new Date(2025, 2, 7) } };
}

const dev = { model: 4, range: 135, minPercent: 5, serial: 'S' };
// 45 records newest first: three of 25.0 N.m, then 60.0 N.m with every fifth at 62.5 (over +4 %) and one Err.
const records = Array.from({ length: 45 }, (_, i) => ({
  y: 2025, mo: 3, d: 7, h: 8, mi: 59 - i, s: 0, mode: 1, unit: 0,
  presetTorque: i < 3 ? 250 : 600, actualTorque: i === 10 ? 65535 : i < 3 ? 251 : i % 5 === 0 ? 625 : 600 + (i % 4),
  presetAngle: 0, actualAngle: 0, angleTorque: 0, id: 'r' + i, dev, note: '',
}));

const texts = (page) => page.ops.filter((o) => o[0] === 'fillText').map((o) => o[1]);

test('summary layout: heading, table and the charts flow from under the header onto following pages', () => {
  const blocks = (pages) => pages.map((page) => page.map((b) => (b.kind === 'table' ? `table ${b.start}-${b.end}@${b.y}` : `${b.kind}@${b.y}`)));
  // under a header 88 units high the summary starts at 358; two groups leave room for the histogram
  // and the X̄/R chart (ending at 1058 of 1073); the control table and the run chart go over
  assert.deepEqual(blocks(Report.summaryPages(2, 358)), [
    ['heading@358', 'table 0-2@410', 'charted@488', 'histogram@512', 'xbar@768'],
    ['control@48', 'run@138'],
  ]);
  // a greyed capability adds its note under the table
  assert.deepEqual(blocks(Report.summaryPages(2, 358, true))[0].slice(0, 4), ['heading@358', 'table 0-2@410', 'note@480', 'charted@506']);
  // a long table goes on at the top of the next page; the caption stays with the histogram
  const rows = Report.SUMMARY_ROWS;
  const long = blocks(Report.summaryPages(40 + rows, 358));
  // (1073 − 410 − 36) / 17: 36 rows under the header, then (1073 − 48 − 36) / 17 = 58 a page;
  // four rows, 36 + 68 units, on the third page
  assert.deepEqual(long[0], ['heading@358', 'table 0-36@410']);
  assert.deepEqual(long[1], [`table 36-${36 + rows}@48`]);
  assert.deepEqual(long[2].slice(0, 3), [`table ${36 + rows}-${40 + rows}@48`, 'charted@160', 'histogram@184']);
  for (const page of Report.summaryPages(300, 358)) {
    for (const b of page) assert.ok(b.y >= 48 && b.y < 1073, `${b.kind} at ${b.y} on the page`);
  }
  assert.equal(rows, 58);
  assert.ok(48 + 36 + rows * 17 <= 1123 - 50, 'a full table page ends above the footer');
});

test('without limits, or with all four empty, the report draws exactly what it drew before', async () => {
  const drawn = async (extra) => {
    const { env, pages } = recordingEnv();
    await Report.makeRenderer(env).render({ records, company: {}, info: dev, ...extra }, 1);
    return pages.map((p) => p.ops);
  };
  const plain = await drawn({});
  assert.equal(plain.length, 2);
  assert.deepEqual(await drawn({ tolerance: { lower: '', upper: '', angleLower: '', angleUpper: '' }, summary: true }), plain);
  assert.deepEqual(await drawn({ tolerance: { lower: null, upper: null, angleLower: null, angleUpper: null } }), plain);
  assert.equal(plain.flat().some((o) => o[0] === 'stroke'), false, 'no marks');
});

test('with limits: the summary first under the header, then the records with NOK cells red with a cross, OK with a tick', async () => {
  const { env, pages } = recordingEnv();
  const count = await Report.makeRenderer(env).renderEach({ records, company: {}, info: dev, tolerance: { lower: 4, upper: 4 }, summary: true }, 1);
  assert.equal(count, 3, 'two summary pages, then one full page of 45 records');
  const rowsPage = pages[2].ops;
  const cell = (value) => rowsPage.find((o) => o[0] === 'fillText' && o[1] === value);
  assert.equal(cell('62.5')[5], 'left', 'value and mark are centred together');
  assert.equal(cell('62.5')[4], '#D12A30', 'NOK in red');
  assert.equal(cell('60.1')[4], '#222222');
  assert.equal(cell('Err')[4], '#D12A30');
  assert.equal(cell('colDate')[3], 48 + 18, 'the records table starts at the top: no header above it');
  const strokes = rowsPage.filter((o) => o[0] === 'stroke').map((o) => o[1]);
  // 45 rows: seven over the limit, the Err, 37 within
  assert.equal(strokes.filter((c) => c === '#D12A30').length, 8);
  assert.equal(strokes.filter((c) => c === '#1F8A4C').length, 37);

  const first = texts(pages[0]);
  assert.ok(first.indexOf('rpTitle') < first.indexOf('rpSummary'), 'the report title and wrench data, then the summary');
  assert.equal(first[first.indexOf('rpSummary') + 1], 'rpTolTorque:{"lower":"−4 %","upper":"+4 %"}');
  const summary = [...first, ...texts(pages[1])];
  assert.ok(summary.includes('stPreset') && summary.includes('Cpk') && summary.includes('NOK'));
  // 25.0 N.m: 3 of 3 within; 60.0 N.m: 42 records, 7 over and the Err
  const rowAt = (head) => summary.slice(summary.indexOf(head), summary.indexOf(head) + 6);
  assert.deepEqual(rowAt('25.0'), ['25.0', 'N.m', '3', '3', '0', '100.0']);
  assert.deepEqual(rowAt('60.0'), ['60.0', 'N.m', '42', '34', '8', '81.0']);
  assert.ok(summary.includes('rpCharted:{"preset":"60.0","unit":"N.m","n":42}'), 'says which group is charted');
  assert.ok(summary.includes('histTitle:{"preset":"60.0","unit":"N.m"}'), 'the histogram of the largest group');
  assert.ok(summary.includes('xbarTitle:{"preset":"60.0","unit":"N.m","k":5}'), 'the X̄/R chart in subgroups of 5');
  assert.ok(summary.includes('chartTitle:{"preset":"60.0","unit":"N.m"}'), 'the run chart of the largest group');
  assert.ok(summary.includes('2025/03/07 08:15:00') && summary.includes('2025/03/07 08:56:00'), 'oldest left, newest right');
  assert.ok(summary.includes('rpPage:{"p":1,"t":3}') && summary.includes('stFewNote:{"n":25}'), 'the page count; 3 readings greyed');
  assert.equal(texts(pages[2]).find((s) => s.startsWith('rpPage')), 'rpPage:{"p":3,"t":3}');
});

test('angle mode: the cross on the value that failed, the tick only on a record that passed', async () => {
  const angleRecords = [
    // id, actual torque, actual angle (40.0 N.m ±4 %, 90.0° ±3°)
    ['torque', 417, 900], ['angle', 400, 860], ['both', 383, 940], ['on-limits', 416, 930], ['err', 65535, 900],
  ].map(([id, actualTorque, actualAngle], i) => ({ ...records[0], id, mi: i, mode: 2, presetTorque: 400, actualTorque, presetAngle: 900, actualAngle, angleTorque: 400 }));
  const { env, pages } = recordingEnv();
  await Report.makeRenderer(env).renderEach({ records: angleRecords, info: dev, tolerance: { lower: 4, upper: 4, angleLower: 3, angleUpper: 3 }, summary: false }, 1);
  const ops = pages[0].ops;
  const colourOf = (value) => ops.find((o) => o[0] === 'fillText' && o[1] === value)[4];
  // the marks in row order, each right after its value's text
  const marks = [];
  let lastText = null;
  for (const o of ops) {
    if (o[0] === 'fillText') lastText = o[1];
    if (o[0] === 'stroke' && lastText) marks.push(`${lastText} ${o[1] === '#1F8A4C' ? '✓' : '✗'}`);
  }
  assert.deepEqual(marks, ['41.7 ✗', '86.0° ✗', '38.3 ✗', '94.0° ✗', '41.6 ✓', 'Err ✗']);
  assert.equal(colourOf('40.0'), '#222222', 'a torque that passed is not red when the angle failed');
  assert.equal(colourOf('86.0°'), '#D12A30');
  assert.equal(colourOf('93.0°'), '#222222');
});

test('the summary can be left out; angle limits are named on it when set', async () => {
  const { env, pages } = recordingEnv();
  const count = await Report.makeRenderer(env).renderEach({ records, info: dev, tolerance: { upper: 4 }, summary: false }, 1);
  assert.equal(count, 2);
  assert.ok(pages[0].ops.some((o) => o[0] === 'stroke'), 'the marks stay');
  const t = (key, v) => `${key}:${JSON.stringify(v)}`;
  assert.equal(Report.limitsLine({ lower: null, upper: 4000, angleLower: 5000, angleUpper: 2500 }, t),
    'rpTolTorque:{"lower":"—","upper":"+4 %"}   ·   rpTolAngle:{"lower":"−5°","upper":"+2.5°"}');
});

test('a report of a few records leaves out the charts with nothing to show and takes as few pages as its parts fit', async () => {
  // One preset, limits ±4 %, subgroups of 5: with fewer than five readings
  // the X̄/R chart and its limits have nothing to show.
  const few = (n) => Array.from({ length: n }, (_, i) => ({
    y: 2025, mo: 3, d: 7, h: 8 + Math.floor(i / 60), mi: i % 60, s: 0, mode: 1, unit: 0,
    presetTorque: 600, actualTorque: 590 + (i % 7) * 3, presetAngle: 0, actualAngle: 0, angleTorque: 0, id: 'f' + i, dev, note: '',
  }));
  const PARTS = { histTitle: 'histogram', xbarTitle: 'xbar', ctlCaption: 'control', ctlTooFew: 'control', chartTitle: 'run', colDate: 'table' };
  const tablePages = (k) => Array.from({ length: k }, () => ['table']);
  const cases = [
    // records, what each page shows
    [1, [['histogram', 'run'], ['table']]],
    [3, [['histogram', 'run'], ['table']]],
    // the records table fits whole under the run chart
    [5, [['histogram', 'xbar'], ['control', 'run', 'table']]],
    [30, [['histogram', 'xbar'], ['control', 'run', 'table']]],
    // a larger table starts on a page of its own, every page full, as before
    [60, [['histogram', 'xbar'], ['control', 'run'], ...tablePages(2)]],
    [500, [['histogram', 'xbar'], ['control', 'run'], ...tablePages(9)]],
  ];
  for (const [n, expected] of cases) {
    const { env, pages } = recordingEnv();
    const count = await Report.makeRenderer(env).renderEach({ records: few(n), info: dev, tolerance: { lower: 4, upper: 4 }, summary: true }, 1);
    const parts = pages.map((page) => [...new Set(texts(page).map((s) => PARTS[String(s).split(':')[0]]).filter(Boolean))]);
    assert.deepEqual(parts, expected, `${n} records`);
    assert.equal(count, expected.length, `${n} records: the page count`);
    assert.ok(texts(pages[pages.length - 1]).includes(`rpPage:{"p":${count},"t":${count}}`), `${n} records: the last footer`);
    // every row of the table is drawn once
    const rows = pages.flatMap((page) => texts(page).filter((s) => /^2025\/03\/07$/.test(s)));
    assert.equal(rows.length, n, `${n} records: every row`);
  }
});

// The WCAG contrast of two #RRGGBB colours.
function contrast(fg, bg) {
  const lum = (hex) => {
    const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255)
      .map((s) => (s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [hi, lo] = [lum(fg), lum(bg)].sort((p, q) => q - p);
  return (hi + 0.05) / (lo + 0.05);
}

test('every text of the report reads at 4.5:1 on what it stands on: greyed Cp and Cpk, limits, captions and the footer', async () => {
  // The three readings greyed in the summary's first row, and in its second (a shaded one).
  const fewSecond = records.map((r) => ({ ...r, presetTorque: r.presetTorque === 250 ? 900 : r.presetTorque, actualTorque: r.actualTorque === 251 ? 901 : r.actualTorque }));
  const pages = [];
  for (const shown of [records, fewSecond]) {
    const drawn = recordingEnv();
    await Report.makeRenderer(drawn.env).renderEach({ records: shown, company: {}, info: dev, tolerance: { lower: 4, upper: 4 }, summary: true }, 1);
    pages.push(...drawn.pages);
  }
  const faults = [];
  pages.forEach((page, p) => {
    const rects = []; // [x, y, w, h, colour] in drawing order
    for (const op of page.ops) {
      if (op[0] === 'fillRect') rects.push(op.slice(1, 6));
      if (op[0] === 'fillText' && /^#[0-9A-F]{6}$/i.test(op[4])) {
        const [, text, x, y, colour] = op;
        const under = rects.filter(([rx, ry, w, h]) => w > 2 && h > 2 && x >= rx && x <= rx + w && y >= ry && y <= ry + h).pop();
        const ratio = contrast(colour, under ? under[4] : '#FFFFFF');
        if (ratio < 4.5) faults.push(`page ${p + 1}: "${text}" ${colour} on ${under ? under[4] : '#FFFFFF'}: ${ratio.toFixed(2)}`);
      }
    }
  });
  assert.deepEqual(faults, []);
});

test('under a quality plan the summary names the plan version and its verdicts mark the rows', async () => {
  const { env, pages } = recordingEnv();
  // 60.0 N.m judged by 59.5 … 60.2 N.m: 62.5 and 60.3 fail; the 25.0 N.m ones fall to the local ±4 %.
  const plan = { version: 12, characteristics: [{
    id: 3, name: 'M8 flange, cover', unit: 'N.m', presetMilli: 60000, presetAngleMilli: null, station: null, serial: null,
    torqueKind: 'abs', torqueLower: 59500, torqueUpper: 60200, angleKind: 'pct', angleLower: null, angleUpper: null,
    category: 'A', retired: false,
  }] };
  await Report.makeRenderer(env).renderEach({ records, company: {}, info: dev, tolerance: { lower: 4, upper: 4, plan }, summary: true }, 1);
  const first = texts(pages[0]);
  assert.equal(first[first.indexOf('rpSummary') + 1], 'rpPlan:{"version":12}   ·   rpTolTorque:{"lower":"−4 %","upper":"+4 %"}');
  const strokes = pages[2].ops.filter((o) => o[0] === 'stroke').map((o) => o[1]);
  // The 60.0 N.m readings outside 59.5 … 60.2 N.m fail (the Err among them); 25.1 N.m passes the local ±4 %.
  const nok = records.filter((r) => r.presetTorque === 600 && (r.actualTorque > 602 || r.actualTorque < 595)).length;
  assert.equal(strokes.filter((c) => c === '#D12A30').length, nok);
  assert.equal(strokes.filter((c) => c === '#1F8A4C').length, records.length - nok);

  const alone = recordingEnv();
  await Report.makeRenderer(alone.env).renderEach({ records, company: {}, info: dev, tolerance: { plan }, summary: true }, 1);
  const line = texts(alone.pages[0]);
  assert.equal(line[line.indexOf('rpSummary') + 1], 'rpPlan:{"version":12}', 'no local limits: the plan alone');
});
