// The real program under the X display of the test run: its window opens at
// the right size, the page loads from the program's held files, and a choice
// made on the page travels through the bridge into store.json.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '../..');
const PROGRAM = path.join(ROOT, 'build/src/torquelink2');
const ARTIFACTS = path.join(ROOT, 'test-artifacts');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function xdotool(...args) {
  return execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
}

async function waitFor(what, probe, timeoutMs) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(200);
  }
}

// The visible top-level window named "Torquelink 2", with its size.
function findWindow() {
  let ids;
  try { ids = xdotool('search', '--onlyvisible', '--name', '^Torquelink 2$').split('\n'); } catch { return null; }
  for (const id of ids.filter(Boolean)) {
    const geometry = xdotool('getwindowgeometry', id);
    const size = /Geometry: (\d+)x(\d+)/.exec(geometry);
    if (size && Number(size[1]) > 100) return { id, width: Number(size[1]), height: Number(size[2]) };
  }
  return null;
}

function colourCount(windowId) {
  const shot = execFileSync('import', ['-window', windowId, 'png:-']);
  return Number(execFileSync('identify', ['-format', '%k', 'png:-'], { input: shot, encoding: 'utf8' }));
}

function readStore(file) {
  try { return JSON.parse(fs.readFileSync(file, 'utf8')); } catch { return null; }
}

test('the program opens its window, serves the page and saves a language choice', { timeout: 90000 }, async (t) => {
  assert.ok(process.env.DISPLAY, 'runs under an X display (scripts/test.sh starts Xvfb)');
  assert.ok(fs.existsSync(PROGRAM), `${PROGRAM} is built`);
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tl2-shell-'));
  const dataHome = path.join(home, 'share');
  const storeFile = path.join(dataHome, 'com.veldra.torquelink2', 'store.json');
  let stderr = '';
  const child = spawn(PROGRAM, [], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: dataHome, XDG_CACHE_HOME: path.join(home, 'cache') },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  t.after(async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    await exited;
    // WebKit's helper processes may still write their caches for a moment after the program ends.
    fs.rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  });

  const window = await waitFor('the window', findWindow, 30000);
  assert.deepStrictEqual([window.width, window.height], [1024, 768]);

  // The welcome screen is painted once the window shows more than its blank background.
  await waitFor('the painted page', () => colourCount(window.id) > 50, 30000);
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  execFileSync('import', ['-window', 'root', path.join(ARTIFACTS, 'shell-start.png')]);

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
  assert.strictEqual(child.exitCode, null, `still running; stderr: ${stderr}`);
  assert.doesNotMatch(stderr, /error while running/);
});

function sortKeys(value) {
  if (Array.isArray(value)) return value.map(sortKeys);
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.keys(value).sort().map((k) => [k, sortKeys(value[k])]));
  }
  return value;
}
