'use strict';
// The central database on the page, on the fake host: the setup
// section stores prefs.central and hands the password only to the keyring and
// the connection test, refuses a connection with a password in it, words each
// test answer; the sidebar shows every sync state and asks for a sync on click.
const test = require('node:test');
const assert = require('node:assert/strict');
const { serveUi, launchBrowser } = require('../harness.js');
const { onFakeHost } = require('../../fake-host.js');
const { START, openPreview, untilUploaded, screenshot } = require('./preview-page.js');

let server;
let chromium;
test.before(async () => { server = await serveUi(); chromium = await launchBrowser(); });
test.after(async () => { await chromium.close(); server.close(); });

const URI = 'postgresql://station7@qa-server/torque?sslmode=verify-full';
const PASSWORD = 'Pa55-w0rd!secret';

// In the page: the fake host with a wrench plugged in and the central
// commands. Every request's arguments are kept as JSON text (sent), to look
// for the password.
function centralHost({ store, status }) {
  const host = window.__host = {
    status, keyring: true, testAnswer: { code: 'ready', detail: '' }, fail: FakeHost.fail,
    set testMs(ms) { FakeHost.delayMs.central_test = ms; },
    get calls() { return FakeHost.calls; },
    get sent() { return FakeHost.calls.map((c) => c.command + ' ' + JSON.stringify(c.args)); },
    get store() { return FakeHost.store; },
    // What the program sends when the status changes.
    emit: (payload) => FakeHost.emit('central-status', payload),
  };
  FakeHost.store = store;
  const raw = (s) => [25, 3, 7, 8, 30, s, 1, 0, 2, 88, 2, 73, 0, 0, 0, 0, 0, 0];
  Object.assign(FakeHost.wrench, { plugged: true, records: [raw(0), raw(1)] });
  FakeHost.delayMs.central_test = 10;
  FakeHost
    .on('central_status', () => host.status)
    .on('central_sync_now', () => ({ ...host.status, state: 'pending' }))
    .on('central_test', () => host.testAnswer)
    .on('central_save_password', () => (host.keyring ? { stored: true }
      : { stored: false, reason: 'The name org.freedesktop.secrets was not provided by any .service files' }));
}

const STATUS = (state, more) => ({ state, pending: 0, since: '', reason: '', station: 'qa-pc-07', ...more });
const CONFIGURED = { prefs: { lang: 'en', themeV: 2, central: { uri: URI, station: '', enabled: true } } };

async function openHosted({ store = { prefs: { lang: 'en', themeV: 2 } }, status = STATUS('off'), colorScheme = 'light' } = {}) {
  const context = await chromium.browser.newContext({ viewport: { width: 1024, height: 768 }, colorScheme });
  await context.clock.install({ time: START });
  await context.clock.pauseAt(new Date(START.getTime() + 10));
  await context.addInitScript(onFakeHost(centralHost), { store, status });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(server.url);
  await page.clock.runFor(4900);
  await page.waitForFunction(() => App.state.screen === 'main' && !App.state.busy);
  return { page, context, errors };
}
const inPage = (page, fn, arg) => page.evaluate(fn, arg);
const callsOf = (page, command) => inPage(page, (c) => window.__host.calls.filter((x) => x.command === c).map((x) => x.args), command);
const storedCentral = (page) => inPage(page, () => (window.__host.store.prefs || {}).central);

// Types into a field and leaves it, as a person does; lets the replies come.
async function typeAndLeave(page, selector, text) {
  await page.fill(selector, text);
  await page.press(selector, 'Tab');
  await page.clock.runFor(50);
}

// The switch as a person uses it: a click on its box or words.
async function setSwitch(page, on) {
  if (await page.isChecked('#central-enable') !== on) await page.click('label:has(#central-enable)');
  await page.clock.runFor(50);
}

async function openSetupSection(page) {
  await page.click('[data-act="setup"]');
  await page.locator('#central-test').scrollIntoViewIfNeeded();
}

test('the section stores prefs.central at once and the password only in the keyring, never in the document', async () => {
  const { page, context, errors } = await openHosted({ status: STATUS('off', { station: 'qa-pc-07' }) });
  await openSetupSection(page);
  assert.equal(await page.getAttribute('#central-station', 'placeholder'), 'qa-pc-07', 'the host name is the default');
  assert.equal(await page.getAttribute('#central-password', 'type'), 'password');

  await typeAndLeave(page, '#central-uri', '  ' + URI + ' ');
  assert.deepEqual(await storedCentral(page), { uri: URI, station: '', enabled: false });
  await typeAndLeave(page, '#central-station', 'Line 4 station');
  assert.deepEqual(await storedCentral(page), { uri: URI, station: 'Line 4 station', enabled: false });

  await typeAndLeave(page, '#central-password', PASSWORD);
  assert.deepEqual(await callsOf(page, 'central_save_password'), [{ uri: URI, station: 'Line 4 station', password: PASSWORD }]);
  assert.equal(await page.textContent('#central-pw-msg'), 'Password stored in the desktop keyring.');

  await page.click('#central-test');
  await page.clock.runFor(50);
  assert.deepEqual(await callsOf(page, 'central_test'), [{ uri: URI, station: 'Line 4 station', password: PASSWORD }]);

  await setSwitch(page, true);
  assert.deepEqual(await storedCentral(page), { uri: URI, station: 'Line 4 station', enabled: true });
  assert.equal(await page.isVisible('#central-status'), true, 'configured: the sidebar shows the status');

  // Setup's own Save stores the rest of the document with the section as it is.
  await page.fill('#set-company', 'Veldra Works');
  await page.click('#setup-save');
  await page.clock.runFor(50);
  assert.equal(await inPage(page, () => window.__host.store.company.company), 'Veldra Works');
  assert.deepEqual(await storedCentral(page), { uri: URI, station: 'Line 4 station', enabled: true });

  // Leaving the view drops the typed password; coming back shows the stored values.
  await page.click('[data-act="setup"]');
  await openSetupSection(page);
  assert.equal(await page.inputValue('#central-password'), '');
  assert.equal(await page.inputValue('#central-uri'), URI);
  assert.equal(await page.inputValue('#central-station'), 'Line 4 station');
  assert.equal(await page.isChecked('#central-enable'), true);

  // Without a keyring running, the page says so and what applies instead.
  await inPage(page, () => { window.__host.keyring = false; });
  await typeAndLeave(page, '#central-password', PASSWORD + '2');
  assert.equal(await page.textContent('#central-pw-msg'),
    'No desktop keyring is running, so the password is not stored. The PostgreSQL password file (~/.pgpass) or service file applies.'
    + ' (The name org.freedesktop.secrets was not provided by any .service files)');
  assert.match(await page.getAttribute('#central-pw-msg', 'class'), /\berr\b/);

  await inPage(page, () => { window.__host.keyring = true; });
  await page.click('#central-forget');
  await page.clock.runFor(50);
  assert.deepEqual((await callsOf(page, 'central_save_password')).at(-1), { uri: URI, station: 'Line 4 station', password: '' });
  assert.equal(await page.textContent('#central-pw-msg'), 'Stored password removed from the desktop keyring.');

  // Off and all fields empty: the document is as before the section was used.
  await setSwitch(page, false);
  await typeAndLeave(page, '#central-station', '');
  await typeAndLeave(page, '#central-uri', '');
  assert.equal(await storedCentral(page), undefined);
  assert.equal(await page.isVisible('#central-status'), false);

  // The password went to the keyring and the test, and nowhere else.
  const carriers = await inPage(page, (secret) => window.__host.sent.filter((text) => text.includes(secret.slice(0, 8))).map((text) => text.split(' ')[0]), PASSWORD);
  assert.deepEqual([...new Set(carriers)].sort(), ['central_save_password', 'central_test']);
  assert.equal(await inPage(page, (secret) => JSON.stringify(localStorage).includes(secret.slice(0, 8)), PASSWORD), false);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a connection with a password in it, or not a PostgreSQL URI, is refused and nothing is stored', async () => {
  const { page, context } = await openHosted({ store: CONFIGURED, status: STATUS('synced') });
  await openSetupSection(page);
  const cases = [
    ['postgresql://station7:' + PASSWORD + '@qa-server/torque', 'Leave the password out of the connection: type it in the Password field below.'],
    ['postgresql://qa-server/torque?user=station7&password=' + PASSWORD, 'Leave the password out of the connection: type it in the Password field below.'],
    ['host=qa-server dbname=torque', 'The connection must be a PostgreSQL URI beginning with postgresql://'],
  ];
  for (const [uri, message] of cases) {
    await page.fill('#central-uri', uri);
    await setSwitch(page, false); // a change of the switch takes the typed connection too
    assert.equal(await page.textContent('#central-uri-msg'), message, uri);
    assert.match(await page.getAttribute('#central-uri', 'class'), /\binvalid\b/, uri);
    assert.equal(await page.isChecked('#central-enable'), true, `${uri}: the switch stays as stored`);
    assert.deepEqual(await storedCentral(page), CONFIGURED.prefs.central, uri);
    await page.click('#central-test');
    await page.clock.runFor(50);
    assert.deepEqual(await callsOf(page, 'central_test'), [], `${uri}: no test with it`);
  }
  // Mending it removes the mark as it is typed.
  await page.fill('#central-uri', URI);
  assert.equal(await page.isVisible('#central-uri-msg'), false);
  assert.doesNotMatch(await page.getAttribute('#central-uri', 'class') || '', /invalid/);

  // No connection at all: the switch cannot be turned on.
  await page.fill('#central-uri', '');
  await setSwitch(page, false);
  await setSwitch(page, true);
  assert.equal(await page.isChecked('#central-enable'), false);
  assert.equal(await page.textContent('#central-uri-msg'), 'Type the connection first.');
  assert.equal(await storedCentral(page), undefined, 'all empty and off: never configured');
  assert.equal(await inPage(page, (secret) => window.__host.sent.some((text) => text.includes(secret)), PASSWORD), false,
    'a refused connection is never sent');
  await context.close();
});

test('each answer of the connection test shows its words and then the program\'s own', async () => {
  const { page, context, errors } = await openHosted({ store: CONFIGURED, status: STATUS('synced') });
  await openSetupSection(page);
  const refused = 'connection to server at "qa-server" (10.0.0.7), port 5432 failed: FATAL:  password authentication failed for user "station7"';
  const cases = [
    [{ code: 'ready', detail: '' }, 'Connected: the database is ready.', '', 'ok'],
    [{ code: 'ready_to_migrate', detail: 'schema version 0 of 3' }, 'Connected. The database’s tables will be created or updated when the central database is switched on.', 'schema version 0 of 3', 'ok'],
    [{ code: 'not_found', detail: 'could not translate host name "qa-server" to address: Name or service not known' }, 'Server not found, or it refused the connection.', 'could not translate host name "qa-server" to address: Name or service not known', 'err'],
    [{ code: 'login_refused', detail: refused }, 'Login refused: check the user name in the connection and the password.', refused, 'err'],
    [{ code: 'database_missing', detail: 'FATAL:  database "torque" does not exist' }, 'The database does not exist on this server.', 'FATAL:  database "torque" does not exist', 'err'],
    [{ code: 'tls_untrusted', detail: 'server certificate for "qa-server" does not match host name "10.0.0.7"' }, 'The server’s TLS certificate is not trusted, or does not match the server’s name.', 'server certificate for "qa-server" does not match host name "10.0.0.7"', 'err'],
    [{ code: 'schema_newer', detail: 'schema version 5, this program knows 3' }, 'The database was set up by a newer version of Torquelink 2. Update this program first.', 'schema version 5, this program knows 3', 'err'],
    [{ code: 'schema_unexpected', detail: 'table tightenings lacks column record_key' }, 'The database holds tables that are not as Torquelink 2 expects them; nothing will be written to it.', 'table tightenings lacks column record_key', 'err'],
    [{ code: 'no_rights', detail: 'permission denied for schema public' }, 'The database is not set up yet and this login may not set it up: an administrator must run the migrations.', 'permission denied for schema public', 'err'],
    [{ code: 'bad_uri', detail: 'invalid URI query parameter: "sslmod"' }, 'Not a PostgreSQL connection URI without a password.', 'invalid URI query parameter: "sslmod"', 'err'],
    [{ code: 'error', detail: 'out of memory' }, 'The test failed.', 'out of memory', 'err'],
    [{ code: 'a_code_of_a_later_program', detail: 'something new' }, 'The test failed.', 'something new', 'err'],
  ];
  for (const [reply, words, detail, kind] of cases) {
    await inPage(page, (r) => { window.__host.testAnswer = r; window.__host.testMs = 500; }, reply);
    await page.click('#central-test');
    await page.clock.runFor(100);
    assert.equal(await page.textContent('#central-result .words'), 'Testing the connection…', reply.code);
    assert.equal(await page.isDisabled('#central-test'), true, `${reply.code}: one test at a time`);
    await page.clock.runFor(500);
    assert.equal(await page.textContent('#central-result .words'), words, reply.code);
    assert.equal(await page.textContent('#central-result .detail'), detail, reply.code);
    assert.match(await page.getAttribute('#central-result', 'class'), new RegExp(`\\b${kind}\\b`), reply.code);
    assert.equal(await page.isDisabled('#central-test'), false);
  }
  // The program refusing the command itself is a failed test with its text.
  await inPage(page, () => { window.__host.testMs = 10; window.__host.fail.central_test = 'unknown command: central_test'; });
  await page.click('#central-test');
  await page.clock.runFor(50);
  assert.equal(await page.textContent('#central-result'), 'The test failed. unknown command: central_test');

  // The words follow the language; the program's text stays as it came.
  await inPage(page, () => { delete window.__host.fail.central_test; window.__host.testAnswer = { code: 'tls_untrusted', detail: 'certificate verify failed' }; });
  await page.click('#central-test');
  await page.clock.runFor(50);
  await page.selectOption('#pref-lang', 'de');
  assert.equal(await page.textContent('#central-result .words'), 'Dem TLS-Zertifikat des Servers wird nicht vertraut, oder es passt nicht zum Namen des Servers.');
  assert.equal(await page.textContent('#central-result .detail'), 'certificate verify failed');
  assert.deepEqual(errors, []);
  await context.close();
});

test('the sidebar shows each sync state, from the boot and from the program\'s events, and a click asks for a sync', async () => {
  // Never configured and off: nothing shows.
  let { page, context } = await openHosted({ status: STATUS('off') });
  assert.equal(await page.isVisible('#central-status'), false);
  await context.close();

  ({ page, context } = await openHosted({ store: CONFIGURED, status: STATUS('pending', { pending: 3 }) }));
  assert.equal(await page.textContent('#central-state'), '3 changes pending', 'the status asked at boot');
  const reason = 'could not connect to server: Connection refused\n\tIs the server running on host "qa-server" (10.0.0.7) and accepting TCP/IP connections on port 5432?';
  const cases = [
    [STATUS('synced'), 'synced', 'Synced', ''],
    [STATUS('pending', { pending: 1 }), 'pending', '1 change pending', ''],
    [STATUS('pending', { pending: 65535 }), 'pending', '65,535 changes pending', ''],
    [STATUS('offline', { pending: 4, since: '14:02', reason }), 'offline', 'Offline since 14:02', reason],
    [STATUS('error', { pending: 4, reason: 'schema version 5 is newer than this program knows (3)' }), 'error', 'Sync error', 'schema version 5 is newer than this program knows (3)'],
    [STATUS('off'), 'off', 'Off', ''],
  ];
  for (const [status, state, words, why] of cases) {
    await inPage(page, (s) => window.__host.emit(s), status);
    assert.equal(await page.getAttribute('#central-status', 'data-state'), state, words);
    assert.equal(await page.textContent('#central-state'), words);
    assert.equal(await page.textContent('#central-reason'), why, words);
    assert.equal(await page.isVisible('#central-reason'), why !== '', words);
    assert.equal(await page.isVisible('#central-status'), true, words);
  }
  await inPage(page, (s) => window.__host.emit(s), cases[3][0]);
  await screenshot(page, 'central-sidebar-offline');

  // A click, Enter and Space each ask for a sync and show its answer.
  await page.click('#central-status');
  await page.clock.runFor(50);
  assert.equal((await callsOf(page, 'central_sync_now')).length, 1);
  assert.equal(await page.getAttribute('#central-status', 'data-state'), 'pending');
  await page.focus('#central-status');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Space');
  await page.clock.runFor(50);
  assert.equal((await callsOf(page, 'central_sync_now')).length, 3);

  await inPage(page, () => { window.__host.fail.central_sync_now = 'the sync is not running'; });
  await page.click('#central-status');
  await page.clock.runFor(50);
  assert.equal(await page.textContent('#toast'), 'Central database: the sync is not running');
  await context.close();
});

test('the pending count takes each language\'s plural form', async () => {
  const { page, context } = await openHosted({ store: CONFIGURED, status: STATUS('pending', { pending: 1 }) });
  const cases = [
    ['de', 1, '1 Änderung ausstehend'], ['de', 2, '2 Änderungen ausstehend'], ['de', 1000, '1.000 Änderungen ausstehend'],
    ['ru', 1, '1 изменение ждёт отправки'], ['ru', 3, '3 изменения ждут отправки'], ['ru', 5, '5 изменений ждут отправки'],
    ['ru', 21, '21 изменение ждёт отправки'], ['ru', 12, '12 изменений ждут отправки'],
    ['fr', 0, '0 modification en attente'], ['fr', 1, '1 modification en attente'], ['fr', 2, '2 modifications en attente'],
    ['ja', 1, '未送信の変更 1 件'],
  ];
  for (const [lang, n, text] of cases) {
    await page.evaluate((l) => App.setLangPreference(l), lang);
    await inPage(page, (k) => window.__host.emit({ state: 'pending', pending: k, since: '', reason: '', station: 'qa-pc-07' }), n);
    assert.equal(await page.textContent('#central-state'), text, `${lang} ${n}`);
  }
  await context.close();
});

test('in preview the status stays hidden and the test says it is not available', async () => {
  const { page, context, errors } = await openPreview(chromium.browser, server.url, { store: { prefs: { lang: 'en', themeV: 2 } } });
  await untilUploaded(page);
  assert.equal(await page.isVisible('#central-status'), false);
  await openSetupSection(page);
  await page.fill('#central-uri', URI);
  await page.click('#central-test');
  await page.waitForFunction(() => document.querySelector('#central-result').dataset.code === 'error');
  assert.equal(await page.textContent('#central-result'), 'The test failed. not available in preview');
  assert.deepEqual(errors, []);
  await context.close();
});

// Screenshots of the section and the sidebar to look at: light and dark, English and German.
test('screenshots of the section and the sidebar', async () => {
  for (const colorScheme of ['light', 'dark']) {
    for (const lang of ['en', 'de']) {
      const store = { prefs: { lang, themeV: 2, theme: colorScheme, central: { uri: URI, station: 'Line 4', enabled: true } } };
      const { page, context, errors } = await openHosted({ store, status: STATUS('offline', { pending: 12, since: '14:02', reason: 'could not connect to server: Connection refused' }), colorScheme });
      await openSetupSection(page);
      await page.fill('#central-password', PASSWORD);
      await inPage(page, () => { window.__host.testAnswer = { code: 'login_refused', detail: 'FATAL:  password authentication failed for user "station7"' }; });
      await page.click('#central-test');
      await page.clock.runFor(50);
      await page.locator('#central-enable').scrollIntoViewIfNeeded();
      await screenshot(page, `central-setup-${colorScheme}-${lang}`);
      assert.deepEqual(errors, []);
      await context.close();
    }
  }
});
