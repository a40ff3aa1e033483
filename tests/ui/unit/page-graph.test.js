'use strict';
// tools/page-graph: which page object names which, read from a page's
// scripts, and a failure naming the cycle when two objects name each other.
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
