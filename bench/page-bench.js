#!/usr/bin/env node
'use strict';
// Page figures with a store of 65,535 records, in headless chromium: boot to
// interactive, upload merge (all new, then all known), table render, one
// selection toggle, and the serialisation of one save. The page runs against
// a small in-page bridge (as inside the program), since the preview's local
// storage cannot hold a document of this size.
const { serveUi, launchBrowser } = require('../tests/ui/harness.js');
const { benchRecords } = require('./common.js');

const RECORDS = 65535;
const RUNS = 5;

// Runs in the page before its scripts: a document of the given records and
// a bridge that answers load_store with it.
function installBridge(records) {
  const doc = { records, company: {}, print: {}, prefs: { lang: 'en', theme: 'light', themeV: 2 }, deleted: [] };
  window.__bench = { firstDetectAt: null };
  window.tl2Bridge = {
    request(command) {
      if (command === 'load_store') return Promise.resolve(doc);
      if (command === 'detect_wrench') {
        if (window.__bench.firstDetectAt === null) window.__bench.firstDetectAt = performance.now();
        return Promise.resolve({ connected: false });
      }
      return Promise.resolve(null);
    },
    listen() { return Promise.resolve(() => {}); },
  };
}

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (v) => v.toFixed(1).padStart(8) + ' ms';

async function main() {
  const server = await serveUi();
  // gc() for a full collection before each timed run: otherwise a run also
  // pays, at random, for collecting the tens of thousands of rows of the
  // run before, which made single figures swing by a factor of two.
  const chromium = await launchBrowser({ extraArgs: ['--js-flags=--expose-gc'] });
  try {
    const context = await chromium.browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.addInitScript(installBridge, benchRecords(RECORDS));
    const page = await context.newPage();
    page.on('crash', () => console.error('the page crashed'));
    page.on('pageerror', (e) => console.error('page error:', String(e)));
    await page.goto(server.url);
    await page.waitForFunction(() => window.__bench.firstDetectAt !== null, null, { timeout: 60000 });
    const boot = await page.evaluate(() => new Promise((resolve) => {
      // Interactive: boot done (polling started) and the table laid out and painted.
      requestAnimationFrame(() => setTimeout(() => resolve({
        bootDone: window.__bench.firstDetectAt, painted: performance.now(),
        rows: document.querySelectorAll('#rows > tr').length,
      })));
    }));
    // The main screen shows only after a connection; show it so that layout counts.
    await page.evaluate(() => App.enterMain());

    // Each measurement in its own evaluation, so that garbage of one does
    // not weigh on the next.
    const measure = (name, body) => page.evaluate(({ runs, body }) => {
      const time = (fn) => { gc(); const t0 = performance.now(); fn(); return performance.now() - t0; };
      return new Function('time', 'runs', body)(time, runs);
    }, { runs: RUNS, body });
    const f = {};
    f.renderTable = await measure('renderTable', `
      const out = [];
      for (let r = 0; r < runs; r++) out.push(time(() => RecordTable.renderTable()));
      return out;`);
    f.renderTableLaidOut = await measure('renderTableLaidOut', `
      const out = [];
      for (let r = 0; r < runs; r++) out.push(time(() => { RecordTable.renderTable(); void document.body.offsetHeight; }));
      return out;`);
    // Toggles on rows in the scrolled view, as a person clicks them: rows
    // outside it skip layout, and a scripted click on one of them (which no
    // person can make) forces that layout and costs some 50 ms more.
    f.toggle = await measure('toggle', `
      const rows = document.querySelectorAll('#rows > tr');
      const out = [];
      for (let r = 0; r < runs; r++) out.push(time(() => rows[1 + r].cells[2].click()));
      return out;`);
    f.toggleStyled = await measure('toggleStyled', `
      const rows = document.querySelectorAll('#rows > tr');
      const out = [];
      for (let r = 0; r < runs; r++) out.push(time(() => { rows[10 + r].cells[2].click(); void rows[10 + r].offsetHeight; }));
      return out;`);
    // An upload of as many records as are stored, none of them stored yet;
    // then the same upload again, all known.
    const merges = await measure('merge', `
      const doc = App.state.doc;
      const raws = [];
      for (let i = 0; i < doc.records.length; i++) {
        const p = 700 + (i % 300);
        raws.push([30, 1 + (i % 12), 1 + (i % 28), i % 24, (i >> 5) % 60, (i >> 11) % 60, 0, 0, p >> 8, p & 255, 2, 88, 0, 0, 0, 0, 0, 0]);
      }
      const out = { mergeNew: [], mergeKnown: [], added: 0 };
      for (let r = 0; r < runs; r++) {
        const records = doc.records.slice();
        out.mergeNew.push(time(() => { const keys = new Map(); out.added = Records.mergeUpload(records, doc.deleted, raws, {}, '', keys); Records.sortRecords(records, keys); }));
        out.mergeKnown.push(time(() => { const keys = new Map(); Records.mergeUpload(records, doc.deleted, raws, {}, '', keys); Records.sortRecords(records, keys); }));
      }
      return out;`);
    Object.assign(f, merges);
    const saves = await measure('save', `
      const out = { save: [], size: 0, stored: App.state.doc.records.length };
      for (let r = 0; r < runs; r++) out.save.push(time(() => { out.size = JSON.stringify({ data: App.state.doc }).length; }));
      return out;`);
    f.save = saves.save;
    const figures = { size: saves.size, stored: saves.stored };

    console.log(`Page figures, ${figures.stored} stored records, median of ${RUNS} runs, each after a full collection (headless chromium)`);
    console.log(`boot to interactive (load, prepare, table built, polling)  ${ms(boot.bootDone)}`);
    console.log(`boot to first paint after boot                            ${ms(boot.painted)}   (${boot.rows} rows)`);
    console.log(`renderTable (rows built and inserted)                     ${ms(median(f.renderTable))}`);
    console.log(`renderTable including layout                              ${ms(median(f.renderTableLaidOut))}`);
    console.log(`merge + sort, upload of ${RECORDS} all new                     ${ms(median(f.mergeNew))}   (${f.added} added)`);
    console.log(`merge + sort, upload of ${RECORDS} all known                   ${ms(median(f.mergeKnown))}`);
    console.log(`one selection toggle (click handler)                      ${ms(median(f.toggle))}`);
    console.log(`one selection toggle including style                      ${ms(median(f.toggleStyled))}`);
    console.log(`save serialisation (${(figures.size / 1048576).toFixed(1)} MB JSON)                         ${ms(median(f.save))}`);
    await context.close();
  } finally {
    await chromium.close();
    server.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
