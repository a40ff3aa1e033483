// A store.json of valid JSON nested 100,000 levels deep (200 KB) used to end
// the program with a stack overflow a second or two after every start. The
// host now refuses such a text as it reads it: the program keeps running and
// the file is set aside as store.json.corrupt-<time>, as any unreadable store.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { PROGRAM, sleep, waitFor, findWindow, makeHome, launch } = require('./rig');

const DEPTH = 100000;

test('a store nested 100,000 levels deep is set aside and the program keeps running', { timeout: 90000 }, async (t) => {
  assert.ok(process.env.DISPLAY, 'runs under an X display (scripts/test.sh starts Xvfb)');
  assert.ok(fs.existsSync(PROGRAM), `${PROGRAM} is built`);
  const home = makeHome('tl2-deep-store-');
  const storeDir = path.dirname(home.storeFile);
  const deepText = '['.repeat(DEPTH) + ']'.repeat(DEPTH);
  fs.mkdirSync(storeDir, { recursive: true });
  fs.writeFileSync(home.storeFile, deepText);

  const program = launch(home);
  t.after(async () => {
    await program.stop();
    await home.remove();
  });
  const { running, stderr } = program;
  const setAside = () => fs.readdirSync(storeDir).filter((name) => name.startsWith('store.json.corrupt-'));

  await waitFor('the window', () => findWindow() || (!running() && 'ended'), 30000);
  assert.ok(running(), `the program ended at start; stderr: ${stderr()}`);
  // The page asks for the store as it boots; the host answers null and moves the file.
  const copies = await waitFor('store.json.corrupt-*', () => setAside().length > 0 && setAside(), 30000);
  assert.strictEqual(copies.length, 1);
  assert.strictEqual(fs.readFileSync(path.join(storeDir, copies[0]), 'utf8'), deepText, 'kept byte for byte');

  // The old failure came a second or two after the store was read.
  for (let second = 0; second < 5; second++) {
    await sleep(1000);
    assert.ok(running(), `still running ${second + 1} s after the store was set aside; stderr: ${stderr()}`);
  }
  assert.ok(findWindow(), 'the window is still up');
  assert.doesNotMatch(fs.existsSync(home.storeFile) ? fs.readFileSync(home.storeFile, 'utf8') : '', /\[\[\[/,
    'no save brings the deep text back');
});
