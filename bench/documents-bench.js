#!/usr/bin/env node
'use strict';
// Document figures with a store of 10,000 records, in headless chromium:
// CSV and XLSX build times, the PDF export (time and the browser's peak
// memory), and the print layout of 2 copies of a 20-page report. The page runs
// against a small in-page bridge (as inside the program) whose save_file and
// print_page only note what they were given.
//   node bench/documents-bench.js [records] [--full-print]
// --full-print also prints one copy of the whole store's report.
const fs = require('node:fs');
const { serveUi, launchBrowser } = require('../tests/ui/harness.js');
const { benchRecords, descendants } = require('./common.js');

const RECORDS = Number(process.argv.slice(2).find((a) => /^\d+$/.test(a))) || 10000;
const FULL_PRINT = process.argv.includes('--full-print');
const PRINT_RECORDS = 39 + 19 * 56; // exactly 20 pages with the smallest header

function installBridge(records) {
  const doc = { records, company: { company: 'Bench Works', address: 'Test Road 1' }, print: {}, prefs: { lang: 'en', theme: 'light' }, deleted: [] };
  window.__bench = { saved: [], prints: 0 };
  window.tl2Bridge = {
    request(command, args) {
      switch (command) {
        case 'load_store': return Promise.resolve(doc);
        case 'detect_wrench': return Promise.resolve({ connected: false, port: null, info: null, serial: null, mac: null });
        case 'save_file': window.__bench.saved.push(args.data.length); return Promise.resolve('/tmp/' + args.defaultName);
        case 'list_printers': return Promise.resolve(['Bench Printer']);
        case 'print_page': window.__bench.prints++; return Promise.resolve(null);
        default: return Promise.resolve(null);
      }
    },
    listen() { return Promise.resolve(() => {}); },
  };
}


function memoryNow() {
  let rss = 0; let pss = 0;
  for (const pid of descendants(process.pid)) {
    try {
      const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      rss += Number(/^Rss:\s+(\d+)/m.exec(text)[1]);
      pss += Number(/^Pss:\s+(\d+)/m.exec(text)[1]);
    } catch (e) { /* gone or kernel thread */ }
  }
  return { rss: rss / 1024, pss: pss / 1024 }; // MiB
}

async function measurePeak(work) {
  const peak = { rss: 0, pss: 0 };
  const sample = () => { const m = memoryNow(); peak.rss = Math.max(peak.rss, m.rss); peak.pss = Math.max(peak.pss, m.pss); };
  sample();
  const timer = setInterval(sample, 500); // reading smaps_rollup is costly; keep it rare
  const t0 = Date.now();
  try { await work(); } finally { clearInterval(timer); }
  sample();
  return { ms: Date.now() - t0, ...peak };
}

const fmt = (v) => v.toFixed(0).padStart(7);

(async () => {
  const server = await serveUi();
  const { browser, close } = await launchBrowser();
  try {
    const context = await browser.newContext({ viewport: { width: 1024, height: 768 } });
    await context.addInitScript(installBridge, benchRecords(RECORDS, 'checked, torque "ok"'));
    const page = await context.newPage();
    await page.goto(server.url);
    await page.waitForFunction((n) => typeof App !== 'undefined' && App.state.doc.records.length === n, RECORDS, { timeout: 120000 });
    await page.evaluate(() => App.enterMain());
    console.log(`documents with ${RECORDS} records (headless chromium)`);

    const builds = await page.evaluate(() => {
      const records = App.state.doc.records;
      const time = (fn) => { const t0 = performance.now(); const r = fn(); return [performance.now() - t0, r]; };
      const [rowsMs, rows] = time(() => Export.tableRows(records, { proto: Proto, t: App.t, storeSerial: '' }));
      const [csvMs, csv] = time(() => new TextEncoder().encode(Export.csvText(rows)));
      const [xlsxMs, xlsx] = time(() => Xlsx.build(rows, { sheetName: 'Torque Data', widths: Export.XLSX_WIDTHS }));
      return { rowsMs, csvMs, csvBytes: csv.length, xlsxMs, xlsxBytes: xlsx.length };
    });
    console.log(`table rows            ${fmt(builds.rowsMs)} ms`);
    console.log(`CSV build             ${fmt(builds.csvMs)} ms   (+ rows) ${(builds.csvBytes / 1e6).toFixed(2)} MB`);
    console.log(`XLSX build            ${fmt(builds.xlsxMs)} ms   (+ rows) ${(builds.xlsxBytes / 1e6).toFixed(2)} MB`);

    const idle = memoryNow();
    console.log(`browser before PDF    ${fmt(idle.rss)} MiB RSS ${fmt(idle.pss)} MiB PSS`);
    const pdf = await measurePeak(async () => {
      await page.evaluate(() => Export.doExport('pdf'));
    });
    const pdfOut = await page.evaluate(() => ({ toast: document.getElementById('toast').textContent, b64: window.__bench.saved.at(-1) }));
    console.log(`PDF export            ${fmt(pdf.ms)} ms   ${(pdfOut.b64 * 3 / 4 / 1e6).toFixed(1)} MB  "${pdfOut.toast}"`);
    console.log(`  browser peak        ${fmt(pdf.rss)} MiB RSS ${fmt(pdf.pss)} MiB PSS (all chromium processes)`);

    if (FULL_PRINT) {
      await page.click('[data-act=print]');
      await page.waitForFunction(() => document.querySelectorAll('#preview canvas').length === 20, null, { timeout: 120000 });
      const full = await measurePeak(async () => {
        await page.click('#print-ok');
        await page.waitForFunction(() => window.__bench.prints === 1, null, { timeout: 1200000, polling: 500 });
      });
      const pages = await page.evaluate(() => document.querySelectorAll('#print-root img').length);
      console.log(`print layout 1 × ${pages}  ${fmt(full.ms)} ms`);
      console.log(`  browser peak        ${fmt(full.rss)} MiB RSS ${fmt(full.pss)} MiB PSS`);
      await page.evaluate(() => { window.__bench.prints = 0; App.showView('data'); });
    }

    await page.evaluate((n) => { App.state.doc.records = App.state.doc.records.slice(0, n); }, PRINT_RECORDS);
    await page.click('[data-act=print]');
    await page.waitForFunction(() => document.querySelectorAll('#preview canvas').length === 20, null, { timeout: 120000 });
    await page.fill('#pr-copies', '2');
    const print = await measurePeak(async () => {
      await page.click('#print-ok');
      await page.waitForFunction(() => window.__bench.prints === 1, null, { timeout: 600000, polling: 100 });
    });
    const images = await page.evaluate(() => document.querySelectorAll('#print-root img').length);
    console.log(`print layout 2 × 20   ${fmt(print.ms)} ms   ${images} page images`);
    console.log(`  browser peak        ${fmt(print.rss)} MiB RSS ${fmt(print.pss)} MiB PSS`);
    await context.close();
  } finally {
    await close();
    server.close();
  }
})().catch((e) => { console.error(e); process.exit(1); });
