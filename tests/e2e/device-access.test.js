// A user without access to the dongle's device node: the program, run as an
// unprivileged user, does not just say "not connected" but why, and what to
// do; once the node is opened up, the wrench connects and the reason goes.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const rig = require('./rig');

const NOBODY = '65534:65534';
// The reason's text colour on the welcome card, and the connected USB button's green.
const reasonPixels = (windowId) => rig.pixelsOf(windowId, '#FFB3B5', '8%');
const greenPixels = (windowId) => rig.pixelsOf(windowId, '#5CD385', '6%');

test('a dongle the user may not open: the welcome screen says why until access is given', { skip: rig.canRunRig() || false, timeout: 120000 }, async (t) => {
  const home = rig.makeHome('tl2-access-');
  fs.mkdirSync(path.dirname(home.storeFile), { recursive: true });
  fs.chmodSync(home.home, 0o777);
  for (const dir of [path.join(home.home, 'share'), path.dirname(home.storeFile)]) fs.chownSync(dir, 65534, 65534);
  fs.chownSync(home.home, 65534, 65534);
  const sim = await rig.startSim(['--count', '3'], path.join(home.home, 'sim.log'));
  // The simulator's terminal belongs to root and is not open to others, as a
  // new /dev/ttyUSB0 is to a user outside the "dialout" group.
  fs.chmodSync(sim.pty, 0o600);
  const program = rig.startProgram(home, { pty: sim.pty, user: NOBODY });
  t.after(async () => {
    await program.stop();
    await sim.stop();
    await home.remove();
  });

  const window = await rig.waitFor('the window', rig.findWindow, 60000);
  await rig.waitFor('the reason on the welcome screen', () => reasonPixels(window.id) > 40, 30000)
    .catch((e) => { rig.screenshot('device-access-no-reason.png'); throw new Error(`${e.message}; stderr: ${program.stderr()}`); });
  rig.screenshot('device-access-reason.png');
  assert.ok(greenPixels(window.id) < 200, 'the wrench is not shown as connected');

  fs.chmodSync(sim.pty, 0o666);
  await rig.waitFor('the wrench connected', () => greenPixels(window.id) > 500, 30000);
  await rig.waitFor('the reason gone', () => reasonPixels(window.id) === 0, 10000);
});
