// The program's page as a screen reader meets it, for end-to-end runs that
// drive the window by keyboard: a private session bus with the accessibility
// bus on it, the page's accessibles read through AT-SPI (a11y-tree.py), and
// keys sent with xdotool to the window that should take them.
'use strict';
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const rig = require('./rig');

const APP = 'com.veldra.torquelink2';
const TREE = path.join(__dirname, 'a11y-tree.py');
const BUS_LAUNCHER = '/usr/libexec/at-spi-bus-launcher';

// Why AT-SPI cannot be used here, or null.
function unavailable() {
  if (!fs.existsSync(BUS_LAUNCHER)) return 'at-spi2-core is not installed';
  try { execFileSync('/usr/bin/python3', ['-c', 'import pyatspi']); } catch { return 'python3-pyatspi is not installed'; }
  return null;
}

async function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((resolve) => child.on('exit', resolve));
  child.kill('SIGTERM');
  await ended;
}

const byId = (nodes, id) => nodes.find((n) => n.attrs.id === id);
const has = (node, state) => node.states.includes(state);
const focusedOf = (nodes) => nodes.find((n) => n.depth > 0 && has(n, 'focused'));

// A session bus of its own with the accessibility bus on it; `env` is what
// the program must run with to be read there.
async function startSession() {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  daemon.stdout.on('data', (d) => { out += d; });
  const address = await rig.waitFor('the session bus', () => /^(\S+)\n/.exec(out)?.[1], 10000);
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address };
  delete env.NO_AT_BRIDGE;
  delete env.GTK_MODULES;
  const launcher = spawn(BUS_LAUNCHER, ['--launch-immediately'], { env, stdio: 'ignore' });
  let keyWindow = null;

  // The page's accessibles in tree order; with ids, only those elements'.
  const tree = (...ids) => JSON.parse(execFileSync('/usr/bin/python3', [TREE, APP, ...ids],
    { env, encoding: 'utf8', maxBuffer: 64 << 20 }));
  // All of them with the text of each (slower: a round trip per accessible).
  const withTexts = () => tree('--texts');
  // The accessibles of the program's GTK window of that title (a dialog), with texts.
  const windowTree = (title) => tree('--window', title, '--texts');

  // Waits until the tree answers `probe` with something; answers that. A
  // read that fails is asked again: an element the page replaced while the
  // tree was walked is gone from the bus ("no longer exists") for a moment.
  async function untilTree(what, probe, timeoutMs = 20000, ids = []) {
    return until(what, () => tree(...ids), probe, timeoutMs);
  }
  // The same for the accessibles of the program's GTK window of that title.
  async function untilWindow(title, what, probe, timeoutMs = 20000) {
    return until(what, () => windowTree(title), probe, timeoutMs);
  }
  async function until(what, read, probe, timeoutMs) {
    let last = null;
    let failed = null;
    return rig.waitFor(what, () => {
      try {
        last = read();
      } catch (e) {
        failed = e;
        return null;
      }
      return probe(last);
    }, timeoutMs).catch((e) => {
      const focused = last && focusedOf(last);
      const read = failed ? `; the last failed read: ${String(failed.message).split('\n').pop()}` : '';
      throw new Error(`${e.message}; focus on ${focused ? `${focused.role} "${focused.name}"` : 'nothing'}${read}`);
    });
  }

  // Keys go to the program's window, focused again before each press: another
  // window on the display may have taken the focus meanwhile.
  function key(...keys) {
    if (keyWindow) rig.xdotool('windowfocus', '--sync', keyWindow);
    rig.xdotool('key', '--delay', '60', ...keys);
  }
  function typeText(text) {
    if (keyWindow) rig.xdotool('windowfocus', '--sync', keyWindow);
    rig.xdotool('type', '--delay', '40', text);
  }

  // Presses a key until the focused accessible answers `probe`.
  async function pressUntil(keyName, what, probe, max = 30) {
    for (let i = 0; i < max; i++) {
      let focused;
      try {
        focused = focusedOf(tree());
      } catch (e) {
        await rig.sleep(150); // the page changed under the read: read again before pressing on
        continue;
      }
      if (focused && probe(focused)) return focused;
      key(keyName);
      await rig.sleep(150);
    }
    throw new Error(`${keyName} never reached ${what}`);
  }

  // From the start of the data view, the note editor of the first row opened
  // by keyboard and `text` typed into it, not committed.
  async function typeNote(text) {
    await pressUntil('Tab', 'a row of the table', (n) => n.role === 'table row');
    key('Return');
    await untilTree('the note editor', (n) => focusedOf(n)?.role === 'entry' && focusedOf(n).name === 'Note');
    typeText(text);
    await untilTree(`"${text}" in the note editor`, (n) => focusedOf(n)?.text === text);
  }

  return {
    env: { DBUS_SESSION_BUS_ADDRESS: address },
    typeNote,
    tree,
    withTexts,
    windowTree,
    untilTree,
    untilWindow,
    key,
    typeText,
    pressUntil,
    keysTo: (windowId) => { keyWindow = windowId; },
    stop: async () => { await stopChild(launcher); await stopChild(daemon); },
  };
}

// An accessibility session for the test's program, with its bus in the
// environment of `home` (when given): the program's own environment, not
// the test run's, says whether it may use the bus, so the run's
// NO_AT_BRIDGE is lifted until the test ends, when the session stops.
async function sessionFor(t, home) {
  const session = await startSession();
  if (home) Object.assign(home.env, session.env);
  const savedBridge = process.env.NO_AT_BRIDGE;
  delete process.env.NO_AT_BRIDGE;
  t.after(async () => {
    if (savedBridge !== undefined) process.env.NO_AT_BRIDGE = savedBridge;
    await session.stop();
  });
  return session;
}

// The program read through AT-SPI, with `records` of a simulated wrench
// uploaded and `note` typed into the first row's note editor, not committed
// (as a technician leaves it when the program is asked to end). Session,
// program, wrench and home end with the test.
async function startWithNoteTyped(t, { homePrefix, records, note }) {
  const home = rig.makeHome(homePrefix);
  const session = await sessionFor(t, home);
  const { program, window } = await rig.startUploaded(t, home, ['--count', String(records)], records);
  session.keysTo(window.id);
  await session.typeNote(note);
  return { session, home, program, window };
}

module.exports = { unavailable, startSession, sessionFor, startWithNoteTyped, byId, has, focusedOf };
