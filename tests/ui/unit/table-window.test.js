'use strict';
// Which rows a scrolled table draws, and where, for lists short and long.
const test = require('node:test');
const assert = require('node:assert/strict');
const TableWindow = require('../../../ui/js/app/table-window.js');

const ROW = 22;

test('the rows in view plus a margin, clipped to the list', () => {
  const cases = [
    // scrollTop, viewHeight, count, margin -> first, end, span
    [0, 220, 0, 8, 0, 0, 0],                         // empty list
    [0, 220, 5, 8, 0, 5, 110],                       // shorter than the view
    [0, 220, 1000, 8, 0, 18, 22000],                 // top: 10 in view + 8 below
    [2200, 220, 1000, 8, 92, 118, 22000],            // row 100 at the top
    [2211, 220, 1000, 8, 92, 119, 22000],            // half a row further: one more row shows
    [21780, 220, 1000, 8, 982, 1000, 22000],         // the very end
    [99999, 220, 1000, 8, 982, 1000, 22000],         // past the end (a list that just shrank)
    [-50, 220, 1000, 0, 0, 10, 22000],               // overscroll above the top
    [0, 0, 1000, 8, 0, 8, 22000],                    // a hidden view draws only the margin
  ];
  for (const [scrollTop, viewHeight, count, margin, first, end, span] of cases) {
    const win = TableWindow.compute({ scrollTop, viewHeight, rowHeight: ROW, count, margin });
    assert.deepEqual([win.first, win.end, win.span, win.scaled], [first, end, span, false], `scrollTop ${scrollTop}, ${count} rows`);
  }
});

test('rows sit at their place in the list while the body is as tall as the list', () => {
  const win = TableWindow.compute({ scrollTop: 2200, viewHeight: 220, rowHeight: ROW, count: 1000, margin: 8 });
  assert.equal(TableWindow.rowTop(100, win, ROW), 2200);
  assert.equal(TableWindow.rowTop(win.first, win, ROW), win.first * ROW);
});

test('a list taller than the engine can lay out is mapped onto a shorter body, both ends reachable', () => {
  const count = 2000000; // 44 million pixels of rows
  const view = 550;
  const maxSpan = TableWindow.MAX_SPAN;
  const at = (scrollTop) => TableWindow.compute({ scrollTop, viewHeight: view, rowHeight: ROW, count, margin: 2 });

  const top = at(0);
  assert.equal(top.span, maxSpan);
  assert.ok(top.scaled);
  assert.deepEqual([top.first, TableWindow.rowTop(0, top, ROW)], [0, 0]);

  const bottom = at(maxSpan - view);
  assert.equal(bottom.end, count, 'the last record is drawn at the end of the scrollbar');
  assert.equal(TableWindow.rowTop(count - 1, bottom, ROW) + ROW, maxSpan, 'and its row ends at the end of the body');

  const middle = at((maxSpan - view) / 2);
  assert.ok(Math.abs(middle.pos - (count - view / ROW) / 2) < 1, 'the middle of the scrollbar shows the middle of the list');
  // The rows drawn fill the view without gaps: consecutive rows, one row apart.
  const inView = [];
  for (let i = middle.first; i < middle.end; i++) inView.push(TableWindow.rowTop(i, middle, ROW));
  assert.ok(inView[0] <= middle.top && inView[inView.length - 1] + ROW >= middle.top + view);
  assert.ok(inView.every((y, k) => k === 0 || y - inView[k - 1] === ROW));
});

test('scrollTopFor is the inverse of the mapping, plain and scaled', () => {
  for (const count of [1000, 2000000]) {
    const size = { viewHeight: 550, rowHeight: ROW, count };
    for (const pos of [0, 1, 437.5, count / 2, count - 25]) {
      const scrollTop = TableWindow.scrollTopFor(pos, size);
      const win = TableWindow.compute({ scrollTop, ...size });
      assert.ok(Math.abs(win.pos - pos) < 1e-6, `${count} rows, position ${pos}: ${win.pos}`);
    }
    const end = TableWindow.compute({ scrollTop: TableWindow.scrollTopFor(Infinity, size), ...size });
    assert.equal(end.end, count, 'End reaches the last row');
  }
});
