#!/usr/bin/env node
'use strict';
// Document figures with a store of 10,000 records, in WebKitGTK (the program's
// engine) and in headless Chromium, side by side: CSV, XLSX, PDF and PNG
// export of the whole store, the print of the whole store and the print of 2
// copies of a short report, each with the web process's peak memory. The page
// runs against the stand-in bridge (bench/bridge.js), whose save_file,
// save_files and print_page only note what they were given.
//   node bench/documents-bench.js [--records N] [--engine webkit|chromium|both]
//        [--ui DIR] [--runs N] [--limit SECONDS] [--display :N] [--verbose]
const { serveUi } = require('../tests/ui/harness.js');
const { bridgeScript } = require('./bridge.js');
const { parseOptions, benchEngines } = require('./runner.js');

const USAGE = 'documents-bench.js [--records N] [--engine webkit|chromium|both] [--ui DIR] [--runs N] [--limit SECONDS] [--display :N] [--window WxH] [--verbose]';
const SHORT_REPORT = 39 + 19 * 56; // 20 record pages with the smallest header

// ---- Page side ----

// One export of the whole store through the export menu's own function.
async function exportAs(format) {
  await __bench.settle();
  const saved = __bench.savedFiles.length;
  const t0 = performance.now();
  await Export.doExport(format);
  const ms = performance.now() - t0;
  if (__bench.savedFiles.length === saved) {
    return { [format]: ms, checks: [`nothing saved: "${document.getElementById('toast').textContent}"`] };
  }
  const size = (__bench.savedFiles[saved] * 3 / 4 / 1e6).toFixed(2);
  const out = { [format]: ms, info: `${format.toUpperCase()} ${size} MB` };
  if (format === 'pdf' || format === 'png') {
    // The report's page count, from its layout alone (no page is drawn).
    let count = 0;
    const returned = await Report.renderEach(Export.reportOpts(App.visibleRecords()), 0.05,
      (canvas, index, pages) => { count = pages; }, { pages: 1 });
    const pages = typeof returned === 'number' ? returned : count;
    out[`${format}PerPage`] = ms / pages;
    out.info += `, ${pages} pages`;
  }
  return out;
}

// Opens the print view on `records` (all when null) and waits for its preview.
async function openPrintView(count) {
  if (!__bench.allRecords) __bench.allRecords = App.state.doc.records;
  App.state.doc.records = count === null ? __bench.allRecords : __bench.allRecords.slice(0, count);
  App.showView('data');
  RecordTable.renderTable();
  document.getElementById('preview').replaceChildren();
  document.querySelector('[data-act=print]').click();
  await __bench.until(() => document.querySelectorAll('#preview canvas').length > 0, 'the print preview', 600000);
  await __bench.nextFrame();
}

// OK in the print view: the pages laid out for printing, then print_page
// asked. `key` names the figure; the short report puts the store back after.
async function printCopies({ key, copies }) {
  document.getElementById('pr-copies').value = String(copies);
  await __bench.settle();
  const prints = __bench.prints;
  const t0 = performance.now();
  document.getElementById('print-ok').click();
  await __bench.until(() => __bench.prints > prints, 'the print request', 1e9);
  const ms = performance.now() - t0;
  const images = document.querySelectorAll('#print-root img').length;
  App.state.doc.records = __bench.allRecords;
  App.showView('data');
  RecordTable.renderTable();
  return { [key]: ms, [`${key}PerPage`]: ms / images, info: `${images} page images (${copies} × ${images / copies})` };
}

// ---- Measures and rows ----

const MEASURES = [
  { name: 'CSV export', fn: exportAs, arg: () => 'csv', keys: ['csv'] },
  { name: 'XLSX export', fn: exportAs, arg: () => 'xlsx', keys: ['xlsx'] },
  { name: 'PDF export', fn: exportAs, arg: () => 'pdf', keys: ['pdf', 'pdfPerPage'], runs: 1, peakKey: 'pdfPeak' },
  { name: 'PNG export', fn: exportAs, arg: () => 'png', keys: ['png', 'pngPerPage'], runs: 1, peakKey: 'pngPeak' },
  {
    name: 'print of the whole store', prepare: openPrintView, prepareArg: null,
    fn: printCopies, arg: () => ({ key: 'printWhole', copies: 1 }), keys: ['printWhole', 'printWholePerPage'], runs: 1, peakKey: 'printWholePeak',
  },
  {
    name: 'print of 2 copies', prepare: openPrintView, prepareArg: SHORT_REPORT,
    fn: printCopies, arg: () => ({ key: 'printShort', copies: 2 }), keys: ['printShort'], runs: 1, peakKey: 'printShortPeak',
  },
];

const rows = (opts) => [
  { key: 'csv', label: `CSV export of ${opts.records} records`, target: '≤ 1 s' },
  { key: 'xlsx', label: `XLSX export of ${opts.records} records`, target: '≤ 1 s' },
  { key: 'pdf', label: 'PDF export', unit: 's', runs: 1 },
  { key: 'pdfPerPage', label: '  per page', target: '≤ 0.15 s', unit: 's', runs: 1 },
  { key: 'pdfPeak', label: '  web process peak PSS', target: '≤ 1 GB', unit: 'MiB' },
  { key: 'png', label: 'PNG export', unit: 's', runs: 1 },
  { key: 'pngPerPage', label: '  per page', unit: 's', runs: 1 },
  { key: 'pngPeak', label: '  web process peak PSS', unit: 'MiB' },
  { key: 'printWhole', label: 'print of the whole store: OK → print asked', unit: 's', runs: 1 },
  { key: 'printWholePerPage', label: '  per page', unit: 's', runs: 1 },
  { key: 'printWholePeak', label: '  web process peak PSS', target: '≤ 1.5 GB', unit: 'MiB' },
  { key: 'printShort', label: `print of 2 copies of ${SHORT_REPORT} records`, unit: 's', runs: 1 },
  { key: 'printShortPeak', label: '  web process peak PSS', unit: 'MiB' },
  { key: 'pssBoot', label: 'web process PSS after boot', unit: 'MiB' },
  { key: 'pssPeak', label: 'web process peak PSS over the run', unit: 'MiB' },
];

async function main() {
  const opts = parseOptions(process.argv.slice(2), { records: 10000, runs: 3, limitSeconds: 600, display: ':92' }, USAGE);
  const inject = bridgeScript({
    records: opts.records, note: 'checked, torque "ok"',
    company: { company: 'Bench Works', address: 'Test Road 1' },
  });
  const server = await serveUi({ root: opts.ui, inject });
  try {
    await benchEngines({
      url: server.url, measures: MEASURES, rows: rows(opts), opts, viewport: { width: 1024, height: 768 },
      title: `Document figures, ${opts.records} stored records`,
    });
  } finally {
    server.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
