'use strict';
// A language change reaches every text a person can see: on each screen and
// view, switching through all ten languages leaves no text of the language
// before (visible texts, placeholders and tooltips).
const test = require('node:test');
const assert = require('node:assert/strict');
const { serveUi, launchBrowser } = require('../harness.js');
const { openPreview, untilConnected, untilUploaded } = require('./preview-page.js');

let server;
let chromium;
test.before(async () => { server = await serveUi(); chromium = await launchBrowser(); });
test.after(async () => { await chromium.close(); server.close(); });

// In the page: every text a person can read, from elements that are shown.
function readableTexts() {
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const texts = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement;
    if (parent && shown(parent) && !parent.closest('#pr-printer') && node.textContent.trim()) texts.push(node.textContent);
  }
  for (const el of document.querySelectorAll('[placeholder], [title]')) {
    if (!shown(el)) continue;
    if (el.placeholder) texts.push(el.placeholder);
    if (el.title) texts.push(el.title);
  }
  // Printer names are the system's own ("Microsoft Print to PDF"), not ours.
  for (const select of document.querySelectorAll('select:not(#pr-printer)')) {
    if (shown(select) && select.selectedOptions[0]) texts.push(select.selectedOptions[0].textContent);
  }
  return texts.join('\n');
}

// In the page: the pieces of `from`'s texts that no text of `to` holds, long
// enough to tell apart (placeholders split a text into pieces).
function telltales(from, to) {
  const theirs = Object.values(I18n.TEXTS[to]).join('\n');
  const pieces = new Set();
  for (const text of Object.values(I18n.TEXTS[from])) {
    for (const piece of text.split(/\{\w+\}/)) {
      const trimmed = piece.trim();
      if ([...trimmed].length >= 4 && !theirs.includes(trimmed)) pieces.add(trimmed);
    }
  }
  return [...pieces];
}

// Switches through all languages and back; answers each leftover as
// "from -> to: text".
async function leftoversAcrossLanguages(page) {
  return page.evaluate(({ readableTexts, telltales }) => {
    const read = new Function(`return (${readableTexts})()`);
    const tells = new Function('from', 'to', `return (${telltales})(from, to)`);
    const codes = I18n.LANGS.map((l) => l.code);
    const found = [];
    let from = I18n.lang;
    for (const to of [...codes.filter((c) => c !== from), from]) {
      App.setLangPreference(to);
      const visible = read();
      for (const piece of tells(from, to)) if (visible.includes(piece)) found.push(`${from} -> ${to}: ${piece}`);
      from = to;
    }
    return found;
  }, { readableTexts: readableTexts.toString(), telltales: telltales.toString() });
}

test('every screen and view follows a language change at once', async () => {
  const { page, context, errors } = await openPreview(chromium.browser, server.url, { store: { prefs: { lang: 'en', themeV: 2, tolerance: { lower: 4, upper: 4 }, central: { uri: 'postgresql://station7@qa-server/torque', station: '', enabled: false } } } });
  await page.clock.runFor(500);
  assert.deepEqual(await leftoversAcrossLanguages(page), [], 'welcome screen, waiting');
  await untilConnected(page);
  await page.clock.runFor(500);
  assert.equal(await page.isVisible('#sync-box'), true);
  assert.deepEqual(await leftoversAcrossLanguages(page), [], 'welcome screen with the clock box');

  await untilUploaded(page);
  await page.click('#rows > tr[aria-rowindex="2"] td:nth-child(2)');
  await page.click('#date-btn');
  assert.deepEqual(await leftoversAcrossLanguages(page), [], 'data view with a selection and the calendar');
  await page.keyboard.press('Escape');

  for (const view of ['setup', 'print']) {
    await page.click(`[data-act="${view}"]`);
    await page.clock.runFor(300);
    if (view === 'setup') {
      // The central database's notes: no keyring in preview, and the test's answer.
      await page.fill('#central-password', 'typed');
      await page.click('#central-test');
      await page.clock.runFor(100);
      assert.equal(await page.isVisible('#central-result'), true);
      assert.equal(await page.isVisible('#central-pw-msg'), true);
    }
    assert.deepEqual(await leftoversAcrossLanguages(page), [], `${view} view`);
  }
  await page.click('[data-act="print"]');
  assert.equal(await page.isVisible('#stats-btn'), true, 'with limits set, the statistics can be opened');
  {
    await page.click('#stats-btn');
    await page.clock.runFor(300);
    assert.deepEqual(await leftoversAcrossLanguages(page), [], 'statistics view');
    await page.keyboard.press('Escape');
  }
  assert.deepEqual(errors, []);
  await context.close();
});
