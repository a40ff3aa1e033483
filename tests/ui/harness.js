// Shared by the screen tests and the page benchmarks: serves ui/ over a local
// HTTP port (the page then runs in preview mode, or against a script injected
// before its own) and launches Debian chromium.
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

// `root` serves another checkout's page; `inject` (a script text) is placed in
// index.html before the page's first script, so that it runs before any page
// code in every engine (the program's shell injects its bridge the same way).
function serveUi({ root = UI, inject = null } = {}) {
  const dir = path.resolve(root);
  const server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = path.join(dir, rel === '/' ? 'index.html' : rel);
    if (!file.startsWith(dir + path.sep) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404); res.end(); return;
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream' });
    if (inject !== null && path.basename(file) === 'index.html') res.end(withScript(fs.readFileSync(file, 'utf8'), inject));
    else fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    resolve({ url: `http://127.0.0.1:${server.address().port}/index.html`, close: () => server.close() });
  }));
}

function withScript(html, script) {
  const at = html.search(/<script[\s>]/i);
  if (at < 0) throw new Error('index.html has no script to inject before');
  // A "</script" inside the text would end the element early.
  const safe = script.replace(/<\/(script)/gi, '<\\/$1');
  return `${html.slice(0, at)}<script>${safe}</script>\n${html.slice(at)}`;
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
