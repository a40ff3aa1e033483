// StoreText: the store document as JSON text, written from runs of records
// whose text is kept, and the saver that sends those runs to the program.
// Pure: no page, no host; the saver is handed the bridge it sends through.
'use strict';
const StoreText = (function () {
  // The store document as JSON text, exactly as JSON.stringify writes it. A
  // store holds tens of thousands of records and every change is saved;
  // writing all of it each time would hold the page for hundreds of
  // milliseconds. So the records' text is kept in runs of about a thousand
  // records, and a run is written anew only when a record in it changed (its
  // note or its part, batch and operator: a record's other fields never
  // change once it is stored), left or
  // came in. Runs end after records picked by their id, not by position, so
  // that records added or removed in one place leave the other runs as they
  // were. Each text of a run has a key of its own: the program keeps the runs
  // it was sent, and a save sends only the runs it does not have.
  const RUN_END_ONE_IN = 1024;
  const runEnds = new WeakMap(); // record -> whether a run ends after it
  const runs = new WeakMap();    // first record of a run -> { records, notes, assigned, text, key }
  let runsWritten = 0;

  function hashOf(text) { // FNV-1a
    let hash = 0x811c9dc5;
    for (let i = 0; i < text.length; i++) hash = Math.imul(hash ^ text.charCodeAt(i), 0x01000193);
    return hash >>> 0;
  }

  const isRecordObject = (value) => value !== null && typeof value === 'object';
  // What a record's part, batch and operator were when its run was written;
  // '' for none, so that the stores without them compare no more than notes.
  const assignedOf = (record) => (record.part || record.batch || record.operator
    ? (record.part || '') + '\u0001' + (record.batch || '') + '\u0001' + (record.operator || '') : '');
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
      if (cached.records[k] !== record || cached.notes[k] !== record.note || cached.assigned[k] !== assignedOf(record)) return false;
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
    const made = { records: run, notes: run.map((record) => record.note), assigned: run.map(assignedOf), text, key: newRunKey() };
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
  // A save naming runs the program does not hold is answered with their keys
  // and written nothing; those runs and the document then go again, in the
  // same save.
  const PAUSE_AFTER_MS = 10;
  const RUNS_PER_MESSAGE_CHARS = 1 << 20;
  const HEALS_PER_SAVE = 2;
  const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 0));

  // The pause between the steps of long work (an upload's merge, a save's
  // runs). A turn of its own comes round again at once: steps in a row keep
  // the engine's thread running for as long as all of them take, and a click
  // or a paint waits behind the steps queued before it. A few milliseconds
  // with nothing to do leave the thread free to answer them.
  const REST_MS = 4;
  const rest = () => new Promise((resolve) => setTimeout(resolve, REST_MS));

  // A save starts once the change that asked for it is on screen: writing
  // runs in the same turn would hold that frame back. A page that paints
  // nothing (hidden, or no page at all) starts it a moment later instead.
  const PAINT_WAIT_MS = 50;
  function afterPaint() {
    if (typeof requestAnimationFrame !== 'function') return nextTurn();
    return new Promise((resolve) => {
      const timer = setTimeout(resolve, PAINT_WAIT_MS);
      requestAnimationFrame(() => { clearTimeout(timer); setTimeout(resolve, 0); });
    });
  }

  function storeSaver(bridge) {
    // The run keys the program holds for certain: those of the last document
    // it wrote or of the runs it last took. Empty while a send is under way,
    // so that a send that fails anywhere leaves nothing counted on.
    let held = new Set();
    let queue = Promise.resolve();

    const runsText = (list) => '{' + list.map((run) => JSON.stringify(run.key) + ':' + JSON.stringify(run.text)).join(',') + '}';

    function post(text, replies) {
      const reply = bridge.requestText('save_store_runs', text);
      reply.catch(() => {}); // answered below, once every message is sent
      replies.push(reply);
    }

    // `runs` in messages of about a megabyte, the last one with `save`
    // ({ members, keys }) when given. Resolves with the last message's answer
    // once all are answered: that of the save when there is one (a runs
    // message refused before it shows there as missing runs), else the first
    // refusal.
    async function sendRuns(runs, save) {
      const replies = [];
      let batch = [];
      let chars = 0;
      for (const run of runs) {
        if (chars > 0 && chars + run.text.length > RUNS_PER_MESSAGE_CHARS) {
          post('{"runs":' + runsText(batch) + '}', replies);
          batch = [];
          chars = 0;
          await nextTurn();
        }
        batch.push(run);
        chars += run.text.length;
      }
      let last = '{"runs":' + runsText(batch);
      if (save) last += ',"document":' + save.members + ',"order":' + JSON.stringify(save.keys);
      post(last + '}', replies);
      const answers = await Promise.allSettled(replies);
      const refused = save ? answers.at(-1) : answers.find((answer) => answer.status === 'rejected');
      if (refused && refused.status === 'rejected') throw refused.reason;
      return answers.at(-1).value;
    }

    const missingIn = (answer) => (answer && Array.isArray(answer.missing) ? answer.missing : null);

    // Sends the runs the program lacks; with `doc`, the save itself.
    async function send(records, doc) {
      const list = await recordRuns(records, rest);
      const keys = list.map((run) => run.key);
      let runs = list.filter((run) => !held.has(run.key));
      held = new Set();
      const save = doc ? { members: membersText(doc, false), keys } : null;
      for (let heals = 0; ; heals++) {
        const missing = missingIn(await sendRuns(runs, save));
        if (!save || !missing) break;
        if (heals === HEALS_PER_SAVE) throw new Error('the program did not keep the store\'s runs ' + missing.join(', '));
        const wanted = new Set(missing);
        runs = list.filter((run) => wanted.delete(run.key));
      }
      held = new Set(keys);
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
        waiting = enqueue(async () => {
          await afterPaint();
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

  return Object.freeze({ documentText, recordRuns, storeSaver, nextTurn, rest, afterPaint });
})();
if (typeof module !== 'undefined') module.exports = StoreText;
