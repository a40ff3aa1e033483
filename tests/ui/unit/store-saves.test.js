'use strict';
// Saving to the program. The store goes over in runs of records, each run's
// text once, and every save names its runs in order. The bridge here records
// the messages; `Program` puts each saved document together from them as the
// program does, so that every save can be compared with JSON.stringify. File
// saves write their names as JSON and the bytes as Base64.
const test = require('node:test');
const assert = require('node:assert/strict');

const API = require.resolve('../../../ui/js/api.js');

// Api with a bridge of its own: `answer(command, args)` may throw to fail a request.
function apiWithBridge(answer = () => null) {
  const messages = [];
  globalThis.tl2Bridge = {
    request: (command, args) => { messages.push({ command, args }); return Promise.resolve(answer(command, args)); },
    requestText: (command, text) => {
      const args = JSON.parse(text);
      messages.push({ command, args, chars: text.length });
      try { return Promise.resolve(answer(command, args)); } catch (e) { return Promise.reject(e); }
    },
    listen: () => Promise.resolve(() => {}),
  };
  delete require.cache[API];
  const Api = require(API);
  delete globalThis.tl2Bridge;
  return { Api, messages };
}

// The program's side: runs held from earlier messages, documents saved.
class Program {
  constructor() { this.held = new Map(); this.saved = []; }
  receive({ command, args }) {
    assert.equal(command, 'save_store_runs');
    for (const [key, text] of Object.entries(args.runs)) this.held.set(key, text);
    if (!args.document) return;
    const runs = args.order.map((key) => {
      assert.ok(this.held.has(key), `run ${key} was sent before`);
      return this.held.get(key);
    });
    this.held = new Map(args.order.map((key) => [key, this.held.get(key)]));
    this.saved.push(JSON.stringify({ ...args.document, records: JSON.parse('[' + runs.join(',') + ']') }));
  }
}

function storeOf(count) {
  const records = Array.from({ length: count }, (_, i) => ({
    y: 2026, mo: 1 + (i % 12), d: 1 + (i % 28), h: i % 24, mi: i % 60, s: 0, mode: 1, unit: 0,
    presetTorque: 600, actualTorque: 590 + (i % 20), id: `SN|26-${i}|x`, dev: { serial: 'SN "1"' }, note: '',
  }));
  return { records, company: { company: 'Ünïcode "quoted"' }, prefs: { lang: 'de' }, deleted: ['a|b'] };
}

const runsIn = (message) => Object.keys(message.args.runs).length;
const expected = (doc) => JSON.parse(JSON.stringify(doc));

test('the first save sends every run in messages of about a megabyte; a note edit then sends its one run', async () => {
  const { Api, messages } = apiWithBridge();
  const program = new Program();
  const doc = storeOf(20000);
  await Api.saveStore(doc);
  messages.forEach((m) => program.receive(m));
  assert.ok(messages.length > 2, `the store went over in several messages (${messages.length})`);
  assert.ok(messages.every((m) => m.chars < 3e6), 'no message holds the whole store');
  assert.equal(program.saved.length, 1, 'one save');
  assert.equal(JSON.parse(program.saved[0]).records.length, 20000);
  assert.deepEqual(JSON.parse(program.saved[0]), expected(doc));

  messages.length = 0;
  doc.records[12345].note = 'torqued twice';
  doc.prefs.lang = 'fr';
  await Api.saveStore(doc);
  assert.equal(messages.length, 1);
  assert.equal(runsIn(messages[0]), 1, 'only the run of the edited record');
  program.receive(messages[0]);
  assert.deepEqual(JSON.parse(program.saved[1]), expected(doc));

  messages.length = 0;
  doc.records.splice(100, 50);
  await Api.saveStore(doc);
  assert.equal(runsIn(messages[0]), 1, 'a delete in one place rewrites one run');
  program.receive(messages[0]);
  assert.deepEqual(JSON.parse(program.saved[2]), expected(doc));
});

test('after a failed save the next one sends every run again', async () => {
  let fail = false;
  const { Api, messages } = apiWithBridge((command, args) => {
    if (fail && args.document) throw 'No space left on device';
    return null;
  });
  const doc = storeOf(3000);
  await Api.saveStore(doc);
  const all = messages.reduce((n, m) => n + runsIn(m), 0);
  fail = true;
  doc.records[0].note = 'a';
  await assert.rejects(Api.saveStore(doc), /No space left/);
  fail = false;
  messages.length = 0;
  await Api.saveStore(doc);
  assert.equal(messages.reduce((n, m) => n + runsIn(m), 0), all);
});

test('saves asked for while one is under way make one more save, of the latest document; Exit waits for it', async () => {
  let release;
  const gate = new Promise((resolve) => { release = resolve; });
  const { Api, messages } = apiWithBridge((command, args) => (args && args.document && args.document.prefs.lang === 'de' ? gate : null));
  const program = new Program();
  const doc = storeOf(500);
  const first = Api.saveStore(doc);
  // The later saves are asked for only once the first has reached the program.
  while (!messages.some((m) => m.args && m.args.document && m.args.document.prefs.lang === 'de')) {
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  const later = [];
  for (const lang of ['en', 'fr', 'it']) {
    doc.prefs = { lang };
    later.push(Api.saveStore(doc));
  }
  const exit = Api.exit();
  release();
  await Promise.all([first, ...later, exit]);
  const saves = messages.filter((m) => m.command === 'save_store_runs');
  saves.forEach((m) => program.receive(m));
  assert.deepEqual(program.saved.map((text) => JSON.parse(text).prefs.lang), ['de', 'it']);
  assert.equal(messages.at(-1).command, 'exit_app', 'Exit goes after the last save');
});

test('a file save writes its names as JSON and the bytes as Base64, for one file and a series', async () => {
  const { Api, messages } = apiWithBridge(() => '/home/u/x');
  const bytes = Uint8Array.from({ length: 70000 }, (_, i) => (i * 31) % 256);
  const b64 = Buffer.from(bytes).toString('base64');
  await Api.saveFile('Torque "Data"\\1.csv', bytes, 'CSV', 'csv');
  await Api.saveFiles('Report.png', [bytes, bytes.subarray(0, 5)], 'PNG', 'png');
  assert.deepEqual(messages.map((m) => [m.command, m.args]), [
    ['save_file', { defaultName: 'Torque "Data"\\1.csv', filterName: 'CSV', ext: 'csv', data: b64 }],
    ['save_files', { defaultName: 'Report.png', filterName: 'PNG', ext: 'png', files: [b64, Buffer.from(bytes.subarray(0, 5)).toString('base64')] }],
  ]);
});
