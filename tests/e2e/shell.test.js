// The real program under the X display of the test run: its window opens at
// the right size, the page loads from the program's held files, and a choice
// made on the page travels through the bridge into store.json.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const { PROGRAM, sleep, waitFor, xdotool, findWindow, colourCount, screenshot, makeHome, launch, readStore } = require('./rig');

test('the program opens its window, serves the page and saves a language choice', { timeout: 90000 }, async (t) => {
  assert.ok(process.env.DISPLAY, 'runs under an X display (scripts/test.sh starts Xvfb)');
  assert.ok(fs.existsSync(PROGRAM), `${PROGRAM} is built`);
  const home = makeHome('tl2-shell-');
  const storeFile = home.storeFile;
  const program = launch(home);
  t.after(async () => {
    await program.stop();
    await home.remove();
  });

  const window = await waitFor('the window', findWindow, 30000);
  assert.deepStrictEqual([window.width, window.height], [1024, 768]);

  // The welcome screen is painted once the window shows more than its blank background.
  await waitFor('the painted page', () => colourCount(window.id) > 50, 30000);
  screenshot('shell-start.png');

  // As a user would: focus the window, tab to the language list, pick the next language.
  xdotool('windowfocus', '--sync', window.id);
  await sleep(300);
  xdotool('key', 'Tab');
  await sleep(300);
  xdotool('key', 'Down');
  const store = await waitFor('prefs.lang in store.json', () => {
    const doc = readStore(storeFile);
    return doc && doc.prefs && typeof doc.prefs.lang === 'string' && doc.prefs.lang ? doc : null;
  }, 20000);
  // Written by the host: compact, keys in byte order.
  const text = fs.readFileSync(storeFile, 'utf8');
  assert.strictEqual(text, JSON.stringify(sortKeys(store)));
  assert.ok(!fs.existsSync(storeFile + '.tmp'));
  assert.ok(program.running(), `still running; stderr: ${program.stderr()}`);
  assert.doesNotMatch(program.stderr(), /error while running/);
});

function sortKeys(value) {
  if (Array.isArray(value)) return value.map(sortKeys);
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.keys(value).sort().map((k) => [k, sortKeys(value[k])]));
  }
  return value;
}
