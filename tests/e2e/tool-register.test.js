// The tool register in the real program: a store whose wrench's calibration
// ran out says so in the sidebar as an alert, read through AT-SPI, and Setup
// shows the register; screenshots of both under the program's own engine.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const rig = require('./rig');
const atspi = require('./atspi');

function skipReason() {
  return rig.canRunRig() || atspi.unavailable();
}

test('an overdue wrench: the sidebar\'s lasting alert and the register in Setup', { skip: skipReason() || false, timeout: 180000 }, async (t) => {
  const home = rig.makeHome('tl2-tools-');
  const session = await atspi.sessionFor(t, home);
  const doc = rig.storeOf(40);
  doc.serial = 'SN';
  // Calibrated on 2024-01-01 for 365 days: overdue from 2025-01-01, marked on every tightening since.
  doc.tools = [{ serial: 'SN', model: 'RV-E 135', calibratedOn: '2024-01-01', certificate: 'DKD-0815', intervalDays: 365,
    intervalCycles: 5000, asFoundOk: true, note: '', recordedBy: 'QA', recordedAt: '2024-01-01T10:00:00.000Z' }];
  fs.mkdirSync(path.dirname(home.storeFile), { recursive: true });
  fs.writeFileSync(home.storeFile, JSON.stringify(doc));
  const program = rig.launch(home);
  t.after(async () => {
    await program.stop();
    await home.remove();
  });
  const window = await rig.waitFor('the window', () => rig.findWindow() || (!program.running() && 'ended'), 30000);
  assert.ok(program.running(), `the program ended at start; stderr: ${program.stderr()}`);
  session.keysTo(window.id);

  // Open records without a wrench: the main screen, its sidebar.
  await session.pressUntil('Tab', 'Open records', (n) => n.attrs.id === 'open-records');
  session.key('Return');
  const notice = await session.untilTree('the calibration alert', (nodes) => {
    const node = atspi.byId(nodes, 'tool-notice');
    return node && !atspi.has(node, 'invisible') && node.attrs['xml-roles'] === 'alert' && node;
  }, 30000, ['tool-notice']);
  assert.strictEqual(`${notice.role}: ${notice.text}`, 'notification: Calibration overdue since 01/01/2025');
  rig.screenshot('tool-register-webkit-sidebar.png');

  await session.pressUntil('Tab', 'the Setup button', (n) => n.name === 'Setup');
  session.key('Return');
  await session.untilTree('the register in Setup', (nodes) => atspi.byId(nodes, 'tool-title') && !atspi.has(atspi.byId(nodes, 'tool-title'), 'invisible'),
    20000, ['tool-title']);
  await session.pressUntil('Tab', 'the register\'s first field', (n) => n.attrs.id === 'tool-serial', 80);
  rig.screenshot('tool-register-webkit-setup.png');
});
