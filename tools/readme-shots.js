// Takes the README's screenshots from the real program with the simulated
// wrench: welcome screen, data view, setup view, print view with its report
// preview, and the first page of a PDF exported through the save dialog.
// Run as root under X (scripts/test.sh's Xvfb or any display):
//   DISPLAY=:0 node tools/readme-shots.js
'use strict';
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const rig = require('../tests/e2e/rig');

const OUT = path.join(rig.ROOT, 'docs/screenshots');
// Centres of the sidebar buttons, relative to the window.
const SETUP_BUTTON = [100, 335];
const PRINT_BUTTON = [100, 503];
const EXPORT_BUTTON = [100, 391];
const EXPORT_MENU_PDF = [283, 457];

function shoot(window, name) {
  execFileSync('import', ['-window', window.id, path.join(OUT, name)]);
}

function click(window, [x, y]) {
  rig.xdotool('mousemove', '--window', window.id, String(x), String(y));
  rig.xdotool('click', '1');
}

async function main() {
  const reason = rig.canRunRig();
  if (reason) throw new Error(reason);
  fs.mkdirSync(OUT, { recursive: true });
  const home = rig.makeHome('tl2-shots-');
  // A company header as a quality department would fill it in.
  const logo = fs.readFileSync(path.join(rig.ROOT, 'packaging/icons/128x128/com.veldra.torquelink2.png'));
  fs.mkdirSync(path.dirname(home.storeFile), { recursive: true });
  fs.writeFileSync(home.storeFile, JSON.stringify({
    company: {
      company: 'Northwind Assembly GmbH', address: 'Hafenstraße 12, 20457 Hamburg',
      tel: '+49 40 5550 1200', email: 'quality@northwind-assembly.example',
      logo: `data:image/png;base64,${logo.toString('base64')}`, logoScale: 1, logoAlign: 'left',
    },
    print: { device: 'Line 3 · Station 7', user: 'J. Meyer' },
    prefs: { lang: 'en', theme: 'light', themeV: 2 },
    records: [], deleted: [],
  }));
  const program = rig.startProgram(home);
  const sim = await rig.startSim(['--count', '48', '--serial', 'VD17200K2503071'], path.join(home.home, 'sim.log'));
  try {
    const window = await rig.waitFor('the window', rig.findWindow, 30000);
    await rig.waitFor('the painted page', () => rig.colourCount(window.id) > 50, 30000);
    await rig.sleep(1000);
    shoot(window, 'welcome.png');

    program.plug(sim.pty);
    await rig.waitFor('the upload', () => rig.readStore(home.storeFile)?.records?.length === 48, 40000);
    await rig.sleep(4000);
    shoot(window, 'data-view.png');

    click(window, SETUP_BUTTON);
    await rig.sleep(2500);
    shoot(window, 'setup-view.png');

    click(window, PRINT_BUTTON);
    await rig.sleep(3000);
    shoot(window, 'print-view.png');

    // Export the report as PDF the way a user does: menu, save dialog, file name.
    const pdf = path.join(home.home, 'report.pdf');
    click(window, EXPORT_BUTTON);
    await rig.sleep(500);
    click(window, EXPORT_MENU_PDF);
    await rig.sleep(3000);
    rig.xdotool('key', 'ctrl+a');
    rig.xdotool('type', '--delay', '20', pdf);
    rig.xdotool('key', 'Return');
    await rig.waitFor('the exported PDF', () => fs.existsSync(pdf) && fs.statSync(pdf).size > 10000, 60000);
    await rig.sleep(1000);
    execFileSync('pdftoppm', ['-png', '-r', '72', '-f', '1', '-l', '1', '-singlefile', pdf, path.join(OUT, 'report-page')]);
  } finally {
    await program.stop();
    await sim.stop();
    home.remove();
  }
  console.log(`screenshots in ${OUT}`);
}

main().catch((e) => { console.error(e); process.exit(1); });
