// The CSV export of the records table in the real program, by keyboard:
// Escape, Tab to the sidebar's Export button, its CSV entry, the save
// dialog named `name` in `folder`; answers the file's rows as the CSV
// reader parses them (the BOM left out). Shared by the all-stations tests.
'use strict';
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const rig = require('./rig');
const atspi = require('./atspi');

const CSV_ENTRY = /\(\.csv\)$/;

// `baseline`: the windows there before any dialog (the screen's root, the main window).
async function exportCsv(session, baseline, folder, name) {
  const dialogs = () => rig.dialogsBesides(baseline);
  const before = dialogs();
  session.key('Escape');
  await session.pressUntil('Tab', 'the Export button', (n) => n.role === 'push button' && n.name === 'Export');
  session.key('Return');
  await session.untilTree('the export menu open', (n) => atspi.focusedOf(n)?.name.includes('Excel'));
  await session.pressUntil('Tab', 'the CSV entry', (n) => n.role === 'push button' && CSV_ENTRY.test(n.name));
  session.key('Return');
  const dialog = await rig.waitFor('the save dialog', () => dialogs().find((d) => !before.includes(d)), 60000);
  await rig.waitFor('the save dialog to take the focus', () => {
    rig.xdotool('windowfocus', '--sync', dialog);
    return rig.xdotool('getwindowfocus') === dialog;
  }, 10000);
  rig.xdotool('key', 'ctrl+a');
  rig.xdotool('type', name);
  rig.xdotool('key', 'Return');
  const file = path.join(folder, name + '.csv');
  const text = await rig.waitFor(`${name}.csv`, () => (fs.existsSync(file) && fs.readFileSync(file, 'utf8').endsWith('\r\n')
    ? fs.readFileSync(file, 'utf8') : null), 60000);
  assert.ok(text.startsWith('\uFEFFDATE,TIME,'), 'a CSV export');
  await session.untilTree('the focus back in the page', (n) => atspi.focusedOf(n) !== null);
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c',
    'import csv,json,sys; print(json.dumps(list(csv.reader(open(sys.argv[1], encoding="utf-8-sig", newline="")))))', file]));
}

module.exports = { exportCsv };
