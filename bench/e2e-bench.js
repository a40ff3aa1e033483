// Full-stack figures from one run of the real program under X with the
// simulated wrench (run as root: `DISPLAY=:0 node bench/e2e-bench.js`, or let
// it start Xvfb). Prints figures; asserts nothing.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const rig = require('../tests/e2e/rig');
const { descendants } = require('./common.js');

const LINE_RATE = 3840; // bytes per second at 38400 baud, 8N1

// RSS in MiB of the program and its web processes, by process name.
function memory(rootPid) {
  const byName = {};
  for (const pid of descendants(rootPid)) {
    try {
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
      const name = /Name:\s+(\S+)/.exec(status)[1];
      const rss = Number((/VmRSS:\s+(\d+)/.exec(status) || [0, 0])[1]) / 1024;
      if (/^(sim-run|unshare|bash)$/.test(name)) continue;
      byName[name] = (byName[name] || 0) + rss;
    } catch { /* gone */ }
  }
  const total = Object.values(byName).reduce((a, b) => a + b, 0);
  return `${total.toFixed(0)} MiB (${Object.entries(byName).map(([n, v]) => `${n} ${v.toFixed(0)}`).join(', ')})`;
}

// Green of the connected USB button on the welcome screen.
const greenPixels = (windowId) => rig.pixelsOf(windowId, '#5CD385', '6%');

const seconds = (ms) => `${(ms / 1000).toFixed(2)} s`;
const recordCount = (home) => rig.readStore(home.storeFile)?.records?.length || 0;

async function main() {
  let xvfb = null;
  if (!process.env.DISPLAY) {
    xvfb = spawn('Xvfb', [':93', '-screen', '0', '1400x1000x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    process.env.DISPLAY = ':93';
    await rig.sleep(1000);
  }
  const reason = rig.canRunRig();
  if (reason) throw new Error(reason);
  const home = rig.makeHome('tl2-bench-');
  const logDir = fs.mkdtempSync(path.join(home.home, 'logs-'));
  const sims = [];
  const plugNew = async (program, args) => {
    const sim = await rig.startSim(['--serial', 'BENCH-0001', ...args], path.join(logDir, `${sims.length}.log`));
    sims.push(sim);
    const at = Date.now();
    program.plug(sim.pty);
    return { sim, at };
  };
  const unplugAll = async (program) => {
    for (const sim of sims) await sim.stop();
    program.unplug();
    // Long enough for several polls even while the page is still drawing a large table.
    await rig.sleep(6000);
  };

  const start = Date.now();
  const program = rig.startProgram(home);
  try {
    const window = await rig.waitFor('the window', rig.findWindow, 60000);
    const mapped = Date.now();
    await rig.waitFor('first paint', () => rig.colourCount(window.id) > 50, 60000);
    console.log(`start to window shown:            ${seconds(mapped - start)}`);
    console.log(`start to first paint of the page: ${seconds(Date.now() - start)}`);
    await rig.sleep(3000);
    console.log(`idle memory:                      ${memory(program.pid)}`);

    let plug = await plugNew(program, ['--count', '48']);
    await rig.waitFor('the wrench shown', () => greenPixels(window.id) > 500, 30000);
    console.log(`dongle appears to wrench shown:   ${seconds(Date.now() - plug.at)} (poll period 1.5 s)`);
    await rig.waitFor('48 records stored', () => recordCount(home) === 48, 60000);
    console.log(`connection to store written, 48:  ${seconds(Date.now() - plug.at)} (welcome screen: clock set, then 2.5 s wait)`);

    await unplugAll(program);
    plug = await plugNew(program, ['--count', '5000', '--pace', String(LINE_RATE)]);
    await rig.waitFor('5000 records stored', () => recordCount(home) === 5000, 120000);
    const took = Date.now() - plug.at;
    const line = 18 * 5000 / LINE_RATE * 1000;
    console.log(`connection to store written, 5000 paced at ${LINE_RATE} B/s: ${seconds(took)}; ` +
      `18N/${LINE_RATE} = ${seconds(line)}; ratio ${(took / line).toFixed(3)} (includes detection, clock set and identity)`);

    await unplugAll(program);
    plug = await plugNew(program, ['--count', '65535']);
    await rig.waitFor('65535 records stored', () => recordCount(home) === 65535, 300000);
    console.log(`connection to store written, 65535 unpaced: ${seconds(Date.now() - plug.at)}`);
    await rig.sleep(3000);
    console.log(`memory after 65,535 records:      ${memory(program.pid)}`);
    console.log(`store.json size:                  ${(fs.statSync(home.storeFile).size / 1048576).toFixed(1)} MiB`);
  } finally {
    await program.stop();
    for (const sim of sims) await sim.stop();
    await home.remove();
    if (xvfb) xvfb.kill();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
