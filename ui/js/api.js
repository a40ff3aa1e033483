// Api: the page's only way to the host. Inside the program the shell injects
// window.tl2Bridge and every operation becomes a host command; opened in a
// plain browser there is no bridge and a preview implementation simulates a
// wrench, keeps the store in local storage and uses the browser's downloads.
'use strict';
const Api = (function () {
  const root = typeof window !== 'undefined' ? window : globalThis;
  const P = typeof Proto !== 'undefined' ? Proto : require('./protocol.js');

  // The value of a reply text, {"ok":true,"value":…}; its error text is thrown.
  function replyValue(text) {
    const answer = JSON.parse(text);
    if (answer.ok) return answer.value;
    throw answer.error;
  }

  // Base64 of a byte array, converted in slices so that no call to
  // String.fromCharCode gets more arguments than the engine allows.
  const B64_SLICE = 0x8000;
  // Three slices hold a whole number of 3-byte groups, so each three encode on
  // their own to exactly their part of the whole text: a large file never
  // needs its entire binary string and its entire Base64 text at once.
  function toB64(bytes) {
    const encoded = [];
    let slices = [];
    for (let at = 0; at < bytes.length; at += B64_SLICE) {
      slices.push(String.fromCharCode.apply(null, bytes.subarray(at, at + B64_SLICE)));
      if (slices.length === 3) { encoded.push(btoa(slices.join(''))); slices = []; }
    }
    if (slices.length) encoded.push(btoa(slices.join('')));
    return encoded.join('');
  }

  // The store document as JSON text, exactly as JSON.stringify writes it. A
  // store holds tens of thousands of records and every change is saved;
  // writing all of it each time would hold the page for hundreds of
  // milliseconds. So the records' text is kept in runs of about a thousand
  // records, and a run is written anew only when a record in it changed (its
  // note: a record's other fields never change once it is stored), left or
  // came in. Runs end after records picked by their id, not by position, so
  // that records added or removed in one place leave the other runs as they
  // were. Each text of a run has a key of its own: the program keeps the runs
  // it was sent, and a save sends only the runs it does not have.
  const RUN_END_ONE_IN = 1024;
  const runEnds = new WeakMap(); // record -> whether a run ends after it
  const runs = new WeakMap();    // first record of a run -> { records, notes, text, key }
  let runsWritten = 0;

  function hashOf(text) { // FNV-1a
    let hash = 0x811c9dc5;
    for (let i = 0; i < text.length; i++) hash = Math.imul(hash ^ text.charCodeAt(i), 0x01000193);
    return hash >>> 0;
  }

  const isRecordObject = (value) => value !== null && typeof value === 'object';
  const newRunKey = () => 'r' + (++runsWritten);

  function endsRun(record) {
    if (!isRecordObject(record)) return true;
    let ends = runEnds.get(record);
    if (ends === undefined) {
      ends = hashOf(String(record.id)) % RUN_END_ONE_IN === 0;
      runEnds.set(record, ends);
    }
    return ends;
  }

  function sameRun(cached, records, start) {
    for (let k = 0; k < cached.records.length; k++) {
      const record = records[start + k];
      if (cached.records[k] !== record || cached.notes[k] !== record.note) return false;
    }
    return true;
  }

  // The run records[start, end): { key, text }, from the cache when unchanged.
  function runOf(records, start, end) {
    const first = records[start];
    if (!isRecordObject(first)) return { key: newRunKey(), text: JSON.stringify(first) ?? 'null' }; // a run of its own
    const cached = runs.get(first);
    if (cached !== undefined && cached.records.length === end - start && sameRun(cached, records, start)) return cached;
    const run = records.slice(start, end);
    const text = run.map((record) => JSON.stringify(record) ?? 'null').join(',');
    const made = { records: run, notes: run.map((record) => record.note), text, key: newRunKey() };
    runs.set(first, made);
    return made;
  }

  function runEndAfter(records, start) {
    let end = start;
    while (end < records.length - 1 && !endsRun(records[end]) && isRecordObject(records[end + 1])) end++;
    return end + 1;
  }

  // The runs of a records list in order.
  function* runsOf(records) {
    for (let start = 0; start < records.length;) {
      const end = runEndAfter(records, start);
      yield runOf(records, start, end);
      start = end;
    }
  }

  // The same as a list, awaiting `pause` whenever writing runs has held the
  // page for a while.
  async function recordRuns(records, pause) {
    const list = [];
    let since = performance.now();
    for (const run of runsOf(records)) {
      list.push(run);
      if (performance.now() - since > PAUSE_AFTER_MS) { await pause(); since = performance.now(); }
    }
    return list;
  }

  const recordsText = (records) => '[' + Array.from(runsOf(records), (run) => run.text).join(',') + ']';

  // The document's members as JSON.stringify writes them; `records` is
  // written by recordsText, or left out when `withRecords` is false.
  function membersText(doc, withRecords) {
    const members = [];
    for (const key of Object.keys(doc)) {
      const value = doc[key];
      const isRecords = key === 'records' && Array.isArray(value);
      if (isRecords && !withRecords) continue;
      const text = isRecords ? recordsText(value) : JSON.stringify(value);
      if (text !== undefined) members.push(JSON.stringify(key) + ':' + text);
    }
    return '{' + members.join(',') + '}';
  }

  const documentText = (doc) => membersText(doc, true);

  // Saving to the program: one save after another; each first sends the
  // runs the program does not hold, about a megabyte per message with a turn
  // for the page between messages, then the document's other members and the
  // order of its runs. So no save holds the page for long, whatever the store.
  const PAUSE_AFTER_MS = 20;
  const RUNS_PER_MESSAGE_CHARS = 1 << 20;
  const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 0));

  function storeSaver(bridge) {
    let held = new Set(); // the run keys of the last document sent
    let queue = Promise.resolve();

    const runsText = (list) => '{' + list.map((run) => JSON.stringify(run.key) + ':' + JSON.stringify(run.text)).join(',') + '}';

    // Sends the runs the program lacks; with `doc`, the save itself.
    async function send(records, doc) {
      const list = await recordRuns(records, nextTurn);
      const fresh = list.filter((run) => !held.has(run.key));
      const replies = [];
      let batch = [];
      let chars = 0;
      for (const run of fresh) {
        if (chars > 0 && chars + run.text.length > RUNS_PER_MESSAGE_CHARS) {
          replies.push(bridge.requestText('save_store_runs', '{"runs":' + runsText(batch) + '}'));
          batch = [];
          chars = 0;
          await nextTurn();
        }
        batch.push(run);
        chars += run.text.length;
      }
      const keys = list.map((run) => run.key);
      let last = '{"runs":' + runsText(batch);
      if (doc) last += ',"document":' + membersText(doc, false) + ',"order":' + JSON.stringify(keys);
      replies.push(bridge.requestText('save_store_runs', last + '}'));
      held = new Set(keys);
      try {
        await Promise.all(replies);
      } catch (e) {
        held = new Set(); // the next save sends every run again
        throw e;
      }
    }

    const enqueue = (work) => {
      const done = queue.then(work);
      queue = done.catch(() => {});
      if (bridge.sending) bridge.sending(queue);
      return done;
    };
    // Changes made while a save is under way share the one save after it,
    // which sends the document as it is when that save begins.
    let waiting = null;
    let latest = null;
    function saveStore(doc) {
      latest = doc;
      if (!waiting) {
        waiting = enqueue(() => {
          waiting = null;
          return send(latest.records.slice(), latest);
        });
      }
      return waiting;
    }
    return {
      saveStore,
      // After the boot: the runs go over in the background, so that the first
      // change sends only its own run.
      prepareSaves: (doc) => enqueue(() => send(doc.records.slice(), null)).catch(() => {}),
      sent: () => queue,
    };
  }

  function clockArray(date) {
    return [date.getFullYear(), date.getMonth() + 1, date.getDate(),
      date.getHours(), date.getMinutes(), date.getSeconds()];
  }

  // 48 tightenings over the last six days, oldest first. The base follows the
  // day of the call, so uploads on the same day give identical records.
  function mockRecords(count, now) {
    const base = new Date(now === undefined ? Date.now() : now);
    base.setDate(base.getDate() - 6);
    base.setHours(8, 30, 0, 0);
    const records = [];
    for (let i = 0; i < count; i++) {
      const t = new Date(base.getTime() + i * 11160000 + (i % 7) * 97000);
      const mode = i % 5 === 3 ? 2 : (i % 3 === 0 ? 0 : 1);
      const unit = i % 9 === 4 ? 1 : 0;
      const preset = unit === 1 ? 6120 : 600 + (i % 4) * 150;
      const actual = preset + ((i * 37) % 60) - 20;
      const presetAngle = mode === 2 ? 900 : 0;
      const actualAngle = mode === 2 ? 900 + (i % 5) * 7 : 0;
      const angleTorque = mode === 2 ? actual : 0;
      records.push([t.getFullYear() - 2000, t.getMonth() + 1, t.getDate(), t.getHours(),
        t.getMinutes(), t.getSeconds(), mode, unit,
        preset >> 8, preset & 255, actual >> 8, actual & 255,
        presetAngle >> 8, presetAngle & 255, actualAngle >> 8, actualAngle & 255,
        angleTorque >> 8, angleTorque & 255]);
    }
    return records;
  }

  // Download names of a series: TorqueData_x.png -> TorqueData_x_1.png, ...
  function seriesName(name, index) {
    const dot = name.lastIndexOf('.');
    if (dot < 0) return name + '_' + (index + 1);
    return name.slice(0, dot) + '_' + (index + 1) + name.slice(dot);
  }

  // The arguments of a file save as JSON text: the names written by
  // JSON.stringify, then the member holding the files' Base64 text.
  const fileArgsText = (names, filesMember) => JSON.stringify(names).slice(0, -1) + ',' + filesMember + '}';

  function hostApi(bridge) {
    const request = (command, args) => bridge.request(command, args || {});
    const saver = storeSaver(bridge);
    return {
      isMock: false,
      detect: () => request('detect_wrench'),
      async upload(onProgress) {
        const unlisten = await bridge.listen('upload-progress', (p) => onProgress(p.received, p.total));
        try {
          // The reply is read straight into bytes when it has the program's
          // usual shape; tens of thousands of small arrays cost the page more.
          const text = await bridge.requestRaw('upload_records', '{}');
          return P.packedUpload(text) ?? replyValue(text);
        } finally {
          unlisten();
        }
      },
      cancelUpload: () => request('cancel_upload'),
      syncTime: () => request('sync_time'),
      readTime: () => request('read_time'),
      loadStore: () => request('load_store'),
      keepStoreCopy: () => request('keep_store_copy'),
      saveStore: saver.saveStore,
      prepareSaves: saver.prepareSaves,
      // The Base64 text goes into the message as it is (it needs no escaping):
      // for a document of a hundred megabytes, JSON.stringify would copy it
      // once more and take a second over it.
      saveFile: (defaultName, bytes, filterName, ext) =>
        bridge.requestText('save_file', fileArgsText({ defaultName, filterName, ext }, '"data":"' + toB64(bytes) + '"')),
      saveFiles: (defaultName, list, filterName, ext) =>
        bridge.requestText('save_files', fileArgsText({ defaultName, filterName, ext }, '"files":["' + list.map(toB64).join('","') + '"]')),
      listPrinters: () => request('list_printers'),
      print: (opts) => request('print_page', opts),
      // The central database: the password goes only to these two commands.
      centralStatus: () => request('central_status'),
      centralSyncNow: () => request('central_sync_now'),
      centralTest: (uri, station, password) => request('central_test', { uri, station, password }),
      centralSavePassword: (uri, station, password) => request('central_save_password', { uri, station, password }),
      // handler(CentralStatus) on every change; answers a promise of the unlisten function.
      onCentralStatus: (handler) => bridge.listen('central-status', handler),
      // All stations: the central table read through the program's own
      // reading connection; errors come as "<code>: <reason>".
      centralCount: (filter) => request('central_count', { filter }),
      centralRows: (filter, first, count) => request('central_rows', { filter, first, count }),
      centralStats: (filter, limits, subgroup) => request('central_stats', { filter, limits, subgroup }),
      centralFacets: (filter) => request('central_facets', { filter }),
      // What is still being saved goes out before the program ends.
      exit: () => saver.sent().then(() => request('exit_app')),
    };
  }

  const MOCK_INFO = Object.freeze({ model: 4, range: 135, minPercent: 5, count: 48 });
  const MOCK_SERIAL = 'VD4E135K2503071';
  const MOCK_MAC = '3C:71:BF:A4:5E:12';
  const MOCK_PRINTERS = ['Microsoft Print to PDF', 'Office Printer (mock)'];
  const STORE_KEY = 'tl2-store';
  const CONNECT_AFTER_MS = 2500;
  const PREVIEW_CENTRAL = Object.freeze({ state: 'off', pending: 0, since: '', reason: '', station: 'preview' });

  // The simulation loads after this script; without it every command is off.
  const centralOff = async () => { throw 'off: no central table in this preview'; };
  const centralPreview = () => (typeof CentralPreview !== 'undefined' ? CentralPreview
    : { count: centralOff, rows: centralOff, stats: centralOff, facets: centralOff });

  function previewApi() {
    const startedAt = Date.now();
    const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const storage = () => root.localStorage;
    let uploadCancelled = false;

    function download(name, bytes) {
      const url = URL.createObjectURL(new Blob([bytes]));
      const link = document.createElement('a');
      link.href = url;
      link.download = name;
      document.body.appendChild(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 2000);
    }

    return {
      isMock: true,
      async detect() {
        await wait(150);
        if (Date.now() - startedAt < CONNECT_AFTER_MS) return { connected: false };
        return { connected: true, port: 'COM6 (mock)', info: { ...MOCK_INFO }, serial: MOCK_SERIAL, mac: MOCK_MAC };
      },
      async upload(onProgress) {
        const records = mockRecords(MOCK_INFO.count);
        uploadCancelled = false;
        for (let i = 1; i <= records.length; i++) {
          await wait(35);
          if (uploadCancelled) throw new Error('Upload cancelled');
          onProgress(i, records.length);
        }
        return records;
      },
      async cancelUpload() {
        uploadCancelled = true;
        return true;
      },
      async syncTime() {
        await wait(400);
        const now = Date.now();
        return { before: clockArray(new Date(now - 197000)), after: clockArray(new Date(now)) };
      },
      async readTime() { return clockArray(new Date()); },
      async loadStore() {
        try {
          const text = storage().getItem(STORE_KEY);
          return text === null ? null : JSON.parse(text);
        } catch (e) {
          return null;
        }
      },
      async keepStoreCopy() {
        const copy = STORE_KEY + '.before-repair';
        storage().setItem(copy, storage().getItem(STORE_KEY) || '');
        return copy;
      },
      async saveStore(data) {
        try { storage().setItem(STORE_KEY, documentText(data)); } catch (e) { /* full storage: ignored */ }
        return true;
      },
      // Writes the runs' text ahead, a little at a time.
      prepareSaves: (doc) => recordRuns(doc.records.slice(), nextTurn).then(() => {}),
      async saveFile(defaultName, bytes) {
        download(defaultName, bytes);
        return defaultName;
      },
      async saveFiles(defaultName, list) {
        for (let i = 0; i < list.length; i++) {
          download(seriesName(defaultName, i), list[i]);
          await wait(250);
        }
        return defaultName;
      },
      async listPrinters() { return MOCK_PRINTERS.slice(); },
      async print() { root.print(); return true; },
      async exit() { root.close(); },
      // No central database without the program: always off.
      centralStatus: async () => ({ ...PREVIEW_CENTRAL }),
      centralSyncNow: async () => ({ ...PREVIEW_CENTRAL }),
      centralTest: async () => ({ code: 'error', detail: 'not available in preview' }),
      centralSavePassword: async () => ({ stored: false, reason: 'not available in preview' }),
      onCentralStatus: async () => () => {},
      // All stations from the simulated central table (js/central-preview.js).
      centralCount: (filter) => centralPreview().count(filter),
      centralRows: (filter, first, count) => centralPreview().rows(filter, first, count),
      centralStats: (filter, limits) => centralPreview().stats(filter, limits),
      centralFacets: (filter) => centralPreview().facets(filter),
    };
  }

  const impl = root.tl2Bridge ? hostApi(root.tl2Bridge) : previewApi();
  return Object.freeze(Object.assign(impl, { toB64, documentText, mockRecords, seriesName, MOCK_INFO }));
})();
if (typeof module !== 'undefined') module.exports = Api;
