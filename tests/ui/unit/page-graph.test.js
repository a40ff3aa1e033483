'use strict';
// tools/page-graph: which page object names which, read from a page's
// scripts, and a failure naming the cycle when two objects name each other;
// who writes which part of App.state, who announces and hears which event.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const Graph = require('../../../tools/page-graph');

// A page of the given scripts ({file: text}) in a folder of its own.
function pageOf(scripts) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'page-graph-'));
  const tags = Object.keys(scripts).map((file) => `<script src="${file}"></script>`).join('\n');
  fs.writeFileSync(path.join(dir, 'index.html'), `<!doctype html><body>\n${tags}\n</body>`);
  for (const [file, text] of Object.entries(scripts)) {
    fs.mkdirSync(path.dirname(path.join(dir, file)), { recursive: true });
    fs.writeFileSync(path.join(dir, file), text);
  }
  return { html: path.join(dir, 'index.html'), out: path.join(dir, 'graph.md'), dir };
}

// Runs the command line; answers its exit code and what it wrote to stderr.
function run(args) {
  const said = [];
  const { error, log } = console;
  console.error = (text) => said.push(String(text));
  console.log = () => {};
  try {
    return { code: Graph.main(args), said: said.join('\n') };
  } finally {
    Object.assign(console, { error, log });
  }
}

const two_objects_calling_each_other = {
  'js/alpha.js': "'use strict';\nconst Alpha = (function () {\n  return Object.freeze({ go: () => Beta.run() });\n})();\n",
  'js/beta.js': "'use strict';\nconst Beta = (function () {\n  function run() { return Alpha.go(); }\n  return Object.freeze({ run });\n})();\n",
};

// Beta names Alpha only where no call can be: comments, strings, a template's
// text, a regular expression, a member of something else and an object key.
const beta_names_alpha_only_in_words = {
  'js/alpha.js': "'use strict';\nconst Alpha = (function () {\n  return Object.freeze({ go: () => Beta.run() });\n})();\n",
  'js/beta.js': [
    "'use strict';",
    '// Alpha.go() would call us back',
    'const Beta = (function () {',
    '  /* Alpha */',
    "  const said = 'Alpha.go' + \"Alpha\" + `Alpha ${1 + 1} Alpha`;",
    '  const pattern = /Alpha\\/\\/"/g;',
    '  const other = { Alpha: 1 };',
    '  function run(x) { return x.Alpha + said + pattern + other; }',
    '  return Object.freeze({ run });',
    '})();',
  ].join('\n'),
};

test('two objects that call each other fail the run, and the message names the cycle', () => {
  const page = pageOf(two_objects_calling_each_other);
  const { code, said } = run(['--html', page.html, '--out', page.out]);
  assert.equal(code, 1);
  assert.match(said, /cycle: (Alpha → Beta → Alpha|Beta → Alpha → Beta)/);
  assert.equal(fs.existsSync(page.out), false, 'no graph is written over a cycle');
});

test('names in comments, strings, templates, regular expressions and keys are no calls', () => {
  const page = pageOf(beta_names_alpha_only_in_words);
  const { code, said } = run(['--html', page.html, '--out', page.out]);
  assert.equal(code, 0, said);
  const written = fs.readFileSync(page.out, 'utf8');
  assert.match(written, /^- Alpha → Beta$/m);
  assert.match(written, /^- Beta → \(nothing\)$/m);
  assert.match(written, /2 objects, 1 edges, no cycle/);
  assert.match(written, /```mermaid\ngraph TD\n/);
  assert.match(written, /^ {2}Alpha --> Beta$/m);
});

test('a name used inside a template\'s ${…} is a call', () => {
  const page = pageOf({
    'js/alpha.js': "const Alpha = (function () { return { go: () => `${Beta.run()} done` }; })();\n",
    'js/beta.js': 'const Beta = (function () { return { run: () => 1 }; })();\n',
    'js/app/main.js': "(function () { Alpha.go(); })();\n",
  });
  const graph = Graph.pageGraph(page.html);
  assert.deepEqual(Array.from(graph.edges.get('Alpha').keys()), ['Beta']);
  assert.deepEqual(Array.from(graph.edges.get('main.js').keys()), ['Alpha'], 'a file without a global goes by its name');
  assert.deepEqual(Array.from(graph.edges.get('Alpha').get('Beta')), ['run']);
});

// App with its state and events; a screen that writes the state through its
// names for it and hears and announces events; a list that only reads.
const screens_writing_state_and_hearing_events = {
  'js/app/core.js': [
    'const App = (function () {',
    '  const state = { sel: new Set(), screen: "welcome", doc: null };',
    '  const subscribers = new Map();',
    '  function on(name, handler) { subscribers.set(name, handler); }',
    '  function announce(name, detail) { (subscribers.get(name) || (() => {}))(detail); }',
    "  function enterMain() { state.screen = 'main'; announce('main-entered'); }",
    '  return Object.freeze({ state, on, announce, enterMain });',
    '})();',
  ].join('\n'),
  'js/app/list.js': [
    'const List = (function () {',
    '  const S = App.state;',
    "  // App.on('in-a-comment') and S.view = 1 are no code",
    "  const said = \"App.announce('in-a-string')\";",
    '  function shown() { return S.sel.size === 0 || S.sel.has(1) ? said : S.doc.notes; }',
    '  return Object.freeze({ shown });',
    '})();',
  ].join('\n'),
  'js/app/table.js': [
    'const Table = (function () {',
    '  const S = App.state;',
    '  const store = () => App.state;',
    '  function pick(id) { S.sel = new Set([id]); S.multi = !S.multi; S.sel.add(id); store().count++; }',
    "  function note(text) { App.state.doc.company = text; delete S.doc.deleted; App.announce('picked', List.shown()); }",
    "  App.on('main-entered', pick);",
    "  for (const name of ['day-changed', \"limits-changed\"]) App.on(name, note);",
    '  App.on(someName(), note);',
    '  return Object.freeze({ pick, note });',
    '})();',
  ].join('\n'),
};

test('the graph names who writes which part of App.state and who announces and hears which event', () => {
  const page = pageOf(screens_writing_state_and_hearing_events);
  const { code, said } = run(['--html', page.html, '--out', page.out]);
  assert.equal(code, 0, said);
  const written = fs.readFileSync(page.out, 'utf8');
  const listed = (heading) => written.split(heading)[1].split('\n## ')[0].split('\n').filter((line) => line.startsWith('- '));
  assert.deepEqual(listed('## Who writes App.state'), [
    '- state.count ← Table',
    '- state.doc.company ← Table',
    '- state.doc.deleted ← Table',
    '- state.multi ← Table',
    '- state.screen ← App',
    '- state.sel ← Table',
  ]);
  assert.deepEqual(listed('## Who announces and who hears which event'), [
    "- '(computed)': announced by (none); heard by Table",
    "- 'day-changed': announced by (none); heard by Table",
    "- 'limits-changed': announced by (none); heard by Table",
    "- 'main-entered': announced by App; heard by Table",
    "- 'picked': announced by Table; heard by (none)",
  ]);
  assert.match(written, /^ {2}Table --> state_sel$/m);
  assert.match(written, /^ {2}event_main_entered --> Table$/m);
  assert.match(written, /^ {2}App --> event_main_entered$/m);
});

// App hands on PageState's state and events: a lower object writing and
// announcing through PageState is read as one through App.
const a_save_path_below_app = {
  'js/app/page-state.js': [
    'const PageState = (function () {',
    '  const state = { saveFailure: null };',
    '  const subscribers = new Map();',
    '  function on(name, handler) { subscribers.set(name, handler); }',
    '  function announce(name, detail) { (subscribers.get(name) || (() => {}))(detail); }',
    "  function reset() { state.saveFailure = null; announce('reset'); }",
    '  return Object.freeze({ state, on, announce, reset });',
    '})();',
  ].join('\n'),
  'js/app/saving.js': [
    'const Saving = (function () {',
    '  const S = PageState.state;',
    "  function failed(text) { S.saveFailure = text; PageState.announce('save-state', text); }",
    "  PageState.on('closing', () => failed(null));",
    '  return Object.freeze({ failed });',
    '})();',
  ].join('\n'),
  'js/app/core.js': [
    'const App = (function () {',
    '  const { state, on, announce } = PageState;',
    "  function close() { state.view = 'none'; announce('closing'); }",
    '  return Object.freeze({ state, on, announce, close, save: Saving.failed });',
    '})();',
  ].join('\n'),
};

test('writes and events through PageState, which App hands on, are read as those through App', () => {
  const graph = Graph.pageGraph(pageOf(a_save_path_below_app).html);
  assert.deepEqual(graph.writes.get('Saving'), ['saveFailure']);
  assert.deepEqual(graph.writes.get('PageState'), ['saveFailure']);
  assert.deepEqual(graph.writes.get('App'), ['view']);
  assert.deepEqual(graph.events.get('Saving'), { announces: ['save-state'], hears: ['closing'] });
  assert.deepEqual(graph.events.get('PageState'), { announces: ['reset'], hears: [] });
  assert.deepEqual(graph.events.get('App'), { announces: ['closing'], hears: [] });
});

test('--check fails while the written graph is not current and passes once it is', () => {
  const page = pageOf(beta_names_alpha_only_in_words);
  assert.equal(run(['--html', page.html, '--out', page.out, '--check']).code, 1, 'no graph written yet');
  assert.equal(run(['--html', page.html, '--out', page.out]).code, 0);
  assert.equal(run(['--html', page.html, '--out', page.out, '--check']).code, 0);
  // A new object calling Beta: the written graph lacks it.
  fs.writeFileSync(path.join(page.dir, 'js/gamma.js'), 'const Gamma = (function () { return { go: () => Beta.run() }; })();\n');
  fs.appendFileSync(page.html, '<script src="js/gamma.js"></script>\n');
  const stale = run(['--html', page.html, '--out', page.out, '--check']);
  assert.equal(stale.code, 1);
  assert.match(stale.said, /is not current/);
  // A call back from Beta makes a cycle, which is named first.
  fs.appendFileSync(path.join(page.dir, 'js/beta.js'), '\nBeta.extra = () => Gamma.go();\n');
  const circle = run(['--html', page.html, '--out', page.out, '--check']);
  assert.equal(circle.code, 1);
  assert.match(circle.said, /cycle: (Beta → Gamma → Beta|Gamma → Beta → Gamma)/);
});

test('the page as it is has no cycle and its committed graph is current', () => {
  const { code, said } = run(['--check']);
  assert.equal(code, 0, said);
});
