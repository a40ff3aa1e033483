'use strict';
// The control-chart rules chosen in Setup and the machine capability study of
// the statistics view, as a person uses them by keyboard: a store of one
// wrench at one preset whose X̄ shifts up by one step after twelve subgroups
// of 5, so that rule 2 (nine on one side) fires and rule 7 (fifteen within
// one sigma) fires only once it is switched on; the study of its last 50
// readings against ±4 % limits is capable, and its report is a PDF of one
// page that qpdf accepts and pdftoppm draws.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { serveUi, launchBrowser, openPage } = require('../harness.js');
const { onFakeHost } = require('../../fake-host.js');

const SHOTS = path.resolve(__dirname, '../../../test-artifacts/quality-tools');
const LOW = 12; // subgroups of 5 around 600 before the shift
const HIGH = 9; // subgroups of 5 around 601 after it

// Runs in the page: the store described above, newest record first, and the
// files the page saves kept in window.savedFiles (Base64, as save_file gets them).
function shiftedStore({ low, high }) {
  const readings = [];
  for (let g = 0; g < low + high; g++) for (const step of [-2, -1, 0, 1, 2]) readings.push(600 + step + (g < low ? 0 : 1));
  const start = new Date(2025, 2, 13, 15, 0, 0).getTime();
  const records = readings.reverse().map((actualTorque, i) => {
    const t = new Date(start - i * 60000);
    return { y: t.getFullYear(), mo: t.getMonth() + 1, d: t.getDate(), h: t.getHours(), mi: t.getMinutes(), s: 0,
      mode: 1, unit: 0, presetTorque: 600, actualTorque, presetAngle: 0, actualAngle: 0, angleTorque: 0,
      id: 'r' + i, dev: { model: 4, range: 135, minPercent: 5, serial: 'SN-7' }, note: '' };
  });
  FakeHost.store = { records, prefs: { lang: 'en', theme: 'light', themeV: 2, tolerance: { lower: 4, upper: 4 } } };
  window.savedFiles = [];
  FakeHost.on('save_file', (args) => { window.savedFiles.push(args); return '/tmp/' + args.defaultName; });
}

// A binary PPM (P6, as pdftoppm writes it) as its RGB bytes.
function ppmOf(buffer) {
  const head = buffer.toString('latin1', 0, 64).match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
  assert.ok(head, 'a P6 picture');
  return buffer.subarray(head[0].length, head[0].length + Number(head[1]) * Number(head[2]) * 3);
}
// The pixels within a few steps of `rgb` (JPEG pages shift colours a little).
function countNear(rgb, [r, g, b]) {
  let n = 0;
  for (let i = 0; i < rgb.length; i += 3) if (Math.abs(rgb[i] - r) + Math.abs(rgb[i + 1] - g) + Math.abs(rgb[i + 2] - b) < 40) n++;
  return n;
}

let server; let chromium; let page;
test.before(async () => {
  fs.mkdirSync(SHOTS, { recursive: true });
  server = await serveUi();
  chromium = await launchBrowser();
  ({ page } = await openPage(chromium.browser, server.url, { init: { fn: onFakeHost(shiftedStore), arg: { low: LOW, high: HIGH } } }));
  await page.waitForFunction((n) => typeof App !== 'undefined' && App.state.doc.records.length === n, 5 * (LOW + HIGH));
  await page.evaluate(() => App.enterMain());
});
test.after(async () => { await chromium.close(); server.close(); });

const alarms = () => page.$$eval('#stats-alarms li', (items) => items.map((li) => li.textContent));
const savedRules = () => page.evaluate(() => FakeHost.store && FakeHost.store.prefs.controlRules);

// The records' Statistics button pressed (from Setup, Setup's own button
// first, which toggles back to the records).
async function openStatistics() {
  const view = await page.evaluate(() => App.state.view);
  if (view === 'stats') return;
  if (view === 'setup') {
    await page.focus('[data-act="setup"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#stats-btn', { state: 'visible' });
  }
  await page.focus('#stats-btn');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => App.state.view === 'stats' && document.querySelectorAll('#stats-alarms li').length > 0);
}

async function openSetup() {
  await page.focus('[data-act="setup"]');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#pref-rules input[data-rule="7"]', { state: 'visible' });
}

test('rules 1–4 judge the chart by default; rule 7 switched on in Setup by keyboard marks its subgroups and is kept', async () => {
  await openStatistics();
  const before = await alarms();
  // Nine subgroups below the centre line end at subgroup 9; the nine above at 21.
  assert.deepEqual(before, ['Rule 2, nine points in a row on one side of the centre line: subgroups 9, 10, 11, 12, 21']);

  await openSetup();
  const ticked = await page.$$eval('#pref-rules input[data-rule]', (boxes) => boxes.filter((b) => b.checked).map((b) => b.dataset.rule));
  assert.deepEqual(ticked, ['1', '2', '3', '4']);
  await page.focus('#pref-rules input[data-rule="7"]');
  await page.keyboard.press('Space');
  await page.waitForFunction(() => FakeHost.store.prefs.controlRules && FakeHost.store.prefs.controlRules.includes(7));
  assert.deepEqual(await savedRules(), [1, 2, 3, 4, 7]);

  await openStatistics();
  const after = await alarms();
  assert.equal(after[0], before[0]);
  // Every X̄ lies within one sigma: the fifteenth point and each after it.
  assert.match(after[1], /^Rule 7, .*: subgroups 15, 16, 17, 18, 19, 20, 21$/);
  await page.screenshot({ path: path.join(SHOTS, 'rules.png'), fullPage: true });
});

test('the machine capability study of the last 50 readings is capable, refuses n below 50, and saves a one-page PDF', async () => {
  await openStatistics();
  await page.waitForFunction(() => !document.getElementById('cap-verdict').hidden);
  assert.equal(await page.textContent('#cap-verdict'), 'Capable');
  assert.match(await page.textContent('#cap-figures'), /^Last 50 readings, .*Cm .*Cmk /);

  await page.fill('#cap-n', '49');
  await page.dispatchEvent('#cap-n', 'change');
  assert.equal(await page.getAttribute('#cap-n', 'aria-invalid'), 'true');
  assert.match(await page.textContent('#cap-figures'), /^Last 50 readings/, 'the study stays at the last valid n');
  await page.fill('#cap-n', '105');
  await page.dispatchEvent('#cap-n', 'change');
  assert.equal(await page.getAttribute('#cap-n', 'aria-invalid'), 'false');
  assert.match(await page.textContent('#cap-figures'), /^Last 105 readings/);

  await page.focus('#cap-save');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.savedFiles.length === 1);
  const file = await page.evaluate(() => window.savedFiles[0]);
  assert.match(file.defaultName, /^MachineCapability_.*\.pdf$/);
  const pdf = path.join(SHOTS, 'study.pdf');
  fs.writeFileSync(pdf, Buffer.from(file.data, 'base64'));
  execFileSync('qpdf', ['--check', pdf]);
  assert.equal(execFileSync('qpdf', ['--show-npages', pdf]).toString().trim(), '1');
  execFileSync('pdftoppm', ['-png', '-r', '60', '-singlefile', pdf, path.join(SHOTS, 'study')]);
  // The histogram is drawn: its bars fill more than the legend's swatch.
  const pixels = ppmOf(execFileSync('pdftoppm', ['-r', '60', '-singlefile', pdf]));
  assert.ok(countNear(pixels, [0xaf, 0xc3, 0xe8]) > 500, 'the readings\' bars');
});
