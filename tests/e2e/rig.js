// The test rig for runs of the real program: the X display of the test run,
// the simulated wrench on a pseudo-terminal, and scripts/sim-run, which gives
// the program a private mount namespace where that terminal is listed as a
// CH9143 USB dongle at /dev/ttyUSB0. Everything is observed from outside:
// the window, screenshots, store.json and the simulator's log.
'use strict';
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '../..');
// The build under test: build/, or the folder TL2_BUILD_DIR names.
const BUILD = path.resolve(ROOT, process.env.TL2_BUILD_DIR || 'build');
const PROGRAM = path.join(BUILD, 'src/torquelink2');
const SIM = path.join(BUILD, 'tools/wrench-sim/wrench-sim');
const SIM_RUN = path.join(ROOT, 'scripts/sim-run');
const SIM_PORT = path.join(ROOT, 'scripts/sim-port');
const ARTIFACTS = path.join(ROOT, 'test-artifacts');
const STORE_DIR = 'com.veldra.torquelink2';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(what, probe, timeoutMs) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

function xdotool(...args) {
  return execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
}

// The visible top-level window named "Torquelink 2", with its size.
function findWindow() {
  let ids;
  try { ids = xdotool('search', '--onlyvisible', '--name', '^Torquelink 2$').split('\n'); } catch { return null; }
  for (const id of ids.filter(Boolean)) {
    const size = /Geometry: (\d+)x(\d+)/.exec(xdotool('getwindowgeometry', id));
    if (size && Number(size[1]) > 100) return { id, width: Number(size[1]), height: Number(size[2]) };
  }
  return null;
}

// Distinct colours in the window: a blank window has a handful, a painted page hundreds.
function colourCount(windowId) {
  const shot = execFileSync('import', ['-window', windowId, 'png:-']);
  return Number(execFileSync('identify', ['-format', '%k', 'png:-'], { input: shot, encoding: 'utf8' }));
}

// Pixels of one colour (within a small tolerance) in the window.
function pixelsOf(windowId, colour, fuzz = '4%') {
  const shot = execFileSync('import', ['-window', windowId, 'png:-']);
  const out = execFileSync('convert', ['png:-', '-fuzz', fuzz, '-fill', 'black', '+opaque', colour,
    '-fill', 'white', '-opaque', colour, '-format', '%[fx:mean*w*h]', 'info:'], { input: shot, encoding: 'utf8' });
  return Number(out);
}

// Asks the window to close, as a window manager's close button does.
function closeWindow(windowId) {
  execFileSync('/usr/bin/python3', [path.join(__dirname, 'close-window.py'), String(windowId)]);
}

function screenshot(name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const file = path.join(ARTIFACTS, name);
  execFileSync('import', ['-window', 'root', file]);
  return file;
}

// A fresh home for one program: its data directory starts empty.
function makeHome(prefix) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const dataHome = path.join(home, 'share');
  return {
    home,
    env: { HOME: home, XDG_DATA_HOME: dataHome, XDG_CACHE_HOME: path.join(home, 'cache') },
    storeFile: path.join(dataHome, STORE_DIR, 'store.json'),
    remove: () => removeHome(home),
  };
}

// The processes that run with this home: the program and WebKit's helper
// processes, which inherit its environment.
function processesOf(home) {
  const entry = `\0HOME=${home}\0`;
  return fs.readdirSync('/proc').filter((pid) => {
    if (!/^\d+$/.test(pid)) return false;
    try { return `\0${fs.readFileSync(`/proc/${pid}/environ`, 'latin1')}`.includes(entry); } catch { return false; }
  }).map(Number);
}

// WebKit's helper processes outlive the program by a moment, and write their
// caches into the home until they end: wait for them (end them after 10 s)
// before removing it.
async function removeHome(home) {
  const ended = () => processesOf(home).length === 0;
  await waitFor('the program\'s helper processes to end', ended, 10000).catch(() => {
    for (const pid of processesOf(home)) { try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ } }
    return waitFor('the program\'s helper processes to end after SIGKILL', ended, 5000);
  });
  fs.rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
}

// Proportional set size in MiB of one process, or 0 once it is gone.
function pssMiB(pid) {
  try {
    return Number(/^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]) / 1024;
  } catch { return 0; }
}

// The store as the program holds it: store.json, with the last whole entry
// of the journal beside it when that names this store.json (by its size;
// the hash is the program's to check). An entry is the document's head and
// tail and, for each run, its place in store.json (S) or in the journal (J, R)
// or its text (N).
function readStore(file) {
  try { return JSON.parse(storeText(file)); } catch { return null; }
}

function storeText(file) {
  const base = fs.readFileSync(file);
  for (const name of ['store.journal', 'store.journal.tmp']) {
    let journal;
    try { journal = fs.readFileSync(path.join(path.dirname(file), name)); } catch { continue; }
    const document = lastJournalEntry(journal, base);
    if (document) return document.toString('utf8');
  }
  return base.toString('utf8');
}

function lastJournalEntry(journal, base) {
  const lineAt = (at) => {
    const end = journal.indexOf(10, at);
    return end < 0 ? null : { text: journal.toString('latin1', at, end), next: end + 1 };
  };
  const header = lineAt(0);
  const names = header && /^TL2 store journal 1 base (\d+) [0-9a-f]+$/.exec(header.text);
  if (!names || Number(names[1]) !== base.length) return null;
  let parts = null;
  for (let at = header.next; at < journal.length;) {
    const line = lineAt(at);
    const entry = line && /^entry (\d+) [0-9a-f]+$/.exec(line.text);
    if (!entry || line.next + Number(entry[1]) > journal.length) break;
    parts = entryParts(journal, line.next, line.next + Number(entry[1]), base);
    at = line.next + Number(entry[1]);
  }
  return parts && Buffer.concat(parts);
}

function entryParts(journal, start, end, base) {
  let head = null;
  let tail = null;
  const runs = [];
  for (let at = start; at < end;) {
    const lineEnd = journal.indexOf(10, at);
    const [tag, a, b] = journal.toString('latin1', at, lineEnd).split(' ').map((v, i) => (i ? Number(v) : v));
    at = lineEnd + 1;
    if (tag === 'H' || tag === 'T' || tag === 'N') {
      const piece = journal.subarray(at, at + a);
      at += a;
      if (tag === 'H') head = piece;
      else if (tag === 'T') tail = piece;
      else runs.push(piece);
    } else if (tag === 'S') runs.push(base.subarray(a, a + b));
    else if (tag === 'J') runs.push(journal.subarray(a, a + b));
    else if (tag === 'R') runs.push(journal.subarray(start + a, start + a + b));
  }
  const parts = [head];
  runs.forEach((run, i) => parts.push(...(i ? [Buffer.from(','), run] : [run])));
  parts.push(tail);
  return parts;
}

function mtimeOf(file) {
  try { return fs.statSync(file).mtimeMs; } catch { return 0; }
}

// When the store was last written: store.json replaced, or its journal grown.
const storeMtimeOf = (file) => Math.max(mtimeOf(file), mtimeOf(path.join(path.dirname(file), 'store.journal')));

// One simulated wrench. Its first output line is the terminal's path.
async function startSim(args, logFile) {
  const child = spawn(SIM, [...args, '--log', logFile], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  const pty = await waitFor('the simulator\'s terminal', () => /^(\/dev\/\S+)\n/.exec(out)?.[1], 5000);
  const exited = new Promise((resolve) => child.on('exit', resolve));
  return {
    pty,
    log: () => { try { return fs.readFileSync(logFile, 'utf8'); } catch { return ''; } },
    stop: async () => { if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM'); await exited; },
  };
}

// What comes first: `promise` settling, or `ms` passing (then `late`). The
// timer goes once the race is decided: a timer left pending would keep the
// test file's process alive that long after its last test.
async function within(promise, ms, late) {
  let timer;
  const timeout = new Promise((resolve) => { timer = setTimeout(() => resolve(late), ms); });
  try { return await Promise.race([promise, timeout]); } finally { clearTimeout(timer); }
}

// How the program ended ({code, signal}), or 'still running' after `ms`.
const endWithin = (program, ms) => within(program.exited, ms, 'still running');

// A started program watched from outside: its stderr, whether it runs, how it
// ended. stop() ends it (SIGTERM), or with {wait: true} first waits up to
// 15 s for it to end by itself; it answers {code, signal}.
function watched(child) {
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const running = () => child.exitCode === null && child.signalCode === null;
  return {
    pid: child.pid,
    stderr: () => stderr,
    running,
    exited,
    stop: async ({ wait = false } = {}) => {
      if (wait) await within(exited, 15000);
      if (running()) child.kill('SIGTERM');
      return exited;
    },
  };
}

// A program (the built one unless named) started directly under the test's
// display, with the home's environment.
function launch(home, program = PROGRAM) {
  return watched(spawn(program, [], { env: { ...process.env, ...home.env }, stdio: ['ignore', 'ignore', 'pipe'] }));
}

// The unmodified program in a sim-run namespace: unplugged, or with the given
// terminal; as root, or with `user` as that unprivileged user (uid:gid), as
// most people run it; in the folder `cwd` (where its save dialog opens)
// when given; with its store folder read-only (`readOnlyStore`: a read-only
// bind mount inside the namespace, as root ignores a folder's permissions;
// `writable()` lifts it). Its pid is sim-run's, the namespace's first
// process (unshare execs it in place); `programPid()` is the program's own.
function startProgram(home, { pty, user, cwd, readOnlyStore = false } = {}) {
  const portArgs = pty ? ['--pty', pty] : ['--unplugged'];
  const asUser = user ? ['setpriv', `--reuid=${user.split(':')[0]}`, `--regid=${user.split(':')[1]}`, '--clear-groups'] : [];
  const storeDir = path.dirname(home.storeFile);
  const readOnly = readOnlyStore ? ['sh', '-c', 'mount --bind -o ro "$0" "$0" && exec "$@"', storeDir] : [];
  const program = watched(spawn(SIM_RUN, [...portArgs, '--', ...readOnly, ...asUser, PROGRAM], {
    cwd,
    env: { ...process.env, ...home.env },
    stdio: ['ignore', 'ignore', 'pipe'],
  }));
  return {
    ...program,
    plug: (terminal) => execFileSync(SIM_PORT, [String(program.pid), 'plug', terminal]),
    unplug: () => execFileSync(SIM_PORT, [String(program.pid), 'unplug']),
    programPid: () => programPidOf(home.home),
    writable: () => execFileSync('nsenter', ['--target', String(program.pid), '--mount', '--', 'mount', '-o', 'remount,bind,rw', storeDir]),
  };
}

// The program itself among the processes of its home folder (sim-run, a shell and
// WebKit's helpers run there too), or null.
function programPidOf(home) {
  const name = path.basename(PROGRAM).slice(0, 15); // the kernel keeps 15 characters of a name
  return processesOf(home).find((pid) => {
    try { return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === name; } catch { return false; }
  }) ?? null;
}

// The program working in its home's folder (where its dialogs open) with a
// simulated wrench (`simArgs`) plugged in, once `records` are in store.json;
// program, wrench and home end with the test.
async function startUploaded(t, home, simArgs, records) {
  const sim = await startSim(simArgs, path.join(home.home, 'sim.log'));
  const program = startProgram(home, { pty: sim.pty, cwd: home.home });
  t.after(async () => {
    await program.stop();
    await sim.stop();
    await home.remove();
  });
  const window = await waitFor('the window', findWindow, 90000);
  await waitFor(`${records} records in store.json`, () => readStore(home.storeFile)?.records?.length === records, 60000);
  return { sim, program, window };
}

// The local time the wrench was set to, from the simulator's "clock-write" log lines.
function clockWrites(log) {
  return [...log.matchAll(/clock-write 06 00 06 ((?:[0-9A-F]{2} ){6})[0-9A-F]{2} [0-9A-F]{2} (crc-ok|crc-bad)/g)]
    .map((m) => {
      const [s, mi, h, d, mo, y] = m[1].trim().split(' ').map((b) => parseInt(b, 16));
      return { when: new Date(2000 + y, mo - 1, d, h, mi, s), crcOk: m[2] === 'crc-ok' };
    });
}

const uploadTriggers = (log) => (log.match(/upload-trigger 06 1D 01 01/g) || []).length;

// A store document of `count` records of one wrench, in the page's form.
function storeOf(count) {
  const records = [];
  for (let i = 0; i < count; i++) {
    records.push({ y: 2020 + (i % 6), mo: 1 + (i % 12), d: 1 + (i % 28), h: i % 24, mi: (i >> 5) % 60, s: (i >> 11) % 60,
      mode: 1, unit: 0, presetTorque: 600 + (i % 400), actualTorque: 590 + (i % 50), presetAngle: 0, actualAngle: 0,
      angleTorque: 0, id: 'r' + i.toString(36), dev: { model: 4, range: 135, minPercent: 5, serial: 'SN' }, note: '' });
  }
  return { records, company: {}, print: {}, prefs: { lang: 'en', theme: 'light', themeV: 2 }, deleted: [] };
}

// With the language select focused by Tab from the start of the window, Down
// chooses languages until one reaches store.json (the page has booted with
// its store and saves); answers that language once every save is written.
async function firstLanguageChoice(window, home, program) {
  xdotool('windowfocus', '--sync', window.id);
  await sleep(300);
  xdotool('key', 'Tab');
  await sleep(300);
  const storedLang = () => readStore(home.storeFile)?.prefs?.lang;
  let presses = 0;
  for (const end = Date.now() + 90000; storedLang() === 'en'; presses++) {
    if (Date.now() > end) throw new Error(`the first language choice never reached store.json; stderr: ${program.stderr()}`);
    xdotool('key', 'Down');
    await waitFor('the choice in store.json', () => storedLang() !== 'en', 3000).catch(() => null);
  }
  // One press made one choice, whose save is the one read; after several,
  // the saves of the later ones may still be on their way.
  if (presses > 1) await sleep(2000);
  return storedLang();
}

function canRunRig() {
  if (!process.env.DISPLAY) return 'no X display (scripts/test.sh starts Xvfb)';
  if (process.getuid && process.getuid() !== 0) return 'sim-run needs root for its mount namespace';
  for (const file of [PROGRAM, SIM]) if (!fs.existsSync(file)) return `${file} is not built`;
  return null;
}

// The visible windows of the screen, by id.
function visibleWindows() {
  try { return xdotool('search', '--onlyvisible', '--name', '.*').split('\n').filter(Boolean); } catch { return []; }
}

// A window of a dialog's size (a save dialog, a question), not one of GTK's
// small helper windows.
function isDialogSized(id) {
  try {
    const size = /Geometry: (\d+)x(\d+)/.exec(xdotool('getwindowgeometry', id));
    return size && Number(size[1]) > 200 && Number(size[2]) > 80;
  } catch { return false; } // gone meanwhile
}

// The dialogs on screen: visible windows of a dialog's size besides those
// of `baseline` (taken before any dialog: the screen's root, the main window).
const dialogsBesides = (baseline) => visibleWindows().filter((id) => !baseline.includes(id) && isDialogSized(id));

// A station's home whose store names a central database of its own on the
// private server, with central on: a new login (the database's owner, so the
// program may apply the schema itself), the group roles the schema grants to,
// and the login's password in libpq's own file, as a station without a
// keyring has it. `asSuperuser(db, query)` runs a query as the server's
// superuser. The database and the login go when the test ends.
function centralHome(t, { asSuperuser, port, db, login, station, homePrefix }) {
  const password = `pw-${process.pid}-${Date.now()}`;
  for (const role of ['tl2_station', 'tl2_viewer', 'tl2_quality']) {
    asSuperuser('postgres', `DO $$ BEGIN CREATE ROLE ${role} NOLOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END $$`);
  }
  asSuperuser('postgres', `CREATE ROLE ${login} LOGIN PASSWORD '${password}'`);
  asSuperuser('postgres', `CREATE DATABASE ${db} OWNER ${login}`);
  t.after(() => {
    asSuperuser('postgres', `DROP DATABASE IF EXISTS ${db} WITH (FORCE)`);
    asSuperuser('postgres', `DROP ROLE IF EXISTS ${login}`);
  });
  const home = makeHome(homePrefix);
  fs.mkdirSync(home.home, { recursive: true });
  const pgpass = path.join(home.home, '.pgpass');
  fs.writeFileSync(pgpass, `127.0.0.1:${port}:${db}:${login}:${password}\n`, { mode: 0o600 });
  const uri = `postgresql://${login}@127.0.0.1:${port}/${db}?sslmode=disable`;
  fs.mkdirSync(path.dirname(home.storeFile), { recursive: true });
  fs.writeFileSync(home.storeFile, JSON.stringify({
    records: [], deleted: [], company: {}, print: {},
    prefs: { lang: 'en', theme: 'light', central: { uri, station, enabled: true } },
  }));
  return { home, password, pgpass };
}

module.exports = {
  centralHome,
  visibleWindows, isDialogSized, dialogsBesides,
  ROOT, BUILD, PROGRAM, ARTIFACTS, sleep, within, endWithin, waitFor, xdotool, findWindow, closeWindow, colourCount, pixelsOf, screenshot,
  makeHome, processesOf, pssMiB, readStore, storeOf, firstLanguageChoice, mtimeOf, storeMtimeOf, startSim, launch, startProgram, startUploaded, clockWrites, uploadTriggers, canRunRig,
};
