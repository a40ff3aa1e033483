// SortHeader: the records table's column headers as its sort. A click, or
// Enter or Space on a focused header, sorts the shown list by that column,
// ascending first, and the next one reverses it; the sorted header carries
// aria-sort and a visible arrow. The headers are one stop of the Tab key
// (Shift+Tab from the rows, or Up from the first row; Down goes back): the
// arrow keys, Home and End move among them. Holds App.state.sort and
// announces 'sort-changed'; the table and All stations read the list anew.
'use strict';
const SortHeader = (function () {
  const S = App.state;
  const $ = App.$;

  // Ascending first, except on the column already sorted descending (the
  // date, by default): then the other way.
  function nextSort(current, col) {
    const shown = current || { col: 'date', dir: 'desc' };
    if (shown.col === col) return { col, dir: shown.dir === 'asc' ? 'desc' : 'asc' };
    return { col, dir: 'asc' };
  }

  const heads = () => [...$('data-table').querySelectorAll('thead th[data-sort]')].filter((th) => !th.hidden);

  // aria-sort on the header sorted (the date descending while no other is),
  // none on the others; the Tab stop on the sorted one, or the focused one.
  function render() {
    const shown = S.sort || { col: 'date', dir: 'desc' };
    const focused = document.activeElement && document.activeElement.matches('thead th[data-sort]') ? document.activeElement : null;
    const visible = heads();
    const stop = focused || visible.find((th) => th.dataset.sort === shown.col) || visible[0];
    for (const th of $('data-table').querySelectorAll('thead th[data-sort]')) {
      const sorted = th.dataset.sort === shown.col;
      if (sorted) th.setAttribute('aria-sort', shown.dir === 'asc' ? 'ascending' : 'descending');
      else th.removeAttribute('aria-sort');
      th.tabIndex = th === stop ? 0 : -1;
      // A description, not a title: WebKit names a header by its title
      // before its words.
      th.setAttribute('aria-describedby', 'sort-hint');
    }
  }

  function sortBy(col) {
    S.sort = nextSort(S.sort, col);
    render();
    App.announce('sort-changed', S.sort);
  }

  function onClick(ev) {
    const th = ev.target.closest('thead th[data-sort]');
    if (th) sortBy(th.dataset.sort);
  }

  // The header that is the Tab stop takes the focus.
  function focusStop() {
    const stop = heads().find((th) => th.tabIndex === 0) || heads()[0];
    if (stop) stop.focus();
  }

  const MOVES = {
    ArrowLeft: (i) => i - 1, ArrowRight: (i) => i + 1, Home: () => 0, End: (i, n) => n - 1,
  };

  function onKey(ev) {
    const th = ev.target.closest && ev.target.closest('thead th[data-sort]');
    if (!th || ev.altKey || ev.ctrlKey || ev.metaKey) return;
    if (ev.key === 'Enter' || ev.key === ' ') {
      ev.preventDefault();
      sortBy(th.dataset.sort);
      return;
    }
    if (ev.key === 'ArrowDown') {
      ev.preventDefault();
      App.announce('table-wanted');
      return;
    }
    const move = MOVES[ev.key];
    if (!move) return;
    ev.preventDefault();
    const visible = heads();
    const to = visible[Math.max(0, Math.min(visible.length - 1, move(visible.indexOf(th), visible.length)))];
    for (const head of visible) head.tabIndex = head === to ? 0 : -1;
    to.focus();
  }

  function wire() {
    const head = $('data-table').querySelector('thead');
    head.addEventListener('click', onClick);
    head.addEventListener('keydown', onKey);
    // The table renders the headers with its optional columns.
    render();
  }

  if ($('data-table')) wire();

  return Object.freeze({ nextSort, render, focusStop });
})();
