// What the page benchmarks share: their options, the run of a list of
// measures in one engine (boot, runs, limits, memory), and the table that
// prints both engines side by side.
'use strict';
const path = require('node:path');
const os = require('node:os');
const fs = require('node:fs');
const { UI } = require('../tests/ui/harness.js');
const { ENGINES, openEngine, memorySampler } = require('./engines.js');

// A measure stops taking more runs once its runs together took this long.
const RUNS_BUDGET_MS = 60000;

// --records N --engine webkit|chromium|both --ui DIR --runs N --limit SECONDS
// --display :N --verbose, with the benchmark's own defaults.
function parseOptions(argv, defaults, usage) {
  const value = (name, fallback) => {
    const at = argv.indexOf(name);
    return at >= 0 && at + 1 < argv.length ? argv[at + 1] : fallback;
  };
  const engine = value('--engine', 'both');
  const opts = {
    records: Number(value('--records', defaults.records)),
    engines: engine === 'both' ? ['webkit', 'chromium'] : [engine],
    ui: path.resolve(value('--ui', UI)),
    runs: Number(value('--runs', defaults.runs)),
    limitMs: Number(value('--limit', defaults.limitSeconds)) * 1000,
    display: value('--display', defaults.display),
    verbose: argv.includes('--verbose'),
    viewport: null, // the page's size, when --window WxH asks for one other than the bench's own
  };
  const windowSize = value('--window', null);
  if (windowSize !== null) {
    const [width, height] = windowSize.split('x').map(Number);
    opts.viewport = width > 0 && height > 0 ? { width, height } : {};
  }
  if (!(opts.records > 0) || !(opts.runs > 0) || !(opts.limitMs > 0) || opts.engines.some((e) => !ENGINES[e])
    || (opts.viewport && !opts.viewport.width)) {
    throw new Error(`usage: ${usage}`);
  }
  return opts;
}

// Page side: waits until the stand-in bridge saw the boot end and the main
// screen painted; figures from navigation start, less the stand-in's own time.
async function waitInteractive() {
  await __bench.until(() => __bench.interactiveAt !== null, 'the table painted after boot', 1e9);
  return {
    bootDone: __bench.bootDoneAt - __bench.stubMs,
    interactive: __bench.interactiveAt - __bench.stubMs,
    rows: __bench.rowsAtInteractive,
  };
}

const BOOT = { name: 'boot', keys: ['bootDone', 'interactive'], fn: waitInteractive };

// Runs one measure up to its runs (fewer once they took RUNS_BUDGET_MS
// together); returns its results, and {over} / {failed} when one did not end well.
async function runMeasure(engine, measure, opts) {
  const results = [];
  const runs = measure.runs || opts.runs;
  const begun = Date.now();
  for (let run = 0; run < runs && Date.now() - begun < RUNS_BUDGET_MS; run++) {
    try {
      const arg = measure.perRun ? run : measure.arg ? measure.arg(opts) : null;
      results.push(await engine.run(measure.name, opts.limitMs, measure.fn, arg));
    } catch (e) {
      if (e.overLimit) return { results, over: true };
      return { results, failed: e.message.split('\n').slice(0, 3).join(' | ') };
    }
  }
  return { results };
}

// One engine through the boot (measured opts.runs times) and `measures`:
// {name, fn (page side), keys (of the figures fn returns), runs, perRun (fn
// gets the run's number), arg(opts) (or fn gets this), prepare and
// prepareArg (page side, once before the runs, untimed), peakKey, cpuKey}.
// Returns figures { key: {values} | {over, failed, boot} } and notes (failed
// checks, `info` texts). `pssBoot` is the web process after boot, `pssPeak`
// its peak over the run, and a measure's `peakKey` its peak during that measure.
// A measure's `cpuKey` is the processor time its web processes (all their
// threads: the page's, its workers', the engine's own) spent per run, per
// page when the run's result names its `pages`: on a loaded machine it tells
// the work apart from the waiting.
async function runEngine(name, url, measures, opts, { viewport } = {}) {
  const figures = {};
  const notes = [];
  const note = (text) => { if (!notes.includes(text)) notes.push(text); };
  const mark = (keys, state) => { for (const key of keys) figures[key] = state; };
  const take = (measure, outcome) => {
    for (const result of outcome.results) {
      for (const key of measure.keys) if (result[key] !== undefined) (figures[key] ||= { values: [] }).values.push(result[key]);
      for (const text of [...(result.checks || []), ...(result.info ? [result.info] : [])]) note(`${measure.name}: ${text}`);
    }
    if (outcome.failed) note(`${measure.name}: ${outcome.failed}`);
    // A run over the limit or failed stands for the whole measure.
    if (outcome.over || outcome.failed) mark(measure.keys, { over: outcome.over, failed: !!outcome.failed });
  };

  let engine = null;
  let sampler = null;
  let peak = 0;
  const closeEngine = async () => {
    if (sampler) { peak = Math.max(peak, sampler.overallPeak()); sampler.stop(); }
    if (engine) await engine.close();
    engine = sampler = null;
  };
  // The boot loads the page, in a fresh engine after one was ended.
  const booting = {
    async run(what, limitMs, fn, arg) {
      if (!engine || !engine.alive()) {
        await closeEngine();
        engine = await openEngine(name, { display: opts.display, viewport });
        sampler = memorySampler(engine);
      }
      await engine.goto(url, limitMs);
      return engine.run(what, limitMs, fn, arg);
    },
  };
  try {
    const booted = await runMeasure(booting, BOOT, opts);
    take(BOOT, booted);
    if (booted.results.some((r) => !(r.rows > 0))) note('boot: no table rows in the document');
    if (engine?.alive()) figures.pssBoot = { values: [sampler.now()] };
    // Once a boot went wrong the page is not booted again: at this size the
    // engine cannot be measured within the limit.
    let unbootable = booted.results.length === 0 ? booted : null;
    for (const measure of measures) {
      const keys = [...measure.keys, ...(measure.peakKey ? [measure.peakKey] : [])];
      if (!unbootable && !engine?.alive()) {
        const again = await runMeasure(booting, { ...BOOT, runs: 1 }, opts);
        if (again.over || again.failed) unbootable = again;
      }
      if (unbootable) { mark(keys, { over: unbootable.over, failed: !!unbootable.failed, boot: true }); continue; }
      if (measure.prepare) {
        const prepare = { name: `${measure.name} (preparing)`, fn: measure.prepare, arg: () => measure.prepareArg ?? null, keys: [], runs: 1 };
        const prepared = await runMeasure(engine, prepare, opts);
        if (prepared.over || prepared.failed) { take({ ...measure, keys }, prepared); continue; }
      }
      sampler.reset();
      const cpuBefore = measure.cpuKey ? cpuMsOf(engine.webProcesses()) : null;
      const outcome = await runMeasure(engine, measure, opts);
      take(measure, outcome);
      if (measure.cpuKey && outcome.results.length && !outcome.over && !outcome.failed) {
        const pages = outcome.results.reduce((n, r) => n + (r.pages || 1), 0);
        figures[measure.cpuKey] = { values: [(cpuMsOf(engine.webProcesses()) - cpuBefore) / pages], cpu: true };
      }
      if (measure.peakKey && engine?.alive()) figures[measure.peakKey] = { values: [sampler.peak()] };
    }
  } finally {
    await closeEngine();
  }
  figures.pssPeak = { values: [peak] };
  return { figures, notes };
}

// Processor time (user and system) in ms of the given processes; a process
// that has ended is not counted.
const TICKS_PER_SECOND = 100;
function cpuMsOf(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      total += (Number(fields[11]) + Number(fields[12])) * 1000 / TICKS_PER_SECOND;
    } catch { /* gone */ }
  }
  return total;
}

const median = (values) => {
  const sorted = values.slice().sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

function formatValue(v, unit) {
  if (unit === 'MiB') return `${v.toFixed(0)} MiB`;
  if (unit === 'count') return String(v);
  if (unit === 's' || v >= 10000) return `${(v / 1000).toFixed(unit === 's' ? 2 : 1)} s`;
  return `${v.toFixed(1)} ms`;
}

function cell(figure, row, runs) {
  if (!figure) return '—';
  if (figure.over) return figure.boot ? '> limit (boot)' : '> limit';
  if (figure.failed) return figure.boot ? 'failed (boot)' : 'failed';
  const text = formatValue(median(figure.values), row.unit);
  return figure.values.length < runs ? `${text} (${figure.values.length})` : text;
}

// Rows: {key, label, target (text), unit ('MiB', 's', 'count'; ms without),
// runs (the figures expected; fewer are shown in brackets)}.
function printTable(title, rows, opts, results) {
  const load = os.loadavg().map((l) => l.toFixed(2)).join(' ');
  const header = ['measure', ...opts.engines.map((e) => ENGINES[e].label), 'target (WebKitGTK)'];
  const lines = rows.map((row) => [
    row.label,
    ...opts.engines.map((e) => cell(results[e].figures[row.key], row, row.runs || (row.unit === 'MiB' ? 1 : opts.runs))),
    row.target || '(figure)',
  ]);
  const widths = header.map((h, i) => Math.max(h.length, ...lines.map((l) => l[i].length)));
  const format = (cells) => `| ${cells.map((c, i) => (i === 0 ? c.padEnd(widths[i]) : c.padStart(widths[i]))).join(' | ')} |`;
  console.log(title);
  console.log(`page from ${opts.ui}; median of up to ${opts.runs} runs (in brackets: fewer, as each took long); ` +
    `limit ${opts.limitMs / 1000} s per step; load average at the end ${load}`);
  console.log(format(header));
  console.log(`|${widths.map((w) => '-'.repeat(w + 2)).join('|')}|`);
  for (const line of lines) console.log(format(line));
  for (const e of opts.engines) {
    for (const text of results[e].notes) console.log(`${ENGINES[e].label}: ${text}`);
    if (!opts.verbose) continue;
    for (const row of rows) {
      const values = results[e].figures[row.key]?.values;
      if (values) console.log(`${ENGINES[e].label}: ${row.key}: ${values.map((v) => v.toFixed(1)).join(' ')}`);
    }
  }
}

// Runs every engine of opts in turn (never two at once: they would share
// the machine's cores) and prints the table.
async function benchEngines({ url, measures, rows, title, opts, viewport: benchViewport }) {
  const viewport = opts.viewport || benchViewport;
  const results = {};
  for (const name of opts.engines) results[name] = await runEngine(name, url, measures, opts, { viewport });
  printTable(viewport ? `${title}, page of ${viewport.width}×${viewport.height}` : title, rows, opts, results);
  return results;
}

module.exports = { parseOptions, waitInteractive, runEngine, printTable, benchEngines, median };
