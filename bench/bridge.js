// The page benchmarks' stand-in for the program's shell: the text of a script
// served before the page's own scripts (tests/ui/harness.js serveUi inject),
// which defines window.tl2Bridge as the program's injected bridge does and
// window.__bench, the page-side helpers of the measurements.
//
// The stand-in does on the page's thread what the program's bridge does there
// (each request is encoded as one JSON text, the store arrives as a JSON text
// to parse) and answers at once in place of the host. The store's records are
// generated inside the page from the same function as bench/common.js, so no
// large document passes through the driver.
'use strict';
//
// Commands the benches do not measure get the fake host's answers
// (tests/fake-host.js), which are the program's shapes.
const { benchRecords } = require('./common.js');
const { installFakeHost, TABLE } = require('../tests/fake-host.js');

// Runs in the page, before its scripts.
function installBridge(options) {
  const started = performance.now();
  const doc = {
    records: benchRecords(options.records, options.note),
    company: options.company || {}, print: {},
    prefs: { lang: 'en', theme: 'light', themeV: 2 }, deleted: [],
  };
  // All stations: central set up in the store, and its commands answered by
  // the page's own simulated central table (js/central-preview.js), sized
  // and slowed as asked.
  if (options.central) {
    doc.prefs.central = { uri: 'postgresql://bench@localhost/torque', station: 'bench', enabled: true };
    // Limits, for the verdict filter of the whole plant.
    if (options.tolerance) doc.prefs.tolerance = options.tolerance;
    localStorage.setItem('tl2-central-preview', JSON.stringify(options.central));
  }
  // What the host answers load_store with; dropped once read.
  let storeText = JSON.stringify(doc);

  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const bench = {
    // Time the stand-in spent before the page's first script, to take off
    // the boot figures (navigation start is their origin).
    stubMs: 0,
    bootDoneAt: null,
    interactiveAt: null,
    rowsAtInteractive: 0,
    // The last request's encoding, as the program's bridge does it.
    lastRequest: null,
    saves: 0,
    savedFiles: [],
    prints: 0,
    // The reply text of the next upload_records, as the program writes it,
    // and how it streams: progress events `steps` apart, `stepMs` apart.
    upload: null,
    nextFrame,
    sleep,
    // Between timed runs: a full collection where the engine offers one
    // (Chromium with --expose-gc); WebKit has none, so a pause lets its
    // collector catch up. Then a frame, so that nothing is left to paint,
    // and a turn of its own after it: the timed action then starts as a
    // user's input does, between frames. (Started inside a frame's callback
    // instead, a scroll is painted in that frame before the page hears of
    // it: WebKitGTK paints the new place empty first and its rows one frame
    // later.)
    async settle() {
      if (typeof gc === 'function') gc(); else await sleep(300);
      await nextFrame();
      await sleep(0);
    },
    // The table rows in the scrolled view, top to bottom, found by hit
    // testing down the middle of the table box (whatever the table keeps
    // outside the view).
    rowsInView() {
      const area = document.querySelector('.table-area').getBoundingClientRect();
      const x = area.left + area.width / 2;
      const rows = [];
      for (let y = area.top + 1; y < area.bottom; y += 4) {
        const row = document.elementFromPoint(x, y)?.closest('#rows > tr');
        if (row && row !== rows[rows.length - 1]) rows.push(row);
      }
      return rows;
    },
    // The program's reply text to an upload of `count` records, none of
    // them stored (of 2030 and later, after every stored record).
    uploadReply(count) {
      const raws = [];
      for (let i = 0; i < count; i++) {
        const p = 700 + (i % 300);
        raws.push([30, 1 + (i % 12), 1 + (i % 28), i % 24, (i >> 5) % 60, (i >> 11) % 60, 0, 0, p >> 8, p & 255, 2, 88, 0, 0, 0, 0, 0, 0]);
      }
      return JSON.stringify({ ok: true, value: raws });
    },
    // Watches for the longest stretch in which the page could run no task
    // of its own (a chain of zero-delay timers shows it: script, style,
    // layout and painting all hold it up); the returned function stops the
    // watch and answers that stretch in ms.
    watchHolds() {
      let longest = 0;
      let last = performance.now();
      let ticking = true;
      const tick = () => {
        const now = performance.now();
        longest = Math.max(longest, now - last);
        last = now;
        if (ticking) setTimeout(tick, 0);
      };
      setTimeout(tick, 0);
      return () => {
        ticking = false;
        tick();
        return longest;
      };
    },
    // Resolves once `probe()` is true, checking between tasks.
    async until(probe, what, limitMs = 10000) {
      const end = performance.now() + limitMs;
      while (!probe()) {
        if (performance.now() > end) throw new Error('timed out waiting for ' + what);
        await sleep(0);
      }
    },
  };
  window.__bench = bench;

  // The answers of an infinitely fast host.
  function answer(command, args) {
    switch (command) {
      case 'load_store': {
        const text = storeText;
        storeText = null;
        return text === null ? null : JSON.parse(text);
      }
      case 'detect_wrench':
        if (bench.bootDoneAt === null) enterMainAfterBoot();
        return { connected: false, port: null, info: null, serial: null, mac: null, reason: null };
      case 'save_store': bench.saves++; return null;
      case 'save_store_runs':
        if (typeof args === 'string' ? args.includes('"order":') : args && args.order) bench.saves++;
        return null;
      case 'save_file': bench.savedFiles.push(sizeOf(args, 'data')); return '/tmp/' + ((args && args.defaultName) || 'file');
      case 'save_files': bench.savedFiles.push(sizeOf(args, 'files')); return '/tmp/' + ((args && args.defaultName) || 'files');
      case 'list_printers': return ['Bench Printer'];
      case 'central_count': return CentralPreview.count(args.filter);
      case 'central_rows': return CentralPreview.rows(args.filter, args.first, args.count, args.sort);
      case 'central_stats': return CentralPreview.stats(args.filter, args.limits);
      case 'central_facets': return CentralPreview.facets(args.filter);
      case 'central_row_details': return CentralPreview.details(args.id);
      case 'central_tools': return CentralPreview.tools();
      case 'central_record_tool': return CentralPreview.recordTool(args.tool);
      case 'print_page': bench.prints++; return null;
      case 'upload_records': return streamUpload();
      default: return window.FakeHost.answer(command, args);
    }
  }

  // The host's events, each in a task of its own as the program's arrive.
  const listeners = new Map(); // event -> Set of handlers
  function emit(event, payload) {
    for (const handler of Array.from(listeners.get(event) || [])) handler(payload);
  }
  const listen = (event, handler) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return Promise.resolve(() => listeners.get(event).delete(handler));
  };

  // The wrench's records come in while progress events tell how far it
  // got; then the reply, one text as the program answers requestRaw.
  async function streamUpload() {
    const upload = bench.upload;
    for (let step = 1; step <= upload.steps; step++) {
      await sleep(upload.stepMs);
      emit('upload-progress', { received: Math.round((upload.count * step) / upload.steps), total: upload.count });
    }
    upload.answeredAt = performance.now();
    return { raw: upload.text };
  }

  function sizeOf(args, field) {
    if (typeof args === 'string') return args.length;
    const value = args && args[field];
    if (Array.isArray(value)) return value.reduce((sum, part) => sum + part.length, 0);
    return value ? value.length : 0;
  }

  // The first poll ends the boot: show the main screen with its table, as a
  // user does once a wrench is plugged in, and note when it is painted.
  function enterMainAfterBoot() {
    bench.bootDoneAt = performance.now();
    queueMicrotask(async () => {
      App.enterMain();
      await nextFrame();
      bench.interactiveAt = performance.now();
      bench.rowsAtInteractive = document.querySelectorAll('#rows > tr').length;
    });
  }

  // The program's bridge has request(command, args), which writes the
  // arguments as JSON text, and requestText(command, argsText) for arguments
  // the page has already written; both wrap them into one message text, which
  // posting to the host then copies. The stand-in does the same on the page's
  // thread, times it, and answers any request* method by the same rules.
  function request(method) {
    return (command, args) => {
      const t0 = performance.now();
      let message;
      try {
        const argsText = typeof args === 'string' ? args : JSON.stringify(args === undefined ? {} : args);
        message = '{"command":' + JSON.stringify(String(command)) + ',"args":' + argsText + '}';
        message.charCodeAt(message.length >> 1); // a joined text is made flat before it is posted
      } catch (e) {
        return Promise.reject(String((e && e.message) || e));
      }
      const t1 = performance.now();
      bench.lastRequest = { method, command: String(command), startedAt: t0, encodeMs: t1 - t0, chars: message.length };
      try {
        const decoded = typeof args !== 'string' ? args : args.length < 1e6 ? JSON.parse(args) : args;
        const answered = Promise.resolve(answer(String(command), decoded));
        // requestRaw answers the reply's text, unread.
        if (method !== 'requestRaw') return answered.then((value) => (value && value.raw !== undefined ? JSON.parse(value.raw).value : value));
        return answered.then((value) => (value && value.raw !== undefined ? value.raw : JSON.stringify({ ok: true, value })));
      } catch (e) {
        return Promise.reject(String((e && e.message) || e));
      }
    };
  }
  window.tl2Bridge = new Proxy(Object.freeze({ listen }), {
    get(target, name) {
      if (typeof name === 'string' && name.startsWith('request')) return request(name);
      return target[name];
    },
    has(target, name) {
      return (typeof name === 'string' && name.startsWith('request')) || name in target;
    },
  });
  bench.stubMs = performance.now() - started;
}

// The script text for serveUi's inject option.
function bridgeScript({ records, note = 'checked', company = {}, central = null, tolerance = null }) {
  return `(function () { 'use strict';\n${benchRecords}\n(${installFakeHost})(${JSON.stringify(TABLE)});\n` +
    `(${installBridge})(${JSON.stringify({ records, note, company, central, tolerance })});\n})();`;
}

module.exports = { bridgeScript };
