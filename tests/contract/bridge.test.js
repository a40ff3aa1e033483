'use strict';
// The page's stand-ins for the program against the contract: the fake host
// of the screen tests (tests/fake-host.js), the preview (PreviewApi with
// CentralPreview) and the benches' bridge (bench/bridge.js) answer the
// commands the contract lists, with the shapes it gives.
const test = require('node:test');
const assert = require('node:assert/strict');
const vm = require('node:vm');
const { contract, commandNames, replyProblems, errorProblems, payloadProblems } = require('./contract.js');
const { fakeHostIn } = require('../fake-host.js');

const CentralPreview = require('../../ui/js/central-preview.js');
const PreviewApi = require('../../ui/js/preview-api.js');

// A filter, limits and page the central reads are asked with.
const CENTRAL_ARGS = {
  central_count: { filter: {} },
  central_rows: { filter: {}, first: 0, count: 20 },
  central_stats: { filter: {}, limits: { lower: '5', upper: '5' } },
  central_facets: { filter: { month: '2025-03' } },
  central_row_details: { id: 'c:SN-1\u0001\u00012025|3|7|8|0|0|1|0|600|600|0|0|0' },
  central_plan: {},
  central_plan_save: { characteristic: {
    name: 'M8 flange, cover', unit: 'N.m', presetMilli: 25000, presetAngleMilli: null, station: null, serial: null, torqueKind: 'abs',
    torqueLower: 24000, torqueUpper: 26500, angleKind: 'pct', angleLower: null, angleUpper: null, category: 'A', retired: false,
  } },
  central_record_tool: { tool: { serial: 'SN-1', model: '', calibratedOn: '2025-03-01', certificate: 'C-1', intervalDays: 365, intervalCycles: 5000, asFoundOk: false, note: '' } },
};
// Arguments for the commands whose table entry checks some.
function argsFor(name) {
  const args = { ...CENTRAL_ARGS[name] };
  for (const [key, type] of Object.entries(contract.commands[name].args)) {
    args[key] = type === 'string' ? 'x.csv' : type === 'array_of_strings' ? ['QQ=='] : { records: [] };
  }
  if (name === 'save_store_runs') Object.assign(args, { runs: { a: '{"y":2025}' }, document: { prefs: {} }, order: ['a'] });
  return args;
}

function withCentral(fn) {
  globalThis.CentralPreview = CentralPreview;
  return Promise.resolve().then(fn).finally(() => { delete globalThis.CentralPreview; });
}

test('the fake host answers every command of the contract, and nothing else, with the contract\'s shapes', () => withCentral(async () => {
  const host = fakeHostIn({});
  assert.deepEqual(Object.keys(host.defaults).sort(), [...commandNames].sort());
  const wrong = [];
  for (const name of commandNames) {
    const value = await host.bridge.request(name, argsFor(name));
    const problems = replyProblems(name, value);
    if (problems) wrong.push(problems);
  }
  assert.deepEqual(wrong, []);
}));

test('the fake host\'s plugged wrench answers with the contract\'s shapes, late when told, and its progress comes first', async () => {
  const host = fakeHostIn({});
  Object.assign(host.wrench, { plugged: true, serial: 'VD4E135K2503071', aheadMs: 3000,
    records: [[25, 3, 7, 8, 30, 0, 1, 0, 2, 88, 2, 73, 0, 0, 0, 0, 0, 0]] });
  const progress = [];
  await host.bridge.listen('upload-progress', (p) => progress.push(p));
  const wrong = [];
  for (const name of ['detect_wrench', 'sync_time', 'upload_records']) {
    const problems = replyProblems(name, await host.bridge.request(name, {}));
    if (problems) wrong.push(problems);
  }
  assert.deepEqual(wrong, []);
  assert.deepEqual(progress, [{ received: 1, total: 1 }]);
  // A failure told by the arguments, and an answer told to come later.
  host.fail.save_store_runs = (args) => args.document && 'Permission denied';
  host.delayMs.read_time = 30;
  assert.equal(await host.bridge.request('save_store_runs', { runs: {} }), null);
  await assert.rejects(host.bridge.request('save_store_runs', { runs: {}, document: {}, order: [] }), (e) => e === 'Permission denied');
  const order = [];
  await Promise.all(['read_time', 'list_printers'].map((name) => host.bridge.request(name, {}).then(() => order.push(name))));
  assert.deepEqual(order, ['list_printers', 'read_time'], 'the late answer came last');
});

test('the fake host takes posted files as the program\'s save-files endpoint: its answer is a save\'s', async () => {
  const host = fakeHostIn({});
  const names = { defaultName: 'Report.png', filterName: 'PNG', ext: 'png' };
  const saved = await host.bridge.postFiles('series', names, [new Uint8Array([1, 2, 3]), new Uint8Array([4])]);
  assert.equal(replyProblems('save_files', saved), '');
  assert.deepEqual(host.posted, [{ kind: 'series', ...names, sizes: [3, 1] }]);
  assert.deepEqual(Object.keys(host.posted[0]).sort(), Object.keys(contract.posted['save-files'].args).sort());
  // A test's own answer to the save gets the files as save_file does.
  host.on('save_file', (args) => '/tmp/kept-' + args.defaultName + '-' + args.data);
  assert.equal(await host.bridge.postFiles('file', names, [new Uint8Array([65, 66])]), '/tmp/kept-Report.png-QUI=');
  host.fail['save-files'] = 'No space left on device';
  await assert.rejects(host.bridge.postFiles('file', names, [new Uint8Array([1])]), (e) => e === 'No space left on device');
});

test('the fake host refuses calls with the texts of the program\'s command table', async () => {
  const host = fakeHostIn({});
  const cases = [
    ['Save_Store', { data: 1 }, 'unknown command Save_Store'],
    ['save_store', {}, 'missing argument data for command save_store'],
    ['save_files', { defaultName: 'a.png', files: 'QQ==', filterName: 'PNG', ext: 'png' },
      'invalid argument files for command save_files: expected an array of strings'],
  ];
  for (const [name, args, text] of cases) {
    await assert.rejects(host.bridge.request(name, args), (error) => error === text);
    if (name in contract.commands) assert.equal(errorProblems(name, text), '');
  }
  host.fail.upload_records = 'Timed out waiting for the wrench';
  assert.equal(JSON.parse(await host.bridge.requestRaw('upload_records', '{}')).error, 'Timed out waiting for the wrench');
});

test('the fake host\'s events reach the page\'s listeners; the contract names the page\'s events', async () => {
  const host = fakeHostIn({});
  const got = [];
  const unlisten = await host.bridge.listen('upload-progress', (p) => got.push(p));
  host.emit('upload-progress', { received: 1, total: 2 });
  unlisten();
  host.emit('upload-progress', { received: 2, total: 2 });
  assert.deepEqual(got, [{ received: 1, total: 2 }]);
  assert.equal(payloadProblems('upload-progress', got[0]), '');
  // Every event Api listens to is one the program sends.
  const api = require('node:fs').readFileSync(require.resolve('../../ui/js/api.js'), 'utf8');
  const heard = [...api.matchAll(/bridge\.listen\('([\w-]+)'/g)].map((m) => m[1]);
  assert.deepEqual([...new Set(heard)].sort(), Object.keys(contract.events).sort());
});

// The host adapter's operations and the commands they send, read from a
// bridge that notes the commands.
function hostApi() {
  const sent = [];
  const note = (command) => { sent.push(command); return Promise.resolve(null); };
  globalThis.tl2Bridge = { request: note, requestText: note, requestRaw: note, listen: () => Promise.resolve(() => {}) };
  for (const id of Object.keys(require.cache)) if (id.endsWith('/ui/js/api.js')) delete require.cache[id];
  try {
    return { api: require('../../ui/js/api.js'), sent };
  } finally {
    delete globalThis.tl2Bridge;
  }
}

// The preview's operation for each command it stands in for.
const PREVIEW_OPS = {
  detect: 'detect_wrench', syncTime: 'sync_time', readTime: 'read_time', cancelUpload: 'cancel_upload',
  loadStore: 'load_store', keepStoreCopy: 'keep_store_copy', listPrinters: 'list_printers',
  centralStatus: 'central_status', centralSyncNow: 'central_sync_now', centralTest: 'central_test',
  centralSavePassword: 'central_save_password',
  centralCount: 'central_count', centralRows: 'central_rows', centralStats: 'central_stats', centralFacets: 'central_facets',
  centralRowDetails: 'central_row_details', centralPlan: 'central_plan', centralPlanSave: 'central_plan_save',
  centralTools: 'central_tools', centralRecordTool: 'central_record_tool',
};
// Operations whose preview results are the browser's own, not a command's
// (the store in local storage, the browser's downloads and print dialog).
const PREVIEW_OWN = ['isMock', 'upload', 'saveStore', 'prepareSaves', 'saveFile', 'saveFiles', 'print', 'exit',
  'onPrintEnded', 'onCentralStatus', 'onClosing', 'pagePng'];

test('the preview offers the host adapter\'s operations', () => {
  const { api } = hostApi();
  const preview = PreviewApi.create();
  const operations = (o) => Object.keys(o).filter((k) => k !== 'toB64' && k !== 'pagePng').sort();
  assert.deepEqual(operations(preview), operations(api));
  assert.deepEqual([...Object.keys(PREVIEW_OPS), ...PREVIEW_OWN].sort(), [...operations(api), 'pagePng'].sort());
});

test('the preview\'s answers, its wrench\'s records and its central table have the contract\'s shapes', (t) => withCentral(async () => {
  t.mock.timers.enable({ apis: ['setTimeout', 'Date'], now: Date.now() });
  globalThis.localStorage = { getItem: () => null, setItem() {} };
  try {
    const preview = PreviewApi.create();
    const ask = async (op, args) => {
      const answered = preview[op](...args);
      t.mock.timers.tick(500);
      return answered;
    };
    const wrong = [];
    const check = (name, value) => { const p = replyProblems(name, value); if (p) wrong.push(op + ': ' + p); };
    var op;
    for (op of Object.keys(PREVIEW_OPS)) {
      const a = CENTRAL_ARGS[PREVIEW_OPS[op]] || {};
      check(PREVIEW_OPS[op], await ask(op, a.tool !== undefined ? [a.tool] : a.id !== undefined ? [a.id] : a.characteristic !== undefined ? [a.characteristic] : [a.filter, a.first ?? a.limits, a.count]));
    }
    t.mock.timers.tick(3000);  // the preview's wrench is plugged in after 2.5 s
    op = 'detect';
    check('detect_wrench', await ask('detect', []));
    op = 'mockRecords';
    check('upload_records', PreviewApi.mockRecords(48));
    assert.deepEqual(wrong, []);
    assert.equal(errorProblems('central_rows', await CentralPreview.rows({ day: 'x' }, 0, 1).catch((e) => e)), '');
  } finally {
    delete globalThis.localStorage;
  }
}));

// bench/bridge.js's page script, run on a window-like global.
function benchBridge() {
  const { bridgeScript } = require('../../bench/bridge.js');
  const storage = new Map();
  const page = {
    performance, queueMicrotask, setTimeout, Promise, JSON, Math, Date, Array, Object, Set, Map, String, Proxy, Number,
    requestAnimationFrame: (fn) => setTimeout(fn, 0),
    localStorage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => storage.set(k, String(v)) },
    document: { querySelectorAll: () => [] },
    App: { enterMain() {} },
    CentralPreview,
  };
  page.window = page;
  vm.createContext(page);
  vm.runInContext(bridgeScript({ records: 3, central: { rows: 50 } }), page);
  return page;
}

test('the benches\' bridge answers every command of the contract with the contract\'s shapes', async () => {
  const page = benchBridge();
  page.__bench.upload = { steps: 2, stepMs: 0, count: 1, text: page.__bench.uploadReply(1) };
  const wrong = [];
  for (const name of commandNames) {
    if (name === 'exit_app') continue;
    const value = name === 'upload_records'
      ? JSON.parse(await page.tl2Bridge.requestRaw(name, '{}')).value
      : await page.tl2Bridge.request(name, argsFor(name));
    const problems = replyProblems(name, value);
    if (problems) wrong.push(name + ': ' + problems);
  }
  assert.deepEqual(wrong, []);
  await assert.rejects(page.tl2Bridge.request('Load_Store', {}), (e) => e === 'unknown command Load_Store');
});
