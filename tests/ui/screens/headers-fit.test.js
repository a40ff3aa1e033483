'use strict';
// Column heads in all ten languages, in the records and statistics tables at
// two window widths in both themes, and in the report's table head: every
// word whole and inside its cell, no head set smaller than 10 px, and the
// largest counts (65,535) whole. Screenshots of each go to
// test-artifacts/headers/ for a person to look at.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { serveUi, launchBrowser, openPage } = require('../harness.js');
const { onFakeHost } = require('../../fake-host.js');
const { openReady } = require('./hosted-page.js');

const SHOTS = path.resolve(__dirname, '../../../test-artifacts/headers');
const LANGS = ['en', 'zh-TW', 'zh-CN', 'ja', 'ko', 'de', 'fr', 'es', 'it', 'ru'];
const WIDTHS = [1024, 1280];

let server; let browser; let closeBrowser;

test.before(async () => {
  fs.mkdirSync(SHOTS, { recursive: true });
  server = await serveUi();
  ({ browser, close: closeBrowser } = await launchBrowser());
});

test.after(async () => { await closeBrowser(); server.close(); });

// Each word of each head (a run of Chinese or Japanese characters is one
// word: "設定トルク/値" is a broken word) as laid out: on one line, and inside
// its cell; the heads' type no smaller than 10 px and one size across the
// row; and every body cell's text whole (no ellipsis).
function tableFaults(tableSelector) {
  // A line may also break after a hyphen ("Soll-" / "Drehmoment").
  const TOKEN = /[^\s-]+-?|-/g;
  const problems = [];
  const table = document.querySelector(tableSelector);
  const sizes = new Set([...table.querySelectorAll('thead th')].filter((cell) => cell.textContent.trim()).map((cell) => getComputedStyle(cell).fontSize));
  if (sizes.size > 1) problems.push(`heads in ${sizes.size} sizes: ${[...sizes].join(', ')}`);
  for (const cell of table.querySelectorAll('thead th')) {
    if (getComputedStyle(cell).display === 'none') continue; // a column not shown
    const size = parseFloat(getComputedStyle(cell).fontSize);
    if (size < 10) problems.push(`${cell.textContent} set at ${size} px`);
    const textNode = [...cell.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
    if (!textNode) continue;
    const box = cell.getBoundingClientRect();
    for (const m of textNode.textContent.matchAll(TOKEN)) {
      const range = document.createRange();
      range.setStart(textNode, m.index);
      range.setEnd(textNode, m.index + m[0].length);
      const rects = [...range.getClientRects()].filter((r) => r.width > 0);
      const inside = rects.every((r) => r.left >= box.left - 0.5 && r.right <= box.right + 0.5 && r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5);
      if (rects.length !== 1 || !inside) problems.push(`${m[0]} (${rects.length} pieces, ${inside ? 'inside' : 'outside'} its cell)`);
    }
  }
  for (const cell of table.querySelectorAll('tbody td')) {
    if (cell.scrollWidth > cell.clientWidth) problems.push(`body "${cell.textContent}" cut (${cell.scrollWidth} px in ${cell.clientWidth})`);
  }
  const heads = table.tHead.rows[0].cells;
  const body = table.tBodies[0].rows[0];
  if (!body) problems.push('no body rows');
  else [...body.cells].forEach((cell, i) => {
    if (Math.abs(cell.getBoundingClientRect().left - heads[i].getBoundingClientRect().left) > 0.5) problems.push(`column ${i + 1} not under its head`);
  });
  return problems;
}

// A store with the largest counts a group can have: 65,535 records of
// 60.0 N.m, all OK, and 65,535 of 600 kg.cm read at 65534 kg.cm, all NOK
// (the widest figures), with limits of ±4 %; from two wrenches, so that
// the wrench serial column shows too.
function largestGroups(theme) {
  const GROUP = 65535;
  const devs = [{ model: 4, range: 135, minPercent: 5, serial: 'VD4E135K2503071' }, { model: 4, range: 135, minPercent: 5, serial: 'VD4E135K2503072' }];
  const records = new Array(2 * GROUP);
  for (let i = 0; i < 2 * GROUP; i++) {
    const second = 2 * GROUP - i;
    const big = i % 2 === 1;
    records[i] = { y: 2025, mo: 3, d: 13, h: Math.floor(second / 3600) % 24, mi: Math.floor(second / 60) % 60, s: second % 60,
      mode: 1, unit: big ? 1 : 0, presetTorque: big ? 600 : 600, actualTorque: big ? 65534 : 600, presetAngle: 0, actualAngle: 0,
      angleTorque: 0, id: 'r' + i, dev: devs[i % 2], note: '' };
  }
  FakeHost.store = { records, prefs: { lang: 'en', theme, themeV: 2, tolerance: { lower: 4, upper: 4, angleLower: null, angleUpper: null } } };
}

for (const width of WIDTHS) {
  for (const theme of ['light', 'dark']) {
    test(`records and statistics tables at ${width} px, ${theme}: heads whole and at least 10 px, counts of 65,535 whole, in every language`, async () => {
      const { context, page } = await openPage(browser, server.url, { viewport: { width, height: 768 }, init: { fn: onFakeHost(largestGroups), arg: theme } });
      await page.waitForFunction(() => typeof App !== 'undefined' && App.state.doc.records.length === 131070, null, { timeout: 60000 });
      await page.evaluate(() => App.enterMain());
      const failures = [];
      for (const lang of LANGS) {
        await page.evaluate((code) => { App.setLangPreference(code); App.showView('data'); }, lang);
        await page.locator('#data-table thead').screenshot({ path: path.join(SHOTS, `table-${lang}-${width}-${theme}.png`) });
        const table = await page.evaluate(tableFaults, '#data-table');
        if (!await page.isVisible('#data-table th[data-col="serial"]')) failures.push(`${lang}: no wrench serial column for two wrenches`);
        if (table.length) failures.push(`${lang} records: ${table.join(', ')}`);

        await page.evaluate(() => App.showView('stats'));
        await page.locator('.stats-table-box').screenshot({ path: path.join(SHOTS, `stats-${lang}-${width}-${theme}.png`) });
        const stats = await page.evaluate(tableFaults, '#stats-table');
        if (stats.length) failures.push(`${lang} statistics: ${stats.join(', ')}`);
        const counts = await page.$$eval('#stats-table tbody tr', (rows) => rows.map((r) => [...r.cells].slice(2, 5).map((c) => c.textContent).join(' ')));
        // The counts carry the language's digit grouping.
        const full = await page.evaluate(() => LangFormat.count(65535, I18n.lang));
        if (!counts.includes(`${full} ${full} 0`) || !counts.includes(`${full} 0 ${full}`)) failures.push(`${lang}: counts shown ${counts}`);
      }
      await context.close();
      assert.deepEqual(failures, []);
    });
  }
}

test('report table heads: no word cut in any language; first pages drawn for looking', async () => {
  const { context, page } = await openReady(browser, server.url);
  const failures = [];
  for (const lang of LANGS) {
    const result = await page.evaluate(async (code) => {
      App.setLangPreference(code);
      // The heads as the renderer lays them out with the page's own fonts.
      const ctx = document.createElement('canvas').getContext('2d');
      const family = '"Helvetica Neue", Arial, "Microsoft JhengHei", "PingFang TC", "Yu Gothic UI", "Malgun Gothic", sans-serif';
      const measureAt = (size) => { ctx.font = `bold ${size}px ${family}`; return (s) => ctx.measureText(s).width; };
      const keys = ['colDate', 'colTime', 'colMode', 'colUnit', 'colPresetTorque', 'colActualTorque', 'colPresetAngle', 'colActualAngle', 'colAngleTorque', 'colNote'];
      const cut = keys.map((key, c) => [App.t(key), Report.fitHead(App.t(key), Report.BOUNDS[c + 1] - Report.BOUNDS[c] - 4, measureAt)])
        .filter(([, head]) => head.cut).map(([text, head]) => `${text} → ${head.lines.join(' / ')}`);
      let png = null;
      await Report.renderEach(Export.reportOpts(App.state.doc.records), 2, (canvas) => { png = canvas.toDataURL('image/png'); }, { pages: 1 });
      return { cut, png };
    }, lang);
    fs.writeFileSync(path.join(SHOTS, `report-${lang}.png`), Buffer.from(result.png.split(',')[1], 'base64'));
    if (result.cut.length) failures.push(`${lang}: ${result.cut.join('; ')}`);
  }
  await context.close();
  assert.deepEqual(failures, []);
});
