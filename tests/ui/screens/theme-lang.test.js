'use strict';
// Theme before the first paint and at boot, the language switch, and
// screenshots of both screens in both themes and in Japanese.
const test = require('node:test');
const assert = require('node:assert/strict');
const { serveUi, launchBrowser } = require('../harness.js');
const { openPreview, untilConnected, untilUploaded, storedDoc, screenshot } = require('./preview-page.js');

let server;
let chromium;
test.before(async () => { server = await serveUi(); chromium = await launchBrowser(); });
test.after(async () => { await chromium.close(); server.close(); });

test('the first paint follows "tl2-prefs": dark only for dark', async () => {
  const cases = [['{"theme":"dark"}', 'dark', 'rgb(15, 22, 38)'], ['{"theme":"system"}', null, 'rgb(118, 206, 227)'],
    ['not json', null, 'rgb(118, 206, 227)'], ['{"theme":"light"}', 'light', 'rgb(118, 206, 227)']];
  for (const [mirror, attribute, background] of cases) {
    const context = await chromium.browser.newContext({ colorScheme: 'dark' });
    await context.addInitScript((value) => localStorage.setItem('tl2-prefs', value), mirror);
    // Without the page logic only the head script can have set the theme.
    await context.route('**/js/app/main.js', (route) => route.fulfill({ contentType: 'text/javascript', body: '' }));
    const page = await context.newPage();
    await page.goto(server.url);
    assert.equal(await page.getAttribute('html', 'data-theme'), attribute, mirror);
    assert.equal(await page.$eval('body', (b) => getComputedStyle(b).backgroundColor), background, mirror);
    await context.close();
  }
});

test('boot applies the stored theme, mirrors it, and "system" follows the system setting live', async () => {
  const { page, context } = await openPreview(chromium.browser, server.url,
    { store: { prefs: { theme: 'system', themeV: 2 } }, colorScheme: 'dark' });
  await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark');
  assert.equal(await page.evaluate(() => localStorage.getItem('tl2-prefs')), '{"theme":"system"}');
  await page.emulateMedia({ colorScheme: 'light' });
  await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'light');
  await context.close();
});

async function shoot(theme, lang) {
  const store = { prefs: { theme, lang, themeV: 2 } };
  const { page, context, errors } = await openPreview(chromium.browser, server.url, { store });
  await page.clock.runFor(200);
  await screenshot(page, `welcome-${theme}-${lang}`);
  await untilConnected(page);
  await untilUploaded(page);
  await page.click('#rows > tr[aria-rowindex="3"] td:nth-child(2)');
  await page.clock.runFor(4000); // let the toast go
  await screenshot(page, `main-${theme}-${lang}`);
  return { page, context, errors };
}

test('screens in light and dark, English and Japanese', async () => {
  for (const [theme, lang] of [['light', 'en'], ['dark', 'en'], ['light', 'ja']]) {
    const { page, context, errors } = await shoot(theme, lang);
    assert.equal(await page.getAttribute('html', 'data-theme'), theme);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('choosing Japanese on the welcome screen translates the page and is saved', async () => {
  const { page, context } = await openPreview(chromium.browser, server.url);
  await page.clock.runFor(200);
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
  await page.selectOption('#welcome-lang', 'ja');
  assert.equal(await page.getAttribute('html', 'lang'), 'ja');
  assert.equal(await page.textContent('#screen-welcome [data-i18n="welcome1"]'), 'Torquelink 2 データ転送ソフトウェアへようこそ！');
  assert.equal(await page.inputValue('#pref-lang'), 'ja', 'the setup select follows');
  assert.equal((await storedDoc(page)).prefs.lang, 'ja');
  await untilConnected(page);
  await untilUploaded(page);
  await page.click('#date-btn');
  assert.equal(await page.textContent('.cal-title'), '2025年3月');
  await context.close();
});
