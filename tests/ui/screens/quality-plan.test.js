'use strict';
// The quality plan on the page, against the fake host: a quality login adds a
// characteristic by keyboard alone (refused limits named, the fields marked),
// changes and retires one; the copy kept in the store judges the data view at
// once and while the server cannot be reached; a login without the role reads
// the plan only; Setup says which source judges.
const test = require('node:test');
const assert = require('node:assert/strict');
const { serveUi, launchBrowser } = require('../harness.js');
const { onFakeHost } = require('../../fake-host.js');
const { START, screenshot } = require('./preview-page.js');

let server;
let chromium;
test.before(async () => { server = await serveUi(); chromium = await launchBrowser(); });
test.after(async () => { await chromium.close(); server.close(); });

const dev = { model: 4, range: 135, minPercent: 5, serial: 'SN-P' };
const rec = (id, actualTorque) => ({ y: 2025, mo: 3, d: 7, h: 8, mi: 30, s: Number(id.slice(1)), mode: 1, unit: 0, presetTorque: 600,
  actualTorque, presetAngle: 0, actualAngle: 0, angleTorque: 0, id, dev, note: '' });
// 60.0 N.m: 58.5 and 60.0. The local limits (±5 %) pass both; the plan's 59.0 … 61.0 N.m fails the first.
const RECORDS = [rec('r1', 585), rec('r2', 600)];
const M8 = {
  id: 1, name: 'M8 flange, cover', unit: 'N.m', presetMilli: 60000, presetAngleMilli: null, station: null, serial: null,
  torqueKind: 'abs', torqueLower: 59000, torqueUpper: 61000, angleKind: 'pct', angleLower: null, angleUpper: null,
  category: 'A', retired: false, changedBy: 'anna', changedAt: '2027-01-04T09:00:00Z',
};
const CENTRAL = { uri: 'postgresql://st7@qa-server/torque', station: '', enabled: true };
const prefs = (more) => ({ lang: 'en', themeV: 2, autoSync: false, tolerance: { lower: '5', upper: '5' }, central: CENTRAL, ...more });

// In the page: a server's plan with its version and rights (plan.editable),
// or the failure of every read (plan.gone), and the answers of a save as the
// program gives them (denied without the right).
function planHost({ store, plan }) {
  const server = window.__plan = { ...plan, characteristics: plan.characteristics.slice() };
  FakeHost.store = store;
  const answer = () => ({ version: server.version, editable: server.editable, characteristics: server.characteristics.map((c) => ({ ...c })) });
  FakeHost
    .on('detect_wrench', () => ({ connected: true, port: '/dev/ttyUSB0', info: { model: 4, range: 135, minPercent: 5, count: 0 }, serial: 'SN-P', mac: '', reason: null }))
    .on('central_status', () => ({ state: server.gone ? 'offline' : 'synced', pending: 0, since: '', reason: '', station: 'line-1' }))
    .on('central_plan', () => { if (server.gone) throw 'offline: could not connect to server'; return answer(); })
    .on('central_plan_save', ({ characteristic: c }) => {
      if (!server.editable) throw 'denied: permission denied for table torque_characteristics';
      const at = server.characteristics.findIndex((x) => x.id === c.id);
      const saved = { ...c, id: at >= 0 ? c.id : server.characteristics.length + 1, changedBy: 'anna', changedAt: '2027-01-05T10:00:00Z' };
      if (at >= 0) server.characteristics[at] = saved; else server.characteristics.push(saved);
      server.version += 1;
      return answer();
    });
}

async function openHosted({ store, plan }) {
  const context = await chromium.browser.newContext({ viewport: { width: 1100, height: 900 } });
  await context.clock.install({ time: START });
  await context.clock.pauseAt(new Date(START.getTime() + 10));
  await context.addInitScript(onFakeHost(planHost), { store, plan });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(server.url);
  await page.clock.runFor(4900);
  await page.waitForFunction(() => App.state.screen === 'main' && !App.state.busy);
  await page.clock.runFor(100);
  return { page, context, errors };
}

const failingRows = (page) => page.evaluate(() => [...document.querySelectorAll('#rows tr.fail')].length);
const source = (page) => page.textContent('#plan-source');

async function openPlan(page) {
  await page.click('[data-act="setup"]');
  await page.clock.runFor(100);
  await page.locator('#plan-view').scrollIntoViewIfNeeded();
}

test('a quality login adds a characteristic by keyboard, is told which limits are wrong, and the plan judges at once', async () => {
  const { page, context, errors } = await openHosted({
    store: { records: RECORDS, prefs: prefs() }, plan: { version: 0, editable: true, characteristics: [] } });
  try {
    assert.equal(await failingRows(page), 0, 'the local limits pass both');
    await openPlan(page);
    assert.match(await source(page), /this computer’s limits/);
    await page.focus('#plan-add');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'plan-name');
    // Name, category, unit, preset, preset angle, station, serial, kind, lower, upper: Tab from field to field.
    await page.keyboard.type('M8 flange, cover');
    await page.keyboard.press('Tab'); await page.keyboard.press('Tab'); await page.keyboard.press('Tab');
    await page.keyboard.type('60.0');
    for (let i = 0; i < 4; i++) await page.keyboard.press('Tab');
    await page.selectOption('#plan-torqueKind', 'abs');
    await page.focus('#plan-torqueLower');
    await page.keyboard.type('61.5');
    await page.keyboard.press('Tab');
    await page.keyboard.type('61,0');
    await page.keyboard.press('Enter');
    await page.clock.runFor(50);
    const problems = await page.textContent('#plan-error');
    assert.match(problems, /lower torque limit must lie below the upper/);
    assert.match(problems, /around the preset torque/);
    assert.equal(await page.getAttribute('#plan-torqueLower', 'aria-invalid'), 'true');
    assert.equal(await page.evaluate(() => window.__plan.version), 0, 'nothing was sent');
    await page.fill('#plan-torqueLower', '59');
    await page.focus('#plan-torqueUpper');
    await page.keyboard.press('Enter');
    await page.clock.runFor(100);
    assert.equal(await page.isHidden('#plan-editor'), true);
    assert.deepEqual(await page.evaluate(() => window.__plan.characteristics.map((c) => [c.name, c.presetMilli, c.torqueLower, c.torqueUpper])),
      [['M8 flange, cover', 60000, 59000, 61000]]);
    assert.match(await source(page), /quality plan, version 1 \(1 characteristics\)/);
    assert.equal(await page.evaluate(() => FakeHost.store.plan.version), 1, 'the copy is saved in the store');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'plan-add', 'focus returns to the add button');
    await screenshot(page, 'quality-plan-editor');
    await page.evaluate(() => App.showView('data'));
    await page.clock.runFor(100);
    assert.equal(await failingRows(page), 1, 'the plan fails 58.5 N.m');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a characteristic is changed and retired; a retired one judges no more and stays listed', async () => {
  const { page, context, errors } = await openHosted({
    store: { records: RECORDS, prefs: prefs() }, plan: { version: 4, editable: true, characteristics: [M8] } });
  try {
    assert.equal(await failingRows(page), 1);
    await openPlan(page);
    await page.click('[data-plan-act="change"][data-id="1"]');
    assert.equal(await page.inputValue('#plan-torqueLower'), '59');
    await page.fill('#plan-torqueLower', '58.5');
    await page.click('#plan-save');
    await page.clock.runFor(100);
    assert.equal(await page.evaluate(() => window.__plan.characteristics[0].torqueLower), 58500);
    assert.equal(await page.evaluate(() => App.state.doc.plan.version), 5);
    await page.click('[data-plan-act="retire"][data-id="1"]');
    await page.click('#cf-ok');
    await page.clock.runFor(100);
    assert.equal(await page.evaluate(() => window.__plan.characteristics[0].retired), true);
    assert.match(await page.textContent('#plan-rows'), /retired/);
    assert.equal(await page.locator('[data-plan-act]').count(), 0, 'a retired one is not changed again');
    assert.match(await source(page), /this computer’s limits/, 'no characteristic in force: the local limits judge');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('without the quality role the plan is read only, and a refused save says why', async () => {
  const { page, context, errors } = await openHosted({
    store: { records: RECORDS, prefs: prefs() }, plan: { version: 4, editable: false, characteristics: [M8] } });
  try {
    await openPlan(page);
    assert.equal(await page.isHidden('#plan-add'), true);
    assert.equal(await page.locator('[data-plan-act]').count(), 0);
    assert.match(await page.textContent('#plan-note'), /Only a login with the quality role/);
    assert.match(await page.textContent('#plan-rows'), /59 … 61\u00a0N\.m/);
    // The right was taken away after the plan was read: the server refuses.
    await page.evaluate(() => { window.__plan.editable = true; });
    await page.evaluate(() => App.showView('data'));
    await page.clock.runFor(50);
    await openPlan(page);
    await page.evaluate(() => { window.__plan.editable = false; });
    await page.click('[data-plan-act="change"][data-id="1"]');
    await page.click('#plan-save');
    await page.clock.runFor(100);
    assert.match(await page.textContent('#toast'), /may not change the quality plan/);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('while the central database cannot be reached the copy in the store judges, and Setup says so', async () => {
  const { page, context, errors } = await openHosted({
    store: { records: RECORDS, prefs: prefs(), plan: { version: 4, station: 'line-1', characteristics: [M8] } },
    plan: { version: 9, editable: true, characteristics: [], gone: true } });
  try {
    assert.equal(await failingRows(page), 1, 'the kept copy fails 58.5 N.m');
    await openPlan(page);
    assert.match(await source(page), /version 4 .*copy of the plan kept on this computer judges/);
    assert.equal(await page.isHidden('#plan-note'), true, 'offline no login is named read only');
    await screenshot(page, 'quality-plan-offline');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('with the central database off the plan copy judges nothing: the local limits apply as before', async () => {
  const { page, context, errors } = await openHosted({
    store: { records: RECORDS, prefs: prefs({ central: { ...CENTRAL, enabled: false } }), plan: { version: 4, characteristics: [M8] } },
    plan: { version: 4, editable: true, characteristics: [M8] } });
  try {
    assert.equal(await failingRows(page), 0);
    await openPlan(page);
    assert.match(await source(page), /this computer’s limits/);
    assert.equal(await page.evaluate(() => window.FakeHost.calls.filter((c) => c.command === 'central_plan').length), 0);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
