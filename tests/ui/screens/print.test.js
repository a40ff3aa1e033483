'use strict';
// Print view in preview mode (the preview wrench's upload in at once): printers, copies, range, preview, collated
// copies in #print-root and Print to PDF; a long report's question, its run
// of pages, and a layout that can be cancelled.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { serveUi, launchBrowser, openPage } = require('../harness.js');
const { screenshot, openUploaded } = require('./preview-page.js');
const { onFakeHost } = require('../../fake-host.js');
const { hostWithStore } = require('./hosted-page.js');

let server; let browser; let closeBrowser; let page;

// window.print is what the preview Api calls; count the calls instead of opening a dialog.
const countPrints = () => { window.printCalls = 0; window.print = () => { window.printCalls++; }; };

test.before(async () => {
  server = await serveUi();
  ({ browser, close: closeBrowser } = await launchBrowser());
  ({ page } = await openUploaded(browser, server.url, { init: countPrints }));
});

test.after(async () => { await closeBrowser(); server.close(); });

async function openPrintView() {
  if (await page.evaluate(() => App.state.view === 'print')) await page.click('[data-act=print]');
  await page.click('[data-act=print]');
  await page.waitForFunction(() => document.querySelectorAll('#preview canvas').length > 0);
}

test('opening: printer list, range by selection, two preview pages for 48 records', async () => {
  await openPrintView();
  assert.deepEqual(await page.$$eval('#pr-printer option', (o) => o.map((x) => x.textContent)),
    ['Microsoft Print to PDF', 'Office Printer (mock)']);
  assert.equal(await page.inputValue('#pr-range'), 'all');
  assert.equal(await page.$eval('#pr-range', (s) => s.getBoundingClientRect().width), 110, 'the range select is 110 px wide');
  const sizes = await page.$$eval('#preview canvas', (cs) => cs.map((c) => [c.width, c.height]));
  assert.deepEqual(sizes, [[794, 1123], [794, 1123]]);
  await page.evaluate(() => App.state.sel.add(App.state.doc.records[5].id));
  await openPrintView();
  assert.equal(await page.inputValue('#pr-range'), 'selected');
  await page.waitForFunction(() => document.querySelectorAll('#preview canvas').length === 1);
  await page.evaluate(() => App.state.sel.clear());
  await openPrintView();
  assert.equal(await page.inputValue('#pr-range'), 'all');
});

test('copies spin buttons stay within 1…99', async () => {
  const cases = [['99', 1, '99'], ['1', -1, '1'], ['', 1, '2'], ['5', -1, '4'], ['0', 1, '1']];
  for (const [start, step, after] of cases) {
    await page.fill('#pr-copies', start);
    await page.click(`#view-print [data-step="${step}"]`);
    assert.equal(await page.inputValue('#pr-copies'), after, `${start} ${step > 0 ? '▲' : '▼'}`);
  }
});

test('range Selected with nothing selected: an empty preview, and OK says there is no data', async () => {
  await page.selectOption('#pr-range', 'selected');
  await page.waitForFunction(() => document.querySelectorAll('#preview canvas').length === 1);
  await page.click('#print-ok');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'There is no data to print.');
  await page.selectOption('#pr-range', 'all');
});

test('two copies of a two-page report: four page images, collated, each 1985 × 2808; one print call', async () => {
  await page.fill('#pr-copies', '2');
  await page.fill('#pr-device', 'Bench 7');
  await page.click('#print-ok');
  await page.waitForFunction(() => window.printCalls === 1, null, { timeout: 60000 });
  const images = await page.$$eval('#print-root img', (imgs) => imgs.map((i) => [i.getAttribute('src'), i.naturalWidth, i.naturalHeight]));
  assert.equal(images.length, 4);
  assert.ok(images.every(([src, w, h]) => src.startsWith('blob:') && w === 1985 && h === 2808));
  assert.deepEqual(images.map(([src]) => src), [images[0][0], images[1][0], images[0][0], images[1][0]]);
  assert.notEqual(images[0][0], images[1][0]);
  const print = await page.evaluate(() => App.state.doc.print);
  assert.deepEqual(print, { device: 'Bench 7', user: '', printer: 'Microsoft Print to PDF' });
  // Printing shows only the page images, each the printable width wide with
  // the page's proportions (the program fits that width to the paper).
  await page.emulateMedia({ media: 'print' });
  const shown = await page.evaluate(() => {
    const box = document.querySelector('#print-root img').getBoundingClientRect();
    return {
      screen: getComputedStyle(document.getElementById('screen-main')).display,
      root: getComputedStyle(document.getElementById('print-root')).display,
      rootWidth: document.getElementById('print-root').getBoundingClientRect().width,
      width: box.width,
      height: box.height,
    };
  });
  await page.emulateMedia({ media: 'screen' });
  assert.equal(shown.screen, 'none');
  assert.equal(shown.root, 'block');
  assert.ok(Math.abs(shown.width - shown.rootWidth) < 0.5, `an image fills the printable width (${shown.width} of ${shown.rootWidth})`);
  assert.ok(Math.abs(shown.height / shown.width - 2808 / 1985) < 0.002, 'and keeps the page\'s proportions');
});

test('Print to PDF saves TorqueReport_<stamp>.pdf with the typed testing device, nothing printed', async () => {
  await page.click('label[for=pr-pdf]');
  assert.equal(await page.isChecked('#pr-pdf'), true);
  const got = page.waitForEvent('download', { timeout: 60000 });
  await page.click('#print-ok');
  const download = await got;
  assert.match(download.suggestedFilename(), /^TorqueReport_\d{8}_\d{6}\.pdf$/);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tl2-print-'));
  const file = path.join(dir, 'r.pdf');
  await download.saveAs(file);
  execFileSync('qpdf', ['--check', file]);
  assert.match(execFileSync('pdfinfo', [file]).toString(), /^Pages:\s+2$/m);
  const text = execFileSync('pdftoppm', ['-f', '1', '-l', '1', '-r', '40', '-png', file, path.join(dir, 'p')]);
  assert.ok(fs.readdirSync(dir).some((f) => f.startsWith('p') && f.endsWith('.png')), String(text));
  fs.rmSync(dir, { recursive: true, force: true });
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Exported 48 records.');
  assert.equal(await page.evaluate(() => window.printCalls), 1, 'no second print call');
  await page.click('label[for=pr-pdf]');
});

test('a remembered printer that is gone leaves the select without a choice', async () => {
  const { page: fresh } = await openUploaded(browser, server.url, {
    store: { records: [], company: {}, print: { printer: 'Gone Printer' }, prefs: { lang: 'en', theme: 'light' } },
  });
  await fresh.click('[data-act=print]');
  await fresh.waitForFunction(() => document.querySelectorAll('#preview canvas').length > 0);
  assert.equal(await fresh.$eval('#pr-printer', (s) => s.selectedIndex), -1);
  assert.equal(await fresh.inputValue('#pr-printer'), '');
  await fresh.context().close();
});

test('host without printers: "(No printer found)", and OK still prints with an empty printer name', async () => {
  // The fake host: no wrench, a failing printer list, print_page noted.
  const bridge = onFakeHost(() => {
    const rec = (d) => ({ y: 2025, mo: 3, d, h: 8, mi: 30, s: 0, mode: 0, unit: 0, presetTorque: 600, actualTorque: 585,
      presetAngle: 0, actualAngle: 0, angleTorque: 0, id: 'r' + d, dev: { model: 4, range: 135, minPercent: 5, serial: '' }, note: '' });
    window.printArgs = [];
    FakeHost.store = { records: [rec(7), rec(6)], company: {}, print: {}, prefs: { lang: 'en', theme: 'light' } };
    FakeHost.fail.list_printers = 'lpstat: not found';
    FakeHost.on('print_page', (args) => { window.printArgs.push(args); return null; });
  });
  const { page: host } = await openPage(browser, server.url, { init: bridge });
  await host.waitForFunction(() => typeof App !== 'undefined' && App.state.doc.records.length === 2);
  await host.evaluate(() => App.enterMain());
  await host.click('[data-act=print]');
  await host.waitForFunction(() => document.querySelectorAll('#preview canvas').length === 1);
  assert.deepEqual(await host.$$eval('#pr-printer option', (o) => o.map((x) => [x.value, x.textContent])), [['', '(No printer found)']]);
  await host.fill('#pr-copies', '0');
  await host.click('#print-ok');
  await host.waitForFunction(() => window.printArgs.length === 1, null, { timeout: 60000 });
  assert.deepEqual(await host.evaluate(() => window.printArgs[0]), { printer: '', copies: 1, pdf: false });
  assert.equal(await host.$$eval('#print-root img', (i) => i.length), 1, 'a typed 0 prints one copy');
  await host.context().close();
});

// ---- a long report: the question first, then a layout that answers and can be cancelled ----

// 12,000 records: 39 on the first page, then 56 a page: 215 pages, laid out
// as page images (more than 200 pages), long enough to cancel midway.
const LONG_RECORDS = 12000;
const LONG_PAGES = 215;

async function openLongStore() {
  const { page: long } = await openPage(browser, server.url, { init: { fn: hostWithStore, arg: LONG_RECORDS } });
  await long.waitForFunction((n) => typeof App !== 'undefined' && App.state.doc.records.length === n, LONG_RECORDS, { timeout: 60000 });
  await long.evaluate(() => App.enterMain());
  await long.click('[data-act=print]');
  await long.waitForFunction(() => document.querySelectorAll('#preview canvas').length === 20, null, { timeout: 60000 });
  return long;
}

// OK, and the question once its time line has a figure.
async function askLong(long) {
  await long.click('#print-ok');
  await long.waitForSelector('#modal-print-ask:not([hidden])');
  await long.waitForFunction(() => /\d/.test(document.getElementById('pa-time').textContent), null, { timeout: 60000 });
}

// The laid-out page numbers, read from the pages' own footers.
const footersOfPrintRoot = (long) => long.$$eval('#print-root img', (imgs) =>
  Promise.all(imgs.map(async (img) => /Page (\d+) \/ (\d+)/.exec(await (await fetch(img.src)).text())?.slice(1).join('/'))));

const laidOutPage = (long) => long.$eval('#ex-count', (n) => Number(/(\d+) \/ /.exec(n.textContent)?.[1] || 0));

test('a long report asks first, with its page count and the time laying it out takes; Cancel there prints nothing', async () => {
  const long = await openLongStore();
  await askLong(long);
  assert.equal(await long.textContent('#pa-title'), `This report has ${LONG_PAGES} pages`);
  assert.match(await long.textContent('#pa-time'), /^Laying them out takes about \d+ (seconds?|minutes?)( \d+ seconds?)?\.$/);
  assert.equal(await long.isChecked('#pa-all'), true, 'all pages is the offered choice');
  assert.deepEqual([await long.inputValue('#pa-from'), await long.inputValue('#pa-to')], ['1', '50']);
  assert.equal(await long.evaluate(() => document.activeElement.id), 'pa-ok');
  await long.click('#pa-cancel');
  await long.waitForSelector('#modal-print-ask', { state: 'hidden' });
  assert.equal(await long.evaluate(() => window.printArgs.length), 0, 'nothing printed');
  assert.equal(await long.$$eval('#print-root img', (i) => i.length), 0, 'nothing laid out');
  assert.equal(await long.isEnabled('#print-ok'), true);
  await long.context().close();
});

test('during a long layout the window answers; Cancel stops it, prints nothing and leaves the page usable; then a run of pages prints just those', async () => {
  const long = await openLongStore();
  await askLong(long);
  await long.click('#pa-ok');
  await long.waitForSelector('#modal-export:not([hidden])');
  await long.waitForFunction(() => /^Page [1-9]\d* \/ 215$/.test(document.getElementById('ex-count').textContent), null, { timeout: 60000 });
  // A frame is drawn while the pages are still being laid out.
  const atFrame = await long.evaluate(() => new Promise((resolve) => requestAnimationFrame(() =>
    resolve(Number(/(\d+) \//.exec(document.getElementById('ex-count').textContent)[1])))));
  assert.ok(atFrame >= 1 && atFrame < LONG_PAGES, `a frame at page ${atFrame} of ${LONG_PAGES}`);
  const before = await laidOutPage(long);
  await long.click('#ex-cancel');
  await long.waitForFunction(() => !ProgressBox.running, null, { timeout: 60000 });
  assert.ok(before < LONG_PAGES, `cancelled at page ${before}`);
  assert.equal(await long.evaluate(() => window.printArgs.length), 0, 'nothing printed');
  assert.equal(await long.$$eval('#print-root img', (i) => i.length), 0, 'the laid-out pages are let go');
  assert.equal(await long.isHidden('#modal-export'), true);
  assert.equal(await long.isEnabled('#print-ok'), true);

  // Usable: the next print asks again; pages 2 to 4, typed, lay out just those pages, two copies collated.
  await long.fill('#pr-copies', '2');
  await askLong(long);
  await long.fill('#pa-from', '4');
  await long.fill('#pa-to', '2');
  assert.equal(await long.isChecked('#pa-some'), true, 'typing a page chooses the run of pages');
  await long.waitForFunction(() => /\d/.test(document.getElementById('pa-time').textContent));
  await long.click('#pa-ok');
  await long.waitForFunction(() => window.printArgs.length === 1, null, { timeout: 60000 });
  assert.deepEqual(await footersOfPrintRoot(long), ['2/215', '3/215', '4/215', '2/215', '3/215', '4/215']);
  assert.equal(await long.$eval('#print-root img', (img) => img.src.startsWith('blob:')), true);
  await long.context().close();
});

test('the question and the layout progress, in English and German (screenshots)', async () => {
  const long = await openLongStore();
  for (const lang of ['en', 'de']) {
    await long.evaluate((l) => App.setLangPreference(l), lang);
    await long.waitForFunction(() => document.querySelectorAll('#preview canvas').length === 20, null, { timeout: 60000 });
    await askLong(long);
    if (lang === 'de') assert.equal(await long.textContent('#pa-title'), `Dieser Bericht hat ${LONG_PAGES} Seiten`);
    await screenshot(long, `print-ask-${lang}`);
    await long.click('#pa-ok');
    await long.waitForFunction(() => /[1-9]\d* \/ 215$/.test(document.getElementById('ex-count').textContent), null, { timeout: 60000 });
    await screenshot(long, `print-progress-${lang}`);
    await long.click('#ex-cancel');
    await long.waitForFunction(() => !ProgressBox.running, null, { timeout: 60000 });
  }
  await long.context().close();
});
