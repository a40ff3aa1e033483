// Column heads of the records table: their texts wrap between words, and a
// head whose longest word (German "DREHMOMENT", Russian "ЗАДАННЫЙ") or whose
// lines do not fit its cell is set smaller, step by step down to MIN_PX, so
// that no word is ever cut. Refitted when the table changes width (window
// size, screen shown) and when the texts change (a change of language).
'use strict';
const HeadFit = (function () {
  const MIN_PX = 7;
  const STEP_PX = 0.5;

  // All of the cell's text lies inside it: a word wider than the cell, or
  // more lines than it holds, makes its content overflow.
  function fits(cell) {
    return cell.scrollWidth <= cell.clientWidth && cell.scrollHeight <= cell.clientHeight;
  }

  function fitCell(cell) {
    cell.style.fontSize = '';
    let size = parseFloat(getComputedStyle(cell).fontSize);
    while (!fits(cell) && size > MIN_PX) {
      size = Math.max(MIN_PX, size - STEP_PX);
      cell.style.fontSize = size + 'px';
    }
  }

  function fitRow(row) {
    if (!row.offsetWidth) return; // not shown: fitted when it is
    for (const cell of row.cells) fitCell(cell);
  }

  // Both observers call back before the next paint, so a head is never shown cut.
  function watch(row) {
    const refit = () => fitRow(row);
    new ResizeObserver(refit).observe(row);
    new MutationObserver(refit).observe(row, { childList: true, characterData: true, subtree: true });
  }

  const row = typeof document !== 'undefined' && document.querySelector('#data-table thead tr');
  if (row) watch(row);

  return Object.freeze({ fitRow });
})();
