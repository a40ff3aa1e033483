'use strict';
// The tool register with the central database on: the server's register
// (the program's central_tools, here the fake host's), read-only for a login
// without the quality role, recorded by one with it; an out-of-tolerance
// finding's suspect tightenings counted by the server and shown in All
// stations as its filter; the overdue mark on all stations' rows.
const test = require('node:test');
const assert = require('node:assert/strict');
const { serveUi, launchBrowser, openPage } = require('../harness.js');
const { onFakeHost } = require('../../fake-host.js');
const { screenshot } = require('./preview-page.js');

let server; let browser; let closeBrowser;
test.before(async () => {
  server = await serveUi();
  ({ browser, close: closeBrowser } = await launchBrowser());
});
test.after(async () => { await closeBrowser(); server.close(); });

const CENTRAL = { uri: 'postgresql://qa@qa-server/torque', station: 'QA', enabled: true };
const calibration = (fields) => ({
  serial: 'VD4E135K2503071', model: 'TW-135', calibratedOn: '2024-01-01', certificate: 'C-1', intervalDays: 365, intervalCycles: 5000,
  asFoundOk: true, note: '', recordedBy: 'qa_engineer', recordedAt: '2024-01-01T10:00:00Z', cyclesUsedAt: null, ...fields,
});

// A store with central on and no records; the fake host's register as
// `register` ({tools, history, mayEdit}) answers central_tools, and each
// central_record_tool is added to it; the central table is the preview's.
function hostWithRegister(arg) {
  FakeHost.store = { records: [], company: {}, print: {}, prefs: { lang: 'en', theme: 'light', themeV: 2, central: arg.central } };
  if (arg.serial) FakeHost.store.serial = arg.serial;
  const register = arg.register;
  window.recorded = [];
  FakeHost.on('central_tools', () => register);
  FakeHost.on('central_record_tool', (args) => {
    window.recorded.push(args.tool);
    const row = { ...args.tool, recordedBy: 'qa_engineer', recordedAt: '2025-03-13T10:00:00Z', cyclesUsedAt: null };
    register.history.push(row);
    register.tools = [{ ...row, cycles: 0, suspect: args.tool.asFoundOk ? undefined : { from: '2024-01-01', to: args.tool.calibratedOn } }];
    return { recorded: true };
  });
}

async function open(register, serial = null) {
  const { page, errors } = await openPage(browser, server.url, { init: { fn: onFakeHost(hostWithRegister), arg: { central: CENTRAL, register, serial } } });
  await page.waitForFunction(() => App.state.screen !== 'welcome' || document.querySelector('[data-act="openRecords"], #open-records'));
  await page.click('#open-records');
  await page.waitForFunction(() => App.state.screen === 'main');
  return { page, errors };
}

test('a login without the quality role sees the server\'s register read-only', async () => {
  const { page, errors } = await open({ tools: [{ ...calibration(), cycles: 4999 }], history: [calibration()], mayEdit: false });
  await page.click('[data-act="setup"]');
  await page.waitForFunction(() => document.querySelectorAll('#tool-rows tr').length === 1);
  assert.equal(await page.isVisible('#tool-readonly'), true);
  assert.equal(await page.isDisabled('#tool-record'), true);
  assert.equal(await page.isDisabled('#tool-serial'), true);
  assert.match(await page.textContent('#tool-rows tr'), /4999 \/ 5000/);
  assert.deepEqual(errors, []);
});

test('a quality login records an out-of-tolerance finding; the server\'s suspect count is shown and opens All stations filtered', async () => {
  const { page, errors } = await open({ tools: [{ ...calibration(), cycles: 10 }], history: [calibration()], mayEdit: true });
  await page.click('[data-act="setup"]');
  await page.waitForFunction(() => document.querySelectorAll('#tool-rows tr').length === 1);
  await page.fill('#tool-serial', 'VD4E135K2503071');
  await page.fill('#tool-date', '03/12/2025');
  await page.fill('#tool-cert', 'C-2');
  await page.selectOption('#tool-found', 'out');
  await page.focus('#tool-note');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.getElementById('tool-suspect').hidden);
  const sent = await page.evaluate(() => window.recorded);
  assert.deepEqual(sent, [{ serial: 'VD4E135K2503071', model: 'TW-135', calibratedOn: '2025-03-12', certificate: 'C-2', intervalDays: 365,
    intervalCycles: 5000, asFoundOk: false, note: '' }]);
  const expected = await page.evaluate(async () => (await CentralPreview.count({ serial: 'VD4E135K2503071', from: '2024-01-01', to: '2025-03-12' })).count);
  assert.equal(await page.textContent('#tool-suspect-text'), `Suspect tightenings of VD4E135K2503071 since 01/01/2024: ${expected}`);
  await page.click('#tool-suspect-show');
  await page.waitForFunction(() => App.state.view === 'data' && App.state.rowSource !== null);
  const asked = await page.evaluate(() => FakeHost.calls.filter((c) => c.command === 'central_count').pop().args.filter);
  assert.deepEqual({ serials: asked.serials, from: asked.from, to: asked.to }, { serials: ['VD4E135K2503071'], from: '2024-01-01', to: '2025-03-12' });
  assert.equal(await page.textContent('#filter-serial .mc-button'), 'VD4E135K2503071', 'the wrench list says it');
  assert.equal(await page.inputValue('#filter-from'), '01/01/2024');
  assert.deepEqual(errors, []);
});

test('all stations\' rows made while overdue carry the mark, and the overdue filter asks the server for those stretches', async () => {
  // Calibrated on 2024-03-01 for 365 days: every row from 2025-03-02 on was made overdue.
  const row = calibration({ calibratedOn: '2024-03-01' });
  const { page, errors } = await open({ tools: [{ ...row, cycles: 10 }], history: [row], mayEdit: true });
  await page.click('#source-central');
  await page.waitForFunction(() => App.state.rowSource !== null && document.querySelectorAll('#rows tr:not(.pending)').length > 0);
  await page.waitForFunction(() => !document.getElementById('filter-overdue-wrap').hidden);
  await page.click('#filter-overdue-wrap span');
  await page.waitForFunction(() => {
    const call = FakeHost.calls.filter((c) => c.command === 'central_count').pop();
    return call && call.args.filter.overdue;
  });
  const asked = await page.evaluate(() => FakeHost.calls.filter((c) => c.command === 'central_count').pop().args.filter.overdue);
  assert.deepEqual(asked, [{ serial: 'VD4E135K2503071', from: '2025-03-02T00:00:00', until: null }]);
  await page.waitForFunction(() => document.querySelectorAll('#rows tr:not(.pending)').length > 0);
  const shown = await page.$$eval('#rows tr:not(.pending)', (rows) => rows.map((r) => [r.cells[2].className, r.cells[11].textContent]));
  assert.ok(shown.length > 0);
  assert.ok(shown.every(([cls, serial]) => cls === 'overdue' && serial === 'VD4E135K2503071'), JSON.stringify(shown.slice(0, 3)));
  await screenshot(page, 'tool-register-all-stations-overdue');
  assert.deepEqual(errors, []);
});

test('the sidebar says when the store\'s wrench is due within 14 days, as a status, not an alert', async () => {
  const day = (offset) => { const d = new Date(); d.setDate(d.getDate() + offset); return d.toISOString().slice(0, 10); };
  const rows = [
    // days since the calibration, notice shown, role
    [352, 'due', 'status'],
    [340, null, null],
  ];
  for (const [since, state, role] of rows) {
    const row = calibration({ calibratedOn: day(-since) });
    const { page } = await open({ tools: [{ ...row, cycles: 10 }], history: [row], mayEdit: false }, 'VD4E135K2503071');
    await page.waitForFunction(() => App.state.tools.register.size === 1);
    const notice = await page.evaluate(() => {
      const box = document.getElementById('tool-notice');
      return { hidden: box.hidden, state: box.className, role: box.getAttribute('role'), text: box.textContent };
    });
    assert.equal(notice.hidden, state === null, `${since} days`);
    if (state === null) continue;
    assert.deepEqual([notice.state, notice.role], [state, role]);
    const due = await page.evaluate((d) => LangFormat.dateText(d, 'en'), day(365 - since));
    assert.equal(notice.text, `Calibration due on ${due}`);
    await screenshot(page, 'tool-register-sidebar-due');
  }
});
