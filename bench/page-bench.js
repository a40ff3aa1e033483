#!/usr/bin/env node
'use strict';
// Page figures with a large store, in WebKitGTK (the program's engine, through
// WebKitWebDriver and MiniBrowser) and in headless Chromium, side by side.
// Each measurement is one page-side function that both engines run; the
// page talks to a stand-in of the program's bridge (bench/bridge.js) that
// answers at once. Figures are medians of several runs; targets are the
// WebKitGTK medians the page aims for.
//   node bench/page-bench.js [--records N] [--engine webkit|chromium|both]
//        [--ui DIR] [--runs N] [--limit SECONDS] [--display :N] [--verbose]
// --verbose also prints every run's figure.
const { serveUi } = require('../tests/ui/harness.js');
const { bridgeScript } = require('./bridge.js');
const { parseOptions, benchEngines } = require('./runner.js');

const USAGE = 'page-bench.js [--records N] [--engine webkit|chromium|both] [--ui DIR] [--runs N] [--limit SECONDS] [--display :N] [--window WxH] [--verbose]';
const DELETE_COUNT = 10000;
const ASSIGN_COUNT = 10000;

// ---- Page-side measurements: each returns figures in ms by row key ----

async function redraw() {
  await __bench.settle();
  const t0 = performance.now();
  RecordTable.renderTable();
  void document.body.offsetHeight;
  return { redraw: performance.now() - t0 };
}

// A column's header clicked: the store's records sorted by the actual
// torque, then the other way, then by the date, oldest first;
// each until the next frame is drawn.
async function headerSort() {
  const head = (col) => document.querySelector(`#data-table th[data-sort="${col}"]`);
  const out = {};
  for (const [key, col] of [['sortUp', 'actualTorque'], ['sortDown', 'actualTorque'], ['sortDate', 'date']]) {
    await __bench.settle();
    const t0 = performance.now();
    head(col).click();
    await __bench.nextFrame();
    out[key] = performance.now() - t0;
  }
  // Ascending by the date, then descending: the store's order again.
  head('date').click();
  await __bench.nextFrame();
  return out;
}

async function clickRow(run) {
  await __bench.settle();
  const rows = __bench.rowsInView();
  const row = rows[1 + (run % (rows.length - 1))];
  const t0 = performance.now();
  row.cells[2].click();
  await __bench.nextFrame();
  const ms = performance.now() - t0;
  return { click: ms, checks: App.state.sel.has(row.dataset.id) ? [] : ['the clicked row was not selected'] };
}

// The scroll box jumps, as a dragged scroll bar makes it; the row of the
// record now at that place must exist.
async function jump() {
  const area = document.querySelector('.table-area');
  const list = App.visibleRecords();
  const out = { checks: [] };
  for (const [key, place] of [['jumpMiddle', 0.5], ['jumpEnd', 1]]) {
    area.scrollTop = 0;
    await __bench.settle();
    const target = place * (area.scrollHeight - area.clientHeight);
    const t0 = performance.now();
    area.scrollTop = target;
    await __bench.nextFrame();
    out[key] = performance.now() - t0;
    const index = place === 1 ? list.length - 1 : Math.floor(list.length / 2);
    if (!document.querySelector(`#rows > tr[data-id="${CSS.escape(list[index].id)}"]`)) {
      out.checks.push(`no row of record ${index} after the jump to ${place === 1 ? 'the end' : 'the middle'}`);
    }
  }
  area.scrollTop = 0;
  await __bench.nextFrame();
  return out;
}

async function ctrlA() {
  App.state.sel.clear();
  App.state.multi = false;
  document.getElementById('multi-select').checked = false;
  RecordTable.renderSelection();
  await __bench.settle();
  const t0 = performance.now();
  document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', code: 'KeyA', ctrlKey: true, bubbles: true, cancelable: true }));
  await __bench.nextFrame();
  const ms = performance.now() - t0;
  const selected = App.state.sel.size;
  App.state.sel.clear();
  RecordTable.renderSelection();
  await __bench.nextFrame();
  return { ctrlA: ms, checks: selected === App.visibleRecords().length ? [] : [`Ctrl+A selected ${selected}`] };
}

async function headerCheckbox() {
  App.state.sel.clear();
  RecordTable.renderSelection();
  const out = { checks: [] };
  for (const key of ['checkAllOn', 'checkAllOff']) {
    await __bench.settle();
    const t0 = performance.now();
    document.getElementById('check-all').click();
    await __bench.nextFrame();
    out[key] = performance.now() - t0;
    const expected = key === 'checkAllOn' ? App.visibleRecords().length : 0;
    if (App.state.sel.size !== expected) out.checks.push(`${key}: ${App.state.sel.size} selected`);
  }
  return out;
}

// Delete of `count` selected records in the two steps a person sees: Delete
// until its question is painted, then OK until the table is redrawn without
// them (the save follows). Timed apart, as the person's reading of the
// question lies between them; the store is put back afterwards.
async function deleteSelected(count) {
  const state = App.state;
  const before = { records: state.doc.records, deleted: state.doc.deleted };
  const step = Math.floor(before.records.length / count);
  state.sel.clear();
  for (let i = 0; i < count; i++) state.sel.add(before.records[i * step].id);
  RecordTable.renderSelection();
  await __bench.settle();
  let t0 = performance.now();
  const deleting = Records.doDelete();
  const modal = document.getElementById('modal-confirm');
  await __bench.until(() => !modal.hidden, 'the confirm box');
  await __bench.nextFrame();
  const asked = performance.now() - t0;
  await __bench.settle();
  t0 = performance.now();
  document.getElementById('cf-ok').click();
  // Until the table shows the store without them; the save goes on after.
  await __bench.until(() => state.doc.records.length < before.records.length, 'the delete');
  await __bench.nextFrame();
  const ms = performance.now() - t0;
  await deleting;
  const removed = before.records.length - state.doc.records.length;
  state.doc.records = before.records;
  state.doc.deleted = before.deleted;
  state.sel.clear();
  RecordTable.renderTable();
  await __bench.nextFrame();
  return { deleteAsked: asked, delete: ms, checks: removed === count ? [] : [`${removed} removed`] };
}

// "Assign part…" for `count` selected records as a scanner does it: the
// button until the dialog is painted, then the scan's Enter until the table
// shows the part column (the save follows). The records lose the members
// again afterwards.
async function assignPart(count) {
  const state = App.state;
  const records = state.doc.records;
  const step = Math.floor(records.length / count);
  state.sel.clear();
  for (let i = 0; i < count; i++) state.sel.add(records[i * step].id);
  RecordTable.renderSelection();
  await __bench.settle();
  let t0 = performance.now();
  document.getElementById('assign-part').click();
  const modal = document.getElementById('modal-assign');
  await __bench.until(() => !modal.hidden, 'the assign dialog');
  await __bench.nextFrame();
  const opened = performance.now() - t0;
  const part = document.getElementById('as-part');
  part.value = 'PN-4711-0815';
  await __bench.settle();
  t0 = performance.now();
  part.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));
  await __bench.until(() => modal.hidden, 'the assignment');
  await __bench.nextFrame();
  const ms = performance.now() - t0;
  const assigned = records.filter((r) => r.part === 'PN-4711-0815').length;
  const column = !document.querySelector('#data-table th[data-col="part"]').hidden;
  Assignment.apply(records, {});
  state.sel.clear();
  RecordTable.renderTable();
  await Api.prepareSaves(state.doc);
  const checks = [];
  if (assigned !== count) checks.push(`${assigned} assigned`);
  if (!column) checks.push('no part column');
  return { assignOpened: opened, assign: ms, checks };
}

async function dayFilter() {
  const records = App.state.doc.records;
  const day = Proto.dateKey(records[Math.floor(records.length / 2)]);
  await __bench.settle();
  let t0 = performance.now();
  RecordTable.setFilter(day);
  await __bench.nextFrame();
  const set = performance.now() - t0;
  const shown = App.visibleRecords().length;
  await __bench.settle();
  t0 = performance.now();
  RecordTable.setFilter(null);
  await __bench.nextFrame();
  return { filterSet: set, filterClear: performance.now() - t0, checks: shown > 0 && shown < records.length ? [] : [`the day shows ${shown}`] };
}

async function language() {
  const out = {};
  for (const [key, lang] of [['langDe', 'de'], ['langEn', 'en']]) {
    await __bench.settle();
    const t0 = performance.now();
    App.setLangPreference(lang);
    await __bench.nextFrame();
    out[key] = performance.now() - t0;
  }
  return out;
}

async function noteEdit(run) {
  await __bench.settle();
  const rows = __bench.rowsInView();
  const row = rows[1 + (run % (rows.length - 1))];
  const id = row.dataset.id;
  const text = `bench note ${run}`;
  const t0 = performance.now();
  row.querySelector('td.note').click();
  const input = row.querySelector('td.note input');
  input.value = text;
  input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));
  await __bench.nextFrame();
  const ms = performance.now() - t0;
  const record = App.state.doc.records.find((r) => r.id === id);
  return { note: ms, checks: record.note === text ? [] : ['the note was not committed'] };
}

// An upload of as many new records as are stored: its reply text read as the
// page reads the program's, then merged into a copy of the store.
async function merge() {
  __bench.reply ||= __bench.uploadReply(App.state.doc.records.length);
  await __bench.settle();
  const read0 = performance.now();
  __bench.raws = (Proto.packedUpload && Proto.packedUpload(__bench.reply)) || JSON.parse(__bench.reply).value;
  const replyRead = performance.now() - read0;
  const doc = App.state.doc;
  const records = doc.records.slice();
  await __bench.settle();
  const t0 = performance.now();
  const added = RecordModel.mergeUpload(records, doc.deleted, __bench.raws, { model: 4, range: 135, minPercent: 5 }, 'SN-BENCH');
  RecordModel.sortRecords(records);
  const ms = performance.now() - t0;
  const read = __bench.raws.count ?? __bench.raws.length;
  return { replyRead, merge: ms, checks: added === read ? [] : [`${added} added`] };
}

// A save after a note changed, as every change is saved: from its start until
// the bridge holds its last message, and the longest stretch in between in
// which the page could do nothing else (a chain of zero-delay timers shows
// it). The store's text was sent once after the boot; it is awaited first.
async function saveAfterNote(run) {
  await Api.prepareSaves(App.state.doc);
  const records = App.state.doc.records;
  records[(run * 7919) % records.length].note = `bench save ${run}`;
  await __bench.settle();
  const holds = __bench.watchHolds();
  const t0 = performance.now();
  const saved = await App.save();
  const ms = performance.now() - t0;
  const longest = holds();
  const sent = __bench.lastRequest;
  return {
    save: ms,
    saveHeld: longest,
    checks: saved ? [] : ['the save failed'],
    info: `a save of one changed note sends ${(sent.chars / 1e3).toFixed(0)} k characters in its last message through tl2Bridge.${sent.method}`,
  };
}

// An upload of as many new records as are stored, as a person starts it
// with a wrench plugged in: the stand-in streams the progress, then the
// reply (its text as the program writes it). From the reply until the table
// shows the merged store, and until its save is handed over; beside them the
// longest stretch from Upload to the save in which the page could do nothing
// else: the window then answers no click, no key, no scroll. The store is put
// back afterwards, and its runs sent again, as after a boot.
async function uploadInto() {
  const state = App.state;
  const doc = state.doc;
  const before = doc.records.slice();
  const count = before.length;
  __bench.reply ||= __bench.uploadReply(count);
  __bench.upload = { text: __bench.reply, count, steps: 20, stepMs: 15, answeredAt: null };
  const device = state.device;
  await __bench.settle();
  const holds = __bench.watchHolds();
  state.device = { connected: true, info: { model: 4, range: 135, minPercent: 5 }, serial: 'SN-BENCH' };
  const uploading = Records.doUpload();
  await __bench.until(() => doc.records.length > count || state.doc.records !== doc.records, 'the merged store', 60000);
  await __bench.nextFrame();
  const shown = performance.now() - __bench.upload.answeredAt;
  await uploading;
  const saved = performance.now() - __bench.upload.answeredAt;
  const held = holds();
  state.device = device;
  const added = state.doc.records.length - count;
  state.doc.records = before;
  state.sel.clear();
  RecordTable.renderTable();
  await Api.prepareSaves(state.doc);
  return { uploadShown: shown, uploadSaved: saved, uploadHeld: held, checks: added === count ? [] : [`${added} added`] };
}

// ---- The table of figures ----

// `perRun`: the function is given the run's number (to click another row each
// time); `arg`: given this instead.
const deleteCount = (opts) => Math.min(DELETE_COUNT, Math.floor(opts.records / 2));
const assignCount = (opts) => Math.min(ASSIGN_COUNT, Math.floor(opts.records / 2));
const MEASURES = [
  { name: 'save', fn: saveAfterNote, keys: ['save', 'saveHeld'], perRun: true },
  { name: 'full redraw', fn: redraw, keys: ['redraw'] },
  { name: 'header sort', fn: headerSort, keys: ['sortUp', 'sortDown', 'sortDate'] },
  { name: 'row click', fn: clickRow, keys: ['click'], perRun: true },
  { name: 'jump', fn: jump, keys: ['jumpMiddle', 'jumpEnd'] },
  { name: 'Ctrl+A', fn: ctrlA, keys: ['ctrlA'] },
  { name: 'header checkbox', fn: headerCheckbox, keys: ['checkAllOn', 'checkAllOff'] },
  { name: 'delete', fn: deleteSelected, keys: ['deleteAsked', 'delete'], arg: deleteCount },
  { name: 'assign part', fn: assignPart, keys: ['assignOpened', 'assign'], arg: assignCount },
  { name: 'day filter', fn: dayFilter, keys: ['filterSet', 'filterClear'] },
  { name: 'language', fn: language, keys: ['langDe', 'langEn'] },
  { name: 'note edit', fn: noteEdit, keys: ['note'], perRun: true },
  { name: 'upload merge', fn: merge, keys: ['replyRead', 'merge'] },
  { name: 'upload', fn: uploadInto, keys: ['uploadShown', 'uploadSaved', 'uploadHeld'] },
];

const rows = (opts) => [
  { key: 'bootDone', label: 'boot done (store loaded, polling started)' },
  { key: 'interactive', label: 'boot to interactive (main screen, table painted)', target: '≤ 1.5 s' },
  { key: 'redraw', label: 'full redraw: renderTable + layout', target: '≤ 50 ms' },
  { key: 'sortUp', label: 'header click: sorted by actual torque → next frame' },
  { key: 'sortDown', label: '  again: the other way → next frame' },
  { key: 'sortDate', label: '  the date header: oldest first → next frame' },
  { key: 'click', label: 'click on a row in view → next frame', target: '≤ 50 ms' },
  { key: 'jumpMiddle', label: 'jump to the middle → next frame', target: '≤ 50 ms' },
  { key: 'jumpEnd', label: 'jump to the end → next frame', target: '≤ 50 ms' },
  { key: 'ctrlA', label: 'Ctrl+A → next frame', target: '≤ 100 ms' },
  { key: 'checkAllOn', label: 'header checkbox on → next frame', target: '≤ 100 ms' },
  { key: 'checkAllOff', label: 'header checkbox off → next frame', target: '≤ 100 ms' },
  { key: 'deleteAsked', label: `delete of ${deleteCount(opts)} selected: Delete → question, next frame`, target: '≤ 35 ms' },
  { key: 'delete', label: `delete of ${deleteCount(opts)} selected: OK → redrawn, next frame`, target: '≤ 35 ms' },
  { key: 'assignOpened', label: `assign part to ${assignCount(opts)} selected: Assign part… → dialog, next frame` },
  { key: 'assign', label: `assign part to ${assignCount(opts)} selected: Enter → redrawn with the column, next frame`, target: '≤ 100 ms' },
  { key: 'filterSet', label: 'day filter set → next frame', target: '≤ 100 ms' },
  { key: 'filterClear', label: 'day filter cleared → next frame', target: '≤ 100 ms' },
  { key: 'langDe', label: 'language to de → next frame', target: '≤ 35 ms' },
  { key: 'langEn', label: 'language back to en → next frame', target: '≤ 35 ms' },
  { key: 'note', label: 'note edit, Enter → next frame', target: '≤ 50 ms' },
  { key: 'replyRead', label: `upload reply of ${opts.records} records read` },
  { key: 'merge', label: `upload merge + sort, ${opts.records} new records`, target: '≤ 300 ms' },
  { key: 'uploadShown', label: `upload of ${opts.records} new records: reply → table shows them, next frame` },
  { key: 'uploadSaved', label: `upload of ${opts.records} new records: reply → save handed over` },
  { key: 'uploadHeld', label: `upload of ${opts.records} new records: longest hold of the page`, target: '≤ 100 ms' },
  { key: 'save', label: 'save of a changed note, until handed over' },
  { key: 'saveHeld', label: 'save of a changed note, longest hold of the page', target: '≤ 50 ms' },
  { key: 'pssBoot', label: 'web process PSS after boot', unit: 'MiB' },
  { key: 'pssPeak', label: 'web process peak PSS over the run', unit: 'MiB' },
];

async function main() {
  const opts = parseOptions(process.argv.slice(2), { records: 65535, runs: 5, limitSeconds: 120, display: ':91' }, USAGE);
  const server = await serveUi({ root: opts.ui, inject: bridgeScript({ records: opts.records }) });
  try {
    await benchEngines({
      url: server.url, measures: MEASURES, rows: rows(opts), opts, viewport: { width: 1280, height: 800 },
      title: `Page figures, ${opts.records} stored records`,
    });
  } finally {
    server.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
