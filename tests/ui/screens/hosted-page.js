'use strict';
// The page on the fake host (tests/fake-host.js), as inside the program:
// - openHostedPage: a wrench the tests plug, unplug and make fail through
//   FakeHost.wrench and FakeHost.fail, the page clock under the test's
//   control; the host answers as a real one does, a little later (10 ms, the
//   clock set and the upload 100 ms);
// - openReady: the preview wrench's records loaded ready, nothing to wait for;
// - hostWithStore: a large store, for openPage's init.
const { onFakeHost } = require('../../fake-host.js');
const { START, uploadedStore } = require('./preview-page.js');
const { openPage } = require('../harness.js');

// In the page: two records on the wrench, answers that take their time, the
// copy name the program gives, and saveFails(text) (null: saves work again),
// which fails the saves that write the store (a document's message).
function wrenchHost() {
  const raw = (s) => [25, 3, 7, 8, 30, s, 1, 0, 2, 88, 2, 73, 0, 0, 0, 0, 0, 0];
  Object.assign(FakeHost.wrench, { records: [raw(0), raw(1)], info: { model: 4, range: 135, minPercent: 5, count: 2 } });
  for (const command of Object.keys(FakeHost.defaults)) FakeHost.delayMs[command] = 10;
  Object.assign(FakeHost.delayMs, { sync_time: 100, upload_records: 100 });
  FakeHost.on('keep_store_copy', () => 'store.json.before-repair-20250313-150000');
  window.saveFails = (text) => {
    if (text === null) delete FakeHost.fail.save_store_runs;
    else FakeHost.fail.save_store_runs = (args) => (args.document ? text : undefined);
  };
  // The times the page wrote the store (a message with the document).
  window.storeSaves = () => FakeHost.calls.filter((c) => c.command === 'save_store_runs' && c.args.document).length;
}
const hostedInit = onFakeHost(wrenchHost);

// The page on that host, the page clock under the test's control; `setUp(arg)`
// runs in the page after the host is made, before the page's scripts.
async function openHostedPage(browser, url, { viewport = { width: 1024, height: 768 }, setUp = null, arg } = {}) {
  const context = await browser.newContext({ viewport });
  await context.clock.install({ time: START });
  await context.clock.pauseAt(new Date(START.getTime() + 10));
  await context.addInitScript(hostedInit);
  if (setUp) await context.addInitScript(setUp, arg);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(url);
  await page.clock.runFor(100);
  return { page, context, errors };
}

// In the page: the fake host with the store given, its saved files handed
// over as downloads; the local storage entries given are set.
const readyInit = onFakeHost(({ store, stored }) => {
  FakeHost.store = store;
  FakeHost.downloads = true;
  for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
});

// The page on the fake host with the preview wrench's 48 records loaded
// ready (no wrench plugged, no upload to wait for), on the main screen as
// "Open records" leaves it. `prefs` go into the store; `stored` (key: text)
// into the page's local storage; the other options are openPage's.
async function openReady(browser, url, { prefs = { lang: 'en', theme: 'light', themeV: 2 }, stored = {}, ...options } = {}) {
  const opened = await openPage(browser, url, { ...options, init: { fn: readyInit, arg: { store: uploadedStore({ prefs }), stored } } });
  await opened.page.click('#open-records');
  await opened.page.waitForFunction(() => App.state.screen === 'main' && App.state.doc.records.length === 48 && !App.state.busy);
  return opened;
}

// In the page: a store of `count` records, one a minute back from
// 2025-03-13 15:00, no wrench (the preview's would upload its own), one
// printer, and print_page noted in window.printArgs (for openPage's init).
function storeOf(count) {
  const records = [];
  const start = new Date(2025, 2, 13, 15, 0, 0).getTime();
  for (let i = 0; i < count; i++) {
    const t = new Date(start - i * 60000);
    records.push({ y: t.getFullYear(), mo: t.getMonth() + 1, d: t.getDate(), h: t.getHours(), mi: t.getMinutes(), s: 0,
      mode: 1, unit: 0, presetTorque: 600, actualTorque: 590 + (i % 20), presetAngle: 0, actualAngle: 0, angleTorque: 0,
      id: 'r' + i, dev: { model: 4, range: 135, minPercent: 5, serial: 'SN' }, note: '' });
  }
  FakeHost.store = { records, prefs: { lang: 'en', theme: 'light', themeV: 2 } };
  FakeHost.printers = ['Office Printer'];
  window.savedStore = () => FakeHost.store;
  window.printArgs = [];
  FakeHost.on('print_page', (args) => { window.printArgs.push(args); return null; });
}

const hostWithStore = onFakeHost(storeOf);

module.exports = { openHostedPage, hostedInit, openReady, hostWithStore };
