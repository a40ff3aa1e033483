// The Debian package as a user gets it: what it holds and declares, what
// lintian says of it, installing it with apt-get, the installed program's
// window, and the installed udev rule at work on a made-up dongle.
// scripts/test.sh builds the package first (cmake --build build --target package).
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { BUILD, waitFor, findWindow, colourCount, screenshot, makeHome, launch } = require('../e2e/rig');

const UDEV_TEST_DEVICE = path.join(__dirname, 'udev-test-device');
const INSTALLED_PROGRAM = '/usr/bin/torquelink2';
const UDEV_RULE = 'usr/lib/udev/rules.d/70-torquelink2.rules';

const isRoot = process.getuid && process.getuid() === 0;
const has = (program) => spawnSync('sh', ['-c', `command -v ${program}`]).status === 0;
const run = (program, args) => spawnSync(program, args, { encoding: 'utf8' });

// The newest package cpack wrote into the build folder.
function packageFile() {
  const debs = fs.readdirSync(BUILD).filter((name) => /^torquelink2_.*\.deb$/.test(name))
    .map((name) => path.join(BUILD, name));
  debs.sort((a, b) => fs.statSync(b).mtimeMs - fs.statSync(a).mtimeMs);
  return debs[0];
}
const deb = packageFile();
const installedBefore = run('dpkg-query', ['-W', '-f=${Status}', 'torquelink2']).stdout === 'install ok installed';

test('the package is built', () => {
  assert.ok(deb, `a torquelink2_*.deb in ${BUILD} (cmake --build ${BUILD} --target package)`);
});

test('the package holds the program, desktop entry, icons, udev rule and documentation under /usr', { skip: !deb }, () => {
  const listing = execFileSync('dpkg-deb', ['-c', deb], { encoding: 'utf8' }).trim().split('\n');
  const files = new Map(listing.map((line) => {
    const [mode, , , , , ...rest] = line.split(/\s+/);
    return [rest.join(' ').replace(/^\.\//, ''), mode];
  }));
  const expected = [
    'usr/bin/torquelink2',
    'usr/share/applications/com.veldra.torquelink2.desktop',
    ...['48x48', '128x128', '256x256'].map((size) => `usr/share/icons/hicolor/${size}/apps/com.veldra.torquelink2.png`),
    'usr/share/icons/hicolor/scalable/apps/com.veldra.torquelink2.svg',
    UDEV_RULE,
    'usr/share/man/man1/torquelink2.1.gz',
    'usr/share/doc/torquelink2/copyright',
    'usr/share/doc/torquelink2/changelog.gz',
  ];
  for (const file of expected) assert.ok(files.has(file), `${file} in the package`);
  assert.strictEqual(files.get('usr/bin/torquelink2'), '-rwxr-xr-x');
  const outside = [...files.keys()].filter((file) => file !== '' && !file.startsWith('usr/') || file.startsWith('usr/local/'));
  assert.deepStrictEqual(outside, [], 'everything under /usr, nothing under /usr/local');
});

test('the package declares what the program needs to run', { skip: !deb }, () => {
  const field = (name) => execFileSync('dpkg-deb', ['-f', deb, name], { encoding: 'utf8' }).trim();
  assert.strictEqual(field('Package'), 'torquelink2');
  assert.strictEqual(field('Architecture'), execFileSync('dpkg', ['--print-architecture'], { encoding: 'utf8' }).trim());
  assert.strictEqual(field('Section'), 'utils');
  assert.match(field('Maintainer'), /^[^<>]+ <[^<>@\s]+@[^<>@\s]+>$/);
  assert.match(field('Description'), /^data transfer for the VELDRA digital torque wrench\n .+/);
  const depends = field('Depends').split(/,\s*/).map((entry) => entry.split(' ')[0]);
  for (const name of ['libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libserialport0', 'libbrotli1', 'cups-client']) {
    assert.ok(depends.includes(name), `Depends names ${name}: ${depends.join(', ')}`);
  }
});

test('lintian finds no error and no warning', { skip: !deb ? 'no package' : !has('lintian') && 'lintian is not installed' }, (t) => {
  const result = run('lintian', ['--display-info', deb]);
  const tags = result.stdout.split('\n').filter((line) => /^[EWIXP]: /.test(line));
  for (const tag of tags) t.diagnostic(tag);
  assert.ok(result.status === 0 || result.status === 2, `lintian ran: ${result.stderr}`);
  assert.deepStrictEqual(tags.filter((line) => /^[EW]: /.test(line)), []);
});

test('apt-get installs the package', { skip: !deb ? 'no package' : !isRoot && 'installing needs root' }, () => {
  // --reinstall: a package of the same version left from an earlier build is replaced.
  const result = run('apt-get', ['install', '-y', '-q', '--reinstall', '--no-install-recommends', deb]);
  assert.strictEqual(result.status, 0, result.stdout + result.stderr);
  assert.strictEqual(run('dpkg-query', ['-S', INSTALLED_PROGRAM]).stdout.trim(), `torquelink2: ${INSTALLED_PROGRAM}`);
  assert.ok(fs.existsSync(`/${UDEV_RULE}`));
});

test('the installed program opens its window "Torquelink 2" and shows the page', { timeout: 90000, skip: !isRoot && 'not installed: installing needs root' }, async (t) => {
  assert.ok(process.env.DISPLAY, 'runs under an X display (scripts/test.sh starts Xvfb)');
  assert.ok(fs.existsSync(INSTALLED_PROGRAM), `${INSTALLED_PROGRAM} installed`);
  const home = makeHome('tl2-installed-');
  const program = launch(home, INSTALLED_PROGRAM);
  t.after(async () => {
    await program.stop();
    await home.remove();
  });

  const window = await waitFor('the window', findWindow, 30000);
  // The page comes from the files held inside the installed program.
  await waitFor('the painted page', () => colourCount(window.id) > 50, 30000);
  screenshot('installed-program.png');
  assert.ok(program.running(), `still running; stderr: ${program.stderr()}`);
  const end = await program.stop();
  assert.ok(end.code === 0 || end.signal === 'SIGTERM', `ended by SIGTERM: ${JSON.stringify(end)}`);
});

// udevadm test on a made-up USB serial adapter with the given ids: its
// properties, its tags and the builtins udev would run for it.
function udevOutcome(vendor, product, which) {
  const result = run(UDEV_TEST_DEVICE, [vendor, product, which]);
  assert.strictEqual(result.status, 0, result.stdout + result.stderr);
  const lines = result.stdout.split('\n');
  const properties = Object.fromEntries(lines.map((line) => /^([A-Z_]+)=(.*)$/.exec(line)).filter(Boolean)
    .map((m) => [m[1], m[2]]));
  return {
    properties,
    tags: (properties.TAGS || '').split(':').filter(Boolean),
    runs: lines.map((line) => /^run: '(.*)'$/.exec(line)?.[1]).filter(Boolean),
    ruleComplaints: lines.filter((line) => line.startsWith(`/${UDEV_RULE}:`)),
  };
}

const udevSkip = !isRoot ? 'not installed: installing needs root' : !has('udevadm') && 'udevadm is not installed';

test('the installed udev rule gives the seat user the dongle\'s port and keeps ModemManager off it', { skip: udevSkip }, () => {
  assert.ok(fs.existsSync(`/${UDEV_RULE}`), 'the rule is installed');
  const port = udevOutcome('1a86', '55d6', 'port');
  assert.deepStrictEqual(port.ruleComplaints, [], 'udev reads the rule without complaint');
  assert.strictEqual(port.properties.SUBSYSTEM, 'tty');
  assert.ok(port.tags.includes('uaccess'), `tags ${port.tags}`);
  // Tagged before 71-seat.rules and 73-seat-late.rules: the port joins the
  // seat and udev runs the builtin that grants the access.
  assert.ok(port.tags.includes('seat'), `tags ${port.tags}`);
  assert.ok(port.runs.includes('uaccess'), `runs ${port.runs}`);
  assert.strictEqual(port.properties.ID_MM_DEVICE_IGNORE, '1');

  // ModemManager looks at the port's USB device first.
  assert.strictEqual(udevOutcome('1a86', '55d6', 'usb').properties.ID_MM_DEVICE_IGNORE, '1');
});

test('the udev rule leaves other adapters of the same maker alone', { skip: udevSkip }, () => {
  const ch340 = udevOutcome('1a86', '7523', 'port');
  assert.strictEqual(ch340.properties.SUBSYSTEM, 'tty');
  assert.ok(!ch340.tags.includes('uaccess'), `tags ${ch340.tags}`);
  assert.ok(!ch340.runs.includes('uaccess'), `runs ${ch340.runs}`);
  assert.strictEqual(ch340.properties.ID_MM_DEVICE_IGNORE, undefined);
  assert.strictEqual(udevOutcome('1a86', '7523', 'usb').properties.ID_MM_DEVICE_IGNORE, undefined);
});

test('removing the package takes its files away', { skip: installedBefore ? 'it was installed before the test' : !isRoot && 'needs root' }, () => {
  const result = run('apt-get', ['purge', '-y', '-q', 'torquelink2']);
  assert.strictEqual(result.status, 0, result.stdout + result.stderr);
  for (const file of [INSTALLED_PROGRAM, `/${UDEV_RULE}`, '/usr/share/applications/com.veldra.torquelink2.desktop']) {
    assert.ok(!fs.existsSync(file), `${file} removed`);
  }
});
