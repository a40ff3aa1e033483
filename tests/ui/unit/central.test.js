'use strict';
// The central database's page rules: which typed connections are refused,
// what the sidebar shows for each status, and the plural forms of the count.
const test = require('node:test');
const assert = require('node:assert/strict');
const Central = require('../../../ui/js/app/central.js');
const I18n = require('../../../ui/js/i18n.js');

test('a connection is refused when it carries a password or is no PostgreSQL URI', () => {
  const rows = [
    // typed, problem
    ['', null],
    ['   ', null],
    ['postgresql://station7@qa-server/torque?sslmode=verify-full', null],
    ['postgres://station7@qa-server:5433/torque', null],
    ['POSTGRESQL://station7@qa-server/torque', null],
    ['postgresql://qa-server/torque', null],
    ['postgresql://station7@[2001:db8::7]:5432/torque', null],
    ['postgresql://station7@qa-a:5432,qa-b:5433/torque?target_session_attrs=read-write', null],
    ['postgresql://%2Fvar%2Frun%2Fpostgresql/torque', null],
    ['postgresql:///torque?host=/var/run/postgresql&passfile=/home/qa/.pgpass', null],
    ['postgresql://qa-server/torque?sslrootcert=/etc/ssl/qa-ca.pem&sslmode=verify-full', null],
    ['postgresql://station7:s3cret@qa-server/torque', 'password'],
    ['postgresql://station7:@qa-server/torque', 'password'],
    ['  postgres://station7:s3cret@qa-server:5432/torque  ', 'password'],
    ['postgresql://qa-server/torque?password=s3cret', 'password'],
    ['postgresql://qa-server/torque?sslmode=require&password=s3cret', 'password'],
    ['postgresql://qa-server/torque?pass%77ord=s3cret', 'password'],
    ['postgresql://qa-server/torque?user=station7&password', 'password'],
    ['host=qa-server dbname=torque user=station7', 'scheme'],
    ['qa-server/torque', 'scheme'],
    ['mysql://station7@qa-server/torque', 'scheme'],
    ['postgresql:/qa-server/torque', 'scheme'],
  ];
  for (const [typed, problem] of rows) assert.equal(Central.uriProblem(typed), problem, typed);
});

test('the sidebar shows nothing until configured or on, then each state with the program\'s reason', () => {
  const status = (state, more) => ({ state, pending: 0, since: '', reason: '', station: 'qa-pc-07', ...more });
  const rows = [
    // status, configured, view
    [null, true, null],
    [status('off'), false, null],
    [status('off'), true, { state: 'off', key: 'centralOff' }],
    [status('synced'), false, { state: 'synced', key: 'centralSynced' }],
    [status('pending', { pending: 7 }), true, { state: 'pending', key: null, pending: 7 }],
    [status('pending', { pending: -2 }), true, { state: 'pending', key: null, pending: 0 }],
    [status('offline', { since: '14:02', reason: 'Connection refused' }), true,
      { state: 'offline', key: 'centralOffline', values: { time: '14:02' }, reason: 'Connection refused' }],
    [status('offline', { reason: 'Connection refused' }), true, { state: 'offline', key: 'centralOfflineNow', reason: 'Connection refused' }],
    [status('error', { reason: 'schema newer' }), true, { state: 'error', key: 'centralError', reason: 'schema newer' }],
    [status('something-new', { reason: 'x' }), true, { state: 'error', key: 'centralError', reason: 'x' }],
    [{ pending: 3 }, true, { state: 'error', key: 'centralError', reason: '' }],
  ];
  for (const [given, configured, view] of rows) {
    assert.deepEqual(Central.statusView(given, configured), view, JSON.stringify([given, configured]));
  }
});

test('the count of pending changes takes each language\'s plural form, and every form has its text', () => {
  const rows = [
    ['en', 1, 'centralPendingOne'], ['en', 0, 'centralPendingOther'], ['en', 2, 'centralPendingOther'],
    ['de', 1, 'centralPendingOne'], ['de', 5, 'centralPendingOther'],
    ['ru', 1, 'centralPendingOne'], ['ru', 21, 'centralPendingOne'], ['ru', 3, 'centralPendingFew'],
    ['ru', 5, 'centralPendingMany'], ['ru', 11, 'centralPendingMany'], ['ru', 0, 'centralPendingMany'],
    ['fr', 0, 'centralPendingOne'], ['fr', 1000000, 'centralPendingMany'],
    ['ja', 1, 'centralPendingOther'], ['zh-TW', 1, 'centralPendingOther'], ['ko', 1, 'centralPendingOther'],
  ];
  for (const [lang, n, key] of rows) assert.equal(Central.pendingKey(lang, n), key, `${lang} ${n}`);
  for (const { code } of I18n.LANGS) {
    for (const form of new Intl.PluralRules(code).resolvedOptions().pluralCategories) {
      const probe = { one: 1, few: 3, many: 5, other: 2, zero: 0, two: 2 }[form];
      const key = Central.pendingKey(code, probe);
      assert.match(I18n.TEXTS[code][key], /\{n\}/, `${code} ${form} -> ${key}`);
    }
  }
});

test('every answer of the connection test has its words, and an unknown one the general words', () => {
  const codes = ['ready', 'ready_to_migrate', 'not_found', 'login_refused', 'database_missing', 'tls_untrusted',
    'schema_newer', 'schema_unexpected', 'no_rights', 'bad_uri', 'error'];
  const keys = codes.map(Central.testWords);
  assert.equal(new Set(keys).size, codes.length, 'each answer its own words');
  for (const key of keys) assert.ok(Object.hasOwn(I18n.TEXTS.en, key), key);
  assert.equal(Central.testWords('not_a_code'), Central.testWords('error'));
  assert.equal(Central.testWords('toString'), Central.testWords('error'));
});
