'use strict';
// This computer's filters beside the Date Search (range, verdict, note
// search), date fields in the page's language, and the calendar's week.
const test = require('node:test');
const assert = require('node:assert/strict');
const { serveUi, launchBrowser } = require('../harness.js');
const { openPreview, untilConnected, untilUploaded, rowCount, screenshot } = require('./preview-page.js');

let server;
let chromium;
let page;
test.before(async () => {
  server = await serveUi();
  chromium = await launchBrowser();
  ({ page } = await openPreview(chromium.browser, server.url));
  await untilConnected(page);
  await untilUploaded(page);
  await page.evaluate(() => { App.state.doc.prefs.tolerance = { lower: '2', upper: '2' }; App.announce('limits-changed'); });
});
test.after(async () => { await chromium.close(); server.close(); });

const setLang = (lang) => page.evaluate((l) => App.setLangPreference(l), lang);
async function clearFilters() {
  for (const id of ['#local-from', '#local-to', '#local-note']) await page.fill(id, '');
  await page.dispatchEvent('#local-from', 'change');
  await page.dispatchEvent('#local-to', 'change');
  await page.selectOption('#local-verdict', '');
  await page.evaluate(() => RecordTable.setFilter(null));
}
// What the page computes for a filter, as a reference for the shown list.
const reference = (fields) => page.evaluate((f) => {
  const limits = Stats.limitsOf(App.state.doc.prefs.tolerance);
  return App.state.doc.records.filter((r) => {
    const key = App.dayOf(r);
    if (f.day && key !== f.day) return false;
    if (f.from && key < f.from) return false;
    if (f.to && key > f.to) return false;
    if (f.verdict && Stats.judge(r, limits).verdict !== f.verdict) return false;
    return !f.note || (r.note || '').toLowerCase().includes(f.note.toLowerCase());
  }).map((r) => r.id);
}, fields);

test('the calendar\'s week starts on the language\'s first day', async () => {
  // language, weekday initials, the first day of March 2025's grid
  const rows = [
    ['en', 'SMTWTFS', '2025-02-23'], ['ja', '日月火水木金土', '2025-02-23'], ['zh-TW', '日一二三四五六', '2025-02-23'],
    ['de', 'MDMDFSS', '2025-02-24'], ['fr', 'LMMJVSD', '2025-02-24'], ['ru', 'ПВСЧПСВ', '2025-02-24'],
    ['zh-CN', '一二三四五六日', '2025-02-24'],
  ];
  try {
    for (const [lang, initials, first] of rows) {
      await setLang(lang);
      await page.click('#date-btn');
      const grid = await page.evaluate(() => ({
        initials: Array.from(document.querySelectorAll('.cal-wd'), (d) => d.textContent).join(''),
        first: document.querySelector('.cal-day').dataset.day,
        days: document.querySelectorAll('.cal-day').length,
        firstOfMonth: Array.from(document.querySelectorAll('.cal-day')).findIndex((d) => d.dataset.day === '2025-03-01'),
      }));
      if (lang === 'de') await screenshot(page, 'calendar-de');
      await page.click('#date-btn');
      assert.equal(grid.initials, initials, `${lang} initials`);
      assert.equal(grid.first, first, `${lang} first day`);
      assert.equal(grid.days, 42);
      assert.ok(grid.firstOfMonth >= 0 && grid.firstOfMonth < 7, `${lang}: the 1st is in the first week`);
    }
  } finally {
    await setLang('en');
  }
});

test('range, verdict, note search and the day narrow the list; statistics and exports take the same list', async () => {
  await page.evaluate(() => { App.state.doc.records[3].note = 'Bolt M8'; App.state.doc.records[20].note = 'bolt loose'; });
  const rows = [
    // what is typed or chosen, the fields as keys
    [{ from: '03/09/2025' }, { from: '2025-03-09' }],
    [{ from: '03/09/2025', to: '03/11/2025' }, { from: '2025-03-09', to: '2025-03-11' }],
    [{ verdict: 'nok' }, { verdict: 'nok' }],
    [{ verdict: 'ok', to: '3/10/2025' }, { verdict: 'ok', to: '2025-03-10' }],
    [{ note: 'BOLT' }, { note: 'bolt' }],
    [{ day: '2025-03-12', from: '03/09/2025' }, { day: '2025-03-12', from: '2025-03-09' }],
    [{ day: '2025-03-08', from: '03/09/2025' }, { day: '2025-03-08', from: '2025-03-09' }],
  ];
  for (const [typed, fields] of rows) {
    await clearFilters();
    if (typed.day) await page.evaluate((d) => RecordTable.setFilter(d), typed.day);
    for (const id of ['from', 'to', 'note']) {
      if (typed[id] === undefined) continue;
      await page.fill('#local-' + id, typed[id]);
      if (id !== 'note') await page.press('#local-' + id, 'Tab');
    }
    if (typed.verdict) await page.selectOption('#local-verdict', typed.verdict);
    const expected = await reference(fields);
    const name = JSON.stringify(typed);
    assert.equal(await rowCount(page), expected.length, name);
    assert.equal(await page.textContent('#count-label'), `${expected.length} of 48 records`, name);
    assert.deepEqual(await page.evaluate(() => App.visibleRecords().map((r) => r.id)), expected, name);
    if (expected.length === 0) assert.equal(await page.textContent('#empty'), 'No records match the filter.', name);
    else {
      const ids = await page.$$eval('#rows > tr', (trs) => trs.map((tr) => tr.dataset.id));
      assert.deepEqual(ids, expected.slice(0, ids.length), `${name}: the rows drawn`);
    }
  }
  // The statistics view summarises the shown list.
  await clearFilters();
  await page.selectOption('#local-verdict', 'nok');
  const nok = (await reference({ verdict: 'nok' })).length;
  await page.click('#stats-btn');
  assert.equal(await page.textContent('#stats-title'), `Statistics of the ${nok} records shown`);
  await page.keyboard.press('Escape');
  await clearFilters();
});

test('date fields are written in the page\'s language, and an empty one shows its pattern', async () => {
  try {
    await setLang('de');
    assert.equal(await page.getAttribute('#local-from', 'placeholder'), 'TT.MM.JJJJ');
    assert.equal(await page.getAttribute('#filter-from', 'placeholder'), 'TT.MM.JJJJ', 'all stations\' fields too');
    await page.fill('#local-from', '9.3.2025');
    await page.press('#local-from', 'Tab');
    assert.equal(await page.inputValue('#local-from'), '09.03.2025');
    assert.deepEqual(await page.evaluate(() => App.state.localFilter.from), '2025-03-09');
    const style = await page.$eval('#local-to', (input) => {
      const ph = getComputedStyle(input, '::placeholder');
      return { value: input.value, italic: ph.fontStyle, colour: ph.color, text: getComputedStyle(input).color };
    });
    assert.equal(style.value, '');
    assert.equal(style.italic, 'italic', 'an empty field does not look set');
    assert.notEqual(style.colour, style.text);
    await screenshot(page, 'local-filters-de');
    // Another language writes the same day its way.
    await setLang('ja');
    assert.equal(await page.inputValue('#local-from'), '2025/03/09');
    assert.equal(await page.getAttribute('#local-from', 'placeholder'), 'YYYY/MM/DD');
    await setLang('en');
    assert.equal(await page.inputValue('#local-from'), '03/09/2025');
    // What is no date is marked and leaves the list as it was.
    const before = await rowCount(page);
    await page.fill('#local-from', '31/02/2025');
    await page.press('#local-from', 'Tab');
    assert.equal(await page.getAttribute('#local-from', 'aria-invalid'), 'true');
    assert.equal(await page.getAttribute('#local-from', 'title'), 'Not a date: type it as MM/DD/YYYY');
    assert.equal(await rowCount(page), before);
  } finally {
    await setLang('en');
    await clearFilters();
  }
});

test('the German filter bar stays on one line at 1024×768', async () => {
  try {
    await setLang('de');
    // The items shown (the tool register's stay hidden without a register).
    const rows = await page.$$eval('#local-filters > *', (items) => new Set(items.filter((i) => i.getClientRects().length > 0)
      .map((i) => Math.round(i.getBoundingClientRect().top))).size);
    assert.equal(rows, 1);
  } finally {
    await setLang('en');
  }
});
