'use strict';
// The records table with a store of thousands of records: only the rows in
// view exist, the scrollbar stands for the whole list, a jump draws its place,
// the keyboard scrolls, and selection and notes belong to the records.
const test = require('node:test');
const assert = require('node:assert/strict');
const { serveUi, launchBrowser, openPage } = require('../harness.js');
const { screenshot } = require('./preview-page.js');
const { hostWithStore } = require('./hosted-page.js');

const COUNT = 5000;
const ROW = 22;

let server;
let chromium;
let page;
test.before(async () => {
  server = await serveUi();
  chromium = await launchBrowser();
  ({ page } = await openPage(chromium.browser, server.url, { init: { fn: hostWithStore, arg: COUNT } }));
  await page.waitForFunction((n) => typeof App !== 'undefined' && App.state.doc.records.length === n, COUNT);
  await page.evaluate(() => App.enterMain());
});
test.after(async () => { await chromium.close(); server.close(); });

const area = '#table-area';
const rowOf = (index) => `#rows > tr[aria-rowindex="${index + 2}"]`;
const scrollTo = (top) => page.$eval(area, (box, y) => { box.scrollTop = y; }, top);
const nextFrame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// The list positions of the rows a person sees whole in the table's view.
async function rowsInView() {
  return page.$eval(area, (box) => {
    const view = box.getBoundingClientRect();
    const head = box.querySelector('thead').getBoundingClientRect().bottom;
    return [...box.querySelectorAll('#rows > tr')]
      .filter((r) => { const b = r.getBoundingClientRect(); return b.top >= head - 0.5 && b.bottom <= view.bottom + 0.5; })
      .map((r) => Number(r.getAttribute('aria-rowindex')) - 2)
      .sort((a, b) => a - b);
  });
}
const textOfRow = (index) => page.$eval(rowOf(index), (r) => [r.cells[1].textContent, r.cells[2].textContent]);

test('only the rows in view are in the document, and the scrollbar stands for the whole list', async () => {
  const shape = await page.$eval(area, (box) => ({
    rows: box.querySelectorAll('#rows > tr').length, height: box.scrollHeight, head: box.querySelector('thead').offsetHeight,
  }));
  assert.ok(shape.rows > 10 && shape.rows < 80, `${shape.rows} rows in the document`);
  assert.equal(shape.height, shape.head + COUNT * ROW);
  assert.equal(await page.textContent('#count-label'), `${COUNT.toLocaleString('en')} of ${COUNT.toLocaleString('en')} records`);
  const seen = await rowsInView();
  assert.equal(seen[0], 0);
  assert.deepEqual(await textOfRow(0), ['2025/03/13', '15:00:00'], 'newest first');
});

test('a jump to the middle or the end draws that place, in list order, without gaps', async () => {
  for (const [name, top, expectFirst] of [['middle', 2500 * ROW, 2500], ['end', 1e9, null]]) {
    await scrollTo(top);
    await nextFrame();
    const seen = await rowsInView();
    assert.ok(seen.length >= 10, `${name}: ${seen.length} rows in view`);
    assert.ok(seen.every((v, k) => k === 0 || v === seen[k - 1] + 1), `${name}: consecutive rows`);
    if (expectFirst !== null) assert.equal(seen[0], expectFirst);
    else assert.equal(seen[seen.length - 1], COUNT - 1, 'the last record shows at the end');
    const i = seen[0];
    const expected = await page.evaluate((k) => { const r = App.visibleRecords()[k]; return [Proto.dateStr(r), Proto.timeStr(r)]; }, i);
    assert.deepEqual(await textOfRow(i), expected, `${name}: the row shows its own record`);
  }
  await screenshot(page, 'large-table-end');
});

test('the focused row moves by keyboard and the table follows: End, Home, Page Down, arrows', async () => {
  await scrollTo(0);
  await nextFrame();
  await page.click(`${rowOf(0)} td:nth-child(2)`);
  await page.click(`${rowOf(0)} td:nth-child(2)`); // a second click clears the selection again
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-rowindex')), '2', 'the clicked row has focus');
  await page.keyboard.press('End');
  await nextFrame();
  assert.equal((await rowsInView()).pop(), COUNT - 1);
  await page.keyboard.press('Home');
  await nextFrame();
  const page1 = await rowsInView();
  assert.equal(page1[0], 0);
  await page.keyboard.press('PageDown');
  await nextFrame();
  const page2 = await rowsInView();
  assert.ok(page2[0] > 0 && page2[0] <= page1[page1.length - 1], `a page further, overlapping by a row: ${page2[0]} after ${page1[page1.length - 1]}`);
  const focused = () => page.evaluate(() => Number(document.activeElement.getAttribute('aria-rowindex')) - 2);
  assert.equal(await focused(), page2[0], 'the focused row keeps its place in the view');
  await page.keyboard.press('ArrowUp');
  await nextFrame();
  assert.equal(await focused(), page2[0] - 1);
  assert.equal((await rowsInView())[0], page2[0] - 1, 'past the top edge the view follows by one row');
  await page.keyboard.press('ArrowDown');
  await nextFrame();
  assert.equal(await focused(), page2[0]);
  assert.equal((await rowsInView())[0], page2[0] - 1, 'within the view it does not scroll');
});

test('selection belongs to the records: marks follow across scrolling, Ctrl+A and the header box', async () => {
  await scrollTo(0);
  await nextFrame();
  await page.click(`${rowOf(1)} td:nth-child(3)`);
  await scrollTo(4000 * ROW);
  await nextFrame();
  assert.deepEqual(await page.$$eval('#rows > tr.sel', (r) => r.length), 0, 'no mark on rows far away');
  await scrollTo(0);
  await nextFrame();
  assert.equal(await page.$eval(rowOf(1), (r) => r.classList.contains('sel')), true);
  assert.equal(await page.textContent('#notice'), '1 item selected');

  await page.keyboard.press('Control+a');
  await scrollTo(1e9);
  await nextFrame();
  const marks = await page.$$eval('#rows > tr', (rows) => rows.map((r) => r.classList.contains('sel') && r.querySelector('input').checked));
  assert.ok(marks.every(Boolean), 'rows drawn after Ctrl+A carry the mark');
  assert.equal(await page.textContent('#notice'), `${COUNT.toLocaleString('en')} items selected`);
  assert.equal(await page.$eval('#check-all', (b) => b.checked && !b.indeterminate), true);

  await page.click(`${rowOf(COUNT - 1)} .row-box`);
  assert.equal(await page.$eval('#check-all', (b) => b.indeterminate), true, 'one record less: mixed');
  await page.click('label:has(#check-all)');
  await page.click('label:has(#check-all)');
  assert.equal(await page.isVisible('#notice'), false, 'the header box cleared every record');
  await page.click('label:has(#multi-select)');
});

test('an open note is committed, not lost, when its row scrolls away or the table redraws', async () => {
  await scrollTo(0);
  await nextFrame();
  const id = await page.getAttribute(rowOf(2), 'data-id');
  await page.click(`${rowOf(2)} td.note`);
  await page.keyboard.type('seen at the start');
  await scrollTo(300 * ROW);
  await nextFrame();
  assert.equal(await page.evaluate((i) => App.state.doc.records.find((r) => r.id === i).note, id), 'seen at the start');
  const stored = await page.evaluate((i) => window.savedStore().records.find((r) => r.id === i).note, id);
  assert.equal(stored, 'seen at the start', 'and saved');

  await scrollTo(0);
  await nextFrame();
  assert.equal(await page.textContent(`${rowOf(2)} td.note`), 'seen at the start');
  await page.click(`${rowOf(2)} td.note`);
  await page.keyboard.press('End');
  await page.keyboard.type(', then a language change');
  await page.evaluate(() => App.setLangPreference('de'));
  assert.equal(await page.evaluate((i) => App.state.doc.records.find((r) => r.id === i).note, id), 'seen at the start, then a language change');
  assert.equal(await page.textContent(`${rowOf(2)} td.note`), 'seen at the start, then a language change');
  await page.evaluate(() => App.setLangPreference('en'));

  // A small scroll keeps the row, and the editor stays open in it.
  await page.click(`${rowOf(2)} td.note`);
  await scrollTo(ROW);
  await nextFrame();
  assert.equal(await page.isVisible(`${rowOf(2)} td.note input`), true);
  await page.keyboard.press('Escape');

  // Far down the list, a note goes to the record of the row it was typed in.
  await scrollTo(4000 * ROW);
  await nextFrame();
  await page.click(`${rowOf(4001)} td.note`);
  await page.keyboard.type('far down');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => App.state.doc.records[4001].note), 'far down');
  assert.equal(await page.textContent(`${rowOf(4001)} td.note`), 'far down');
});

test('a day picked or cleared far down the list shows the top of the new list, its newest record first', async () => {
  // 2025-03-11 holds records 1860 … 3299 (one a minute back from the 13th, 15:00).
  const cases = [
    // action, first row in view, its date and time
    [async () => { await page.click('#date-btn'); await page.click('.cal-day[data-day="2025-03-11"]'); }, 0, ['2025/03/11', '23:59:00']],
    [async () => { await page.click('#date-btn'); await page.click('.cal-day[data-day="2025-03-12"]'); }, 0, ['2025/03/12', '23:59:00']],
    [() => page.click('#date-clear'), 0, ['2025/03/13', '15:00:00']],
  ];
  for (const [act, first, texts] of cases) {
    await scrollTo(1200 * ROW);
    await nextFrame();
    assert.ok(await page.$eval(area, (box) => box.scrollTop > 0), 'scrolled down before');
    await act();
    await nextFrame();
    assert.equal(await page.$eval(area, (box) => box.scrollTop), 0);
    assert.equal((await rowsInView())[0], first);
    assert.deepEqual(await textOfRow(first), texts);
  }
});
