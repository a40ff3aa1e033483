'use strict';
// Column heads in all ten languages, in the records table at two window
// widths and in the report's table head: every word whole and inside its
// cell. Screenshots of each go to test-artifacts/headers/ for a person to look at.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { serveUi, launchBrowser, openPage } = require('../harness.js');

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

// Each word of each head (each character of CJK text, which breaks anywhere)
// as laid out: on one line, and inside its cell.
function cutWords() {
  const TOKEN = /[\u3000-\u9FFF\uAC00-\uD7AF\uFF00-\uFFEF]|[^\s\u3000-\u9FFF\uAC00-\uD7AF\uFF00-\uFFEF]+/g;
  const problems = [];
  for (const cell of document.querySelectorAll('#data-table thead th')) {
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
  return problems;
}

for (const width of WIDTHS) {
  test(`records table heads at ${width} px: every word whole and inside its cell, in every language`, async () => {
    const { context, page } = await openPage(browser, server.url, { viewport: { width, height: 800 } });
    await page.waitForFunction(() => App.state.screen === 'main' && App.state.doc.records.length === 48 && !App.state.busy,
      null, { timeout: 30000 });
    await page.waitForFunction(() => document.getElementById('modal-upload').hidden);
    const failures = [];
    for (const lang of LANGS) {
      await page.evaluate((code) => App.setLangPreference(code), lang);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      await page.locator('#data-table thead').screenshot({ path: path.join(SHOTS, `table-${lang}-${width}.png`) });
      const cut = await page.evaluate(cutWords);
      if (cut.length) failures.push(`${lang}: ${cut.join(', ')}`);
    }
    await context.close();
    assert.deepEqual(failures, []);
  });
}

test('report table heads: no word cut in any language; first pages drawn for looking', async () => {
  const { context, page } = await openPage(browser, server.url);
  await page.waitForFunction(() => App.state.screen === 'main' && App.state.doc.records.length === 48 && !App.state.busy,
    null, { timeout: 30000 });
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
