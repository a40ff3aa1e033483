#!/usr/bin/env node
'use strict';
// Quality figures with a large store, in WebKitGTK and headless Chromium side
// by side (the page benchmarks' runner and stand-in bridge): the statistics
// of every shown record, the run chart, the statistics view opened, its
// charts (run chart, capability histogram, X̄/R chart) for one group of
// every record, Nelson's rules over its subgroups, the AQDEF export, and
// the records table with verdict marks against the same table without them.
//   node bench/stats-bench.js [--records N] [--engine webkit|chromium|both]
//        [--ui DIR] [--runs N] [--limit SECONDS] [--display :N] [--verbose]
const { serveUi } = require('../tests/ui/harness.js');
const { bridgeScript } = require('./bridge.js');
const { parseOptions, benchEngines } = require('./runner.js');

const USAGE = 'stats-bench.js [--records N] [--engine webkit|chromium|both] [--ui DIR] [--runs N] [--limit SECONDS] [--display :N] [--window WxH] [--verbose]';

// ---- Page side: each function is sent as its text, so it refers to page globals only ----

const LIMITS = { lower: 4, upper: 4 };
const PLAN_SIZE = 500;

// As Setup's Save sets them: the page hears of the change (the table's
// marks, the statistics worked out ahead).
function setLimits(limits) {
  if (limits) App.state.doc.prefs.tolerance = limits; else delete App.state.doc.prefs.tolerance;
  App.showView('data');
  App.announce('limits-changed');
}

// The stored records with one preset: the whole store is then one group,
// the largest series a chart can get.
function prepareOneGroup(limits) {
  __bench.oneGroup = App.state.doc.records.map((r) => ({ ...r, unit: 0, presetTorque: 600 }));
  __bench.limits = Stats.limitsOf(limits);
}

async function statistics(limits) {
  const records = App.visibleRecords();
  const parsed = Stats.limitsOf(limits);
  await __bench.settle();
  const t0 = performance.now();
  const groups = Stats.summarise(records, parsed, Proto);
  const ms = performance.now() - t0;
  const n = groups.reduce((sum, g) => sum + g.n, 0);
  return { stats: ms, info: `${groups.length} groups of ${records.length} records`, checks: n === records.length ? [] : [`${n} counted`] };
}

async function statisticsOneGroup() {
  await __bench.settle();
  const t0 = performance.now();
  const groups = Stats.summarise(__bench.oneGroup, __bench.limits, Proto);
  const ms = performance.now() - t0;
  __bench.oneGroupStats = groups[0];
  return { statsOne: ms, checks: groups.length === 1 ? [] : [`${groups.length} groups`] };
}

// The chart of the one group on the statistics view's canvas, at the view's
// size and pixel ratio, until the next frame is shown.
async function chartOneGroup() {
  App.showView('stats');
  const canvas = document.getElementById('stats-chart');
  const box = canvas.parentElement;
  const group = __bench.oneGroupStats;
  const css = getComputedStyle(document.documentElement);
  const v = (name) => css.getPropertyValue(name).trim();
  const style = { background: v('--surface'), text: v('--text'), muted: v('--muted'), grid: v('--line'), line: v('--chart-line'),
    point: v('--chart-point'), preset: v('--chart-preset'), limit: v('--danger'), nok: v('--danger'), family: 'sans-serif', size: 12 };
  const texts = { title: 'bench', preset: 'Preset', upper: 'Upper limit', lower: 'Lower limit', ok: 'OK', nok: 'NOK', first: 'a', last: 'b', none: '' };
  const ratio = window.devicePixelRatio || 1;
  const prepare = () => {
    canvas.width = Math.round(box.clientWidth * ratio);
    canvas.height = Math.round(box.clientHeight * ratio);
    const ctx = canvas.getContext('2d');
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    return ctx;
  };
  // For reference: the same canvas filled with one colour, to the next frame.
  await __bench.settle();
  let t0 = performance.now();
  prepare().fillRect(0, 0, box.clientWidth, box.clientHeight);
  await __bench.nextFrame();
  const frameBase = performance.now() - t0;
  await __bench.settle();
  t0 = performance.now();
  Charts.drawRunChart(prepare(), { x: 0, y: 0, w: box.clientWidth, h: box.clientHeight }, group, style, texts);
  const chartDraw = performance.now() - t0;
  await __bench.nextFrame();
  const ms = performance.now() - t0;
  const info = `chart of ${group.values.length} values on ${box.clientWidth} × ${box.clientHeight} px`;
  App.showView('data');
  return { chartOne: ms, chartDraw, frameBase, info };
}

// The Statistics button pressed: statistics, table and chart of the largest
// group, until the next frame is shown.
async function openView() {
  App.showView('data');
  await __bench.settle();
  const t0 = performance.now();
  document.getElementById('stats-btn').click();
  await __bench.nextFrame();
  const ms = performance.now() - t0;
  const rows = document.querySelectorAll('#stats-table tbody tr').length;
  App.showView('data');
  return { open: ms, checks: rows > 0 ? [] : ['no statistics rows'] };
}

// The same right after the limits changed, before the page was left alone
// for a moment: the figures are worked out at the click. The limits
// differ a little in each run and are put back afterwards.
async function openViewChanged(run) {
  App.showView('data');
  const kept = App.state.doc.prefs.tolerance;
  await __bench.settle();
  App.state.doc.prefs.tolerance = { lower: 4, upper: 4 + (run + 1) / 1000 };
  App.announce('limits-changed');
  const t0 = performance.now();
  document.getElementById('stats-btn').click();
  await __bench.nextFrame();
  const ms = performance.now() - t0;
  const rows = document.querySelectorAll('#stats-table tbody tr').length;
  App.state.doc.prefs.tolerance = kept;
  App.showView('data');
  App.announce('limits-changed');
  // The figures worked out ahead after that are not left to a later measure.
  await new Promise((resolve) => setTimeout(resolve, 1000));
  return { openChanged: ms, checks: rows > 0 ? [] : ['no statistics rows'] };
}

// The statistics view opened on a store of one preset (one group of every
// stored record): the Statistics button pressed until the frame that shows
// the table, the run chart, the capability histogram and the X̄/R chart;
// then the charts alone drawn again (as a click on a row does), and the
// histogram and the X̄/R chart alone with their figures worked out afresh.
async function chartsOneGroup() {
  const kept = App.state.doc.records;
  App.state.doc.records = __bench.oneGroup;
  App.state.sel.clear();
  App.showView('data');
  RecordTable.renderTable();
  const out = { checks: [] };
  try {
    await __bench.settle();
    let t0 = performance.now();
    document.getElementById('stats-btn').click();
    await __bench.nextFrame();
    out.openCharts = performance.now() - t0;
    const group = StatsView.groups[0];
    const control = StatsView.control;
    if (StatsView.groups.length !== 1 || !control || control.count !== Math.floor(group.values.length / control.size)) {
      out.checks.push('the one group and its subgroups not charted');
    }
    const drawn = StatsView.drawn;
    if (!drawn.run || !drawn.xbar) out.checks.push('a chart not drawn');
    await __bench.settle();
    t0 = performance.now();
    StatsView.drawChart();
    await __bench.nextFrame();
    out.chartsAgain = performance.now() - t0;
    // the two new charts on their canvases, figures included
    const css = getComputedStyle(document.documentElement);
    const v = (name) => css.getPropertyValue(name).trim();
    const style = { background: v('--surface'), text: v('--text'), muted: v('--muted'), grid: v('--line'), line: v('--chart-line'),
      point: v('--chart-point'), preset: v('--chart-preset'), limit: v('--danger'), nok: v('--danger'), angle: v('--chart-angle'),
      bar: v('--chart-bar'), curve: v('--chart-point'), family: 'sans-serif', size: 12 };
    const canvasBox = (id) => {
      const canvas = document.getElementById(id);
      const ctx = canvas.getContext('2d');
      ctx.setTransform(window.devicePixelRatio || 1, 0, 0, window.devicePixelRatio || 1, 0, 0);
      return [ctx, { x: 0, y: 0, w: canvas.parentElement.clientWidth, h: canvas.parentElement.clientHeight }];
    };
    await __bench.settle();
    t0 = performance.now();
    Charts.drawHistogram(...canvasBox('stats-histogram'), group, style, { title: 'bench', n: 'n', cp: 'Cp', cpk: 'Cpk', none: '' });
    const chart = Stats.controlChart(group.values, 5);
    Charts.drawControlChart(...canvasBox('stats-xbar'), chart, group.places, style, { title: 'bench', beyond: 'b', run: 'r', none: '' });
    out.twoDraw = performance.now() - t0;
    await __bench.nextFrame();
    out.twoCharts = performance.now() - t0;
    out.info = `${group.values.length} readings, ${chart.count} subgroups of 5`;
  } finally {
    App.showView('data');
    App.state.doc.records = kept;
    RecordTable.renderTable();
  }
  return out;
}

// Nelson's eight tests and the default four over the X̄ of the one group's
// subgroups of 5 (65,535 readings: 13,107 subgroups), the means and their
// sigma worked out once beforehand, as the chart hands them on.
async function nelsonRules() {
  const chart = Stats.controlChart(__bench.oneGroupStats.values, 5);
  const sigma = ((chart.meanUcl - chart.centre) / 3);
  const out = { info: `${chart.count} subgroups of 5`, checks: [] };
  for (const [key, rules] of [['nelsonAll', 0xff], ['nelsonDefault', Stats.rulesOf(null)]]) {
    await __bench.settle();
    const t0 = performance.now();
    const alarms = Stats.nelson(chart.means, chart.centre, sigma, rules);
    out[key] = performance.now() - t0;
    if (alarms.length !== chart.count) out.checks.push(`${alarms.length} alarms for ${chart.count} subgroups`);
  }
  return out;
}

// The AQDEF file of every stored record through the export menu's own
// function: characteristics, value lines and the bytes handed to the host.
async function aqdefExport() {
  await __bench.settle();
  const saved = __bench.savedFiles.length;
  const t0 = performance.now();
  await Export.doExport('dfq');
  const ms = performance.now() - t0;
  if (__bench.savedFiles.length === saved) return { aqdef: ms, checks: [`nothing saved: "${document.getElementById('toast').textContent}"`] };
  return { aqdef: ms, info: `AQDEF ${(__bench.savedFiles[saved] * 3 / 4 / 1e6).toFixed(2)} MB` };
}

// A full redraw and a jump into the list, with the marks (limits set) and
// without, one after the other in each run (in turn first), so that both
// see the same machine.
async function table(run) {
  const area = document.querySelector('.table-area');
  const out = { checks: [] };
  const order = run % 2 ? [null, { lower: 4, upper: 4 }] : [{ lower: 4, upper: 4 }, null];
  for (const limits of order) {
    const [redrawKey, jumpKey] = limits ? ['redrawMarks', 'jumpMarks'] : ['redrawPlain', 'jumpPlain'];
    if (limits) App.state.doc.prefs.tolerance = limits; else delete App.state.doc.prefs.tolerance;
    area.scrollTop = 0;
    await __bench.settle();
    let t0 = performance.now();
    RecordTable.renderTable();
    void document.body.offsetHeight;
    out[redrawKey] = performance.now() - t0;
    await __bench.settle();
    t0 = performance.now();
    area.scrollTop = (area.scrollHeight - area.clientHeight) * (0.3 + 0.05 * run);
    await __bench.nextFrame();
    out[jumpKey] = performance.now() - t0;
    const marked = document.querySelectorAll('#rows td.ok, #rows td.nok').length;
    if ((marked > 0) !== Boolean(limits)) out.checks.push(`${marked} marked cells`);
  }
  area.scrollTop = 0;
  return out;
}

// A quality plan of `n` characteristics over the store's presets: each
// preset in turn, then again for a station, a wrench serial, the preset
// alone, absolute and percent limits alternating (±4 %).
function preparePlan(n) {
  const presets = new Map();
  for (const r of App.state.doc.records) {
    const dev = r.dev || {};
    if (r.presetTorque === 65535 || !(r.unit >= 0 && r.unit <= 3)) continue;
    const unit = Proto.unitName(r.unit, dev);
    const presetMilli = r.presetTorque * 10 ** (3 - Proto.decimals(dev)[r.unit]);
    presets.set(`${unit}|${presetMilli}`, { unit, presetMilli });
  }
  const keys = [...presets.values()];
  __bench.planCharacteristics = Array.from({ length: n }, (_, i) => {
    const { unit, presetMilli } = keys[i % keys.length];
    const round = Math.floor(i / keys.length);
    const abs = i % 2 === 1;
    return {
      id: i + 1, name: `characteristic ${i + 1}`, unit, presetMilli, presetAngleMilli: null,
      station: round % 3 === 1 ? `line-${round}` : null, serial: round % 3 === 2 ? `SN-${round}` : null,
      torqueKind: abs ? 'abs' : 'pct', torqueLower: abs ? Math.floor(presetMilli * 0.96) : 4000,
      torqueUpper: abs ? Math.ceil(presetMilli * 1.04) : 4000, angleKind: 'pct', angleLower: null, angleUpper: null,
      category: 'B', retired: false,
    };
  });
}

// Every stored record's verdict under the plan, its compiling included (a
// new copy each run), beside the same under one % limit; and the statistics
// under the plan.
async function planVerdicts(run) {
  const records = App.state.doc.records;
  const judgeAll = (limits) => {
    let nok = 0;
    for (let i = 0; i < records.length; i++) if (Stats.verdict(records[i], limits) === Stats.NOK) nok++;
    return nok;
  };
  await __bench.settle();
  const t0 = performance.now();
  const limits = Stats.limitsOf({ plan: { version: run + 1, station: 'line-1', characteristics: __bench.planCharacteristics } });
  const nok = judgeAll(limits);
  const planMs = performance.now() - t0;
  await __bench.settle();
  const t1 = performance.now();
  judgeAll(Stats.limitsOf({ lower: '4', upper: '4' }));
  const pctMs = performance.now() - t1;
  await __bench.settle();
  const t2 = performance.now();
  Stats.summarise(records, limits, Proto);
  const statsMs = performance.now() - t2;
  const n = __bench.planCharacteristics.length;
  return {
    planVerdicts: planMs, pctVerdicts: pctMs, planStats: statsMs,
    info: `${n} characteristics, ${nok} of ${records.length} NOK`,
    checks: limits.plan.count === n ? [] : [`${limits.plan.count} characteristics in force`],
  };
}

const MEASURES = [
  { name: 'statistics of the shown records', fn: statistics, keys: ['stats'], arg: () => LIMITS, prepare: setLimits, prepareArg: LIMITS },
  { name: 'statistics, one group', fn: statisticsOneGroup, keys: ['statsOne'], prepare: prepareOneGroup, prepareArg: LIMITS },
  { name: 'run chart, one group', fn: chartOneGroup, keys: ['chartOne', 'chartDraw', 'frameBase'] },
  { name: 'statistics view opened', fn: openView, keys: ['open'] },
  { name: 'statistics view opened after a change', fn: openViewChanged, keys: ['openChanged'], perRun: true },
  { name: 'statistics view of one group, its charts', fn: chartsOneGroup, keys: ['openCharts', 'chartsAgain', 'twoCharts', 'twoDraw'] },
  { name: 'Nelson rules, one group', fn: nelsonRules, keys: ['nelsonAll', 'nelsonDefault'] },
  { name: 'AQDEF export', fn: aqdefExport, keys: ['aqdef'], runs: 3 },
  { name: 'table with and without marks', fn: table, keys: ['redrawMarks', 'jumpMarks', 'redrawPlain', 'jumpPlain'], perRun: true },
  { name: 'verdicts by a quality plan', fn: planVerdicts, keys: ['planVerdicts', 'pctVerdicts', 'planStats'], perRun: true,
    prepare: preparePlan, prepareArg: PLAN_SIZE },
];

const rowsFor = (n) => [
  { key: 'interactive', label: 'boot to interactive (for reference)' },
  { key: 'stats', label: `statistics of ${n} shown records (store's presets)`, target: '≤ 100 ms' },
  { key: 'statsOne', label: `statistics of ${n} records of one preset`, target: '≤ 100 ms' },
  { key: 'chartOne', label: `run chart of ${n} records → next frame`, target: '≤ 100 ms' },
  { key: 'chartDraw', label: '  of which drawing on the canvas' },
  { key: 'frameBase', label: '  the canvas filled with one colour → next frame (for reference)' },
  { key: 'open', label: 'Statistics button → view shown, next frame', target: '≤ 50 ms' },
  { key: 'openChanged', label: '  the same right after the limits changed (figures worked out at the click)' },
  { key: 'openCharts', label: `Statistics button, one group of ${n} → table and all charts shown`, target: '≤ 100 ms' },
  { key: 'chartsAgain', label: '  the three charts drawn again → next frame' },
  { key: 'twoCharts', label: `  histogram and X̄/R of ${n} readings, figures included → next frame`, target: '≤ 100 ms' },
  { key: 'twoDraw', label: '    of which working out and drawing' },
  { key: 'nelsonAll', label: `Nelson rules 1–8 over the X̄ of one preset's subgroups of 5 (${n} records)`, target: '≤ 50 ms' },
  { key: 'nelsonDefault', label: '  rules 1–4 (the default)' },
  { key: 'aqdef', label: `AQDEF export of ${n} records`, target: '≤ 2 s' },
  { key: 'redrawPlain', label: 'full redraw without limits' },
  { key: 'redrawMarks', label: 'full redraw with verdict marks' },
  { key: 'jumpPlain', label: 'jump into the list without limits → next frame' },
  { key: 'jumpMarks', label: 'jump into the list with verdict marks → next frame' },
  { key: 'planVerdicts', label: `verdicts of ${n} records by a plan of ${PLAN_SIZE} characteristics (compiled in the run)`, target: '≤ 50 ms' },
  { key: 'pctVerdicts', label: `  the same by one % limit (for reference)` },
  { key: 'planStats', label: `statistics of ${n} records by the plan` },
];

async function main() {
  const opts = parseOptions(process.argv.slice(2), { records: 65535, runs: 5, limitSeconds: 120, display: ':93' }, USAGE);
  const server = await serveUi({ root: opts.ui, inject: bridgeScript({ records: opts.records }) });
  try {
    await benchEngines({
      url: server.url, measures: MEASURES, rows: rowsFor(opts.records), opts,
      title: `Quality figures, ${opts.records} stored records, limits ±4 %`,
    });
  } finally {
    server.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
