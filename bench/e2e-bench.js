// Full-stack figures from runs of the real program under X with the simulated
// wrench (run as root: `DISPLAY=:0 node bench/e2e-bench.js`, or let it start
// Xvfb). Everything is observed from outside, as the end-to-end rig does: the
// window's pixels, clicks by xdotool, store.json, and the simulator's writes.
// Prints figures; asserts nothing.
//   node bench/e2e-bench.js [--part empty|large|both|documents|central] [--program PATH] [--display :N] [--limit SECONDS] [--edits N] [--smaps DIR] [--db NAME]
// empty: a fresh home; detection, a paced upload and an unpaced one of 65,535.
// large: a home whose store already holds 65,535 records; start to a usable
//   main screen, then an unpaced upload of 65,535 more, with a probe that keeps
//   clicking rows to see how long the window does not answer, and the web
//   process's longest busy span meanwhile (bench/busy-spans.js).
//   After the small upload and again after the large one (131,118 records), N
//   note edits (default 5): the time from Enter to store.json replaced, the
//   program's CPU for that save, and the PSS of the program and of all its
//   processes (from /proc/<pid>/smaps_rollup).
// documents: a home whose store holds 10,000 records; the report of all of
//   them (180 pages) exported as PDF and as PNG (Export, then the format:
//   until the save dialog asks where) and printed (Print, then OK: until the
//   print panel shows),
//   with the PSS of the program's processes after each, and for a minute
//   after the print panel closed.
// central: a QA computer with a viewer login to a plant's server and no
//   wrench (the server of tests/central/pg-private.sh in TL2_PG_*, database
//   --db made by central_bench, central_bench_big by default): All stations,
//   a month, a sort, NOK of the plant, statistics of a month for one
//   station and wrench, a station, a wrench, a day, NOK of a day, a jump;
//   each 3 times by keyboard, from the key to the rows read through AT-SPI;
//   prints the medians beside the targets.
// --limit: the longest wait for each step of the large part (default 300 s);
//   a step that takes longer is printed as such and ends that part.
// --smaps DIR: also copies each process's /proc/<pid>/smaps into DIR at the
//   moments the PSS is printed, to see where the memory goes.
// --program runs another build of the program (for example one of an older
//   checkout); the simulator is always the shared build's.
'use strict';
const { spawn, execFileSync } = require('node:child_process');
const os = require('node:os');
const fs = require('node:fs');
const path = require('node:path');
const rig = require('../tests/e2e/rig');
const { benchRecords, descendants } = require('./common.js');
const { memorySampler } = require('./engines.js');
const { ensureDisplay } = require('./webkit.js');
const { busySpans, IDLE_GAP_MS } = require('./busy-spans.js');

const LINE_RATE = 3840; // bytes per second at 38400 baud, 8N1
const RECORD_BYTES = 18;
const LARGE = 65535;
const SEL = '#D0FFD3'; // --sel, a selected row, light theme
const ALT = '#F7F8FB'; // --surface-alt, every other row of the table
const ALT_UNDER_BOX = '#8F929B'; // the same under a modal box's rgba(15, 22, 38, .45)
// A poll sees an unplugged wrench only after 1.5 s: stay away several periods.
const UNPLUGGED_MS = 6000;

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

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
  return `${total.toFixed(0)} MiB RSS (${Object.entries(byName).map(([n, v]) => `${n} ${v.toFixed(0)}`).join(', ')})`;
}

// The program's own process: sim-run becomes unshare, then a shell that starts it.
function programPid(rootPid) {
  return [rootPid, ...descendants(rootPid)].find((pid) => {
    try { return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'torquelink2'; } catch { return false; }
  });
}

// PSS in MiB of the program and of all its processes (the web and network
// processes), by process name.
function pss(rootPid) {
  const program = programPid(rootPid);
  const byName = {};
  for (const pid of [rootPid, ...descendants(rootPid)]) {
    let name;
    try { name = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { continue; }
    if (/^(sim-run|unshare|bash|sleep)$/.test(name)) continue;
    byName[name] = (byName[name] || 0) + rig.pssMiB(pid);
  }
  const total = Object.values(byName).reduce((a, b) => a + b, 0);
  return `PSS program ${rig.pssMiB(program).toFixed(0)} MiB, all processes ${total.toFixed(0)} MiB ` +
    `(${Object.entries(byName).map(([n, v]) => `${n} ${v.toFixed(0)}`).join(', ')})`;
}

// With --smaps DIR, copies /proc/<pid>/smaps of the program and its
// processes into DIR as <label>-<name>-<pid>.smaps.
function keepSmaps(rootPid, label) {
  const dir = option('--smaps', null);
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  for (const pid of [rootPid, ...descendants(rootPid)]) {
    try {
      const name = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      if (/^(sim-run|unshare|bash|sleep)$/.test(name)) continue;
      fs.writeFileSync(path.join(dir, `${label}-${name}-${pid}.smaps`), fs.readFileSync(`/proc/${pid}/smaps`));
    } catch { /* gone */ }
  }
}

// CPU time in ms the process's threads have used (scheduler statistics, in ns).
function cpuMs(pid) {
  let ns = 0;
  let tasks = [];
  try { tasks = fs.readdirSync(`/proc/${pid}/task`); } catch { return 0; }
  for (const task of tasks) {
    try { ns += Number(fs.readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]); } catch { /* gone */ }
  }
  return ns / 1e6;
}

// Waits until the process uses less than `quietMs` of CPU in 250 ms (at most
// `limitMs`); resolves with its CPU time then.
async function cpuQuiet(pid, limitMs = 30000, quietMs = 5) {
  const end = Date.now() + limitMs;
  let before = cpuMs(pid);
  for (;;) {
    await rig.sleep(250);
    const now = cpuMs(pid);
    if (now - before < quietMs || Date.now() > end) return now;
    before = now;
  }
}

const inodeOf = (file) => { try { return fs.statSync(file).ino; } catch { return 0; } };

// The x of the rows' note cells: the last column, just left of the rows' right end.
function noteX(windowId, table) {
  const shot = execFileSync('import', ['-window', windowId, 'png:-']);
  const width = Number(execFileSync('identify', ['-format', '%w', 'png:-'], { input: shot, encoding: 'utf8' }));
  const y = Math.round(table.rows[2].y);
  const line = execFileSync('convert', ['png:-', '-crop', `${width}x1+0+${y}`, 'txt:-'], { input: shot, encoding: 'utf8' })
    .split('\n').map((l) => /^(\d+),\d+:.*#([0-9A-F]{6})/i.exec(l)).filter(Boolean)
    .map((m) => ({ x: Number(m[1]), colour: m[2].toUpperCase() }));
  const inRow = line.filter((p) => p.x > table.left && (p.colour === 'FFFFFF' || p.colour === 'F7F8FB'));
  return inRow.length ? inRow[inRow.length - 1].x - 40 : null;
}

// Note edits as a person makes them: a click on a row's note, a short text,
// Enter; each timed from Enter to the save on disk (store.journal grown, or
// store.json replaced: a new file renamed over it), with the program's CPU
// from Enter until it is idle again.
async function noteEdits(app, windowId, table, home, count, limitMs) {
  const pid = programPid(app.pid);
  const x = noteX(windowId, table);
  if (!pid || x === null) { console.log('note edits: the program or the note column not found'); return; }
  const times = [];
  const cpus = [];
  const netCpus = [];
  for (let i = 0; i < count; i++) {
    const row = table.rows[2 + (i % 4)];
    const text = `bench note ${Date.now() % 100000}-${i}`;
    rig.xdotool('mousemove', '--window', windowId, String(x), String(Math.round(row.y)), 'click', '1');
    await rig.sleep(400);
    rig.xdotool('type', '--delay', '5', text);
    // The program's CPU while idle (the page polls for the wrench every
    // 1.5 s), over 3 s, taken off what the save's span used.
    const idleFrom = { cpu: await cpuQuiet(pid), at: Date.now() };
    await rig.sleep(3000);
    const cpuBefore = cpuMs(pid);
    const idlePerMs = (cpuBefore - idleFrom.cpu) / (Date.now() - idleFrom.at);
    const journal = path.join(path.dirname(home.storeFile), 'store.journal');
    const sizeOf = (file) => { try { return fs.statSync(file).size; } catch { return -1; } };
    const stored = () => `${inodeOf(home.storeFile)} ${sizeOf(journal)}`;
    const before = stored();
    const pressed = Date.now();
    rig.xdotool('key', 'Return');
    while (stored() === before && Date.now() - pressed < limitMs) await rig.sleep(1);
    const replaced = Date.now();
    if (replaced - pressed >= limitMs) { console.log(`note edit ${i + 1}: the save not on disk within ${limitMs / 1000} s`); return; }
    const cpuAfter = await cpuQuiet(pid);
    times.push(replaced - pressed);
    cpus.push(cpuAfter - cpuBefore);
    netCpus.push(Math.max(0, cpuAfter - cpuBefore - idlePerMs * (Date.now() - pressed)));
    const saved = (rig.readStore(home.storeFile)?.records || []).some((r) => r.note === text);
    if (!saved) console.log(`note edit ${i + 1}: the note is not in the store`);
  }
  const list = (values) => values.map((v) => v.toFixed(0)).join(', ');
  console.log(`note edits: load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  console.log(`note edit, Enter to the save on disk:    median ${median(times)} ms (${list(times)}; includes xdotool's start, about 10 ms)`);
  console.log(`program CPU per note-edit save:          median ${median(netCpus).toFixed(0)} ms (${list(netCpus)}; all its threads, Enter until idle, less its idle rate; ` +
    `before that: ${list(cpus)})`);
}

const webProcessesOf = (rootPid) => () => descendants(rootPid).filter((pid) => {
  try { return fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0')[0].endsWith('/WebKitWebProcess'); } catch { return false; }
});

// The rig starts the shared build; this starts any build the same way: in a
// sim-run namespace, unplugged, with the given home.
function startProgram(program, home) {
  if (program === rig.PROGRAM) return rig.startProgram(home);
  const simPort = path.join(rig.ROOT, 'scripts/sim-port');
  const child = spawn(path.join(rig.ROOT, 'scripts/sim-run'), ['--unplugged', '--', program], {
    env: { ...process.env, ...home.env }, stdio: ['ignore', 'ignore', 'ignore'],
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  return {
    pid: child.pid,
    plug: (terminal) => execFileSync(simPort, [String(child.pid), 'plug', terminal]),
    unplug: () => execFileSync(simPort, [String(child.pid), 'unplug']),
    stop: async () => { if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM'); return exited; },
  };
}

// Green of the connected USB button on the welcome screen.
const greenPixels = (windowId) => rig.pixelsOf(windowId, '#5CD385', '6%');
// The main screen with its table drawn: its rows' alternate colour fills a large area.
const tableDrawn = (windowId) => rig.pixelsOf(windowId, ALT, '1%') > 20000;

const seconds = (ms) => `${(ms / 1000).toFixed(2)} s`;
const recordCount = (home) => rig.readStore(home.storeFile)?.records?.length || 0;
const median = (values) => values.slice().sort((a, b) => a - b)[values.length >> 1];

// The table's rows on screen: centres of the bands of the rows' two colours
// down a column just inside the table's left edge (left of the row boxes).
function rowCentres(windowId) {
  return rowsInShot(execFileSync('import', ['-window', windowId, 'png:-']));
}

function rowsInShot(shot) {
  const width = Number(execFileSync('identify', ['-format', '%w', 'png:-'], { input: shot, encoding: 'utf8' }));
  // The table's left edge: the first white pixel right of the sidebar on the middle line.
  const line = (args) => execFileSync('convert', ['png:-', ...args, 'txt:-'], { input: shot, encoding: 'utf8' })
    .split('\n').map((l) => /^(\d+),(\d+):.*#([0-9A-F]{6})/i.exec(l)).filter(Boolean)
    .map((m) => ({ x: Number(m[1]), y: Number(m[2]), colour: m[3].toUpperCase() }));
  const height = Number(execFileSync('identify', ['-format', '%h', 'png:-'], { input: shot, encoding: 'utf8' }));
  const middle = line(['-crop', `${width}x1+0+${Math.round(height / 2)}`]);
  const left = middle.find((p) => p.x > width / 6 && (p.colour === 'FFFFFF' || p.colour === 'F7F8FB'));
  if (!left) return null;
  const column = line(['-crop', `1x${height}+${left.x + 3}+0`]);
  const bands = [];
  let start = null;
  for (const p of column) {
    const inRow = p.colour === 'FFFFFF' || p.colour === 'F7F8FB';
    if (inRow && start === null) start = p;
    const ends = start && (!inRow || p.colour !== start.colour || p === column[column.length - 1]);
    if (ends) {
      const size = p.y - start.y;
      if (size >= 12 && size <= 40) bands.push({ y: start.y + size / 2, size });
      start = inRow ? p : null;
    }
  }
  return bands.length >= 6 ? { left: left.x, rows: bands } : null;
}

// Pixels of the selection colour along one row.
function selectedPixels(windowId, table, row) {
  const shot = execFileSync('import', ['-window', windowId, 'png:-']);
  const out = execFileSync('convert', ['png:-', '-crop', `400x6+${table.left + 4}+${Math.round(row.y - 3)}`, '+repage',
    '-fuzz', '2%', '-fill', 'black', '+opaque', SEL, '-fill', 'white', '-opaque', SEL, '-format', '%[fx:mean*w*h]', 'info:'],
  { input: shot, encoding: 'utf8' });
  return Number(out);
}

// A probe that clicks rows (two in turn, so that each click selects the one
// it hits) and notes how long each took to show its selection; a click the
// page swallowed (under a modal box) is repeated, its wait counted from the first.
function clickProbe(windowId, table) {
  const targets = [table.rows[3], table.rows[5]];
  const answers = [];
  const looks = []; // the time one screenshot and its check take
  let turn = 0;
  let pending = null; // when the click waited for was first made
  return {
    answers,
    pendingSince: () => pending,
    lookMs: () => median(looks),
    // One click, waited for; resolves with {clickedAt, answeredAt} or null after `limitMs`.
    async once(limitMs = 120000) {
      const row = targets[turn++ % 2];
      const click = () => rig.xdotool('mousemove', '--window', windowId, String(table.left + 60), String(Math.round(row.y)), 'click', '1');
      const clickedAt = Date.now();
      pending = clickedAt;
      click();
      let lastClick = clickedAt;
      while (Date.now() - clickedAt < limitMs) {
        const lookedAt = Date.now();
        const selected = selectedPixels(windowId, table, row) > 300;
        looks.push(Date.now() - lookedAt);
        if (selected) {
          const answer = { clickedAt, answeredAt: Date.now() };
          answers.push(answer);
          pending = null;
          return answer;
        }
        if (Date.now() - lastClick > 1500) { click(); lastClick = Date.now(); }
        await rig.sleep(20);
      }
      return null;
    },
  };
}

// Bytes the process has written so far (to the terminal and its log).
function written(pid) {
  try { return Number(/^wchar:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/io`, 'utf8'))[1]); } catch { return null; }
}

function simPid(logFile) {
  return descendants(process.pid).find((pid) => {
    try { return fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').includes(logFile); } catch { return false; }
  });
}

// Resolves with the time the simulator wrote the last of a record stream of
// `bytes` (its writes have grown by that much and then stayed still for
// 300 ms), or with null after `limitMs`.
async function streamEnd(pid, bytes, limitMs) {
  const first = written(pid);
  let last = first;
  let changedAt = Date.now();
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    const now = written(pid);
    if (now !== last) { last = now; changedAt = Date.now(); }
    if (last - first >= bytes && Date.now() - changedAt > 300) return changedAt;
    await rig.sleep(10);
  }
  return null;
}

function withSims(logDir) {
  const sims = [];
  return {
    sims,
    async start(args) {
      const logFile = path.join(logDir, `${sims.length}.log`);
      const sim = await rig.startSim(['--serial', 'BENCH-0001', ...args], logFile);
      sims.push(sim);
      return { sim, pid: simPid(logFile) };
    },
    async stopAll() { for (const sim of sims) await sim.stop(); },
  };
}

async function emptyHome(program) {
  console.log('-- fresh home');
  const home = rig.makeHome('tl2-bench-');
  const sims = withSims(fs.mkdtempSync(path.join(home.home, 'logs-')));
  const plugNew = async (app, args) => {
    const { sim } = await sims.start(args);
    const at = Date.now();
    app.plug(sim.pty);
    return at;
  };
  const unplugAll = async (app) => { await sims.stopAll(); app.unplug(); await rig.sleep(UNPLUGGED_MS); };

  const start = Date.now();
  const app = startProgram(program, home);
  try {
    const window = await rig.waitFor('the window', rig.findWindow, 60000);
    const mapped = Date.now();
    await rig.waitFor('first paint', () => rig.colourCount(window.id) > 50, 60000);
    console.log(`start to window shown:            ${seconds(mapped - start)}`);
    console.log(`start to first paint of the page: ${seconds(Date.now() - start)}`);
    await rig.sleep(3000);
    console.log(`idle memory:                      ${memory(app.pid)}`);

    let at = await plugNew(app, ['--count', '48']);
    await rig.waitFor('the wrench shown', () => greenPixels(window.id) > 500, 30000);
    console.log(`dongle appears to wrench shown:   ${seconds(Date.now() - at)} (poll period 1.5 s)`);
    await rig.waitFor('48 records stored', () => recordCount(home) === 48, 60000);
    console.log(`connection to store written, 48:  ${seconds(Date.now() - at)} (welcome screen: clock set, then 2.5 s wait)`);

    await unplugAll(app);
    at = await plugNew(app, ['--count', '5000', '--pace', String(LINE_RATE)]);
    await rig.waitFor('5000 records stored', () => recordCount(home) === 5000, 120000);
    const took = Date.now() - at;
    const line = RECORD_BYTES * 5000 / LINE_RATE * 1000;
    console.log(`connection to store written, 5000 paced at ${LINE_RATE} B/s: ${seconds(took)}; ` +
      `18N/${LINE_RATE} = ${seconds(line)}; ratio ${(took / line).toFixed(3)} (includes detection, clock set and identity)`);

    await unplugAll(app);
    at = await plugNew(app, ['--count', String(LARGE)]);
    await rig.waitFor(`${LARGE} records stored`, () => recordCount(home) === LARGE, 300000);
    console.log(`connection to store written, ${LARGE} unpaced: ${seconds(Date.now() - at)}`);
    await rig.sleep(3000);
    console.log(`memory after ${LARGE} records:      ${memory(app.pid)}`);
    console.log(`store.json size:                  ${(fs.statSync(home.storeFile).size / 1048576).toFixed(1)} MiB`);
  } finally {
    await app.stop();
    await sims.stopAll();
    await home.remove();
  }
}

// A wait of the large part that did not end within the limit: the figure is
// printed as such and the part ends (a slow page must not hang the run).
class PartEnded extends Error {}

async function within(what, probe, limitMs) {
  try {
    return await rig.waitFor(what, probe, limitMs);
  } catch (e) {
    if (!/^timed out/.test(e.message)) throw e;
    console.log(`${what}: not within ${limitMs / 1000} s; this part ends here`);
    throw new PartEnded();
  }
}

async function largeStore(program, limitMs, edits) {
  console.log(`-- a store of ${LARGE} records in the home before start`);
  const home = rig.makeHome('tl2-bench-large-');
  fs.mkdirSync(path.dirname(home.storeFile), { recursive: true });
  fs.writeFileSync(home.storeFile, JSON.stringify({
    records: benchRecords(LARGE), company: {}, print: {}, prefs: { lang: 'en', theme: 'light', themeV: 2 }, deleted: [],
  }));
  const sims = withSims(fs.mkdtempSync(path.join(home.home, 'logs-')));
  const { sim: first } = await sims.start(['--count', '48']);

  const start = Date.now();
  const app = startProgram(program, home);
  const sampler = memorySampler({ webProcesses: webProcessesOf(app.pid) });
  try {
    const window = await within('the window', rig.findWindow, limitMs);
    await within('first paint', () => rig.colourCount(window.id) > 50, limitMs);
    const painted = Date.now();
    console.log(`start to first paint of the page:          ${seconds(painted - start)}`);
    app.plug(first.pty);
    // The main screen shows with the upload box over it, which dims the
    // table, until the wrench's 48 records are merged and saved.
    let underBoxAt = null;
    await within('the main screen with rows', () => {
      if (underBoxAt === null && rig.pixelsOf(window.id, ALT_UNDER_BOX, '3%') > 20000) underBoxAt = Date.now();
      return tableDrawn(window.id);
    }, limitMs);
    const drawn = Date.now();
    console.log('wrench plugged at first paint (the welcome screen waits 2.5 s after setting the clock)');
    if (underBoxAt) console.log(`plug to main screen shown, under the upload box:    ${seconds(underBoxAt - painted)}`);
    console.log(`plug to main screen with rows, upload box closed:   ${seconds(drawn - painted)} (start to it ${seconds(drawn - start)})`);
    const table = await within('the table rows on screen', () => rowCentres(window.id), limitMs);
    const probe = clickProbe(window.id, table);
    const usable = await probe.once(limitMs);
    if (!usable) { console.log(`a click on a row: no answer within ${limitMs / 1000} s; this part ends here`); return; }
    console.log(`start to main screen usable (a click on a row answered): ${seconds(usable.answeredAt - start)}`);
    await within('48 more records stored', () => recordCount(home) === LARGE + 48, limitMs);
    await rig.sleep(3000);
    console.log(`memory with ${LARGE + 48} records:       ${memory(app.pid)}`);
    console.log(`memory with ${LARGE + 48} records:       ${pss(app.pid)}`);
    keepSmaps(app.pid, 'small-upload');
    await noteEdits(app, window.id, table, home, edits, limitMs);

    await sims.stopAll();
    app.unplug();
    await rig.sleep(UNPLUGGED_MS);
    const { sim, pid } = await sims.start(['--count', String(LARGE)]);
    const storeMtime = () => rig.storeMtimeOf(home.storeFile);
    const storedBefore = storeMtime();
    sampler.reset();
    const busy = busySpans(webProcessesOf(app.pid));
    const plugged = Date.now();
    app.plug(sim.pty);
    const arrived = await streamEnd(pid, LARGE * RECORD_BYTES, limitMs);
    if (arrived === null) { console.log(`the record stream did not end within ${limitMs / 1000} s`); return; }
    console.log(`plug to the upload's data sent by the simulator (${LARGE} unpaced): ${seconds(arrived - plugged)}`);
    // From the data's arrival on, the probe clicks until the table answers
    // again after the store was written, then takes a few more clicks.
    let storedAt = null;
    const stored = () => {
      if (storedAt === null && storeMtime() > storedBefore) storedAt = Date.now();
      return storedAt;
    };
    const waits = [];
    let clickable = null;
    const probeEnd = Date.now() + 2 * limitMs;
    let calmClicks = 0;
    while (calmClicks < 5 && Date.now() < probeEnd) {
      const answer = await probe.once(probeEnd - Date.now());
      if (!answer) break;
      waits.push(answer.answeredAt - answer.clickedAt);
      if (stored() !== null) {
        if (clickable === null) clickable = answer.answeredAt;
        else calmClicks++;
      }
    }
    if (stored() === null) console.log(`the store was not written within ${2 * limitMs / 1000} s of the data`);
    await within('the store written', stored, limitMs);
    const total = recordCount(home);
    console.log(`data sent to store written (${total} records):         ${seconds(storedAt - arrived)}`);
    console.log(`store written to the table answering a click:          ${clickable ? seconds(Math.max(0, clickable - storedAt)) : '—'}`);
    console.log(`data sent to the table answering a click:              ${clickable ? seconds(clickable - arrived) : '—'}`);
    const unanswered = clickable === null ? `, the last click unanswered after ${seconds(Date.now() - (probe.pendingSince() ?? Date.now()))}` : '';
    console.log(`longest wait for a click's answer after the data came: ${waits.length ? seconds(Math.max(...waits)) : '—'} (probe: a click, then screenshots until its row shows selected; ${waits.length} answered${unanswered})`);
    const calm = waits.slice(-5);
    console.log(`a click on a row to its mark painted, afterwards:      median ${seconds(median(calm))} of ${calm.length} (a look, screenshot and check, takes ${seconds(probe.lookMs())})`);
    const spans = Object.values(await busy.stop());
    console.log(`web process's longest busy span, plug to calm clicks:  ${spans.length ? `${Math.max(...spans).toFixed(0)} ms` : '—'} ` +
      `(its main thread seen running or runnable, without ${IDLE_GAP_MS} ms asleep; the probe's clicks and their paints included)`);
    console.log(`web process peak PSS during the upload:                ${sampler.peak().toFixed(0)} MiB`);
    await rig.sleep(3000);
    console.log(`memory with ${total} records:      ${memory(app.pid)}`);
    console.log(`memory with ${total} records:      ${pss(app.pid)}`);
    keepSmaps(app.pid, 'large-upload');
    await noteEdits(app, window.id, table, home, edits, limitMs);
    console.log(`memory after the note edits:      ${pss(app.pid)}`);
    console.log(`store.json size:                  ${(fs.statSync(home.storeFile).size / 1048576).toFixed(1)} MiB`);
    rig.screenshot('bench-large-after-upload.png');
  } catch (e) {
    if (!(e instanceof PartEnded)) throw e;
  } finally {
    sampler.stop();
    await app.stop();
    await sims.stopAll();
    await home.remove();
  }
}

// Places in the window (1024 × 768), as the end-to-end tests click them.
const EXPORT_BUTTON = [100, 404];
const PDF_ENTRY = [275, 464];
const PNG_ENTRY = [275, 494];
const PRINT_BUTTON = [100, 516];
const PRINT_OK = [597, 669];
const REPORT_RECORDS = 10000;
// When the memory is read after the print panel closed, in seconds.
const AFTER_PRINT_S = [5, 15, 35, 65];

function click(windowId, [x, y]) {
  rig.xdotool('mousemove', '--window', windowId, String(x), String(y));
  rig.xdotool('click', '1');
}

// Clicks `entries` in turn and times the last click to a new window.
async function untilWindow(windowId, entries, isIt, limitMs) {
  const before = rig.visibleWindows();
  for (const [i, entry] of entries.entries()) {
    if (i) await rig.sleep(600);
    click(windowId, entry);
  }
  const t0 = Date.now();
  const id = await within('the window asked for', () => rig.visibleWindows().find((w) => !before.includes(w) && isIt(w)), limitMs);
  return { ms: Date.now() - t0, id };
}

async function documents(program, limitMs) {
  const Report = require('../ui/js/report.js');
  const records = REPORT_RECORDS + 48;
  const pages = Report.pageCountFor(records, Report.firstPageRows(88));
  console.log(`-- a store of ${REPORT_RECORDS} records; its report of ${records} records has ${pages} pages`);
  const home = rig.makeHome('tl2-bench-documents-');
  fs.mkdirSync(path.dirname(home.storeFile), { recursive: true });
  fs.writeFileSync(home.storeFile, JSON.stringify({
    records: benchRecords(REPORT_RECORDS), company: { company: 'Bench Works' }, print: {}, prefs: { lang: 'en', theme: 'light', themeV: 2 }, deleted: [],
  }));
  const sims = withSims(fs.mkdtempSync(path.join(home.home, 'logs-')));
  const { sim } = await sims.start(['--count', '48']);
  const app = startProgram(program, home);
  try {
    const window = await within('the window', rig.findWindow, limitMs);
    await within('first paint', () => rig.colourCount(window.id) > 50, limitMs);
    app.plug(sim.pty);
    await within('the records stored', () => recordCount(home) === records, limitMs);
    await within('the main screen with rows', () => tableDrawn(window.id), limitMs);
    await rig.sleep(4000); // the upload's message fades
    console.log(`memory before:                    ${pss(app.pid)}`);
    keepSmaps(app.pid, 'documents-before');

    for (const [format, entry] of [['PDF', PDF_ENTRY], ['PNG', PNG_ENTRY]]) {
      const saving = await untilWindow(window.id, [EXPORT_BUTTON, entry], rig.isDialogSized, limitMs);
      console.log(`${format} export, click to save dialog: ${seconds(saving.ms)}, ${(saving.ms / pages / 1000).toFixed(3)} s per page`);
      console.log(`memory at the save dialog:        ${pss(app.pid)}`);
      rig.xdotool('windowfocus', '--sync', saving.id);
      rig.xdotool('key', 'Escape');
      await within('the save dialog to close', () => !rig.visibleWindows().includes(saving.id), limitMs);
      await rig.sleep(2000);
    }

    click(window.id, PRINT_BUTTON);
    await rig.sleep(6000); // the print view draws its preview
    const isPanel = (id) => { try { return rig.xdotool('getwindowname', id) === 'Print'; } catch { return false; } };
    const print = await untilWindow(window.id, [PRINT_OK], isPanel, limitMs);
    console.log(`print, OK to the print panel:     ${seconds(print.ms)}, ${(print.ms / pages / 1000).toFixed(3)} s per page`);
    console.log(`memory at the print panel:        ${pss(app.pid)}`);
    rig.xdotool('windowfocus', '--sync', print.id);
    rig.xdotool('key', 'Escape');
    // The laid-out pages are dropped once the print is over; when the engine
    // hands their memory back is its own affair, so it is followed a while.
    let waited = 0;
    for (const at of AFTER_PRINT_S) {
      await rig.sleep((at - waited) * 1000);
      waited = at;
      console.log(`memory ${String(at).padStart(2)} s after the panel closed: ${pss(app.pid)}`);
      keepSmaps(app.pid, `after-print-${at}s`);
    }
  } finally {
    await app.stop();
    await sims.stopAll();
    home.remove();
  }
}

// ---- central: the QA engineer's desk on a plant's server ----
// A home whose store names the central database with a viewer login and no
// wrench; "Open records" on the welcome screen; each step by keyboard, timed
// from the key that makes it to the count and the first rows read through
// AT-SPI (bench/desk-watch.py, a few ms per read); the count checked against
// the server's own count of the same rows. Between steps the program and the
// server are left to finish what they do (the choice lists come after the
// rows). Needs the server of tests/central/pg-private.sh in TL2_PG_* with a
// database made by central_bench (--db, central_bench_big by default) and
// its viewer login (bench_viewer).
const DESK_RUNS = 3;
const WATCH = path.join(__dirname, 'desk-watch.py');
// central_bench's viewer login and its password.
const DESK_VIEWER = ['bench_viewer', 'bench-viewer'];
// Tolerance of the QA computer: the verdicts of the rows and the NOK filter.
const DESK_TOLERANCE = { lower: '5', upper: '5' };
const NOK_SQL = 'actual_torque IS NULL OR preset_torque IS NULL OR actual_torque > preset_torque * 1.05 OR actual_torque < preset_torque * 0.95';

function deskSql(db, query) {
  return execFileSync('psql', ['-X', '-At', '-h', process.env.TL2_PG_SOCKET, '-p', process.env.TL2_PG_PORT, '-U', 'postgres',
    '-d', db, '-c', query], { encoding: 'utf8' }).trim();
}

// CPU time in ms of the server's processes (the postmaster's children).
function serverCpuMs() {
  let pid;
  try { pid = Number(fs.readFileSync(path.join(process.env.TL2_PG_DATA, 'postmaster.pid'), 'utf8').split('\n')[0]); } catch { return 0; }
  return [pid, ...descendants(pid)].reduce((sum, p) => sum + cpuMs(p), 0);
}

// Waits until the program's processes and the server have been quiet for
// 750 ms (at most `limitMs`).
async function deskQuiet(rootPid, limitMs = 60000) {
  const used = () => [rootPid, ...descendants(rootPid)].reduce((sum, p) => sum + cpuMs(p), 0) + serverCpuMs();
  const end = Date.now() + limitMs;
  let before = used();
  let quiet = 0;
  while (quiet < 3 && Date.now() < end) {
    await rig.sleep(250);
    const now = used();
    quiet = now - before < 25 ? quiet + 1 : 0;
    before = now;
  }
}

// The watcher's lines, each {t, count, rows, stats, charts}.
function deskWatcher(env) {
  const child = spawn('/usr/bin/python3', [WATCH, 'com.veldra.torquelink2'], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const states = [];
  let rest = '';
  child.stdout.on('data', (d) => {
    rest += d;
    const lines = rest.split('\n');
    rest = lines.pop();
    for (const line of lines) if (line) states.push(JSON.parse(line));
  });
  return {
    latest: () => states[states.length - 1] || null,
    // 'table', 'stats' (the statistics view's texts too) or 'pause'.
    look: (what) => child.stdin.write(`${what}\n`),
    // The first state after `since` that answers `probe`, waited for.
    async after(since, what, probe, limitMs) {
      const found = () => states.find((s) => s.t >= since && probe(s));
      try {
        return await within(what, found, limitMs);
      } catch (e) {
        console.log(`the watcher's last reading: ${JSON.stringify(states[states.length - 1])}`);
        throw e;
      }
    },
    stop: () => new Promise((resolve) => { child.on('exit', resolve); child.kill('SIGTERM'); }),
  };
}

async function centralDesk(program, limitMs) {
  if (!process.env.TL2_PG_PORT) throw new Error('--part central needs the server of tests/central/pg-private.sh in TL2_PG_* (source its env)');
  const db = option('--db', 'central_bench_big');
  const port = process.env.TL2_PG_PORT;
  const total = Number(deskSql(db, 'SELECT count(*) FROM torque_tightenings'));
  const version = deskSql(db, 'SELECT max(version) FROM torque_schema_version');
  const [newest] = deskSql(db, 'SELECT tightened_at::date FROM torque_tightenings ORDER BY tightened_at DESC LIMIT 1').split('\n');
  const [station, serial] = deskSql(db, "SELECT first_station, wrench_serial FROM torque_tightenings ORDER BY first_station, wrench_serial LIMIT 1").split('|');
  console.log(`-- central: ${total.toLocaleString('en')} tightenings in ${db} (schema ${version}) on 127.0.0.1:${port}, ` +
    `a viewer login (${DESK_VIEWER[0]}), no wrench; the newest day ${newest}`);
  const { atspi } = { atspi: require('../tests/e2e/atspi') };
  const reason = atspi.unavailable();
  if (reason) throw new Error(reason);

  const home = rig.makeHome('tl2-bench-desk-');
  fs.mkdirSync(path.dirname(home.storeFile), { recursive: true });
  fs.writeFileSync(path.join(home.home, '.pgpass'), `127.0.0.1:${port}:${db}:${DESK_VIEWER[0]}:${DESK_VIEWER[1]}\n`, { mode: 0o600 });
  fs.writeFileSync(home.storeFile, JSON.stringify({
    records: [], deleted: [], company: {}, print: {},
    prefs: { lang: 'en', theme: 'light', tolerance: DESK_TOLERANCE,
      central: { uri: `postgresql://${DESK_VIEWER[0]}@127.0.0.1:${port}/${db}?sslmode=disable`, station: 'QA-1', enabled: true } },
  }));
  const session = await atspi.startSession();
  Object.assign(home.env, session.env);
  const savedBridge = process.env.NO_AT_BRIDGE;
  delete process.env.NO_AT_BRIDGE;
  const app = startProgram(program, home);
  let watcher = null;
  const figures = [];
  try {
    const window = await within('the window', rig.findWindow, limitMs);
    session.keysTo(window.id);
    // The focus moved to a control, by Tab or Shift+Tab as it lies before or after it.
    const ORDER = ['source-local', 'source-central', 'filter-from', 'filter-to', 'filter-serial', 'filter-station',
      'filter-preset', 'filter-verdict', 'filter-part', 'stats-btn'];
    const focusTo = async (id) => {
      let at = -1;
      try { at = ORDER.indexOf(atspi.focusedOf(session.tree())?.attrs.id); } catch { /* read again below */ }
      // Outside the list (the table, the statistics view): below them.
      const key = at < 0 || at > ORDER.indexOf(id) ? 'shift+Tab' : 'Tab';
      return session.pressUntil(key, id, (n) => n.attrs.id === id, 60);
    };
    await session.pressUntil('Tab', 'Open records', (n) => n.role === 'push button' && n.name === 'Open records');
    session.key('Return');
    await focusTo('source-local');
    watcher = deskWatcher({ ...process.env, ...home.env });
    await within('the watcher reading the table', () => watcher.latest(), limitMs);
    const counted = (n) => (s) => (s.count || '').startsWith(`${n.toLocaleString('en')} `) && s.rows.length > 0;

    // One figure: `runs` times, `prepare` (untimed), then `act` (one key,
    // timed from just before it) until the watcher reads what `done` wants.
    // The program and the server left to finish (the watcher's reads paused).
    const quiet = async () => { watcher.look('pause'); await deskQuiet(app.pid); watcher.look('table'); await rig.sleep(100); };
    async function measure(name, target, { prepare, act, done, what, look = 'table' }) {
      const times = [];
      const reads = [];
      let info = '';
      for (let run = 0; run < DESK_RUNS; run++) {
        if (prepare) await prepare(run);
        await quiet();
        watcher.look(look);
        await rig.sleep(100);
        const at = Date.now();
        await act(run);
        const seen = await watcher.after(at, what, done(run), limitMs);
        times.push(seen.t - at);
        reads.push(seen.read);
        info = (look === 'stats' ? seen.stats : seen.count) || '';
        await quiet();
      }
      figures.push({ name, target, times, info });
      console.log(`${name}: median ${median(times).toFixed(0)} ms (${times.map((v) => v.toFixed(0)).join(', ')}; ${info}; ` +
        `a read took ${reads.map((v) => v.toFixed(0)).join(', ')} ms)`);
    }
    const month = (run) => {
      const d = new Date(`${newest}T00:00:00Z`);
      d.setUTCDate(1);
      d.setUTCMonth(d.getUTCMonth() - run);
      const first = d.toISOString().slice(0, 10);
      d.setUTCMonth(d.getUTCMonth() + 1);
      d.setUTCDate(0);
      return [first, d.toISOString().slice(0, 10)];
    };
    const countOf = (where) => Number(deskSql(db, `SELECT count(*) FROM torque_records WHERE ${where}`));
    const inRange = ([from, to]) => `tightened_at >= '${from}' AND tightened_at < date '${to}' + 1`;

    // (1) This computer -> All stations.
    await measure('This computer → All stations, first rows drawn', '≤ 300 ms', {
      // The focus stays on the switch: Left goes back to this computer's empty list.
      prepare: async (run) => {
        if (run === 0) return;
        const at = Date.now();
        session.key('Left');
        await watcher.after(at, 'this computer\'s empty list', (s) => s.rows.length === 0, limitMs);
      },
      act: () => session.key('Right'),
      done: () => counted(total),
      what: 'all stations',
    });


    // A field emptied: Tab or Shift+Tab leaves it (its change).
    // A range typed into From and To, each left by Tab, the program quiet after each.
    const monthTyped = async ([from, to]) => {
      await focusTo('filter-from');
      for (const day of [from, to]) {
        session.key('ctrl+a');
        session.typeText(dateText(day));
        session.key('Tab');
        await quiet();
      }
    };
    const clearField = async (id, leave) => {
      await focusTo(id);
      session.key('ctrl+a', 'BackSpace', leave);
      await quiet();
    };
    const dateText = (key) => `${key.slice(5, 7)}/${key.slice(8, 10)}/${key.slice(0, 4)}`;
    // A range: To set (its change untimed), then From typed; `act` leaves
    // it. (From first would show the newest month before To is set.)
    const rangeSteps = (ranges, counts, name, target) => measure(name, target, {
      prepare: async (run) => {
        await focusTo('filter-to');
        session.key('ctrl+a');
        session.typeText(dateText(ranges[run][1]));
        session.key('Tab');
        await quiet();
        await focusTo('filter-from');
        session.key('ctrl+a');
        session.typeText(dateText(ranges[run][0]));
      },
      act: () => session.key('Tab'),
      done: (run) => counted(counts[run]),
      what: `${name}: its rows`,
    });
    // A select's choice by Down (timed), back by Up between runs (untimed).
    const choiceSteps = (id, count, name, target, extra = 0) => measure(name, target, {
      prepare: async (run) => {
        await focusTo(id);
        if (run > 0) { session.key('Up'); await quiet(); }
        for (let i = 0; i < extra && run === 0; i++) { session.key('Down'); await quiet(); }
      },
      act: () => session.key('Down'),
      done: () => counted(count),
      what: `${name}: its rows`,
    });
    const selectBack = async (id, presses) => {
      await focusTo(id);
      for (let i = 0; i < presses; i++) { session.key('Up'); await quiet(); }
    };

    // The table by Tab: its scrolling box or a row (End and Home work on both).
    const toTable = () => session.pressUntil('Tab', 'the table', (n) => n.attrs.id === 'table-area' || n.role === 'table row', 80);
    // A step whose keys did not reach its control is printed as not measured.
    const notReached = (name, target) => (e) => {
      if (e instanceof PartEnded || !/never reached/.test(e.message)) throw e;
      console.log(`${name}: not measured (${e.message})`);
      figures.push({ name, target, times: null, why: `not measured: ${e.message}` });
    };

    // (2) A month (the newest, then the two before it).
    const months = [0, 1, 2].map(month);
    const monthCounts = months.map((m) => countOf(inRange(m)));
    await rangeSteps(months, monthCounts, 'a month\'s filter → count and first rows', '≤ 300 ms');
    console.log(`  (months ${months.map((m) => m.join('…')).join(', ')}: ${monthCounts.map((n) => n.toLocaleString('en')).join(', ')} rows)`);

    // Sort by actual torque over the last month: its header by Shift+Tab
    // from a row and the arrow keys, Enter (ascending; between runs Enter
    // turns it descending, untimed). Done when the first rows are others.
    const header = (n) => n.attrs.tag === 'th' || /header/.test(n.role);
    const sortedRows = [];
    const SORT = 'sort by actual torque over a month → first rows';
    await measure(SORT, '≤ 500 ms', {
      prepare: async (run) => {
        if (run === 0) {
          await toTable();
          session.key('Home');
          await session.pressUntil('Up', 'the sorted header', header, 4);
          session.key('Home', 'Right', 'Right', 'Right', 'Right', 'Right');
          await session.pressUntil('Right', 'the actual torque\'s header', (n) => header(n) && /ACTUAL TORQUE/i.test(n.name), 3);
        } else {
          session.key('Return');
          await quiet();
        }
        sortedRows.push(JSON.stringify(watcher.latest().rows[0]));
      },
      act: () => session.key('Return'),
      done: (run) => (s) => s.rows.length > 0 && JSON.stringify(s.rows[0]) !== sortedRows[run],
      what: 'the sorted rows',
    }).catch(notReached(SORT, '≤ 500 ms'));
    const lowest = deskSql(db, `SELECT to_char(tightened_at, 'YYYY/MM/DD HH24:MI:SS'), station FROM torque_records WHERE ${inRange(months[2])}` +
      ' ORDER BY actual_torque, wrench_serial, record_key LIMIT 1');
    if (figures[figures.length - 1].times) {
      console.log(`  (the first row shown: ${watcher.latest().rows[0]}; the lowest in SQL: ${lowest})`);
      // The date's order again: its header, Enter (ascending), Enter (descending).
      session.key('Home', 'Return');
      await quiet();
      session.key('Return');
      await quiet();
    }

    // (3) NOK of the whole plant: the dates emptied, then the verdict.
    await clearField('filter-to', 'shift+Tab');
    await clearField('filter-from', 'Tab');
    const nokAll = countOf(NOK_SQL);
    await choiceSteps('filter-verdict', nokAll, 'NOK of the whole plant → count and first rows', '≤ 1,000 ms', 1);
    await selectBack('filter-verdict', 2);

    // (4) Statistics of a month for one station and its wrench.
    const june = months[0];
    await monthTyped(june);
    await focusTo('filter-station');
    session.key('Down');
    await quiet();
    await focusTo('filter-serial');
    session.key('Down');
    await quiet();
    const statsWhere = `${inRange(june)} AND station = '${station}' AND wrench_serial = '${serial}'`;
    const statsCount = countOf(statsWhere);
    const statsShown = (s) => /[1-9]/.test((/of the ([\d,]+) tightenings/.exec(s.stats || '') || [])[1] || '') && !!s.charts;
    await measure('statistics and charts of a month for one station and wrench', '≤ 500 ms', {
      prepare: async (run) => {
        if (run > 0) {
          await session.pressUntil('Tab', 'the statistics\' Close', (n) => n.attrs.id === 'stats-close', 80);
          session.key('Return');
          await quiet();
        }
        await focusTo('stats-btn');
      },
      act: () => session.key('Return'),
      done: () => statsShown,
      what: 'the statistics and charts',
      look: 'stats',
    });
    console.log(`  (${june.join('…')}, ${station}, ${serial}: ${statsCount.toLocaleString('en')} rows in SQL)`);
    await session.pressUntil('Tab', 'the statistics\' Close', (n) => n.attrs.id === 'stats-close', 80);
    session.key('Return');
    await quiet();

    // (5) What stays: a station, a wrench, a day, NOK of a day, a jump.
    await selectBack('filter-serial', 1);
    await selectBack('filter-station', 1);
    await clearField('filter-to', 'shift+Tab');
    await clearField('filter-from', 'Tab');
    await choiceSteps('filter-station', countOf(`station = '${station}'`), `a station (${station}) → count and first rows`, 'stay');
    await selectBack('filter-station', 1);
    await choiceSteps('filter-serial', countOf(`wrench_serial = '${serial}'`), `a wrench (${serial}) → count and first rows`, 'stay');
    await selectBack('filter-serial', 1);
    const days = [15, 14, 13].map((d) => `${newest.slice(0, 8)}${d}`).map((d) => [d, d]);
    await rangeSteps(days, days.map((d) => countOf(inRange(d))), 'a day → count and first rows', 'stay');
    const lastDay = days[days.length - 1];
    await choiceSteps('filter-verdict', countOf(`${inRange(lastDay)} AND (${NOK_SQL})`), 'NOK of a day → count and first rows', 'stay', 1);
    await selectBack('filter-verdict', 2);
    // The jump: End in a month's list (a new list each run: the verdict there and back).
    await monthTyped(june);
    const oldest = june[0].replace(/-/g, '/');
    await measure(`a jump: End in a month's ${monthCounts[0].toLocaleString('en')} rows → its last rows drawn`, 'stay', {
      prepare: async (run) => {
        if (run > 0) {
          await focusTo('filter-verdict');
          session.key('Down');
          await quiet();
          session.key('Up');
          await quiet();
        }
        await toTable();
      },
      act: () => session.key('End'),
      done: () => (s) => s.rows.length > 0 && s.rows[0][0] === oldest,
      what: 'the last rows',
    }).catch(notReached('a jump', 'stay'));
  } finally {
    if (savedBridge !== undefined) process.env.NO_AT_BRIDGE = savedBridge;
    if (watcher) await watcher.stop();
    await app.stop();
    await session.stop();
    await home.remove();
  }
  return figures;
}

// The figures beside the targets, as a table.
function printDeskTable(figures) {
  console.log('\n| measure | median | runs | target |\n|---|---|---|---|');
  for (const f of figures) {
    if (!f.times) { console.log(`| ${f.name} | — | ${f.why} | ${f.target} |`); continue; }
    console.log(`| ${f.name} | ${median(f.times).toFixed(0)} ms | ${f.times.map((v) => v.toFixed(0)).join(', ')} | ${f.target} |`);
  }
}

async function main() {
  const part = option('--part', 'both');
  const program = path.resolve(option('--program', rig.PROGRAM));
  const screen = await ensureDisplay(option('--display', ':92'));
  process.env.DISPLAY = screen.display;
  try {
    const reason = rig.canRunRig();
    if (reason) throw new Error(reason);
    if (!fs.existsSync(program)) throw new Error(`${program} is not built`);
    console.log(`program ${program}; load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
    if (part === 'empty' || part === 'both') await emptyHome(program);
    if (part === 'large' || part === 'both') await largeStore(program, Number(option('--limit', 300)) * 1000, Number(option('--edits', 5)));
    if (part === 'documents') await documents(program, Number(option('--limit', 300)) * 1000);
    if (part === 'central') printDeskTable(await centralDesk(program, Number(option('--limit', 120)) * 1000));
  } finally {
    await screen.stop();
  }
}

if (require.main === module) main().catch((e) => { console.error(e); process.exit(1); });
module.exports = { rowsInShot };
