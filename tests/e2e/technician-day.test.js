// A technician's day with the real program and the simulated wrench, driven
// by plugging and unplugging the dongle and by the keyboard, and observed from
// outside (the page read through the accessibility tree).
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const rig = require('./rig');
const atspi = require('./atspi');

const IDENTITY = ['--model', '17', '--range', '200', '--min-percent', '10', '--serial', 'TL2-SIM-0001'];
const EXPECTED_DEV = { model: 17, range: 200, minPercent: 10, serial: 'TL2-SIM-0001' };


const recordKey = (r) => [r.y, r.mo, r.d, r.h, r.mi, r.s, r.mode, r.unit,
  r.presetTorque, r.actualTorque, r.presetAngle, r.actualAngle, r.angleTorque].join('|');

// The error message is the only large area of the error toast's red
// (--danger-fill) on the main screen.
const errorPixels = (windowId) => rig.pixelsOf(windowId, '#E6252C');

async function waitForSave(home, since, what, timeoutMs = 30000) {
  await rig.waitFor(what, () => rig.storeMtimeOf(home.storeFile) > since, timeoutMs);
  return rig.readStore(home.storeFile);
}

function assertClockSetToNow(log) {
  const writes = rig.clockWrites(log);
  assert.ok(writes.length >= 1, `a clock write in the simulator's log:\n${log}`);
  const last = writes[writes.length - 1];
  assert.ok(last.crcOk, 'the clock frame carries a correct CRC');
  const skewSeconds = Math.abs(last.when.getTime() - Date.now()) / 1000;
  assert.ok(skewSeconds < 15, `the wrench was set to the computer's local time (off by ${skewSeconds} s)`);
}

const skipReason = rig.canRunRig() || atspi.unavailable();

test('plug in, upload, unplug, replug, failed stream, relaunch', { skip: skipReason || false, timeout: 300000 }, async (t) => {
  const home = rig.makeHome('tl2-e2e-');
  const session = await atspi.sessionFor(t, home);
  const logs = fs.mkdtempSync(path.join(home.home, 'logs-'));
  const sims = [];
  const startSim = async (name, args) => {
    const sim = await rig.startSim([...IDENTITY, ...args], path.join(logs, `${name}.log`));
    sims.push(sim);
    return sim;
  };
  let program = rig.startProgram(home);
  // The technician pulls the dongle: the plugged-in wrench goes away with it.
  // A replug counts as a new connection only once a poll saw the wrench
  // gone, which the sidebar then says.
  const unplugWrench = async () => {
    await sims.at(-1)?.stop();
    program.unplug();
    await session.untilTree('the sidebar to say the wrench is gone', (n) => atspi.byId(n, 'info-conn')?.name === 'Not connected', 20000, ['info-conn']);
  };
  // The upload box and the upload's message gone from the main screen.
  const uploadDone = () => session.untilTree('the upload box and its message gone', (n) => n.length === 0, 30000, ['up-track', 'toast']);
  t.after(async () => {
    await program.stop();
    for (const sim of sims) await sim.stop();
    await home.remove();
  });

  const window = await rig.waitFor('the window', rig.findWindow, 30000);
  await rig.waitFor('the painted welcome screen', () => rig.colourCount(window.id) > 50, 30000);
  session.keysTo(window.id);
  rig.screenshot('e2e-welcome.png');
  assert.strictEqual(rig.readStore(home.storeFile), null, 'nothing is written before the wrench is seen');

  await t.test('the plugged-in wrench is found, its clock set and its 48 records stored', async () => {
    const sim = await startSim('first', ['--count', '48']);
    program.plug(sim.pty);
    const doc = await rig.waitFor('48 records in store.json', () => {
      const d = rig.readStore(home.storeFile);
      return d && Array.isArray(d.records) && d.records.length === 48 ? d : null;
    }, 40000);
    assertClockSetToNow(sim.log());
    assert.strictEqual(rig.uploadTriggers(sim.log()), 1);
    for (const record of doc.records) assert.deepStrictEqual(record.dev, EXPECTED_DEV);
    assert.strictEqual(new Set(doc.records.map(recordKey)).size, 48);
    assert.deepStrictEqual(doc.lastInfo, { count: 48, minPercent: 10, model: 17, range: 200 });
    assert.strictEqual(doc.serial, 'TL2-SIM-0001');
    await uploadDone();
    rig.screenshot('e2e-main-after-upload.png');
  });

  await t.test('unplug and replug: the clock is set again and the upload adds nothing', async () => {
    const before = rig.readStore(home.storeFile);
    await unplugWrench();
    rig.screenshot('e2e-unplugged.png');
    const since = rig.storeMtimeOf(home.storeFile);
    const sim = await startSim('replug', ['--count', '48']);
    program.plug(sim.pty);
    const doc = await waitForSave(home, since, 'the merge of the second upload');
    await rig.waitFor('the upload trigger', () => rig.uploadTriggers(sim.log()) === 1, 5000);
    assertClockSetToNow(sim.log());
    assert.deepStrictEqual(doc.records.map((r) => r.id), before.records.map((r) => r.id), 'same records, no duplicates');
  });

  await t.test('a stream that stops mid-way changes nothing; the next connection uploads everything', async () => {
    await unplugWrench();
    const since = rig.storeMtimeOf(home.storeFile);
    const broken = await startSim('broken', ['--count', '60', '--stop-after', '180']);
    program.plug(broken.pty);
    await rig.waitFor('the upload trigger', () => rig.uploadTriggers(broken.log()) === 1, 20000);
    // After 2.5 s of silence the upload fails and the page shows the error message.
    await rig.waitFor('the upload failure message', () => errorPixels(window.id) > 1500, 10000);
    rig.screenshot('e2e-upload-failed.png');
    assert.strictEqual(rig.storeMtimeOf(home.storeFile), since, 'the store untouched by the failed upload');
    assert.strictEqual(rig.readStore(home.storeFile).records.length, 48);

    await unplugWrench();
    const whole = await startSim('whole', ['--count', '60']);
    program.plug(whole.pty);
    await rig.waitFor('60 records in store.json', () => rig.readStore(home.storeFile)?.records?.length === 60, 40000);
  });

  await t.test('after a relaunch the store, notes and deleted list come back; deleted records stay deleted', async () => {
    await program.stop();
    for (const sim of sims) await sim.stop();
    // What the technician did last time: a note on one record, another record deleted.
    const doc = rig.readStore(home.storeFile);
    const [noted, gone] = doc.records;
    noted.note = 'Flange bolt, re-torqued';
    doc.records = doc.records.filter((r) => r !== gone);
    doc.deleted = [...(doc.deleted || []), recordKey(gone)];
    fs.writeFileSync(home.storeFile, JSON.stringify(doc));
    const since = rig.storeMtimeOf(home.storeFile);

    const sim = await startSim('relaunch', ['--count', '60']);
    program = rig.startProgram(home, { pty: sim.pty });
    const after = await waitForSave(home, since, 'the merge after the relaunch', 40000);
    assert.strictEqual(rig.uploadTriggers(sim.log()), 1);
    assert.strictEqual(after.records.length, 59);
    assert.ok(!after.records.some((r) => recordKey(r) === recordKey(gone)), 'the deleted record was not added again');
    assert.deepStrictEqual(after.deleted, [recordKey(gone)]);
    assert.strictEqual(after.records.find((r) => r.id === noted.id).note, 'Flange bolt, re-torqued');
  });

  await t.test('Exit asks first, then the program ends with status 0', async () => {
    const window = await rig.waitFor('the window', rig.findWindow, 10000);
    session.keysTo(window.id);
    await uploadDone();
    await session.pressUntil('shift+Tab', 'the Exit button', (n) => n.name === 'Exit' && n.role === 'push button');
    session.key('Return');
    await session.untilTree('the question before the exit, with focus on Cancel', (n) => n.some((node) => node.attrs['xml-roles'] === 'alertdialog'
      && node.name === 'Exit') && atspi.focusedOf(n)?.name === 'Cancel', 20000);
    assert.ok(program.running(), 'still running while the confirmation shows');
    session.key('Tab', 'Return'); // from "Cancel" to the Exit answer
    const { code } = await program.stop({ wait: true });
    assert.strictEqual(code, 0);
  });
});
