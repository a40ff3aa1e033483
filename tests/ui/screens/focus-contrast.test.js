'use strict';
// Focus you can see and texts you can read, in both themes: each focus ring
// at 3:1 or more against what surrounds it (the sidebar's also unlike the
// current view's mark), and the secondary texts at 4.5:1 or more against
// their surface, measured from the colours the page computes.
const test = require('node:test');
const assert = require('node:assert/strict');
const { serveUi, launchBrowser } = require('../harness.js');
const { openPreview, untilConnected, untilUploaded, screenshot } = require('./preview-page.js');

let server;
let chromium;
test.before(async () => {
  server = await serveUi();
  chromium = await launchBrowser();
});
test.after(async () => { await chromium.close(); server.close(); });

// The relative luminance contrast of two CSS rgb()/rgba() colours, the
// first laid over the second.
function contrast(fg, bg) {
  const parse = (c) => (/rgba?\(([^)]+)\)/.exec(c)[1].split(',').map(Number));
  const [r, g, b, a = 1] = parse(fg);
  const [br, bgc, bb] = parse(bg);
  const over = [r * a + br * (1 - a), g * a + bgc * (1 - a), b * a + bb * (1 - a)];
  const lum = (rgb) => {
    const [x, y, z] = rgb.map((v) => { const s = v / 255; return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; });
    return 0.2126 * x + 0.7152 * y + 0.0722 * z;
  };
  const [l1, l2] = [lum(over), lum([br, bgc, bb])].sort((p, q) => q - p);
  return (l1 + 0.05) / (l2 + 0.05);
}

// Page side: the colour behind an element (the first opaque background up
// its ancestors, or the page's) and the colour of its focus ring.
function pageHelpers() {
  window.behind = (node) => {
    for (let n = node; n; n = n.parentElement) {
      const c = getComputedStyle(n).backgroundColor;
      if (c !== 'rgba(0, 0, 0, 0)' && c !== 'transparent') return c;
    }
    return getComputedStyle(document.body).backgroundColor;
  };
  // The outline when there is one, else the outermost box-shadow ring.
  window.ringOf = (node, pseudo) => {
    const s = getComputedStyle(node, pseudo || null);
    if (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 2) return { colour: s.outlineColor, width: parseFloat(s.outlineWidth) };
    const colours = s.boxShadow.match(/rgba?\([^)]+\)/g);
    return colours ? { colour: colours[colours.length - 1], width: 2 } : null;
  };
}

// Each case: what takes focus (a script run after a key press, so the
// engine counts it as keyboard focus), the element drawing the ring, and
// the element whose background surrounds the ring.
const RINGS = [
  { name: 'sidebar button', focus: () => document.querySelector('[data-act=export]').focus(), ring: '[data-act=export]', around: '#sidebar' },
  { name: 'Sync now link', focus: () => document.getElementById('btn-sync').focus(), ring: '#btn-sync', around: '#sidebar' },
  { name: 'Multiple Select', focus: () => document.getElementById('multi-select').focus(), ring: '#multi-select + span', pseudo: '::before', around: '.toolbar' },
  { name: 'date search', focus: () => document.getElementById('date-btn').focus(), ring: '#date-btn', around: '.toolbar' },
  { name: 'records table', focus: () => { App.state.filterDate = '1999-01-01'; RecordTable.renderTable(); document.getElementById('table-area').focus(); }, ring: '.table-frame', around: '#view-data' },
  { name: 'focused row', focus: () => { App.state.filterDate = null; RecordTable.renderTable(); document.querySelector('#rows > tr[aria-rowindex="3"]').focus(); }, ring: '#rows > tr[aria-rowindex="3"] > td:nth-child(3)', around: '#rows > tr[aria-rowindex="3"] > td:nth-child(3)' },
  { name: 'Setup field', view: 'setup', focus: () => document.getElementById('set-company').focus(), ring: '#set-company', around: '#view-setup' },
  { name: 'Setup drop zone', view: 'setup', focus: () => document.getElementById('logo-drop').focus(), ring: '#logo-drop', around: '#view-setup', border: true },
  { name: 'Setup page preview', view: 'setup', focus: () => document.getElementById('setup-preview').focus(), ring: '#setup-preview', around: '#view-setup' },
  { name: 'print OK', view: 'print', focus: () => document.getElementById('print-ok').focus(), ring: '#print-ok', around: '#view-print' },
];

// Secondary texts: [name, element, pseudo-element, surface].
const TEXTS = [
  ['Setup placeholder', '#set-company', '::placeholder', '#set-company'],
  ['print placeholder', '#pr-device', '::placeholder', '#pr-device'],
  ['serial placeholder', '#info-serial', '::placeholder', '#info-serial'],
  ['logo hint', '.logo-hint', null, '#view-setup'],
  ['tolerance hint', '.tol-hint', null, '#view-setup'],
  ['click to enlarge', '.preview-head span', null, '#view-setup'],
  ['drop hint', '#drop-empty', null, '#logo-drop'],
  ['Sync now', '#btn-sync', null, '#sidebar'],
];

for (const theme of ['light', 'dark']) {
  test(`${theme} theme: focus rings at 3:1, secondary texts at 4.5:1`, async () => {
    const { page, context } = await openPreview(chromium.browser, server.url, {
      store: { prefs: { lang: 'en', theme } }, prefsMirror: JSON.stringify({ theme }),
    });
    await untilConnected(page);
    await untilUploaded(page);
    await page.evaluate(pageHelpers);
    const short = [];
    for (const c of RINGS) {
      if (c.view) await page.evaluate((v) => { if (App.state.view !== v) App.showView(v); }, c.view);
      await page.keyboard.press('Shift');
      await page.evaluate(c.focus);
      const { ring, around, pseudo, border } = c;
      // Buttons change their shadow over a moment: read the ring once it stands.
      await page.waitForFunction((sel) => document.querySelector(sel).getAnimations().length === 0, ring);
      const got = await page.evaluate(({ ring, around, pseudo, border }) => {
        const node = document.querySelector(ring);
        const colour = border ? { colour: getComputedStyle(node).borderTopColor, width: parseFloat(getComputedStyle(node).borderTopWidth) } : ringOf(node, pseudo);
        const place = document.querySelector(around);
        return { ring: colour, against: ring === around ? getComputedStyle(place).backgroundColor : behind(place) };
      }, { ring, around, pseudo: pseudo || null, border: !!border });
      assert.ok(got.ring, `${c.name}: a ring is drawn`);
      assert.ok(got.ring.width >= 2, `${c.name}: the ring is at least 2 px wide`);
      const ratio = contrast(got.ring.colour, got.against);
      if (ratio < 3) short.push(`${c.name}: ${got.ring.colour} on ${got.against} = ${ratio.toFixed(2)}`);
      if (c.name === 'records table') await screenshot(page, `focus-${theme}-table`);
    }
    assert.deepEqual(short, [], 'focus rings under 3:1');

    // The current view's mark is not a focus ring: another colour, another place.
    await page.evaluate(() => App.showView('setup'));
    await page.keyboard.press('Shift');
    await page.evaluate(() => document.querySelector('[data-act=setup]').focus());
    // (the button's shadow changes over 0.05 s)
    await page.waitForFunction(() => /rgb\(255, 255, 255\)/.test(getComputedStyle(document.querySelector('[data-act=setup]')).boxShadow));
    const marks = await page.evaluate(() => {
      const s = getComputedStyle(document.querySelector('[data-act=setup]'));
      return { mark: s.outlineColor, offset: s.outlineOffset, ring: ringOf(document.querySelector('[data-act=export]')), shadow: s.boxShadow };
    });
    assert.match(marks.shadow, /rgb\(255, 255, 255\)/, 'the focused current button also shows the white focus ring');
    assert.notEqual(marks.mark, 'rgb(255, 255, 255)', 'the mark is not white');
    await screenshot(page, `focus-${theme}-sidebar`);

    const pale = [];
    for (const [name, selector, pseudo, surface] of TEXTS) {
      const got = await page.evaluate(({ selector, pseudo, surface }) => {
        const node = document.querySelector(selector);
        const s = getComputedStyle(node, pseudo);
        // A text drawn at reduced opacity blends into its surface.
        const alpha = Number(getComputedStyle(node).opacity);
        const rgb = /rgba?\(([^)]+)\)/.exec(s.color)[1].split(',').map(Number);
        const colour = `rgba(${rgb[0]}, ${rgb[1]}, ${rgb[2]}, ${(rgb[3] ?? 1) * alpha})`;
        const place = document.querySelector(surface);
        return { colour, against: selector === surface ? getComputedStyle(place).backgroundColor : behind(place) };
      }, { selector, pseudo, surface });
      const ratio = contrast(got.colour, got.against);
      if (ratio < 4.5) pale.push(`${name}: ${got.colour} on ${got.against} = ${ratio.toFixed(2)}`);
    }
    assert.deepEqual(pale, [], 'secondary texts under 4.5:1');
    await context.close();
  });
}
