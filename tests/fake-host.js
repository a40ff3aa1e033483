'use strict';
// One fake of the program for the screen tests and the benches, built on the
// contract (contract/bridge.json): a page script that installs
// window.tl2Bridge as the program's shell does (request, requestText,
// requestRaw, listen), refuses what the program's command table refuses with
// the same texts, and answers every command of the contract with the
// program's shape. A test changes what it needs in the page:
//   FakeHost.on(command, (args, host) => value)   its answer (a thrown text or a
//                                                 rejected promise is the error)
//   FakeHost.fail[command] = 'text'                that command fails with the text (or a function of
//                                                 the arguments answering the text, or nothing to answer)
//   FakeHost.delayMs[command] = ms                 its answer comes that much later (the page's clock)
//   FakeHost.wrench                                the wrench behind the dongle: plugged, port, info,
//                                                 serial, mac, reason (while unplugged), records (raw,
//                                                 as upload_records answers), aheadMs (its clock after a set)
//   FakeHost.downloads = true                      saved files are handed to the browser as downloads
//                                                 (a series as name_1.png, name_2.png, ...), as the preview does
//   FakeHost.posted                                [{kind, defaultName, filterName, ext, sizes}]: the files the
//                                                 page posted (the bridge's postFiles, as the program's
//                                                 save-files endpoint takes them); FakeHost.fail['save-files']
//                                                 fails them; a test's FakeHost.on('save_file' | 'save_files')
//                                                 answers them, with the files as that command gets them
//   FakeHost.close                                 {prepare, ask}: the page's part in a close, as the
//                                                 program calls it (the bridge's whenClosing)
//   FakeHost.emit(event, payload)                  a host event
//   FakeHost.store                                 the document the saves wrote
//   FakeHost.calls                                 [{command, args}] as the page sent them
//   FakeHost.replies                               [{command, ok, value | error}] as answered
//   FakeHost.answer(command, args)                 the answer at once (for a bridge of its own, as the benches')
// tests/contract/bridge.test.js checks its answers against the contract.
const fs = require('node:fs');
const path = require('node:path');

const CONTRACT = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'contract', 'bridge.json'), 'utf8'));

// What the page needs of the contract: each command's checked arguments.
const TABLE = Object.fromEntries(Object.entries(CONTRACT.commands).map(([name, c]) => [name, c.args]));

// Runs in the page (or in node, on a window-like global), before the page's scripts.
function installFakeHost(table) {
  const root = typeof window !== 'undefined' ? window : globalThis;
  const clock = (ms) => { const d = new Date(ms); return [d.getFullYear(), d.getMonth() + 1, d.getDate(), d.getHours(), d.getMinutes(), d.getSeconds()]; };
  const OFF = { state: 'off', pending: 0, since: '', reason: '', station: 'station' };
  const centralOff = () => { throw 'off: the central database is off'; };
  // The preview's central table when the page has it, as the program's reads.
  const central = (read) => (args) => (typeof CentralPreview !== 'undefined' ? read(CentralPreview, args || {}) : centralOff());

  const host = {
    store: null, runs: {}, downloads: false, posted: [], calls: [], replies: [], fail: {}, delayMs: {}, handlers: {}, listeners: new Map(), printers: [],
    close: null,
    wrench: { plugged: false, port: '/dev/ttyUSB0', info: { model: 4, range: 135, minPercent: 5 }, serial: '', mac: '',
      reason: null, records: [], aheadMs: 0 },
    on(command, handler) {
      if (!(command in table)) throw new Error('no command ' + command + ' in the contract');
      host.handlers[command] = handler;
      return host;
    },
    emit(event, payload) {
      for (const handler of Array.from(host.listeners.get(event) || [])) handler(payload);
    },
    listening: (event) => (host.listeners.get(event) || new Set()).size,
  };

  const toB64 = (bytes) => {
    let text = '';
    for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
    return btoa(text);
  };
  const fromB64 = (data) => Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
  const seriesName = (name, i) => name.replace(/(\.[^.]*)?$/, '_' + (i + 1) + '$1');
  // A saved file (its Base64 text, or its bytes when posted) handed to the browser, when the test asks for downloads.
  function download(name, file) {
    if (!host.downloads) return;
    const bytes = typeof file === 'string' ? fromB64(file) : file;
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([bytes]));
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
  }

  // The program's answers when a test sets none.
  const defaults = {
    detect_wrench: () => {
      const w = host.wrench;
      if (!w.plugged) return { connected: false, port: null, info: null, serial: null, mac: null, reason: w.reason };
      return { connected: true, port: w.port, info: { count: w.records.length, ...w.info }, serial: w.serial, mac: w.mac };
    },
    // The progress event comes while the records are read, before the reply.
    upload_records: () => {
      const records = host.wrench.records.slice();
      if (records.length) host.emit('upload-progress', { received: 1, total: records.length });
      return records;
    },
    sync_time: () => ({ before: clock(Date.now()), after: clock(Date.now() + host.wrench.aheadMs) }),
    read_time: () => clock(Date.now()),
    cancel_upload: () => false,
    load_store: () => host.store,
    save_store: (args) => { host.store = args.data; return null; },
    // The store comes in runs of records; the message with the document is the save.
    save_store_runs: (args) => {
      Object.assign(host.runs, args.runs);
      if (!args.document) return null;
      const missing = (args.order || []).filter((key) => !(key in host.runs));
      if (missing.length) return { missing };
      host.store = { ...args.document, records: JSON.parse('[' + args.order.map((key) => host.runs[key]).join(',') + ']') };
      // A run is held until a document leaves it out.
      host.runs = Object.fromEntries(args.order.map((key) => [key, host.runs[key]]));
      return null;
    },
    keep_store_copy: () => 'store.json.before-repair',
    save_file: (args) => { download(args.defaultName, args.data); return '/tmp/' + args.defaultName; },
    save_files: (args) => {
      args.files.forEach((data, i) => download(seriesName(args.defaultName, i), data));
      return '/tmp/' + args.defaultName;
    },
    list_printers: () => host.printers.slice(),
    print_page: () => null,
    exit_app: () => null,
    central_status: () => ({ ...OFF }),
    central_sync_now: () => ({ ...OFF }),
    central_test: () => ({ code: 'not_found', detail: 'no central database in this test' }),
    central_save_password: () => ({ stored: false, reason: 'no keyring in this test' }),
    central_count: central((C, a) => C.count(a.filter)),
    central_rows: central((C, a) => C.rows(a.filter, a.first, a.count, a.sort)),
    central_stats: central((C, a) => C.stats(a.filter, a.limits, a.subgroup)),
    central_facets: central((C, a) => C.facets(a.filter)),
    central_row_details: central((C, a) => C.details(a.id)),
    central_plan: central((C) => C.readPlan()),
    central_plan_save: central((C, a) => C.savePlan(a.characteristic)),
    central_tools: central((C) => C.tools()),
    central_record_tool: central((C, a) => C.recordTool(a.tool)),
  };

  const TYPES = {
    any: [() => true, 'a JSON value'],
    string: [(v) => typeof v === 'string', 'a string'],
    array_of_strings: [(v) => Array.isArray(v) && v.every((x) => typeof x === 'string'), 'an array of strings'],
  };
  // The command table's refusal of a call, as its text, or null.
  function refusal(command, args) {
    if (!(command in table)) return 'unknown command ' + command;
    for (const [key, type] of Object.entries(table[command])) {
      const where = ' for command ' + command;
      if (!args || typeof args !== 'object' || Array.isArray(args) || !(key in args)) return 'missing argument ' + key + where;
      if (!TYPES[type][0](args[key])) return 'invalid argument ' + key + where + ': expected ' + TYPES[type][1];
    }
    return null;
  }

  // The answer's value, or a rejection with the error text, in a task of its own.
  function run(command, args) {
    host.calls.push({ command, args });
    const refused = refusal(command, args);
    const failure = typeof host.fail[command] === 'function' ? host.fail[command](args) : host.fail[command];
    const later = new Promise((resolve) => setTimeout(resolve, host.delayMs[command] || 0));
    const answered = refused !== null ? Promise.reject(refused)
      : failure !== undefined && failure !== null && failure !== false ? later.then(() => Promise.reject(failure))
        : later.then(() => host.answer(command, args));
    return answered.then((value) => {
      host.replies.push({ command, ok: true, value });
      return value;
    }, (error) => {
      const text = typeof error === 'string' ? error : String((error && error.message) || error);
      host.replies.push({ command, ok: false, error: text });
      throw text;
    });
  }

  const bridge = {
    request: (command, args) => run(String(command), args === undefined ? {} : JSON.parse(JSON.stringify(args))),
    requestText: (command, argsText) => run(String(command), JSON.parse(argsText)),
    // The reply's text as the program writes it, failures included.
    requestRaw: (command, argsText) => run(String(command), JSON.parse(argsText))
      .then((value) => JSON.stringify({ ok: true, value }), (error) => JSON.stringify({ ok: false, error })),
    listen(event, handler) {
      const name = String(event);
      if (!host.listeners.has(name)) host.listeners.set(name, new Set());
      host.listeners.get(name).add(handler);
      return Promise.resolve(() => host.listeners.get(name).delete(handler));
    },
    // The files' bytes as they are, as the program's save-files endpoint takes them.
    postFiles(kind, names, files) {
      const list = files.map((file) => (file instanceof Uint8Array ? file : new Uint8Array(file)));
      host.posted.push({ kind: String(kind), ...names, sizes: list.map((file) => file.byteLength) });
      const failure = host.fail['save-files'];
      const command = kind === 'file' ? 'save_file' : 'save_files';
      return new Promise((resolve) => setTimeout(resolve, host.delayMs['save-files'] || 0)).then(() => {
        if (failure !== undefined) throw failure;
        // Answered as that command; a test's own answer gets the files as the command does (Base64).
        const answer = host.handlers[command] || defaults[command];
        const given = host.handlers[command] ? list.map(toB64) : list;
        return answer(kind === 'file' ? { ...names, data: given[0] } : { ...names, files: given }, host);
      });
    },
    whenClosing(prepare, ask) { host.close = { prepare, ask }; },
  };
  // The answer to a call at once: its value, or the thrown refusal or error text.
  host.answer = (command, args) => {
    const refused = refusal(command, args);
    if (refused !== null) throw refused;
    return (host.handlers[command] || defaults[command])(args, host);
  };
  host.defaults = defaults;
  host.bridge = bridge;
  root.FakeHost = host;
  root.tl2Bridge = bridge;
  return host;
}

// One function of one argument for playwright's addInitScript(fn, arg) (or
// openPage's init {fn, arg}): it installs the fake host, then runs the
// test's own set-up `fn(arg)`, which finds the host as FakeHost.
function onFakeHost(fn) {
  // eslint-disable-next-line no-new-func -- the page gets the function's text
  return new Function('arg', `(${installFakeHost})(${JSON.stringify(TABLE)});\n(${fn})(arg);`);
}

// The fake host in node, on `root` (for the contract test).
function fakeHostIn(root) {
  const saved = { window: globalThis.window };
  globalThis.window = root;
  try {
    return installFakeHost(TABLE);
  } finally {
    globalThis.window = saved.window;
  }
}

module.exports = { onFakeHost, installFakeHost, fakeHostIn, TABLE };
