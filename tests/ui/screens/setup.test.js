'use strict';
// Setup view in preview mode (the preview wrench's upload in at once): live page preview, logo checks and placement, save.
const test = require('node:test');
const assert = require('node:assert/strict');
const { serveUi, launchBrowser } = require('../harness.js');
const { openUploaded } = require('./preview-page.js');

let server; let browser; let closeBrowser; let page;

test.before(async () => {
  server = await serveUi();
  ({ browser, close: closeBrowser } = await launchBrowser());
  ({ page } = await openUploaded(browser, server.url));
  await page.click('[data-act=setup]');
  await page.waitForSelector('#setup-preview canvas');
});

test.after(async () => { await closeBrowser(); server.close(); });

// Colour of the preview page at a point in page units (the preview is drawn at scale 1.5).
const pixelAt = (x, y) => page.evaluate(([px, py]) => {
  const c = document.querySelector('#setup-preview canvas');
  return Array.from(c.getContext('2d').getImageData(Math.round(px * 1.5), Math.round(py * 1.5), 1, 1).data.slice(0, 3));
}, [x, y]);
// Until the preview page is red at the points given (or, with red false, is not).
const untilRedAt = (points, red = true) => page.waitForFunction(([list, want]) => {
  const c = document.querySelector('#setup-preview canvas');
  return list.every(([x, y]) => {
    const [r, g, b] = c.getContext('2d').getImageData(Math.round(x * 1.5), Math.round(y * 1.5), 1, 1).data;
    return (r === 255 && g === 0 && b === 0) === want;
  });
}, [points, red]);

test('typing a company name redraws the preview with the pending company', async () => {
  await page.evaluate(() => { window.firstPreview = document.querySelector('#setup-preview canvas'); });
  await page.type('#set-company', 'ACME Torque Works', { delay: 10 });
  await page.waitForFunction(() => document.querySelector('#setup-preview canvas') !== window.firstPreview);
  assert.deepEqual(await page.evaluate(() => Setup.pendingCompany().company), 'ACME Torque Works');
  await page.screenshot({ path: require('node:path').resolve(__dirname, '../../../test-artifacts/setup-typed.png') });
});

test('logo file checks: size limit at exactly 3 MB, images only', async () => {
  const cases = [
    ['image/png', 3 * 1024 * 1024, null],
    ['image/png', 3 * 1024 * 1024 + 1, 'The image is larger than 3\u00A0MB.'],
    ['application/pdf', 10, 'Please choose an image file.'],
  ];
  for (const [type, size, message] of cases) {
    const out = await page.evaluate(async ([t, n]) => {
      document.getElementById('toast').textContent = '';
      await Setup.loadLogoFile(new File([new Uint8Array(n)], 'x', { type: t }));
      return { toast: document.getElementById('toast').textContent, hasLogo: Setup.pendingCompany().logo !== '' };
    }, [type, size]);
    if (message) assert.equal(out.toast, message, `${type} ${size}`);
    else assert.equal(out.hasLogo, true, 'exactly 3 MB is accepted');
  }
  await page.click('#logo-remove');
  assert.equal(await page.evaluate(() => Setup.pendingCompany().logo), '');
  assert.equal(await page.isDisabled('#logo-scale'), true, 'no logo: slider disabled');
  assert.equal(await page.isVisible('#drop-empty'), true);
});

test('a 50 × 20 logo is drawn 150 × 60 and placed by the chosen alignment', async () => {
  // A red PNG made by the page itself, chosen through the file chooser.
  const png = await page.evaluate(() => {
    const c = document.createElement('canvas'); c.width = 50; c.height = 20;
    const g = c.getContext('2d'); g.fillStyle = '#FF0000'; g.fillRect(0, 0, 50, 20);
    return c.toDataURL('image/png').split(',')[1];
  });
  await page.setInputFiles('#logo-file', { name: 'logo.png', mimeType: 'image/png', buffer: Buffer.from(png, 'base64') });
  await page.waitForFunction(() => Setup.pendingCompany().logo.startsWith('data:image/png'));
  assert.equal(await page.isDisabled('#logo-scale'), false);
  const RED = [255, 0, 0];
  // left: logo 76..226 × 62..122; right: 568..718; centre: 322..472 over the text block
  const cases = [
    ['left', [[80, 65], [222, 118]], [[240, 92]]],
    ['right', [[572, 65], [714, 118]], [[550, 92]]],
    ['center', [[326, 66], [468, 118]], [[310, 92]]],
  ];
  for (const [align, inside, outside] of cases) {
    await page.click(`#logo-align [data-value=${align}]`);
    await page.waitForFunction((a) => document.querySelector(`#logo-align [data-value=${a}]`).classList.contains('on'), align);
    // The page drawn with this alignment: the places apart do not overlap.
    await untilRedAt(inside);
    for (const [x, y] of inside) assert.deepEqual(await pixelAt(x, y), RED, `${align} (${x}, ${y}) inside`);
    for (const [x, y] of outside) assert.notDeepEqual(await pixelAt(x, y), RED, `${align} (${x}, ${y}) outside`);
  }
  // Logo size 50 %: the 150 × 60 box becomes 75 × 30 units.
  await page.click('#logo-align [data-value=left]');
  await page.$eval('#logo-scale', (s) => { s.value = '50'; s.dispatchEvent(new Event('input', { bubbles: true })); });
  assert.equal(await page.textContent('#logo-scale-val'), '50%');
  // The page drawn at the left and at half size (at the centre, or whole, one of the two differs).
  await untilRedAt([[80, 80]]);
  await untilRedAt([[160, 92]], false);
  assert.deepEqual(await pixelAt(80, 80), RED); // 75 × 30 at (76, 77)
  assert.notDeepEqual(await pixelAt(160, 92), RED, 'half-size logo ends at 151');
});

test('Save stores trimmed texts and the logo settings; reopening starts from the store', async () => {
  await page.fill('#set-company', '  ACME  ');
  await page.fill('#set-tel', ' 555 ');
  await page.click('#setup-save');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Settings saved.');
  const company = await page.evaluate(() => App.state.doc.company);
  assert.equal(company.company, 'ACME');
  assert.equal(company.tel, '555');
  assert.equal(company.logoScale, 0.5);
  assert.equal(company.logoAlign, 'left');
  await page.fill('#set-company', 'Not saved');
  await page.click('[data-act=setup]');
  await page.click('#cf-alt'); // Discard
  await page.click('[data-act=setup]');
  assert.equal(await page.inputValue('#set-company'), 'ACME');
  assert.equal(await page.inputValue('#logo-scale'), '50');
});

test('the zoom shows the remembered page at full size; a click closes it', async () => {
  await page.click('#setup-preview');
  const size = await page.evaluate(() => { const c = document.querySelector('#page-zoom canvas'); return [c.width, c.height]; });
  assert.deepEqual(size, [1191, 1685]);
  assert.equal(await page.isVisible('#modal-page'), true);
  await page.click('#modal-page');
  assert.equal(await page.isHidden('#modal-page'), true);
});

test('the preview footer gives the whole report\'s record and page counts', async () => {
  // 150 visible records: the report has 3 pages (39 + 56 + 55 rows).
  await page.evaluate(() => {
    const base = App.state.doc.records;
    App.state.doc.records = Array.from({ length: 150 }, (_, i) => ({ ...base[i % base.length], id: `many-${i}`, s: i % 60, mi: Math.floor(i / 60) }));
    window.beforeMany = document.querySelector('#setup-preview canvas');
    Setup.schedulePagePreview();
  });
  await page.waitForFunction(() => document.querySelector('#setup-preview canvas') !== window.beforeMany);
  // The footer strip (page units 1080 to 1106) of the preview against first pages drawn for the whole list and for its first 60.
  const same = await page.evaluate(async () => {
    const strip = (canvas) => Array.from(canvas.getContext('2d').getImageData(0, 1080 * 1.5, canvas.width, 26 * 1.5).data);
    const firstPage = async (records) => {
      let page = null;
      const opts = Object.assign(Export.reportOpts(records), { company: Setup.pendingCompany() });
      await Report.renderEach(opts, 1.5, (c) => { page = c; }, { pages: 1 });
      return strip(page);
    };
    const shown = strip(document.querySelector('#setup-preview canvas'));
    const equal = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
    return { whole: equal(shown, await firstPage(App.visibleRecords())), first60: equal(shown, await firstPage(App.visibleRecords().slice(0, 60))) };
  });
  assert.deepEqual(same, { whole: true, first60: false }, 'footer of 150 records on page 1 of 3, not of 60 records on 1 of 2');
});

test('at 1024 × 768 Save stays inside the window in every language; the form scrolls instead', async () => {
  for (const lang of ['en', 'de', 'ru', 'ja']) {
    await page.evaluate((l) => App.setLangPreference(l), lang);
    const box = await page.$eval('#setup-save', (b) => b.getBoundingClientRect().toJSON());
    assert.ok(box.top >= 0 && box.bottom <= 768, `${lang}: Save at ${box.top}-${box.bottom}`);
    await page.$eval('#setup-form', (f) => f.closest('.setup-body').scrollTo(0, 1e6));
    const last = await page.$eval('#btn-restore', (b) => b.getBoundingClientRect().bottom);
    assert.ok(last <= box.top, `${lang}: the end of the form scrolls into view above Save (${last})`);
    await page.$eval('#setup-form', (f) => f.closest('.setup-body').scrollTo(0, 0));
  }
  await page.evaluate(() => App.setLangPreference('en'));
});

// A control placed in the labels' column widens it to its own width (the
// capability thresholds did: 303 px here, 594 px in WebKitGTK, where Setup
// then scrolled sideways at 1024 px).
test('the form\'s labels column is as wide as its widest label, in every language', async () => {
  for (const lang of ['en', 'de', 'ru', 'ja']) {
    await page.evaluate((l) => App.setLangPreference(l), lang);
    const { column, widest } = await page.$eval('#setup-form', (form) => {
      const left = form.getBoundingClientRect().left;
      const inFirst = [...form.children].filter((n) => n.offsetParent && n.getBoundingClientRect().left - left < 1
        && getComputedStyle(n).gridColumnStart !== '1' && !n.matches('.setup-section, .setup-sep'));
      const labels = inFirst.filter((n) => n.matches('label'));
      const widthOf = (n) => { const keep = n.style.width; n.style.width = 'max-content'; const w = n.getBoundingClientRect().width; n.style.width = keep; return w; };
      return { column: Math.max(...inFirst.map((n) => n.getBoundingClientRect().width)), widest: Math.max(...labels.map(widthOf)) };
    });
    assert.ok(column <= Math.max(110, widest) + 1, `${lang}: the labels' column is ${column} px, its widest label ${widest} px`);
  }
  await page.evaluate(() => App.setLangPreference('en'));
});

test('tolerance limits: a lower torque limit of 100 % or more is refused and says why; numbers read back in the language\'s decimal mark', async () => {
  const saveWith = async (values) => {
    for (const [id, value] of Object.entries(values)) await page.fill(id, value);
    await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
    await page.click('#setup-save');
    await page.waitForFunction(() => document.getElementById('toast').textContent !== '');
    return page.textContent('#toast');
  };
  const reopened = async () => {
    const refusedTyping = await page.evaluate(() => Setup.hasUnsavedEdits());
    await page.click('[data-act=setup]');
    if (refusedTyping) await page.click('#cf-alt'); // Discard
    await page.click('[data-act=setup]');
    return [await page.inputValue('#tol-lower'), await page.inputValue('#tol-upper')];
  };
  const limits = () => page.evaluate(() => App.state.doc.prefs.tolerance || null);
  const rows = [
    // language, lower, upper, message, stored lower/upper, shown again
    ['de', '4,5', '2', 'Einstellungen gespeichert.', [4.5, 2], ['4,5', '2']],
    ['de', '100', '2', 'Die untere Drehmomentgrenze muss unter 100\u00A0% liegen: bei 100\u00A0% läge sie bei null Drehmoment.', [4.5, 2], ['4,5', '2']],
    ['de', '99,999', '0,125', 'Einstellungen gespeichert.', [99.999, 0.125], ['99,999', '0,125']],
    ['en', '250', '', 'A lower torque limit must be less than 100\u00A0%: at 100\u00A0% it would reach zero torque.', [99.999, 0.125], ['99.999', '0.125']],
    ['en', '4x', '', 'Tolerance limits must be numbers from 0 to 1000 with at most three decimals.', [99.999, 0.125], ['99.999', '0.125']],
    ['fr', '2.5', '150', 'Paramètres enregistrés.', [2.5, 150], ['2,5', '150']],
    ['ru', '100,0', '', 'Нижний предел момента должен быть меньше 100\u00A0%: при 100\u00A0% он достиг бы нулевого момента.', [2.5, 150], ['2,5', '150']],
    ['ja', '3,25', '1', null, [3.25, 1], ['3.25', '1']],
  ];
  for (const [lang, lower, upper, message, stored, shown] of rows) {
    await page.evaluate((l) => App.setLangPreference(l), lang);
    const said = await saveWith({ '#tol-lower': lower, '#tol-upper': upper });
    if (message) assert.equal(said, message, `${lang} ${lower}`);
    const refused = await page.$eval('#tol-lower', (f) => [f.classList.contains('invalid'), f.getAttribute('aria-invalid'), f.title]);
    const saved = message === null || !refused[0];
    assert.deepEqual(refused, saved ? [false, 'false', ''] : [true, 'true', said], `${lang} ${lower}: the field says why`);
    const tolerance = await limits();
    assert.deepEqual([tolerance.lower, tolerance.upper], stored, `${lang} ${lower}: stored`);
    assert.deepEqual(await reopened(), shown, `${lang} ${lower}: shown again`);
  }
  await saveWith({ '#tol-lower': '', '#tol-upper': '' });
  await page.evaluate(() => App.setLangPreference('en'));
});

// ---- leaving Setup with unsaved typing ----

const storedCompany = () => page.evaluate(() => (JSON.parse(localStorage.getItem('tl2-store')) || {}).company || {});
// An upload under way gets its time at once (the preview wrench reads a record each 35 ms).
async function untilIdle() {
  if (await page.evaluate(() => App.state.busy)) await page.clock.runFor(2000);
  await page.waitForFunction(() => !App.state.busy && document.getElementById('modal-upload').hidden
    && document.getElementById('modal-confirm').hidden, null, { timeout: 30000 });
}

// Setup shown with a company name typed and not saved.
async function typeUnsaved(name) {
  if (await page.evaluate(() => App.state.view !== 'setup')) await page.click('[data-act=setup]');
  await page.fill('#set-company', name);
}

// Every way out of Setup: what it does, and the view it leads to.
const WAYS = [
  ['the Setup button', () => page.click('[data-act=setup]'), 'data'],
  ['the Print button', () => page.click('[data-act=print]'), 'print'],
  ['the Upload button', () => page.click('[data-act=upload]'), 'data'],
  ['the Delete button', () => page.click('[data-act=delete]'), 'data'],
  ['an Export entry', async () => { await page.click('[data-act=export]'); await page.click('[data-fmt=csv]'); }, 'data'],
  ['Escape', () => page.keyboard.press('Escape'), 'data'],
  ['Restore deleted', async () => {
    await page.evaluate(() => { App.state.doc.deleted = ['2025-03-07 08:30:00 1 0 600']; App.announce('deleted-changed'); });
    await page.click('#btn-restore');
    await page.waitForSelector('#modal-confirm:not([hidden])');
    await page.click('#cf-ok'); // yes, restore them
    await page.waitForFunction(() => document.getElementById('cf-title').textContent === 'Unsaved changes');
  }, 'data'],
];
// Each answer: how it is given, and whether the typing is stored and the view left.
const ANSWERS = [
  ['Save', () => page.click('#cf-ok'), { stored: true, left: true }],
  ['Discard', () => page.click('#cf-alt'), { stored: false, left: true }],
  ['Stay (Escape)', () => page.keyboard.press('Escape'), { stored: false, left: false }],
];

test('leaving Setup with unsaved typing asks Save / Discard / Stay, whichever way it is left', async () => {
  await page.evaluate(() => App.setLangPreference('en'));
  await untilIdle();
  let n = 0;
  for (const [way, leave, target] of WAYS) {
    for (const [answer, give, { stored, left }] of ANSWERS) {
      const label = `${way}, ${answer}`;
      const before = (await storedCompany()).company;
      const typed = `Typed ${++n}`;
      await typeUnsaved(typed);
      await leave();
      await page.waitForSelector('#modal-confirm:not([hidden])');
      assert.deepEqual(await page.evaluate(() => [document.getElementById('cf-title').textContent,
        ...['cf-alt', 'cf-cancel', 'cf-ok'].map((id) => document.getElementById(id).textContent)]),
      ['Unsaved changes', 'Discard', 'Stay', 'Save'], label);
      await give();
      await untilIdle();
      assert.equal((await storedCompany()).company, stored ? typed : before, `${label}: stored`);
      assert.equal(await page.evaluate(() => App.state.view), left ? target : 'setup', `${label}: view shown`);
      if (!left) assert.equal(await page.inputValue('#set-company'), typed, `${label}: the typing stays`);
      else if (target !== 'setup') {
        await page.click('[data-act=setup]');
        assert.equal(await page.inputValue('#set-company'), stored ? typed : before, `${label}: Setup opens with the store`);
      }
    }
  }
  // Stay after "Restore deleted": the list is emptied; its records come with the next upload.
  assert.deepEqual(await page.evaluate(() => App.state.doc.deleted), []);
});

test('without unsaved typing Setup is left at once', async () => {
  await typeUnsaved('Typed once more');
  await page.click('#setup-save');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => App.state.view), 'data');
  assert.equal(await page.isHidden('#modal-confirm'), true);
});

test('the question by keyboard: focus on Save, Tab goes round the three, Enter answers the focused one', async () => {
  const before = (await storedCompany()).company;
  await typeUnsaved('Typed by keyboard');
  await page.keyboard.press('Escape');
  await page.waitForSelector('#modal-confirm:not([hidden])');
  const focused = () => page.evaluate(() => document.activeElement.id);
  assert.equal(await focused(), 'cf-ok');
  const round = [];
  for (let i = 0; i < 3; i++) { await page.keyboard.press('Tab'); round.push(await focused()); }
  assert.deepEqual(round, ['cf-alt', 'cf-cancel', 'cf-ok']);
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), 'cf-cancel');
  await page.keyboard.press('Enter');
  await untilIdle();
  assert.equal(await page.evaluate(() => App.state.view), 'setup', 'Stay');
  assert.equal(await focused(), 'set-company', 'focus goes back to where the typing was');
  assert.equal((await storedCompany()).company, before);
  await page.keyboard.press('Escape');
  await page.waitForSelector('#modal-confirm:not([hidden])');
  await page.keyboard.press('Enter');
  await untilIdle();
  assert.equal((await storedCompany()).company, 'Typed by keyboard', 'Enter on the first focus saves');
  assert.equal(await page.evaluate(() => App.state.view), 'data');
});

test('an automatic upload on a new connection keeps Setup and its typing, without a question', async () => {
  const before = (await storedCompany()).company;
  await typeUnsaved('Typed before the wrench came');
  await page.evaluate(() => {
    window.confirmShown = false;
    new MutationObserver(() => { if (!document.getElementById('modal-confirm').hidden) window.confirmShown = true; })
      .observe(document.getElementById('modal-confirm'), { attributes: true });
    window.uploadsSeen = 0;
    new MutationObserver(() => { if (!document.getElementById('modal-upload').hidden) window.uploadsSeen++; })
      .observe(document.getElementById('modal-upload'), { attributes: true });
    App.state.device = { connected: false, info: null }; // the next poll finds the wrench plugged in again
  });
  // The poll, the clock set and the upload's delay, at once.
  await page.clock.runFor(8200);
  await page.waitForFunction(() => window.uploadsSeen > 0, null, { timeout: 30000 });
  await untilIdle();
  assert.equal(await page.evaluate(() => window.confirmShown), false);
  assert.equal(await page.evaluate(() => App.state.view), 'setup');
  assert.equal(await page.inputValue('#set-company'), 'Typed before the wrench came');
  assert.equal((await storedCompany()).company, before);
  await page.click('#setup-save');
});

test('the question\'s three answers fit its box in every language', async () => {
  await typeUnsaved('Typed for the layout');
  const shots = new Set(['en', 'de', 'ja']);
  for (const lang of await page.evaluate(() => I18n.LANGS.map((l) => l.code))) {
    await page.evaluate((l) => App.setLangPreference(l), lang);
    await page.keyboard.press('Escape');
    await page.waitForSelector('#modal-confirm:not([hidden])');
    const fit = await page.evaluate(() => {
      const box = document.querySelector('.confirm-box').getBoundingClientRect();
      const buttons = ['cf-alt', 'cf-cancel', 'cf-ok'].map((id) => document.getElementById(id));
      const rects = buttons.map((b) => b.getBoundingClientRect());
      return {
        inside: rects.every((r) => r.left >= box.left && r.right <= box.right),
        oneRow: rects.every((r) => r.top === rects[0].top),
        labelsWhole: buttons.every((b) => b.scrollWidth <= b.clientWidth),
      };
    });
    assert.deepEqual(fit, { inside: true, oneRow: true, labelsWhole: true }, lang);
    if (shots.has(lang)) {
      for (const theme of ['light', 'dark']) {
        await page.evaluate((th) => document.documentElement.setAttribute('data-theme', th), theme);
        await page.screenshot({ path: require('node:path').resolve(__dirname, `../../../test-artifacts/setup-leave-${lang}-${theme}.png`) });
      }
      await page.evaluate(() => App.applyTheme());
    }
    await page.keyboard.press('Escape');
    await page.waitForSelector('#modal-confirm', { state: 'hidden' });
  }
  await page.evaluate(() => App.setLangPreference('en'));
  await page.click('#setup-save');
});
