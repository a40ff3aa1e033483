#!/usr/bin/env node
'use strict';
// Document figures with a store of 10,000 records, in WebKitGTK (the program's
// engine) and in headless Chromium, side by side: CSV, XLSX, PDF and PNG
// export of the whole store, the print of the whole store and the print of 2
// copies of a short report, each with the web process's peak memory and the
// processor time its web processes spent per page; and, first, where a page's
// time goes (drawing, encoding, loading, Base64) step by step. The page
// runs against the stand-in bridge (bench/bridge.js), whose save_file,
// save_files and print_page only note what they were given; its PNG pages are
// the engine's own (inside the program the program encodes them: see
// e2e-bench.js --part documents for the program's figures).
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
    out.pages = pages;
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
  return { [key]: ms, [`${key}PerPage`]: ms / images, pages: images, info: `${images} page images (${copies} × ${images / copies})` };
}

// Where a page's time goes, on this thread: pages 2 to 7 of the whole
// store's report drawn at each scale, then each step of making them files or
// print images timed alone (per page).
async function pageStages() {
  const opts = Export.reportOpts(App.visibleRecords());
  const SAMPLE = 6;
  const out = {};
  const blobOf = (canvas, type, quality) => new Promise((resolve) => canvas.toBlob(resolve, type, quality));
  const timed = async (key, work) => {
    await __bench.settle();
    const t0 = performance.now();
    await work();
    out[key] = (performance.now() - t0) / SAMPLE;
  };
  for (const [scale, tag] of [[2.5, '25'], [2, '2']]) {
    let canvases = [];
    await timed(`draw${tag}`, () => Report.renderEach(opts, scale, (canvas, p) => {
      if (p > 0) canvases.push(canvas);
    }, { pages: SAMPLE + 1 }));
    let pngs = [];
    await timed(`png${tag}`, async () => { for (const c of canvases) pngs.push(await blobOf(c, 'image/png')); });
    if (scale === 2.5) {
      await timed('jpeg25', async () => { for (const c of canvases) await blobOf(c, 'image/jpeg', 0.9); });
      const urls = pngs.map((blob) => URL.createObjectURL(blob));
      await timed('imageLoad25', async () => {
        const images = urls.map((src) => Object.assign(new Image(), { src }));
        await Promise.all(images.map((img) => new Promise((resolve) => {
          if (img.complete) resolve(); else { img.onload = resolve; img.onerror = resolve; }
        })));
      });
      urls.forEach((url) => URL.revokeObjectURL(url));
    } else {
      let bytes = [];
      await timed('bytes2', async () => { for (const b of pngs) bytes.push(new Uint8Array(await b.arrayBuffer())); });
      await timed('base64_2', async () => { for (const b of bytes) Api.toB64(b); });
      bytes = [];
    }
    canvases.forEach((c) => Report.release(c));
    canvases = [];
    pngs = [];
  }
  return out;
}

// ---- Measures and rows ----

const MEASURES = [
  { name: 'CSV export', fn: exportAs, arg: () => 'csv', keys: ['csv'] },
  { name: 'XLSX export', fn: exportAs, arg: () => 'xlsx', keys: ['xlsx'] },
  {
    name: 'page stages', fn: pageStages, runs: 1,
    keys: ['draw25', 'png25', 'jpeg25', 'imageLoad25', 'draw2', 'png2', 'bytes2', 'base64_2'],
  },
  { name: 'PDF export', fn: exportAs, arg: () => 'pdf', keys: ['pdf', 'pdfPerPage'], runs: 1, peakKey: 'pdfPeak', cpuKey: 'pdfCpu' },
  { name: 'PNG export', fn: exportAs, arg: () => 'png', keys: ['png', 'pngPerPage'], runs: 1, peakKey: 'pngPeak', cpuKey: 'pngCpu' },
  {
    name: 'print of the whole store', prepare: openPrintView, prepareArg: null,
    fn: printCopies, arg: () => ({ key: 'printWhole', copies: 1 }), keys: ['printWhole', 'printWholePerPage'], runs: 1,
    peakKey: 'printWholePeak', cpuKey: 'printWholeCpu',
  },
  {
    name: 'print of 2 copies', prepare: openPrintView, prepareArg: SHORT_REPORT,
    fn: printCopies, arg: () => ({ key: 'printShort', copies: 2 }), keys: ['printShort'], runs: 1, peakKey: 'printShortPeak',
  },
];

const rows = (opts) => [
  { key: 'csv', label: `CSV export of ${opts.records} records`, target: '≤ 1 s' },
  { key: 'xlsx', label: `XLSX export of ${opts.records} records`, target: '≤ 1 s' },
  { key: 'draw25', label: 'stage, per page: draw at print scale 2.5', runs: 1 },
  { key: 'png25', label: 'stage: PNG encoding at 2.5 (print)', runs: 1 },
  { key: 'jpeg25', label: 'stage: JPEG encoding at 2.5 (PDF)', runs: 1 },
  { key: 'imageLoad25', label: 'stage: print image loaded from its blob URL', runs: 1 },
  { key: 'draw2', label: 'stage: draw at PNG scale 2', runs: 1 },
  { key: 'png2', label: 'stage: PNG encoding at 2 (engine)', runs: 1 },
  { key: 'bytes2', label: 'stage: PNG blob read into bytes', runs: 1 },
  { key: 'base64_2', label: 'stage: PNG bytes to Base64 for the host', runs: 1 },
  { key: 'pdf', label: 'PDF export', unit: 's', runs: 1 },
  { key: 'pdfPerPage', label: '  per page', target: '≤ 0.10 s', unit: 's', runs: 1 },
  { key: 'pdfCpu', label: '  processor time per page, web process', runs: 1 },
  { key: 'pdfPeak', label: '  web process peak PSS', target: '≤ 1 GB', unit: 'MiB' },
  { key: 'png', label: 'PNG export', unit: 's', runs: 1 },
  { key: 'pngPerPage', label: '  per page', target: '≤ 0.10 s', unit: 's', runs: 1 },
  { key: 'pngCpu', label: '  processor time per page, web process', runs: 1 },
  { key: 'pngPeak', label: '  web process peak PSS', unit: 'MiB' },
  { key: 'printWhole', label: 'print of the whole store: OK → print asked', unit: 's', runs: 1 },
  { key: 'printWholePerPage', label: '  per page', target: '≤ 0.12 s', unit: 's', runs: 1 },
  { key: 'printWholeCpu', label: '  processor time per page, web process', runs: 1 },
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
