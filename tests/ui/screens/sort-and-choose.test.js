'use strict';
// The records table's headers as its sort, and All stations' lists of
// stations and wrenches, worked by the keyboard alone: what a person sees
// (the rows' order, the arrow) and what a screen reader is told (aria-sort,
// aria-expanded, the checkboxes' states, the field's name).
const test = require('node:test');
const assert = require('node:assert/strict');
const { serveUi, launchBrowser, openPage } = require('../harness.js');

const CENTRAL = { uri: 'postgresql://station7@qa-server/torque', station: 'Line-A', enabled: true };
const TOLERANCE = { lower: 3, upper: 3, angleLower: null, angleUpper: null };

let server; let browser; let closeBrowser;

test.before(async () => {
  server = await serveUi();
  ({ browser, close: closeBrowser } = await launchBrowser());
});
test.after(async () => {
  await closeBrowser();
  server.close();
});

// The main screen with the preview wrench's 48 records and a simulated
// central table of 3000 rows.
async function open() {
  const store = { records: [], company: {}, print: {}, prefs: { lang: 'en', theme: 'light', central: CENTRAL, tolerance: TOLERANCE } };
  const { page, errors, context } = await openPage(browser, server.url, {
    init: {
      fn: ({ store, sim }) => {
        if (sessionStorage.getItem('seeded')) return;
        sessionStorage.setItem('seeded', '1');
        localStorage.setItem('tl2-store', JSON.stringify(store));
        localStorage.setItem('tl2-central-preview', JSON.stringify(sim));
      },
      arg: { store, sim: { rows: 3000, latencyMs: 0, newest: '2025-03-13T12:00:00' } },
    },
  });
  await page.waitForFunction(() => App.state.screen === 'main' && App.state.doc.records.length === 48 && !App.state.busy,
    null, { timeout: 30000 });
  await page.waitForFunction(() => document.getElementById('modal-upload').hidden);
  return { page, errors, context };
}

// The sorted header's aria-sort and its arrow, and which headers carry one.
const headState = (page) => page.evaluate(() => [...document.querySelectorAll('#data-table th[aria-sort]')].map((th) => ({
  col: th.dataset.sort, sort: th.getAttribute('aria-sort'),
  arrow: getComputedStyle(th, '::after').content, tab: th.tabIndex,
})));

// The actual torque of the drawn rows, top down, as numbers (Err: Infinity).
const drawnTorques = (page) => page.evaluate(() => [...document.querySelectorAll('#rows > tr:not(.pending)')]
  .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top)
  .map((row) => row.cells[6].textContent.replace(/[^\d.Err]/g, ''))
  .map((text) => (text === 'Err' ? Infinity : Number(text))));

const ascending = (list) => list.every((v, i) => i === 0 || list[i - 1] <= v);
const descending = (list) => list.every((v, i) => i === 0 || list[i - 1] >= v);

test('a header sorts by the keyboard: the arrows reach it, Enter and Space turn it, aria-sort and the arrow follow', async () => {
  const { page, errors, context } = await open();
  assert.deepEqual((await headState(page)).map((h) => [h.col, h.sort, h.tab]), [['date', 'descending', 0]],
    'the store\'s order is the date descending, and its header is the Tab stop');
  await page.focus('#data-table th[data-sort="date"]');
  for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowRight');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.sort), 'actualTorque');
  await page.keyboard.press('Enter');
  let heads = await headState(page);
  assert.deepEqual(heads.map((h) => [h.col, h.sort, h.tab]), [['actualTorque', 'ascending', 0]]);
  assert.equal(heads[0].arrow, '"▲" / ""');
  let torques = await drawnTorques(page);
  assert.ok(torques.length > 10 && ascending(torques), `ascending: ${torques}`);
  assert.ok(!ascending(await page.evaluate(() => App.state.doc.records.map((r) => r.actualTorque))),
    'the store itself was in another order');

  await page.keyboard.press(' ');
  heads = await headState(page);
  assert.deepEqual(heads.map((h) => [h.col, h.sort]), [['actualTorque', 'descending']]);
  assert.equal(heads[0].arrow, '"▼" / ""');
  torques = await drawnTorques(page);
  assert.ok(descending(torques), `descending: ${torques}`);
  // The exports take the list in the table's order.
  assert.deepEqual(await page.evaluate(() => App.visibleRecords().slice(0, 3).map((r) => r.id)),
    await page.evaluate(() => [...document.querySelectorAll('#rows > tr')]
      .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top).slice(0, 3).map((r) => r.dataset.id)));
  // Up from the list's first row reaches the headers, Down goes back.
  await page.focus('#rows > tr');
  await page.keyboard.press('Home');
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.sort), 'actualTorque', 'the headers\' Tab stop');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement.parentElement.id), 'rows');
  // A click on another header sorts by it, ascending.
  await page.click('#data-table th[data-sort="date"]');
  assert.deepEqual((await headState(page)).map((h) => [h.col, h.sort]), [['date', 'ascending']]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('All stations: the header asks the program for the rows in that order', async () => {
  const { page, errors, context } = await open();
  await page.click('#source-central');
  await page.waitForFunction(() => App.state.rowSource !== null && App.state.rowSource.count() === 3000);
  await page.focus('#data-table th[data-sort="actualTorque"]');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => {
    const first = App.state.rowSource && App.state.rowSource.at(0);
    return first && first.actualTorque === 65535;  // an Err reading leads the torque descending
  });
  const torques = await drawnTorques(page);
  assert.ok(torques.length > 10 && descending(torques), `descending: ${torques}`);
  assert.equal(await page.textContent('#count-label'), '3,000 tightenings match');
  assert.deepEqual(errors, []);
  await context.close();
});

test('stations chosen by the keyboard in the searchable list; the field says what is chosen', async () => {
  const { page, errors, context } = await open();
  await page.click('#source-central');
  await page.waitForFunction(() => document.querySelectorAll('#filter-station .mc-list input').length === 3);
  const button = '#filter-station .mc-button';
  assert.equal(await page.textContent(button), 'Any station');
  await page.focus(button);
  await page.keyboard.press('Enter');
  assert.equal(await page.getAttribute(button, 'aria-expanded'), 'true');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'mc-search');
  await page.keyboard.type('c');
  assert.deepEqual(await page.$$eval('#filter-station .mc-item:not([hidden])', (items) => items.map((i) => i.textContent)), ['Line-C']);
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement.value), 'Line-C');
  await page.keyboard.press(' ');
  const onlyC = await page.evaluate(() => CentralPreview.count({ stations: ['Line-C'] }));
  await page.waitForFunction((n) => App.state.rowSource.count() === n && App.state.rowSource.at(0) !== null, onlyC.count);
  assert.equal(await page.getAttribute(button, 'aria-label'), 'Station: Line-C');
  // A search that holds nothing says so.
  await page.keyboard.press('ArrowUp');
  await page.keyboard.type('zz');
  assert.equal(await page.isVisible('#filter-station .mc-none'), true);
  // Escape closes the panel back to the field.
  await page.keyboard.press('Escape');
  assert.equal(await page.getAttribute(button, 'aria-expanded'), 'false');
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('mc-button')), true);

  // A second station beside it: the search emptied, down to Line-A, Space.
  await page.keyboard.press('ArrowDown');
  await page.fill('#filter-station .mc-search', '');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement.value), 'Line-A');
  await page.keyboard.press(' ');
  const two = await page.evaluate(() => CentralPreview.count({ stations: ['Line-A', 'Line-C'] }));
  await page.waitForFunction((n) => App.state.rowSource.count() === n, two.count);
  assert.equal(await page.textContent(button), 'Stations: 2');
  assert.deepEqual(await page.$$eval('#filter-station .mc-list input', (boxes) => boxes.map((b) => [b.value, b.checked])),
    [['Line-A', true], ['Line-B', false], ['Line-C', true]]);
  // Tab leaves the field and closes it.
  await page.keyboard.press('Escape');
  await page.keyboard.press('Tab');
  assert.equal(await page.isVisible('#filter-station .mc-panel'), false);
  assert.deepEqual(errors, []);
  await context.close();
});
