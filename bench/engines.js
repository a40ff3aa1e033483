// The two engines the page benchmarks run in, behind one small interface:
// WebKitGTK (the program's engine, over WebDriver) and headless Chromium (over
// playwright). Page-side code is a plain function, sent as its source text
// and called in the page with JSON arguments, so that each measurement is
// written once and both engines run the very same code.
//
// Every call has a time limit: a step the engine does not finish within it
// rejects with OverLimit and the engine is ended (a page busy in a long
// script answers nothing more), so that a slow engine cannot hang a run.
'use strict';
const fs = require('node:fs');
const { launchBrowser } = require('../tests/ui/harness.js');
const { launchWebKit } = require('./webkit.js');
const { descendants } = require('./common.js');
const { pssMiB } = require('../tests/e2e/rig');

const ENGINES = {
  webkit: { label: 'WebKitGTK', open: openWebKit },
  chromium: { label: 'Chromium', open: openChromium },
};

// BENCH_TRACE=1 logs every step with its time on stderr.
const trace = process.env.BENCH_TRACE ? (text) => console.error(`[${new Date().toISOString().slice(11, 23)}] ${text}`) : () => {};

class OverLimit extends Error {
  constructor(what, limitMs) {
    super(`${what} did not finish within ${Math.round(limitMs / 1000)} s`);
    this.overLimit = true;
  }
}

// Runs `work(signal)`; past `limitMs` aborts it and rejects with OverLimit.
async function withLimit(what, limitMs, work) {
  const controller = new AbortController();
  let timer;
  try {
    return await new Promise((resolve, reject) => {
      timer = setTimeout(() => { reject(new OverLimit(what, limitMs)); controller.abort(); }, limitMs);
      work(controller.signal).then(resolve, reject);
    });
  } finally {
    clearTimeout(timer);
  }
}

// Both engines call `fn(...args)` in the page and await what it returns.
// Page errors come back as values, so that they are told apart from the
// engine's own failures.
const callSource = (fn) => `Promise.resolve().then(() => (${fn}).apply(null, args))
  .then((value) => ({ value }), (e) => ({ error: String((e && e.stack) || e) }))`;

function pageResult(answer, what) {
  if (answer && answer.error) throw new Error(`${what}: page error: ${answer.error}`);
  return answer ? answer.value : undefined;
}

async function openWebKit({ viewport, display }) {
  const webkit = await launchWebKit({ display, width: viewport.width, height: viewport.height });
  const run = (fn, args, signal) => webkit.run(
    `const done = arguments[arguments.length - 1]; const args = Array.prototype.slice.call(arguments, 0, -1);
     ${callSource(fn)}.then(done);`, args, signal);
  return {
    goto: (url, signal) => webkit.goto(url, signal),
    run,
    // The window holds a tool bar above the page: size it so that the page's
    // own view has the asked size, as in Chromium.
    async fitViewport() {
      await webkit.goto('about:blank');
      const inner = pageResult(await run(() => ({ w: innerWidth, h: innerHeight }), []), 'viewport');
      await webkit.resize(2 * viewport.width - inner.w, 2 * viewport.height - inner.h);
    },
    webProcesses: () => webkit.webProcesses(),
    close: () => webkit.close(),
    kill: () => webkit.kill(),
  };
}

async function openChromium({ viewport }) {
  // gc() for a full collection before each timed run: otherwise a run also
  // pays, at random, for collecting the garbage of the run before.
  const { browser, close } = await launchBrowser({ extraArgs: ['--js-flags=--expose-gc'] });
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const abortable = (promise, signal) => new Promise((resolve, reject) => {
    signal?.addEventListener('abort', () => reject(new Error('aborted')), { once: true });
    promise.then(resolve, reject);
  });
  const renderers = () => descendants(process.pid).filter((pid) => {
    try { return fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').includes('--type=renderer'); } catch { return false; }
  });
  const killAll = () => {
    for (const pid of descendants(process.pid).reverse()) {
      try {
        if (/chrom/i.test(fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1'))) process.kill(pid, 'SIGKILL');
      } catch { /* gone */ }
    }
  };
  return {
    goto: (url, signal) => abortable(page.goto(url, { timeout: 0 }), signal),
    run: (fn, args, signal) => abortable(page.evaluate(`(() => { const args = ${JSON.stringify(args)}; return ${callSource(fn)}; })()`), signal),
    fitViewport: async () => {},
    webProcesses: renderers,
    async close() {
      await Promise.race([close().catch(() => {}), new Promise((r) => setTimeout(r, 10000))]);
      killAll();
    },
    kill: killAll,
  };
}

// One engine with limits: open it, navigate, run page functions.
async function openEngine(name, { viewport = { width: 1280, height: 800 }, display = ':91' } = {}) {
  const spec = ENGINES[name];
  if (!spec) throw new Error(`unknown engine ${name} (webkit or chromium)`);
  const impl = await spec.open({ viewport, display });
  await impl.fitViewport();
  let alive = true;
  const guarded = async (what, limitMs, work) => {
    if (!alive) throw new Error(`${spec.label} was ended after an earlier step went over its limit`);
    const t0 = Date.now();
    try {
      return await withLimit(what, limitMs, work);
    } catch (e) {
      if (e.overLimit) { alive = false; await impl.kill(); }
      throw e;
    } finally {
      trace(`${spec.label}: ${what}: ${Date.now() - t0} ms${alive ? '' : ', ended'}`);
    }
  };
  return {
    name,
    label: spec.label,
    alive: () => alive,
    goto: (url, limitMs) => guarded(`loading ${url}`, limitMs, (signal) => impl.goto(url, signal)),
    run: (what, limitMs, fn, ...args) => guarded(what, limitMs,
      async (signal) => pageResult(await impl.run(String(fn), args, signal), what)),
    webProcesses: impl.webProcesses,
    close: () => (alive ? impl.close() : undefined),
  };
}

// Samples the largest web process of an engine every 50 ms; the process
// list is refreshed every second (walking /proc costs more than a sample).
function memorySampler(engine) {
  let pids = [];
  let peak = 0; // since the last reset
  let overall = 0;
  let ticks = 0;
  const sample = () => {
    if (ticks++ % 20 === 0) pids = engine.webProcesses();
    let largest = 0;
    for (const pid of pids) largest = Math.max(largest, pssMiB(pid));
    peak = Math.max(peak, largest);
    overall = Math.max(overall, largest);
    return largest;
  };
  const timer = setInterval(sample, 50);
  return {
    now: () => { ticks = 0; return sample(); },
    peak: () => { sample(); return peak; },
    overallPeak: () => { sample(); return overall; },
    reset: () => { peak = 0; ticks = 0; sample(); },
    stop: () => clearInterval(timer),
  };
}

module.exports = { ENGINES, openEngine, memorySampler, OverLimit };
