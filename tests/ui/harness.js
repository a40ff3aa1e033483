// Shared by the screen tests and the page benchmarks: serves ui/ over a local
// HTTP port (the page then runs in preview mode) and launches Debian chromium.
'use strict';
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');

const UI = path.resolve(__dirname, '../../ui');
const TYPES = {
  '.html': 'text/html; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8', '.png': 'image/png',
  '.svg': 'image/svg+xml', '.json': 'application/json',
};

function serveUi() {
  const server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = path.join(UI, rel === '/' ? 'index.html' : rel);
    if (!file.startsWith(UI + path.sep) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404); res.end(); return;
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    resolve({ url: `http://127.0.0.1:${server.address().port}/index.html`, close: () => server.close() });
  }));
}

async function launchBrowser({ extraArgs = [] } = {}) {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--disable-quic', ...extraArgs],
  });
  return { browser, close: () => browser.close() };
}

// One served page in a fresh browser context. `init` runs before the page's
// scripts (for example to seed local storage or fix the clock).
async function openPage(browser, url, { init, locale = 'en-US', viewport = { width: 1024, height: 768 } } = {}) {
  const context = await browser.newContext({ locale, viewport, acceptDownloads: true });
  if (init) await context.addInitScript(init.fn || init, init.arg);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(url);
  return { context, page, errors };
}

module.exports = { serveUi, launchBrowser, openPage, UI };
