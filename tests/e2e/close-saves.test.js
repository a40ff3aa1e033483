// Closing the window right after a change keeps the change: with a store of
// a full wrench's records, the page's save of a language choice is still on
// its way when the window is asked to close, and the program ends only once
// it is written. A note still being typed is committed and saved first.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const rig = require('./rig');
const atspi = require('./atspi');

const RECORDS = 65535;

test('a language choice made just before the window is closed is in store.json', { skip: rig.canRunRig() || false, timeout: 120000 }, async (t) => {
  const home = rig.makeHome('tl2-close-');
  fs.mkdirSync(path.dirname(home.storeFile), { recursive: true });
  fs.writeFileSync(home.storeFile, JSON.stringify(rig.storeOf(RECORDS)));
  const program = rig.launch(home);
  t.after(async () => {
    await program.stop();
    await home.remove();
  });

  const window = await rig.waitFor('the window', rig.findWindow, 30000);
  await rig.waitFor('the painted page', () => rig.colourCount(window.id) > 50, 60000);
  // A first choice, waited for: the page has booted with the large store and saves.
  const first = await rig.firstLanguageChoice(window, home, program);

  // The next choice, and at once the close.
  rig.xdotool('key', 'Down');
  rig.closeWindow(window.id);

  const end = await rig.endWithin(program, 30000);
  assert.deepStrictEqual(end, { code: 0, signal: null }, `the program ends by itself with status 0; stderr: ${program.stderr()}`);
  const doc = rig.readStore(home.storeFile);
  assert.ok(doc, 'store.json is whole');
  assert.notStrictEqual(doc.prefs.lang, first, 'the language chosen just before the close was saved');
  assert.strictEqual(doc.records.length, RECORDS);
  assert.ok(!fs.existsSync(home.storeFile + '.tmp'));
});

test('a note still being typed when the window is closed is in store.json', { skip: rig.canRunRig() || atspi.unavailable() || false, timeout: 180000 }, async (t) => {
  const note = 'typed, then the window closed';
  const { home, program, window } = await atspi.startWithNoteTyped(t, { homePrefix: 'tl2-close-note-', records: 12, note });
  rig.closeWindow(window.id);
  const end = await rig.endWithin(program, 30000);
  assert.deepStrictEqual(end, { code: 0, signal: null }, `the program ends by itself with status 0; stderr: ${program.stderr()}`);
  const doc = rig.readStore(home.storeFile);
  assert.deepStrictEqual(doc.records.filter((r) => r.note).map((r) => r.note), [note]);
});
