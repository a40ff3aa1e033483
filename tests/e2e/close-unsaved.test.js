// A store folder that cannot be written (a read-only bind mount in the
// program's namespace; root ignores a folder's permissions): the upload's
// save fails, the sidebar says "Not saved" with the reason, and a close of
// the window asks "Changes are not saved: close anyway?" while the window
// stays; Cancel keeps the program, Close ends it with the store as it was. A
// session that ends cannot be asked: the program tries once more to save and
// ends.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const rig = require('./rig');
const atspi = require('./atspi');

const RECORDS = 12;
const STORED = 3;
const { byId, focusedOf } = atspi;

// The program with its store folder read-only and a wrench of RECORDS
// records plugged in, once the sidebar says the upload was not saved.
async function startNotSaved(t, homePrefix) {
  const home = rig.makeHome(homePrefix);
  const session = await atspi.sessionFor(t, home);
  fs.mkdirSync(path.dirname(home.storeFile), { recursive: true });
  const stored = JSON.stringify(rig.storeOf(STORED));
  fs.writeFileSync(home.storeFile, stored);
  const sim = await rig.startSim(['--count', String(RECORDS)], path.join(home.home, 'sim.log'));
  const program = rig.startProgram(home, { pty: sim.pty, cwd: home.home, readOnlyStore: true });
  t.after(async () => {
    await program.stop();
    await sim.stop();
    await home.remove();
  });
  const window = await rig.waitFor('the window', rig.findWindow, 90000);
  session.keysTo(window.id);
  const state = await session.untilTree('"Not saved" in the sidebar', (n) => byId(n, 'save-reason') && n, 60000, ['save-state', 'save-reason', 'save-retry']);
  return { session, home, stored, program, window, state };
}

const questionOf = (nodes) => nodes.find((n) => n.attrs['xml-roles'] === 'alertdialog' && n.name === 'Not saved');

test('with the store folder read-only, closing the window asks whether to close anyway; Cancel keeps the program, Close ends it', { skip: rig.canRunRig() || atspi.unavailable() || false, timeout: 240000 }, async (t) => {
  const { session, home, stored, program, window, state } = await startNotSaved(t, 'tl2-unsaved-close-');
  assert.strictEqual(byId(state, 'save-state').name, 'Not saved');
  assert.strictEqual(byId(state, 'save-reason').text, 'Read-only file system', 'with the reason');
  assert.strictEqual(byId(state, 'save-retry').name, 'Try again', 'and a retry');
  assert.strictEqual(fs.readFileSync(home.storeFile, 'utf8'), stored, 'the disk keeps the old store');

  for (const answer of ['Cancel', 'Close']) {
    rig.closeWindow(window.id);
    const asked = await session.untilTree('the question at close', (n) => questionOf(n) && focusedOf(n)?.name === 'Cancel' && n, 30000);
    assert.ok(asked, 'a question named "Not saved" with focus on Cancel');
    assert.strictEqual(byId(session.tree('cf-text'), 'cf-text').text, 'Changes are not saved: close anyway?');
    assert.ok(program.running() && rig.findWindow(), `the window stays while the question waits (${answer})`);
    if (answer === 'Cancel') {
      session.key('Return');
      await session.untilTree('the question answered', (n) => !questionOf(n));
      assert.ok(program.running() && rig.findWindow(), 'Cancel keeps the program and its window');
    } else {
      await session.pressUntil('Tab', 'the Close answer', (n) => n.name === 'Close' && n.role === 'push button');
      session.key('Return');
    }
  }
  const end = await rig.endWithin(program, 30000);
  assert.deepStrictEqual(end, { code: 0, signal: null }, `Close ends the program with status 0; stderr: ${program.stderr()}`);
  assert.strictEqual(fs.readFileSync(home.storeFile, 'utf8'), stored);
});

test('with changes not saved, SIGTERM asks nobody: the program tries once more to save and ends', { skip: rig.canRunRig() || atspi.unavailable() || false, timeout: 240000 }, async (t) => {
  const { home, program } = await startNotSaved(t, 'tl2-unsaved-signal-');
  // The folder can be written again, but the page's next retry by the clock is half a minute away.
  program.writable();
  process.kill(program.programPid(), 'SIGTERM');
  const end = await rig.endWithin(program, 30000);
  assert.deepStrictEqual(end, { code: 0, signal: null }, `the program ends by itself with status 0; stderr: ${program.stderr()}`);
  assert.strictEqual(rig.readStore(home.storeFile).records.length, STORED + RECORDS, 'the try at the end saved the upload');
});
