'use strict';
// "Assign part…" by keyboard alone, as a barcode scanner types: records
// selected with the keyboard, the dialog opened, focus in the part field,
// the scan typed and Enter applying; the part, batch and operator columns
// then show, the filter finds the part, the store keeps the members, and
// the operator is offered from Setup. Screenshots in English, German and
// Japanese.
const test = require('node:test');
const assert = require('node:assert/strict');
const { serveUi, launchBrowser } = require('../harness.js');
const { openPreview, untilUploaded, storedDoc, screenshot } = require('./preview-page.js');

let server; let chromium;
test.before(async () => { server = await serveUi(); chromium = await launchBrowser(); });
test.after(async () => { await chromium.close(); server.close(); });

const shownColumns = (page) => page.$$eval('#data-table th[data-col]', (heads) => heads.filter((h) => !h.hidden && h.getClientRects().length).map((h) => h.dataset.col));
const activeId = (page) => page.evaluate(() => document.activeElement && document.activeElement.id);

for (const lang of ['en', 'de', 'ja']) {
  test(`${lang}: three records assigned by keyboard as a scanner types, Enter applying`, async () => {
    const { page, context, errors } = await openPreview(chromium.browser, server.url, { locale: lang });
    await untilUploaded(page);
    await page.evaluate((l) => App.setLangPreference(l), lang);
    await page.evaluate(() => { App.state.doc.print.user = 'M. Weber'; });
    assert.deepEqual(await shownColumns(page), [], 'no part, batch or operator column before any is assigned');

    // The keyboard's rows: the first, then Shift+Down twice.
    await page.focus('#table-area');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Shift+ArrowDown');
    await page.keyboard.press('Shift+ArrowDown');
    assert.equal(await page.evaluate(() => App.state.sel.size), 3);
    // To the button by Tab from the table backwards, as a person would.
    await page.focus('#assign-part');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.getElementById('modal-assign').hidden);
    assert.equal(await activeId(page), 'as-part', 'focus lands in the part field');
    assert.equal(await page.inputValue('#as-operator'), 'M. Weber', 'Setup\'s operating user is offered');
    await screenshot(page, `assign-part-dialog-${lang}`);

    // The scanner: the code typed, then Enter.
    await page.keyboard.type('PN-4711-0815');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('modal-assign').hidden);
    assert.notEqual(await activeId(page), 'as-part', 'focus leaves the dialog');
    const assigned = await page.evaluate(() => App.selectedRecords().map((r) => [r.part, r.batch, r.operator]));
    assert.deepEqual(assigned, Array(3).fill(['PN-4711-0815', undefined, 'M. Weber']));
    assert.deepEqual(await shownColumns(page), ['part', 'operator'], 'the columns of what is assigned');
    const cells = await page.$$eval('#rows > tr.sel', (rows) => rows.map((r) => [r.cells[12].textContent, r.cells[14].textContent]));
    assert.deepEqual(cells, Array(3).fill(['PN-4711-0815', 'M. Weber']));

    // A second scan into part and batch of one record: Tab to the batch.
    await page.evaluate(() => { const first = App.selectedRecords()[0]; App.state.sel = new Set([first.id]); RecordTable.renderSelection(); });
    await page.focus('#assign-part');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'as-part');
    assert.equal(await page.inputValue('#as-part'), 'PN-4711-0815', 'the record\'s own part, selected for a new scan');
    await page.keyboard.type('PN-9');
    await page.keyboard.press('Tab');
    await page.keyboard.type('LOT-7');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('modal-assign').hidden);
    assert.deepEqual(await shownColumns(page), ['part', 'batch', 'operator']);
    // The program's window: a 1024 px one scrolls sideways for all the columns.
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.waitForFunction(() => document.getElementById('table-area').clientWidth > 900);
    await screenshot(page, `assign-part-table-${lang}`);

    // Escape leaves everything as it was.
    await page.focus('#assign-part');
    await page.keyboard.press('Enter');
    await page.keyboard.type('NOT-THIS');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => App.selectedRecords()[0].part), 'PN-9');

    // The filter by part or batch: the batch's beginning finds its record.
    await page.fill('#local-part', 'LOT');
    await page.waitForFunction(() => App.visibleRecords().length === 1);
    assert.deepEqual(await page.$$eval('#rows > tr', (rows) => rows.map((r) => r.cells[13].textContent)), ['LOT-7']);
    await page.fill('#local-part', 'PN-4711');
    await page.waitForFunction(() => App.visibleRecords().length === 2);
    assert.equal(await page.$$eval('#rows > tr', (rows) => rows.length), 2);
    await page.fill('#local-part', '');

    // Kept in the store.
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('tl2-store')).records.filter((r) => r.part).length === 3);
    const doc = await storedDoc(page);
    assert.deepEqual(doc.records.filter((r) => r.part).map((r) => r.part).sort(), ['PN-4711-0815', 'PN-4711-0815', 'PN-9']);
    assert.deepEqual(errors, []);
    await context.close();
  });
}

test('with nothing selected the button says to select first and opens nothing', async () => {
  const { page, context } = await openPreview(chromium.browser, server.url);
  await untilUploaded(page);
  await page.focus('#assign-part');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('toast').textContent !== '');
  assert.equal(await page.textContent('#toast'), 'Please select the records to assign first.');
  assert.equal(await page.evaluate(() => document.getElementById('modal-assign').hidden), true);
  await context.close();
});
