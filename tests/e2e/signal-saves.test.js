// A session that ends (logout, shutdown, Ctrl+C, a closed terminal) sends the
// program SIGTERM, SIGHUP or SIGINT. Like a close of the window, each keeps a
// change made just before it: with a store of a full wrench's records, the
// page's save of a language choice is still on its way when the signal
// comes, and the program ends only once it is written. A store.json.tmp left
// by an earlier run that was killed mid-save is gone after the start. A note
// still being typed is committed and saved first.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const rig = require('./rig');
const atspi = require('./atspi');

const RECORDS = 65535;

for (const signal of ['SIGTERM', 'SIGHUP', 'SIGINT']) {
  test(`a language choice made just before ${signal} is in store.json`, { skip: rig.canRunRig() || false, timeout: 150000 }, async (t) => {
    const home = rig.makeHome('tl2-signal-');
    fs.mkdirSync(path.dirname(home.storeFile), { recursive: true });
    fs.writeFileSync(home.storeFile, JSON.stringify(rig.storeOf(RECORDS)));
    fs.writeFileSync(home.storeFile + '.tmp', '{"records":[{"id":"half-writ');
    const program = rig.launch(home);
    t.after(async () => {
      await program.stop();
      await home.remove();
    });

    const window = await rig.waitFor('the window', rig.findWindow, 30000);
    await rig.waitFor('the painted page', () => rig.colourCount(window.id) > 50, 60000);
    assert.ok(!fs.existsSync(home.storeFile + '.tmp'), 'the stale temporary file is removed at start');
    // A first choice, waited for: the page has booted with the large store and saves.
    const first = await rig.firstLanguageChoice(window, home, program);

    // The next choice, and at once the signal.
    rig.xdotool('key', 'Down');
    process.kill(program.pid, signal);

    const end = await rig.endWithin(program, 60000);
    assert.deepStrictEqual(end, { code: 0, signal: null }, `the program ends by itself with status 0; stderr: ${program.stderr()}`);
    const doc = rig.readStore(home.storeFile);
    assert.ok(doc, 'store.json is whole');
    assert.notStrictEqual(doc.prefs.lang, first, `the language chosen just before ${signal} was saved`);
    assert.strictEqual(doc.records.length, RECORDS);
    assert.ok(!fs.existsSync(home.storeFile + '.tmp'));
  });
}

for (const signal of ['SIGTERM', 'SIGHUP', 'SIGINT']) {
  test(`a note still being typed when ${signal} comes is in store.json`, { skip: rig.canRunRig() || atspi.unavailable() || false, timeout: 180000 }, async (t) => {
    const note = `typed, then ${signal}`;
    const { home, program } = await atspi.startWithNoteTyped(t, { homePrefix: 'tl2-signal-note-', records: 12, note });
    process.kill(program.programPid(), signal);
    const end = await rig.endWithin(program, 30000);
    assert.deepStrictEqual(end, { code: 0, signal: null }, `the program ends by itself with status 0; stderr: ${program.stderr()}`);
    const doc = rig.readStore(home.storeFile);
    assert.deepStrictEqual(doc.records.filter((r) => r.note).map((r) => r.note), [note]);
  });
}
