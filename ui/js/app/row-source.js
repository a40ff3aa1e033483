// RowSource: where the records table takes its rows from. The table asks a
// source how many rows there are and for the row at a place, and tells it
// which places are in view; it never reaches into where the rows are kept.
// `ofList` serves a list in memory (the local store, at once); `paged`
// serves a list held elsewhere (the central database) in pages fetched as
// they come into view and cached around it: a row whose page is on its way
// is null until the page arrives, and the listeners hear of every arrival.
// Pure: no DOM; a paged source takes the fetch it calls.
'use strict';
const RowSource = (function () {
  // The records of a list, in its order.
  function ofList(list) {
    return Object.freeze({
      remote: false,
      count: () => list.length,
      at: (i) => list[i] || null,
      want() {},
      // The place of the record with `id`, looked for at `hint` first.
      indexOf(id, hint) {
        if (list[hint] && list[hint].id === id) return hint;
        return list.findIndex((record) => record.id === id);
      },
      selectedIn(sel) {
        let n = 0;
        if (sel.size > 0) for (const record of list) if (sel.has(record.id)) n++;
        return n;
      },
      listen() { return () => {}; },
      close() {},
      loaded: () => list,
      list,
    });
  }

  const PAGE_ROWS = 1000;       // the most rows one request may ask for
  const KEPT_PAGES = 48;        // pages kept around the view (48,000 rows)
  const AT_ONCE = 3;            // requests under way at one time

  // { count, fetch(first, n) -> Promise<{first, rows}>, pageRows, keptPages }.
  // `first` pages may be given already fetched: { 0: rows }.
  // `about`: what the list is (the central filter), for those who read it whole.
  // `failed`: the error of a list that could not be had at all.
  function paged({ count, fetch, pageRows = PAGE_ROWS, keptPages = KEPT_PAGES, pages: given = {}, about = null, failed = null }) {
    const pages = new Map();     // page number -> rows, in the order last used (oldest first)
    const underway = new Set();  // page numbers asked for
    let wanted = [];             // page numbers of the view, in the order to ask
    let closed = false;
    let error = failed;
    const listeners = new Set();
    const held = new Map();      // id -> {record, index}: selected rows, kept while pages come and go

    for (const [number, rows] of Object.entries(given)) pages.set(Number(number), rows);

    const pageOf = (i) => Math.floor(i / pageRows);
    const lastPage = () => Math.max(0, pageOf(Math.max(0, count - 1)));

    function tell(what) {
      for (const listener of listeners) listener(what);
    }

    function use(number) {
      const rows = pages.get(number);
      if (rows !== undefined) { pages.delete(number); pages.set(number, rows); }
      return rows;
    }

    function at(i) {
      if (i < 0 || i >= count) return null;
      const rows = use(pageOf(i));
      return rows === undefined ? null : rows[i - pageOf(i) * pageRows] || null;
    }

    // Pages beyond what is kept go, the least recently used first; the
    // view's own pages stay.
    function trim() {
      for (const number of pages.keys()) {
        if (pages.size <= keptPages) break;
        if (!wanted.includes(number)) pages.delete(number);
      }
    }

    function askNext() {
      if (closed || error !== null) return;
      for (const number of wanted) {
        if (underway.size >= AT_ONCE) return;
        if (pages.has(number) || underway.has(number)) continue;
        underway.add(number);
        const first = number * pageRows;
        fetch(first, Math.min(pageRows, count - first)).then((answer) => {
          underway.delete(number);
          if (closed) return;
          pages.set(number, Array.isArray(answer && answer.rows) ? answer.rows : []);
          trim();
          tell('rows');
          askNext();
        }, (e) => {
          underway.delete(number);
          if (closed || error !== null) return;
          error = e;
          tell('error');
        });
      }
    }

    // The places [first, end) are in view: their pages are asked for, the
    // view's middle first, and no longer wanted ones are not asked again.
    function want(first, end) {
      if (count === 0 || end <= first) { wanted = []; return; }
      const from = pageOf(first);
      const to = Math.min(lastPage(), pageOf(end - 1));
      const middle = pageOf(Math.floor((first + end) / 2));
      wanted = [];
      for (let number = from; number <= to; number++) wanted.push(number);
      wanted.sort((a, b) => Math.abs(a - middle) - Math.abs(b - middle));
      askNext();
    }

    function indexOf(id, hint) {
      const record = at(hint);
      if (record && record.id === id) return hint;
      for (const [number, rows] of pages) {
        const k = rows.findIndex((row) => row.id === id);
        if (k >= 0) return number * pageRows + k;
      }
      return held.has(id) ? held.get(id).index : -1;
    }

    return Object.freeze({
      remote: true,
      count: () => count,
      at,
      want,
      indexOf,
      // Selected rows are all rows of this list: the selection starts empty
      // with each list.
      selectedIn: (sel) => sel.size,
      // A row the user selected, kept for the exports of the selection.
      keep(record, index) { if (record) held.set(record.id, { record, index }); },
      // The kept rows of `sel`, in list order.
      recordsOf(sel) {
        return [...sel].map((id) => held.get(id)).filter(Boolean)
          .sort((a, b) => a.index - b.index).map((entry) => entry.record);
      },
      listen(listener) { listeners.add(listener); return () => listeners.delete(listener); },
      close() { closed = true; listeners.clear(); },
      // The rows of the pages at hand, in no particular order.
      loaded: () => [].concat(...pages.values()),
      get error() { return error; },
      get loading() { return underway.size > 0; },
      // Every row, a page at a time (exports): fetchAll(source.fetch, source.count(), step).
      fetch,
      about,
      pageRows,
    });
  }

  // Every row of [0, total) through `fetch`, a page at a time in order,
  // awaiting step(done, total) after each page (which may throw to stop).
  async function fetchAll(fetch, total, step, pageRows = PAGE_ROWS) {
    const rows = [];
    for (let first = 0; first < total; first += pageRows) {
      const answer = await fetch(first, Math.min(pageRows, total - first));
      const got = Array.isArray(answer && answer.rows) ? answer.rows : [];
      for (const row of got) rows.push(row);
      // The list became shorter while it was read: what is there is all.
      if (got.length < Math.min(pageRows, total - first)) break;
      await step(rows.length, total);
    }
    return rows;
  }

  /** Whether the central database is configured and on (prefs.central): the
   *  rows of all stations can then be a source, and the register is the server's. */
  function centralConfigured(prefs) {
    const central = prefs && prefs.central;
    return !!central && typeof central === 'object' && central.enabled === true
      && typeof central.uri === 'string' && central.uri.trim() !== '';
  }

  return Object.freeze({ ofList, paged, fetchAll, centralConfigured, PAGE_ROWS });
})();
if (typeof module !== 'undefined') module.exports = RowSource;
