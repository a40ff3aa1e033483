// TableWindow: which rows of a long list a scrolled table draws, and where.
// The table's body keeps the height of the whole list, so the scrollbar
// stands for every record, while only the rows in view (plus a small margin)
// exist in the document. Pure: the data view feeds it the scroll offset and
// sizes it measured.
'use strict';
const TableWindow = (function () {
  // Engines stop laying out boxes taller than about 33 million pixels; a
  // list taller than this is drawn on a body of this height, and the scroll
  // offset is mapped onto the list in proportion.
  const MAX_SPAN = 16000000;

  // { scrollTop, viewHeight (px of rows in view), rowHeight, count, margin }
  // -> { first, end (exclusive): the rows to draw; span: the body's height;
  //      top: the scroll offset used; pos: the list position at the top of
  //      the view, in rows (fractional); scaled: whether the list is mapped
  //      onto a shorter body }
  function compute({ scrollTop, viewHeight, rowHeight, count, margin = 0, maxSpan = MAX_SPAN }) {
    const full = count * rowHeight;
    const span = spanOf(count, rowHeight, maxSpan);
    const view = Math.max(0, viewHeight);
    const top = Math.max(0, Math.min(scrollTop, Math.max(0, span - view)));
    const scaled = full > span;
    const pos = scaled ? (top / (span - view)) * ((full - view) / rowHeight) : top / rowHeight;
    const first = Math.max(0, Math.floor(pos) - margin);
    const end = Math.min(count, Math.ceil(pos + view / rowHeight) + margin);
    return { first, end: Math.max(first, end), span, top, pos, scaled };
  }

  // The body's height for a list of `count` rows.
  const spanOf = (count, rowHeight, maxSpan = MAX_SPAN) => Math.min(count * rowHeight, maxSpan);

  // The scroll offset that shows list position `pos` (in rows) at the top:
  // the inverse of the mapping above, for keyboard scrolling by rows.
  function scrollTopFor(pos, { viewHeight, rowHeight, count, maxSpan = MAX_SPAN }) {
    const full = count * rowHeight;
    const span = spanOf(count, rowHeight, maxSpan);
    const view = Math.max(0, viewHeight);
    const listTop = Math.max(0, Math.min(pos * rowHeight, full - view));
    if (full <= span) return listTop;
    return (listTop / (full - view)) * (span - view);
  }

  // Top of row `index` in the body of window `win`: its place in the list,
  // or, on a scaled body, its distance from the row at the top of the view.
  function rowTop(index, win, rowHeight) {
    if (!win.scaled) return index * rowHeight;
    return Math.round(win.top + (index - win.pos) * rowHeight);
  }

  return Object.freeze({ compute, spanOf, scrollTopFor, rowTop, MAX_SPAN });
})();
if (typeof module !== 'undefined') module.exports = TableWindow;
