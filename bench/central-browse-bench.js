#!/usr/bin/env node
'use strict';
// All stations, the page's side: WebKitGTK and headless Chromium side by side
// (the page benchmarks' runner and stand-in bridge), with the central
// commands answered by the page's simulated central table of a million rows
// after a simulated server time (--latency). The simulated table's own work
// for a filter is done before each timed run, so the figures are the page's
// cost plus the latency (the simulation runs on the page's thread, where the
// program's server does not); the page-side figure is the time less one latency
// (the count and the first page are asked together, a jump waits for one page).
//   node bench/central-browse-bench.js [--rows N] [--latency MS] [--engine webkit|chromium|both]
//        [--ui DIR] [--runs N] [--limit SECONDS] [--display :N] [--window WxH] [--verbose]
const { serveUi } = require('../tests/ui/harness.js');
const { bridgeScript } = require('./bridge.js');
const { parseOptions, benchEngines } = require('./runner.js');

const USAGE = 'central-browse-bench.js [--rows N] [--latency MS] [--engine webkit|chromium|both] [--ui DIR] [--runs N] [--limit SECONDS] [--display :N] [--window WxH] [--verbose]';

// ---- Page side: each function is sent as its text, so it refers to page globals only ----

// The filters the runs go through, in turn; each is worked out by the
// simulated table before it is timed.
// Each is one tick (or "any") in a station or wrench list: one station, a
// second one beside it, a wrench, any station, any wrench.
const FILTERS = [['filter-station', 'Line-B'], ['filter-station', 'Line-C'], ['filter-serial', 'VD4E060K2411002'],
  ['filter-station', null], ['filter-serial', null]];

// Each function below holds its own check that the rows in view are drawn
// with their records (no placeholder left): it runs in the page alone.
async function switchToCentral() {
  const rowsDrawn = () => { const rows = __bench.rowsInView(); return rows.length > 0 && rows.every((row) => !row.classList.contains('pending')); };
  // The simulated table is made before the clock starts.
  void CentralPreview.size;
  const filter = CentralBrowse.filterOf({}, App.state.doc.prefs.tolerance); // the page's first filter: the limits alone
  await CentralPreview.count(filter);
  await CentralPreview.facets(filter);
  await __bench.settle();
  const t0 = performance.now();
  document.getElementById('source-central').click();
  await __bench.until(() => App.state.rowSource !== null && App.state.rowSource.count() > 0 && rowsDrawn(), 'the first rows');
  await __bench.nextFrame();
  const ms = performance.now() - t0;
  return { switch: ms, info: `${App.state.rowSource.count()} rows` };
}

async function filterChange(run, filters) {
  const rowsDrawn = () => { const rows = __bench.rowsInView(); return rows.length > 0 && rows.every((row) => !row.classList.contains('pending')); };
  const [id, value] = filters[run % filters.length];
  // Other members stay as the earlier runs left them: the filter the page will send.
  const ticked = (field) => [...document.querySelectorAll(`#${field} .mc-list input:checked`)].map((box) => box.value);
  const lists = { 'filter-station': ticked('filter-station'), 'filter-serial': ticked('filter-serial') };
  const box = value === null ? null : document.querySelector(`#${id} .mc-list input[value="${value}"]`);
  if (value === null) lists[id] = [];
  else if (box.checked) lists[id] = lists[id].filter((v) => v !== value);
  else lists[id].push(value);
  const filter = CentralBrowse.filterOf({ serials: lists['filter-serial'], stations: lists['filter-station'] },
    App.state.doc.prefs.tolerance);
  // The simulated server's scans (the list and the choices of each field), untimed.
  await CentralPreview.count(filter);
  await CentralPreview.facets(filter);
  const before = App.state.rowSource;
  await __bench.settle();
  const t0 = performance.now();
  if (box) box.click(); else document.querySelector(`#${id} .mc-any`).click();
  await __bench.until(() => App.state.rowSource !== before && rowsDrawn(), 'the filtered rows');
  await __bench.nextFrame();
  const ms = performance.now() - t0;
  return { filter: ms, info: `${JSON.stringify(filter)}: ${App.state.rowSource.count()} rows` };
}

async function jump(run) {
  const rowsDrawn = () => { const rows = __bench.rowsInView(); return rows.length > 0 && rows.every((row) => !row.classList.contains('pending')); };
  const area = document.getElementById('table-area');
  await __bench.settle();
  const t0 = performance.now();
  // Places spread over the list, never one fetched before.
  area.scrollTop = (area.scrollHeight - area.clientHeight) * ((0.137 + 0.291 * run) % 1);
  await __bench.nextFrame();
  const placeholders = performance.now() - t0;
  await __bench.until(rowsDrawn, 'the rows of the new place');
  await __bench.nextFrame();
  const ms = performance.now() - t0;
  return { jump: ms, jumpFirstFrame: placeholders };
}

// A column's header clicked in All stations: the rows asked for in the
// actual torque's order, the other way each run. The simulated server's
// sort is made before the clock starts.
async function sortCentral() {
  const rowsDrawn = () => { const rows = __bench.rowsInView(); return rows.length > 0 && rows.every((row) => !row.classList.contains('pending')); };
  const shown = App.state.sort;
  const sort = { col: 'actualTorque', dir: shown && shown.col === 'actualTorque' && shown.dir === 'asc' ? 'desc' : 'asc' };
  await CentralPreview.rows(CentralBrowse.filter, 0, 1, sort);
  const before = App.state.rowSource;
  await __bench.settle();
  const t0 = performance.now();
  document.querySelector('#data-table th[data-sort="actualTorque"]').click();
  await __bench.until(() => App.state.rowSource !== before && rowsDrawn(), 'the sorted rows');
  await __bench.nextFrame();
  return { sort: performance.now() - t0, info: `${sort.dir}: ${App.state.rowSource.count()} rows` };
}

// The filters of the plant: a month (the newest row's, from its
// first day), then NOK of the whole plant (no dates). The fields are set,
// the simulated table works out the filter the page will send, untimed,
// and then the change is timed until its first rows are drawn.
async function plantFilter(run, which) {
  const rowsDrawn = () => { const rows = __bench.rowsInView(); return rows.length > 0 && rows.every((row) => !row.classList.contains('pending')); };
  const set = (id, value) => { document.getElementById(id).value = value; };
  const newest = CentralPreview.rowAt(0);
  const pad = (n) => String(n).padStart(2, '0');
  const first = `${newest.y}-${pad(newest.mo)}-01`;
  const last = `${newest.y}-${pad(newest.mo)}-${pad(newest.d)}`;
  // Of every station and wrench.
  for (const id of ['filter-serial', 'filter-station']) {
    if (document.querySelector(`#${id} .mc-list input:checked`)) document.querySelector(`#${id} .mc-any`).click();
  }
  const fields = which === 'month' ? { from: first, to: last } : { verdict: 'nok' };
  set('filter-from', fields.from ? LangFormat.dateText(first, I18n.lang) : '');
  set('filter-to', fields.to ? LangFormat.dateText(last, I18n.lang) : '');
  set('filter-verdict', fields.verdict || '');
  const filter = CentralBrowse.filterOf(fields, App.state.doc.prefs.tolerance);
  await CentralPreview.count(filter);
  await CentralPreview.facets(filter);
  const before = App.state.rowSource;
  await __bench.settle();
  const t0 = performance.now();
  document.getElementById(which === 'month' ? 'filter-to' : 'filter-verdict').dispatchEvent(new Event('change'));
  await __bench.until(() => App.state.rowSource !== before && rowsDrawn(), 'the filtered rows');
  await __bench.nextFrame();
  const ms = performance.now() - t0;
  return { [which]: ms, info: `${JSON.stringify(filter)}: ${App.state.rowSource.count()} rows` };
}

// For reference: the same jump in this computer's store (all in memory).
async function jumpLocal(run) {
  const area = document.getElementById('table-area');
  await __bench.settle();
  const t0 = performance.now();
  area.scrollTop = (area.scrollHeight - area.clientHeight) * ((0.137 + 0.291 * run) % 1);
  await __bench.nextFrame();
  return { jumpLocal: performance.now() - t0 };
}

const MEASURES = [
  { name: 'jump in the local store', fn: jumpLocal, keys: ['jumpLocal'], perRun: true },
  { name: 'switch to all stations', fn: switchToCentral, keys: ['switch'], runs: 1 },
  { name: 'filter change', fn: filterChange, keys: ['filter'], perRun: true },
  { name: 'jump anywhere', fn: jump, keys: ['jump', 'jumpFirstFrame'], perRun: true },
  { name: 'header sort', fn: sortCentral, keys: ['sort'], perRun: true },
  { name: 'a month\'s filter', fn: new Function('run', `return (${plantFilter})(run, 'month');`), keys: ['month'], perRun: true },
  { name: 'NOK of the whole plant', fn: new Function('run', `return (${plantFilter})(run, 'nok');`), keys: ['nok'], perRun: true },
];

async function main() {
  const argv = process.argv.slice(2);
  const value = (name, fallback) => { const at = argv.indexOf(name); return at >= 0 ? Number(argv[at + 1]) : fallback; };
  const rows = value('--rows', 1000000);
  const latency = value('--latency', 40);
  const opts = parseOptions(argv.filter((a, i) => !['--rows', '--latency'].includes(a) && !['--rows', '--latency'].includes(argv[i - 1])),
    { records: 65535, runs: 8, limitSeconds: 120, display: ':94' }, USAGE);
  // The runs' filter changes go through the filters in turn.
  const perRunFilter = MEASURES.find((m) => m.name === 'filter change');
  perRunFilter.fn = new Function('run', `return (${filterChange})(run, ${JSON.stringify(FILTERS)});`);
  const server = await serveUi({
    root: opts.ui,
    inject: bridgeScript({ records: opts.records, central: { rows, latencyMs: latency, newest: '2025-03-13T12:00:00' },
      tolerance: { lower: 5, upper: 5 } }),
  });
  const less = (key) => `${key}, less one latency`;
  try {
    const results = await benchEngines({
      url: server.url, measures: MEASURES, opts,
      title: `All stations, page side: simulated central table of ${rows} rows, ${latency} ms per answer`,
      rows: [
        { key: 'interactive', label: 'boot to interactive (for reference)' },
        { key: 'switch', label: 'switch to All stations → first rows drawn', runs: 1 },
        { key: 'filter', label: 'filter change (a tick in a station or wrench list) → first rows drawn (latency included)', target: `≤ 300 ms less the server` },
        { key: 'jump', label: 'jump anywhere → rows drawn (latency included)', target: `≤ 150 ms less the server` },
        { key: 'jumpFirstFrame', label: '  jump → first frame (placeholder rows)' },
        { key: 'sort', label: 'header click: sorted by actual torque → rows drawn (latency included)', target: '≤ 500 ms less the server' },
        { key: 'jumpLocal', label: `jump in this computer's ${opts.records} records → next frame (for reference)` },
        { key: 'month', label: 'a month\'s filter → first rows drawn (latency included)', target: '≤ 300 ms less the server' },
        { key: 'nok', label: 'NOK of the whole plant → first rows drawn (latency included)', target: '≤ 1,000 ms less the server' },
      ],
    });
    // The page's own part: the figures less the one simulated latency on their way.
    const { median } = require('./runner.js');
    for (const [engine, result] of Object.entries(results)) {
      for (const key of ['switch', 'filter', 'jump', 'month', 'nok']) {
        const values = result.figures[key] && result.figures[key].values;
        if (values && values.length) console.log(`${engine}: ${less(key)}: ${(median(values) - latency).toFixed(1)} ms`);
      }
    }
  } finally {
    server.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
