'use strict';
// The export progress box (on the fake host, its saves handed over as
// downloads): shown before the first page is
// built, pages done of total, Export disabled meanwhile, Cancel writes
// nothing, the result message only with the file; the table formats show it
// only when their build takes longer than a second.
const test = require('node:test');
const assert = require('node:assert/strict');
const { serveUi, launchBrowser } = require('../harness.js');
const { openReady } = require('./hosted-page.js');

// 600 records: 1 + ceil((600 - 39) / 56) = 12 report pages.
const RECORDS = 600;
const PAGES = 12;

let server; let closeBrowser; let page;
const downloads = [];

// Watches the box from the page: when the click came, when the box was first
// painted, every count it showed and every file handed over; with
// `cancelAt` (a count's text), Cancel is clicked the moment the box shows it.
function watchBox(cancelAt) {
  window.boxLog = { click: null, painted: null, handedOver: null, files: 0, counts: [], exportDisabled: [], cancelled: false };
  document.addEventListener('click', (ev) => {
    if (ev.target.closest('#export-menu [data-fmt]')) window.boxLog.click = performance.now();
    // The fake host hands a file over by clicking a download link.
    if (ev.target.matches('a[download]')) {
      window.boxLog.files++;
      if (window.boxLog.handedOver === null) window.boxLog.handedOver = performance.now();
    }
  }, true);
  const box = document.getElementById('modal-export');
  new MutationObserver(() => {
    if (box.hidden || window.boxLog.painted !== null) return;
    requestAnimationFrame(() => { window.boxLog.painted = performance.now(); });
  }).observe(box, { attributes: true, attributeFilter: ['hidden'] });
  new MutationObserver(() => {
    const text = document.getElementById('ex-count').textContent;
    if (text) window.boxLog.counts.push([text, performance.now()]);
    window.boxLog.exportDisabled.push(document.querySelector('[data-act=export]').disabled);
    // Every text the box shows passes here, so this one cannot be missed.
    if (text === cancelAt && !window.boxLog.cancelled) {
      window.boxLog.cancelled = true;
      document.getElementById('ex-cancel').click();
    }
  }).observe(document.getElementById('ex-count'), { childList: true, characterData: true, subtree: true });
}

test.before(async () => {
  server = await serveUi();
  let browser;
  ({ browser, close: closeBrowser } = await launchBrowser());
  ({ page } = await openReady(browser, server.url));
  page.on('download', (d) => downloads.push(d));
  await page.evaluate((n) => {
    const base = App.state.doc.records;
    App.state.doc.records = Array.from({ length: n }, (_, i) => ({ ...base[i % base.length], id: `p-${i}`, s: i % 60, mi: Math.floor(i / 60) % 60 }));
  }, RECORDS);
});

test.after(async () => { await closeBrowser(); server.close(); });

async function startExport(fmt, cancelAt = null) {
  await page.evaluate(watchBox, cancelAt);
  downloads.length = 0;
  await page.click('[data-act=export]');
  await page.click(`#export-menu [data-fmt=${fmt}]`);
}

test('PDF: the box is painted before the first page is built, counts every page, and the message comes with the file', async () => {
  await startExport('pdf');
  await page.waitForFunction(() => window.boxLog.painted !== null);
  assert.equal(await page.isDisabled('[data-act=export]'), true, 'Export is disabled while the build runs');
  // A second export asked for meanwhile is not started.
  await page.evaluate(() => Export.doExport('pdf'));
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Exported 600 records.', null, { timeout: 120000 });
  // The message comes once the file is handed over; the browser reports it to the test a moment later.
  if (downloads.length === 0) await page.waitForEvent('download', { timeout: 10000 });
  assert.equal(await page.evaluate(() => ProgressBox.running), false, 'the second export was not started');
  assert.equal(await page.evaluate(() => window.boxLog.files), 1, 'one file, one export');
  assert.equal(downloads.length, 1, 'one file, one export');
  const log = await page.evaluate(() => window.boxLog);
  assert.ok(log.counts.length >= PAGES, `a count per page (${log.counts.length})`);
  assert.ok(log.painted < log.counts[0][1], 'the box was on screen before the first page was done');
  assert.deepEqual(log.counts.map(([text]) => text).filter((v, i, a) => a.indexOf(v) === i),
    Array.from({ length: PAGES }, (_, i) => `Page ${i + 1} / ${PAGES}`));
  assert.ok(log.exportDisabled.every(Boolean), 'Export stayed disabled through the build');
  assert.equal(await page.isHidden('#modal-export'), true);
  assert.equal(await page.isDisabled('[data-act=export]'), false, 'Export is enabled again');
  const first = log.counts[0][1] - log.click;
  const total = log.counts.at(-1)[1] - log.click;
  console.log(`# progress box painted ${(log.painted - log.click).toFixed(1)} ms after the click; ` +
    `page 1 of ${PAGES} done after ${first.toFixed(0)} ms, all after ${total.toFixed(0)} ms (Chromium, ${RECORDS} records)`);
});

test('PNG: Cancel in the middle of the build writes nothing and shows no message', async () => {
  await startExport('png', 'Page 3 / 12');
  await page.waitForFunction(() => window.boxLog.cancelled, null, { timeout: 60000 });
  assert.equal(await page.isHidden('#modal-export'), true, 'the box goes at once');
  await page.waitForFunction(() => !ProgressBox.running, null, { timeout: 30000 });
  // The build is over: had it saved, the file would have been handed over by now.
  assert.equal(await page.evaluate(() => window.boxLog.files), 0, 'nothing saved');
  assert.equal(downloads.length, 0, 'nothing saved');
  const toast = await page.evaluate(() => ({ hidden: document.getElementById('toast').hidden, text: document.getElementById('toast').textContent }));
  assert.ok(toast.hidden || !toast.text.startsWith('Exported'), `no result message (${toast.text})`);
  const counts = await page.evaluate(() => window.boxLog.counts.map(([t]) => t));
  assert.ok(!counts.includes(`Page ${PAGES} / ${PAGES}`), 'the build stopped');
  assert.equal(await page.isDisabled('[data-act=export]'), false);
});

test('CSV of a few records: no box; XLSX of the same: no box, one file each', async () => {
  for (const fmt of ['csv', 'xlsx']) {
    await startExport(fmt);
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Exported 600 records.', null, { timeout: 60000 });
    // The browser reports the download to the test a moment after the page
    // handed it over.
    if (downloads.length === 0) await page.waitForEvent('download', { timeout: 10000 });
    assert.equal(downloads.length, 1, fmt);
    assert.equal(await page.evaluate(() => window.boxLog.painted), null, `${fmt}: quick, so no box`);
    await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
  }
});

test('a table build still going after a second shows the box, never before', async () => {
  const out = await page.evaluate(async () => {
    const start = performance.now();
    let shownAt = null;
    await ProgressBox.withProgress({ title: 'Exporting...', unit: 'percent', delayMs: 1000 }, async (progress) => {
      for (let done = 1; shownAt === null && performance.now() - start < 10000; done++) {
        await new Promise((resolve) => setTimeout(resolve, 50));
        await progress.step(done, 1000);
        if (!document.getElementById('modal-export').hidden) shownAt = performance.now() - start;
      }
    });
    return { shownAt, text: document.getElementById('ex-count').textContent };
  });
  assert.ok(out.shownAt !== null && out.shownAt >= 1000, `shown after a second (${out.shownAt} ms)`);
  assert.equal(await page.isHidden('#modal-export'), true, 'and gone when the build ends');
});

test('XLSX of 65,535 records: the box comes after a second, with a percentage, and goes with the file', { timeout: 180000 }, async () => {
  await page.evaluate(() => {
    const base = App.state.doc.records;
    App.state.doc.records = Array.from({ length: 65535 }, (_, i) => ({ ...base[i % base.length], id: `x-${i}`, s: i % 60, mi: Math.floor(i / 60) % 60, h: Math.floor(i / 3600) % 24 }));
  });
  await startExport('xlsx');
  const got = page.waitForEvent('download', { timeout: 150000 });
  await got;
  const out = await page.evaluate(() => ({ log: window.boxLog }));
  // The build's own time: from the click to the file handed over. The
  // download reaching the browser afterwards is no part of it.
  const built = out.log.handedOver - out.log.click;
  const painted = out.log.painted === null ? null : out.log.painted - out.log.click;
  console.log(`# XLSX of 65,535 records: built and handed over after ${built.toFixed(0)} ms; box painted after ${painted === null ? '(none)' : painted.toFixed(0) + ' ms'} (Chromium)`);
  if (painted !== null) assert.ok(painted >= 1000, `never before a second (${painted} ms)`);
  if (built > 1500) {
    assert.ok(painted !== null, 'a build over a second shows the box');
    assert.ok(out.log.counts.some(([text]) => /^\d+%$/.test(text)), 'with a percentage');
  }
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Exported 65,535 records.', null, { timeout: 60000 });
  assert.equal(await page.isHidden('#modal-export'), true);
});
