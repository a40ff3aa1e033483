// A page in WebKitGTK, the engine the program shows its page in, driven over
// WebDriver: WebKitWebDriver starts MiniBrowser (the same WebKitGTK library
// and web process as the program) and answers the W3C endpoints. A small
// client on node:http, since only a handful of endpoints are needed.
'use strict';
const http = require('node:http');
const net = require('node:net');
const fs = require('node:fs');
const { spawn } = require('node:child_process');
const { descendants } = require('./common.js');

const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
// The program paints its web view without accelerated compositing (its
// hardware acceleration policy is "never"); MiniBrowser has no option for
// that, so it is given the same through WebKitGTK's environment switch.
// BENCH_WEBKIT_COMPOSITING=1 measures with compositing instead.
const PROGRAM_PAINTING = process.env.BENCH_WEBKIT_COMPOSITING ? {} : { WEBKIT_DISABLE_COMPOSITING_MODE: '1' };
const DRIVER = 'WebKitWebDriver';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// An X display for the browser window: the caller's, or an Xvfb of our own on
// `display` when none is set.
async function ensureDisplay(display) {
  if (process.env.DISPLAY) return { display: process.env.DISPLAY, stop: async () => {} };
  if (fs.existsSync(`/tmp/.X${display.slice(1)}-lock`)) {
    throw new Error(`display ${display} is taken: set DISPLAY to use it, or choose another display`);
  }
  const xvfb = spawn('Xvfb', [display, '-screen', '0', '1400x1000x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
  const socket = `/tmp/.X11-unix/X${display.slice(1)}`;
  for (let waited = 0; !fs.existsSync(socket); waited += 50) {
    if (xvfb.exitCode !== null || waited > 10000) throw new Error(`Xvfb ${display} did not start`);
    await sleep(50);
  }
  const exited = new Promise((resolve) => xvfb.once('exit', resolve));
  return { display, stop: async () => { if (xvfb.exitCode === null) xvfb.kill(); await exited; } };
}

// One WebDriver command. Resolves with the answer's value; rejects with an
// Error carrying the W3C error code, or with {aborted: true} when `signal` fires.
function command(port, method, path, body, signal) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? null : Buffer.from(JSON.stringify(body));
    const req = http.request({
      host: '127.0.0.1', port, method, path,
      headers: data ? { 'content-type': 'application/json; charset=utf-8', 'content-length': data.length } : {},
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        let answer;
        try { answer = JSON.parse(Buffer.concat(chunks).toString('utf8')); } catch (e) {
          reject(new Error(`WebDriver ${method} ${path}: HTTP ${res.statusCode}, not JSON`));
          return;
        }
        const value = answer && answer.value;
        if (res.statusCode >= 400 || (value && value.error)) {
          const error = new Error(`WebDriver ${method} ${path}: ${value && value.error}: ${value && value.message}`);
          error.w3c = value && value.error;
          reject(error);
        } else resolve(value);
      });
    });
    req.on('error', reject);
    if (signal) {
      const abort = () => { req.destroy(); const e = new Error('aborted'); e.aborted = true; reject(e); };
      if (signal.aborted) abort(); else signal.addEventListener('abort', abort, { once: true });
    }
    if (data) req.write(data);
    req.end();
  });
}

// Starts WebKitWebDriver and a MiniBrowser session of the given window size.
// `run(source, args)` evaluates a script body (as WebDriver's execute/async:
// the callback is the last argument) and resolves with what it passed back.
async function launchWebKit({ display = ':91', width = 1280, height = 800, scriptTimeoutMs = 600000, env = {} } = {}) {
  const screen = await ensureDisplay(display);
  const port = await freePort();
  const driver = spawn(DRIVER, [`--port=${port}`], {
    env: { ...process.env, ...PROGRAM_PAINTING, ...env, DISPLAY: screen.display },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let driverLog = '';
  driver.stderr.on('data', (d) => { driverLog = (driverLog + d).slice(-4000); });
  const kill = () => {
    // The driver's browser and web processes first, by their ids, then the driver.
    for (const pid of descendants(driver.pid).reverse()) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } }
    if (driver.exitCode === null) driver.kill('SIGKILL');
  };
  try {
    let session = null;
    for (let waited = 0; !session; waited += 100) {
      try {
        session = await command(port, 'POST', '/session', {
          capabilities: {
            alwaysMatch: {
              'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] },
            },
          },
        });
      } catch (e) {
        if (e.w3c || waited > 15000) throw new Error(`${e.message}\n${driverLog}`);
        await sleep(100); // the driver is not listening yet
      }
    }
    const base = `/session/${session.sessionId}`;
    await command(port, 'POST', `${base}/timeouts`, { script: scriptTimeoutMs, pageLoad: scriptTimeoutMs });
    await command(port, 'POST', `${base}/window/rect`, { width, height }).catch(() => {});
    return {
      display: screen.display,
      goto: (url, signal) => command(port, 'POST', `${base}/url`, { url }, signal),
      resize: (w, h) => command(port, 'POST', `${base}/window/rect`, { width: w, height: h }),
      run: (source, args, signal) => command(port, 'POST', `${base}/execute/async`, { script: source, args }, signal),
      // The browser's web processes (the page's, and any spare one).
      webProcesses: () => descendants(driver.pid).filter((pid) => {
        try { return fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0')[0].endsWith('/WebKitWebProcess'); } catch { return false; }
      }),
      async close() {
        await Promise.race([command(port, 'DELETE', base).catch(() => {}), sleep(5000)]);
        kill();
        await screen.stop();
      },
      // For a page that no longer answers: end everything at once.
      kill() { kill(); return screen.stop(); },
    };
  } catch (e) {
    kill();
    await screen.stop();
    throw e;
  }
}

module.exports = { launchWebKit, ensureDisplay, MINIBROWSER };
