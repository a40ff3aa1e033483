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

test('summary pages: the chart below the table when it fits, else on a page of its own', () => {
  const rows = Report.SUMMARY_ROWS;
  const cases = [
    // groups, pages as [start, end, chart y]
    [1, [[0, 1, 100 + 36 + 17 + 24]]],
    [rows, [[0, rows, null], [rows, rows, 100]]],
    [rows + 1, [[0, rows, null], [rows, rows + 1, 100 + 36 + 17 + 24]]],
  ];
  for (const [groups, pages] of cases) {
    assert.deepEqual(Report.summaryPages(groups).map((p) => [p.start, p.end, p.chartY]), pages, `${groups} groups`);
  }
  assert.ok(100 + 36 + rows * 17 <= 1123 - 50, 'a full table page ends above the footer');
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

test('with limits: NOK cells red with a cross, OK cells with a tick, a summary page at the end', async () => {
  const { env, pages } = recordingEnv();
  const count = await Report.makeRenderer(env).renderEach({ records, company: {}, info: dev, tolerance: { lower: 4, upper: 4 }, summary: true }, 1);
  assert.equal(count, 3, 'two pages of records and the summary');
  const page1 = pages[0].ops;
  const cell = (value) => page1.find((o) => o[0] === 'fillText' && o[1] === value);
  assert.equal(cell('62.5')[5], 'left', 'value and mark are centred together');
  assert.equal(cell('62.5')[4], '#D12A30', 'NOK in red');
  assert.equal(cell('60.1')[4], '#222222');
  assert.equal(cell('Err')[4], '#D12A30');
  const strokes = page1.filter((o) => o[0] === 'stroke').map((o) => o[1]);
  // page 1 holds 39 rows: six over the limit, the Err, 32 within
  assert.equal(strokes.filter((c) => c === '#D12A30').length, 7);
  assert.equal(strokes.filter((c) => c === '#1F8A4C').length, 32);

  const summary = texts(pages[2]);
  assert.equal(summary[0], 'rpSummary');
  assert.equal(summary[1], 'rpTolTorque:{"lower":"−4 %","upper":"+4 %"}');
  assert.ok(summary.includes('stPreset') && summary.includes('Cpk') && summary.includes('NOK'));
  // 25.0 N.m: 3 of 3 within; 60.0 N.m: 42 records, 7 over and the Err
  const rowAt = (first) => summary.slice(summary.indexOf(first), summary.indexOf(first) + 6);
  assert.deepEqual(rowAt('25.0'), ['25.0', 'N.m', '3', '3', '0', '100.0']);
  assert.deepEqual(rowAt('60.0'), ['60.0', 'N.m', '42', '34', '8', '81.0']);
  assert.ok(summary.includes('chartTitle:{"preset":"60.0","unit":"N.m"}'), 'the chart of the largest group');
  assert.ok(summary.includes('2025/03/07 08:15:00') && summary.includes('2025/03/07 08:56:00'), 'oldest left, newest right');
  assert.ok(summary.includes('rpPage:{"p":3,"t":3}'));
  const p1Footer = texts(pages[0]).find((s) => s.startsWith('rpPage'));
  assert.equal(p1Footer, 'rpPage:{"p":1,"t":3}', 'the page count includes the summary');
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
