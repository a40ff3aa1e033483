'use strict';
// Opens the page in preview mode with the page clock under the test's control,
// so that the simulated wrench's 2.5 s connection, the 1.5 s polls and the
// upload's progress run in simulated time instead of real waiting. The clock
// stands still until a test moves it; with `flowing` it also runs by itself.
const fs = require('node:fs');
const path = require('node:path');

const Proto = require('../../../ui/js/protocol.js');
const PreviewApi = require('../../../ui/js/preview-api.js');

const ARTIFACTS = path.resolve(__dirname, '../../../test-artifacts');
// A fixed local date, so that the simulated wrench's records are the same
// in every run (7 to 13 March 2025).
const START = new Date(2025, 2, 13, 15, 0, 0);

// `init` is a script of the test's own to run before the page's.
async function openPreview(browser, url, { store, prefsMirror, locale = 'en-US', colorScheme = 'light', flowing = false, init = null } = {}) {
  const context = await browser.newContext({ locale, colorScheme, viewport: { width: 1024, height: 768 }, acceptDownloads: true });
  await context.clock.install({ time: START });
  if (!flowing) await context.clock.pauseAt(new Date(START.getTime() + 10));
  await context.addInitScript(({ store, prefsMirror }) => {
    if (sessionStorage.getItem('seeded')) return; // only before the first load
    sessionStorage.setItem('seeded', '1');
    if (store !== undefined) localStorage.setItem('tl2-store', JSON.stringify(store));
    if (prefsMirror !== undefined) localStorage.setItem('tl2-prefs', prefsMirror);
  }, { store, prefsMirror });
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(url);
  return { context, page, errors };
}

// Preview timeline: polls at 0, 1.65 s and 3.3 s; the third sees the wrench,
// the clock set takes 0.4 s and the upload starts 2.5 s after it.
async function untilConnected(page) {
  await page.clock.runFor(3500);
}
async function untilUploaded(page) {
  await page.clock.runFor(8200);
  await page.waitForFunction(() => App.state.screen === 'main' && !App.state.busy && App.state.doc.records.length > 0);
}

// The page in preview mode with the preview wrench connected and its upload
// in: the clock jumps over both, then runs on by itself (the tests that need
// the wrench plugged in, but none of its time).
async function openUploaded(browser, url, options = {}) {
  const opened = await openPreview(browser, url, { ...options, flowing: true });
  await untilConnected(opened.page);
  await untilUploaded(opened.page);
  await opened.page.waitForFunction(() => document.getElementById('modal-upload').hidden);
  return opened;
}

// Runs an upload started by the user and waits until its toast shows.
async function uploadAgain(page) {
  await page.click('[data-act="upload"]');
  await page.clock.runFor(2000);
  await page.waitForFunction(() => !App.state.busy);
  return page.textContent('#toast');
}

// The store a preview upload at `now` leaves: the simulated wrench's 48
// records, newest first, with the wrench's stamp (its serial as the preview
// wrench reports it). For tests that need those records but no upload.
const PREVIEW_SERIAL = 'VD4E135K2503071';
function uploadedStore({ now = START, prefs = {} } = {}) {
  const { count, ...info } = PreviewApi.MOCK_INFO;
  const dev = { ...info, serial: PREVIEW_SERIAL };
  const records = PreviewApi.mockRecords(count, now.getTime())
    .map((raw, i) => ({ ...Proto.decodeRecord(raw), id: 'preview-' + i, dev, note: '' }))
    .reverse();
  return { records, company: {}, print: {}, prefs, lastInfo: { ...PreviewApi.MOCK_INFO }, serial: PREVIEW_SERIAL };
}

const storedDoc = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('tl2-store')));
// The records the table lists, as its count line tells a person (the
// document holds only the rows in view).
async function rowCount(page) {
  const line = await page.textContent('#count-label');
  // Counts carry the language's grouping ("65,535 of 65,535 records").
  return line === '' ? 0 : Number(/^\d[\d,.\s]*/.exec(line)[0].replace(/\D/g, ''));
}

async function screenshot(page, name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, name + '.png') });
}

module.exports = { uploadedStore, openPreview, openUploaded, untilConnected, untilUploaded, uploadAgain, storedDoc, rowCount, screenshot, START };
