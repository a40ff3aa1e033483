'use strict';
// The records table's row sources: a list in memory, and a list held
// elsewhere fetched in pages as they come into view.
const test = require('node:test');
const assert = require('node:assert/strict');
const RowSource = require('../../../ui/js/app/row-source.js');

// A list of `count` rows held "elsewhere": each fetch is recorded and
// answered when the test says so.
function remoteList(count) {
  const asked = [];
  const rowOf = (i) => ({ id: 'r' + i, i });
  const fetch = (first, n) => new Promise((resolve, reject) => {
    asked.push({ first, n, answer: () => resolve({ first, rows: Array.from({ length: n }, (_, k) => rowOf(first + k)) }), fail: reject });
  });
  return { asked, fetch, rowOf };
}
const turn = () => new Promise((resolve) => setImmediate(resolve));

test('a list in memory answers at once and finds a record by id', () => {
  const list = [{ id: 'a' }, { id: 'b' }, { id: 'c' }];
  const source = RowSource.ofList(list);
  assert.equal(source.count(), 3);
  assert.equal(source.at(1).id, 'b');
  assert.equal(source.at(3), null);
  assert.equal(source.indexOf('c', 0), 2);
  assert.equal(source.indexOf('b', 1), 1);
  assert.equal(source.indexOf('x', 0), -1);
  assert.equal(source.selectedIn(new Set(['a', 'c', 'zz'])), 2);
});

test('pages are asked for as they come into view, middle first, at most three at a time', async () => {
  const remote = remoteList(10000);
  const source = RowSource.paged({ count: 10000, fetch: remote.fetch, pageRows: 1000 });
  const heard = [];
  source.listen((what) => heard.push(what));
  assert.equal(source.at(4500), null, 'a row whose page is on its way is null');
  source.want(2990, 5010); // pages 2, 3, 4, 5
  assert.deepEqual(remote.asked.map((a) => a.first), [4000, 3000, 5000]);
  remote.asked[0].answer();
  await turn();
  assert.equal(source.at(4500).id, 'r4500');
  assert.deepEqual(heard, ['rows']);
  // The page freed a place for the next one wanted.
  assert.deepEqual(remote.asked.map((a) => a.first), [4000, 3000, 5000, 2000]);
  // Asked pages are not asked again while on their way.
  source.want(3000, 3010);
  assert.equal(remote.asked.length, 4);
});

test('the last page asks only for the rows there are', () => {
  const remote = remoteList(2500);
  const source = RowSource.paged({ count: 2500, fetch: remote.fetch, pageRows: 1000 });
  source.want(2480, 2500);
  assert.deepEqual(remote.asked.map((a) => [a.first, a.n]), [[2000, 500]]);
  source.want(2500, 2600);
  assert.equal(remote.asked.length, 1, 'nothing past the end');
});

test('pages given at the start are not fetched, and far pages make room for new ones', async () => {
  const remote = remoteList(100000);
  const first = Array.from({ length: 1000 }, (_, k) => remote.rowOf(k));
  const source = RowSource.paged({ count: 100000, fetch: remote.fetch, pageRows: 1000, keptPages: 2, pages: { 0: first } });
  source.want(0, 30);
  assert.equal(remote.asked.length, 0);
  assert.equal(source.at(0).id, 'r0');
  source.want(50000, 50030);
  remote.asked[0].answer();
  await turn();
  source.want(70000, 70030);
  remote.asked[1].answer();
  await turn();
  // Two pages kept: the view's own, and the one used last before it.
  assert.equal(source.at(70000).id, 'r70000');
  assert.equal(source.at(0), null, 'the oldest page went');
});

test('a failed page stops the asking and is heard once; a closed source hears nothing', async () => {
  const remote = remoteList(10000);
  const source = RowSource.paged({ count: 10000, fetch: remote.fetch, pageRows: 1000 });
  const heard = [];
  source.listen((what) => heard.push(what));
  source.want(5000, 5010);
  remote.asked[0].fail('offline: server closed the connection');
  await turn();
  assert.deepEqual(heard, ['error']);
  assert.equal(source.error, 'offline: server closed the connection');
  source.want(7000, 7010);
  assert.equal(remote.asked.length, 1, 'no new asking while it failed');

  const later = RowSource.paged({ count: 10000, fetch: remote.fetch, pageRows: 1000 });
  const late = [];
  later.listen((what) => late.push(what));
  later.want(0, 10);
  later.close();
  remote.asked[remote.asked.length - 1].answer();
  await turn();
  assert.deepEqual(late, [], 'an answer for a list no longer shown is dropped');
});

test('selected rows are kept for the exports, in list order, while their pages go', async () => {
  const remote = remoteList(5000);
  const source = RowSource.paged({ count: 5000, fetch: remote.fetch, pageRows: 1000, keptPages: 1 });
  source.keep({ id: 'r4000' }, 4000);
  source.keep({ id: 'r12' }, 12);
  assert.deepEqual(source.recordsOf(new Set(['r4000', 'r12', 'r7'])).map((r) => r.id), ['r12', 'r4000']);
  assert.equal(source.indexOf('r4000', 0), 4000);
  assert.equal(source.selectedIn(new Set(['r12', 'r4000'])), 2);
});

test('fetchAll reads every row a page at a time and reports each step', async () => {
  const pages = [];
  const fetch = async (first, n) => { pages.push([first, n]); return { first, rows: Array.from({ length: n }, (_, k) => first + k) }; };
  const steps = [];
  const rows = await RowSource.fetchAll(fetch, 2345, async (done, total) => { steps.push([done, total]); }, 1000);
  assert.equal(rows.length, 2345);
  assert.equal(rows[2344], 2344);
  assert.deepEqual(pages, [[0, 1000], [1000, 1000], [2000, 345]]);
  assert.deepEqual(steps, [[1000, 2345], [2000, 2345], [2345, 2345]]);
  // A list that became shorter while it was read ends where its rows end.
  const short = await RowSource.fetchAll(async (first, n) => ({ rows: first === 0 ? Array(n).fill(0) : [1, 2] }), 5000, async () => {}, 1000);
  assert.equal(short.length, 1002);
  // A step that throws (Cancel) stops the reading.
  await assert.rejects(RowSource.fetchAll(fetch, 3000, async () => { throw new Error('cancelled'); }, 1000), /cancelled/);
});
