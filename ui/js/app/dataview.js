// RecordTable: the records table with its selection, the day filter, the
// notice bar and the count line; the note editor (NoteEditor) and the month
// calendar (Calendar) are their own.
'use strict';
const RecordTable = (function () {
  const S = App.state;
  const $ = App.$;
  const t = App.t;
  const ERR_RAW = 65535;

  // The table draws only the rows in view (plus a margin) on a body as tall
  // as the whole list; scrolling recycles rows. Selection, notes and the
  // filter live in the state and the records, never in the rows.
  const ROW_HEIGHT = 22; // the body cells' height in styles.css
  const MARGIN_ROWS = 2;
  const FIRST_ROW_INDEX = 2;  // aria-rowindex of the list's first row (the header row is row 1)
  // The cells of a row: the box, nine values, the station, the wrench
  // serial, the part, batch and operator (each shown as the list asks), the note.
  const STATION = 10;
  const SERIAL = 11;
  const PART = 12;
  const NOTE = 15;

  // Where the shown rows come from: the local store's list under the day
  // filter, or a list held elsewhere (App.state.rowSource, all stations),
  // read-only and fetched in pages as they come into view.
  let source = RowSource.ofList([]);
  let unlisten = () => {};
  let drawn = new Map();      // record id -> its row in the document
  let shownWindow = null;     // the last window drawn
  let noteHint = '';          // an empty note cell's tooltip and name
  let noteNameKey = 'noteNamed';
  let limits = null;          // tolerance limits of the last full redraw, or null: no verdicts
  let selectedShown = 0;      // how many shown records are selected, as last drawn
  let shownIds = null;        // the shown records' ids, made a while after each redraw
  let shownIdsTimer = 0;
  let boxLabel = '';          // the row checkboxes' spoken name
  let overdueText = '';       // the overdue mark's tooltip
  // The keyboard's place in the list: the focused row's record and its index
  // (a hint, checked against the id), and where Shift+arrows started.
  const focus = { id: null, index: 0, anchor: 0 };
  let parking = false;        // focus moves to the scroll box while its row is refilled

  const area = () => $('table-area');

  // ---- Rows ----
  // One row with its eleven cells; the box is one element, styled as a box.
  function newRow() {
    const row = document.createElement('tr');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.className = 'row-box';
    box.tabIndex = -1;
    box.setAttribute('aria-label', boxLabel);
    row.tabIndex = -1;
    row.appendChild(document.createElement('td')).appendChild(box);
    for (let i = 1; i <= NOTE; i++) row.appendChild(document.createElement('td'));
    row.lastChild.className = 'note';
    return row;
  }

  // A recycled row keeps its cells' text nodes: changing their text costs
  // the engine far less than replacing them, which a jump does for every row.
  function setCell(td, text, className) {
    const node = td.firstChild;
    if (node !== null && node.nodeType === Node.TEXT_NODE && node.nextSibling === null) {
      if (node.data !== text) node.data = text;
    } else {
      td.textContent = text;
    }
    if (td.className !== className) td.className = className;
  }

  // A row whose record is on its way: empty cells, the same height, so
  // nothing moves when it arrives.
  function fillPending(row, key) {
    row.setAttribute('data-id', key);
    row.classList.add('pending');
    row.classList.remove('fail');
    for (let i = 1; i < row.cells.length; i++) setCell(row.cells[i], '', i === NOTE ? 'note' : '');
    labelNote(row.cells[NOTE], '');
    markRow(row, false);
  }

  function fill(row, record) {
    const dev = record.dev || {};
    row.classList.remove('pending');
    const cells = row.cells;
    row.setAttribute('data-id', record.id);
    setCell(cells[1], Proto.dateStr(record), '');
    // Made while its wrench's calibration was overdue: the time is marked,
    // its cell says why (a tooltip, and the screen reader reads the mark's name).
    const overdue = S.overdueOf !== null && S.overdueOf(record);
    setCell(cells[2], overdue ? Proto.timeStr(record) + '‡' : Proto.timeStr(record), overdue ? 'overdue' : '');
    if (overdue) cells[2].title = overdueText; else if (cells[2].title) cells[2].removeAttribute('title');
    setCell(cells[3], Proto.MODES[record.mode] || '?', '');
    setCell(cells[4], Proto.unitName(record.unit, dev), '');
    setCell(cells[5], Proto.fmtTorque(record.presetTorque, record.unit, dev), record.presetTorque === ERR_RAW ? 'err' : '');
    const judged = limits === null ? null : Stats.judge(record, limits);
    setCell(cells[6], Proto.fmtTorque(record.actualTorque, record.unit, dev), actualClass(record, judged));
    setCell(cells[7], Proto.fmtAngle(record.presetAngle), '');
    setCell(cells[8], Proto.fmtAngle(record.actualAngle), judged && judged.angle === Stats.NOK ? 'nok' : '');
    row.classList.toggle('fail', judged !== null && judged.verdict === Stats.NOK);
    setCell(cells[9], record.mode === 2 ? Proto.fmtTorque(record.angleTorque, record.unit, dev) : '0', '');
    setCell(cells[STATION], record.station || '', '');
    setCell(cells[SERIAL], serialOf(record), '');
    setCell(cells[PART], record.part || '', '');
    setCell(cells[PART + 1], record.batch || '', '');
    setCell(cells[PART + 2], record.operator || '', '');
    setCell(cells[NOTE], record.note || '', 'note');
    labelNote(cells[NOTE], record.note || '');
    // Named by its record, so that a screen reader tells one box from the next.
    const box = cells[0].firstChild;
    const name = t('selectRecordAt', { when: `${Proto.dateStr(record)} ${Proto.timeStr(record)}` });
    if (box.getAttribute('aria-label') !== name) box.setAttribute('aria-label', name);
    markRow(row, S.sel.has(record.id));
  }

  // The wrench serial a row shows: its own; a record of this computer
  // without one was made by the store's wrench; "—" for a wrench without one.
  function serialOf(record) {
    const serial = (record.dev && record.dev.serial) || (source.remote ? '' : S.doc.serial);
    return serial || '—';
  }

  // Which of the optional columns show: under all stations the station and
  // the wrench serial; on this computer the wrench serial when its records
  // come from more than one wrench; the part, batch and operator once any
  // record of the list's store has one (all stations: a row in view).
  function showColumns() {
    const station = source.remote;
    const serial = source.remote || manyWrenches(S.doc.records);
    const assigned = Assignment.present(source.remote ? source.loaded() : S.doc.records);
    const table = $('data-table');
    const shown = [['station', station], ['serial', serial]].concat(Assignment.FIELDS.map((f) => [f, assigned[f]]));
    for (const [col, on] of shown) {
      table.classList.toggle('with-' + col, on);
      const head = table.querySelector(`th[data-col="${col}"]`);
      if (head.hidden === on) head.hidden = !on;
    }
    SortHeader.render();
  }

  // Whether the records carry more than one wrench serial (a record
  // without one counts as the store's wrench); stops at the second.
  function manyWrenches(records) {
    let first = null;
    for (const record of records) {
      const serial = (record.dev && record.dev.serial) || S.doc.serial || '';
      if (first === null) first = serial;
      else if (serial !== first) return true;
    }
    return false;
  }

  // A note cut by its cell is whole in its tooltip and its spoken name; an
  // empty one says how to add one. Pending rows (no record yet) have neither.
  function labelNote(cell, note) {
    const pending = cell.parentElement && cell.parentElement.classList.contains('pending');
    const title = pending ? '' : note || noteHint;
    const name = pending ? '' : note ? t(noteNameKey, { text: note }) : noteHint;
    if (cell.title !== title) cell.title = title;
    if (cell.getAttribute('aria-label') !== name) {
      if (name) cell.setAttribute('aria-label', name); else cell.removeAttribute('aria-label');
    }
  }

  // 'err' for an Err reading; with limits set also 'nok' when the torque
  // failed, or 'ok' when the whole record passed (the mark is drawn from the
  // class). A record that failed only on its angle has its cross on the
  // angle cell and none here. Every fill sets it, so a recycled row never
  // keeps another record's verdict.
  function actualClass(record, judged) {
    const base = record.actualTorque === ERR_RAW ? 'err' : '';
    if (judged === null) return base;
    const mark = judged.torque === Stats.NOK ? Stats.NOK : judged.verdict === Stats.OK ? Stats.OK : '';
    return base && mark ? base + ' ' + mark : base || mark;
  }

  function markRow(row, on) {
    row.classList.toggle('sel', on);
    row.firstChild.firstChild.checked = on;
    row.setAttribute('aria-selected', on ? 'true' : 'false');
  }

  // Height of the rows' part of the view: the sticky header covers the rest.
  function rowsViewHeight(box) {
    return box.clientHeight - $('data-table').tHead.offsetHeight;
  }

  // Draws the rows of the current scroll place. `refill`: the list or the
  // texts changed, so every row is filled again; otherwise rows that stay in
  // view are left alone (an open note editor in them stays open).
  function drawWindow(refill) {
    const box = area();
    const body = $('rows');
    const count = source.count();
    body.style.height = TableWindow.spanOf(count, ROW_HEIGHT) + 'px';
    const win = TableWindow.compute({
      scrollTop: box.scrollTop, viewHeight: rowsViewHeight(box), rowHeight: ROW_HEIGHT,
      count, margin: MARGIN_ROWS,
    });
    if (!refill && !win.scaled && shownWindow && shownWindow.first === win.first && shownWindow.end === win.end) return;
    shownWindow = win;
    source.want(win.first, win.end);
    // The keyboard's row was on its way and has come: it goes by its record now.
    if (focus.id !== null && isPendingKey(focus.id) && source.at(focus.index)) focus.id = source.at(focus.index).id;

    const kept = new Map();
    if (!refill) {
      for (let i = win.first; i < win.end; i++) {
        const id = keyAt(i);
        const row = drawn.get(id);
        if (row) { kept.set(id, row); drawn.delete(id); }
      }
    }
    // Rows free for other records; a full redraw takes them in document
    // order, which puts the document back in list order.
    const spare = refill ? Array.from(body.children) : Array.from(drawn.values());
    let reused = 0;
    // A row that leaves the view takes no typing with it, nor the focus: the
    // scroll box holds it until the row is drawn again.
    if (spare.some((row) => row.lastChild.classList.contains('editing'))) NoteEditor.commitOpen();
    const active = document.activeElement;
    if (active && active.parentNode === body && spare.includes(active)) park(box);
    for (let i = win.first; i < win.end; i++) {
      const record = source.at(i);
      const key = record ? record.id : pendingKey(i);
      let row = kept.get(key);
      if (!row) {
        row = reused < spare.length ? spare[reused++] : body.appendChild(newRow());
        if (record) fill(row, record); else fillPending(row, key);
        kept.set(key, row);
      }
      row.style.top = TableWindow.rowTop(i, win, ROW_HEIGHT) + 'px';
      row.classList.toggle('alt', i % 2 === 1);
      // Which row of the whole list this is, for assistive technology; the
      // document holds only a few of them.
      row.setAttribute('aria-rowindex', String(i + FIRST_ROW_INDEX));
    }
    for (const row of spare.slice(reused)) row.remove();
    drawn = kept;
    inListOrder(body, win);
    $('data-table').setAttribute('aria-rowcount', String(count + 1));
    // The focused record's row is back in view while the box holds focus.
    if (document.activeElement === box && focus.id !== null && drawn.has(focus.id)) focusRowElement(drawn.get(focus.id));
  }

  // Keeps the rows in the document in list order, as a screen reader reads
  // them, by moving the fewest: the rows already in order (the longest run
  // of increasing document places) stay, the others are put between them.
  function inListOrder(body, win) {
    const rows = [];
    for (let i = win.first; i < win.end; i++) rows.push(drawn.get(keyAt(i)));
    const place = new Map();
    let at = 0;
    for (let node = body.firstChild; node !== null; node = node.nextSibling) place.set(node, at++);
    let ordered = true;
    for (let i = 1; i < rows.length && ordered; i++) ordered = place.get(rows[i - 1]) < place.get(rows[i]);
    if (ordered) return;
    const stay = longestRising(rows.map((row) => place.get(row)));
    const active = document.activeElement;
    let next = null;
    for (let i = rows.length - 1; i >= 0; i--) {
      if (!stay.has(i) && rows[i].nextSibling !== next) body.insertBefore(rows[i], next);
      next = rows[i];
    }
    if (active && active.isConnected && document.activeElement !== active) active.focus({ preventScroll: true });
  }

  // Indexes of one longest strictly increasing run of `values` (patience sort).
  function longestRising(values) {
    const tails = [];
    const before = new Array(values.length).fill(-1);
    for (let i = 0; i < values.length; i++) {
      let lo = 0;
      let hi = tails.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (values[tails[mid]] < values[i]) lo = mid + 1; else hi = mid;
      }
      if (lo > 0) before[i] = tails[lo - 1];
      tails[lo] = i;
    }
    const keep = new Set();
    for (let i = tails.length ? tails[tails.length - 1] : -1; i >= 0; i = before[i]) keep.add(i);
    return keep;
  }

  // The key of the row at place i: its record's id, or a key of its place
  // while its record is on its way.
  const pendingKey = (i) => '\u0000' + i;
  const isPendingKey = (key) => typeof key === 'string' && key.charCodeAt(0) === 0;
  function keyAt(i) {
    const record = source.at(i);
    return record ? record.id : pendingKey(i);
  }

  function park(box) {
    parking = true;
    box.focus({ preventScroll: true });
    parking = false;
  }

  function renderTable() {
    NoteEditor.commitOpen();
    useSource(S.rowSource || RowSource.ofList(App.visibleRecords()));
    prepareShownIds();
    noteHint = source.remote ? t('centralReadOnly') : t('editNote');
    noteNameKey = source.remote ? 'noteNamedRead' : 'noteNamed';
    boxLabel = t('selectRecord');
    overdueText = t('toolOverdueMark');
    const hadRowFocus = document.activeElement && document.activeElement.parentNode === $('rows');
    limits = Stats.limitsOf(App.tolerance());
    $('stats-btn').hidden = limits === null;
    showColumns();
    drawWindow(true);

    const shown = source.count();
    const empty = $('empty');
    // A list that could not be had says why above the table instead.
    empty.hidden = shown > 0 || (source.remote && source.error !== null);
    empty.textContent = shown > 0 ? '' : t(source.remote ? 'centralEmpty' : emptyKey());
    const total = S.doc.records.length;
    if (source.remote) $('count-label').textContent = source.error !== null && shown === 0 ? '' : t('centralMatching', { n: shown });
    else $('count-label').textContent = total > 0 ? t('countOf', { shown, total }) : '';
    renderSelection();
    findFocus();
    // A row that had focus (the keyboard's delete, a note committed) hands
    // it on to the row now at its place.
    if (hadRowFocus) focusIndex(focus.index, { keepAnchor: true });
  }

  // Why this computer's list is empty: none under the filters beyond the
  // day, none on the day, or no records at all.
  function emptyKey() {
    if (RecordFilter.narrows(S.localFilter, limits !== null)) return 'emptyNoMatch';
    return S.filterDate ? 'emptyNoDate' : 'emptyNoData';
  }

  // After a redraw: the focused record's place in the new list, or the
  // place it had when it is gone (deleted, filtered out).
  function findFocus() {
    if (focus.id === null) return;
    let index = isPendingKey(focus.id) ? -1 : source.indexOf(focus.id, focus.index);
    if (index < 0) index = Math.min(focus.index, source.count() - 1);
    if (index < 0) { focus.id = null; focus.index = 0; return; }
    focus.index = index;
    focus.id = keyAt(index);
  }

  // A new source: the table hears of its rows as they arrive.
  function useSource(next) {
    if (next === source) return;
    unlisten();
    source = next;
    unlisten = source.listen((what) => { if (what === 'rows') { showColumns(); drawWindow(true); } });
  }

  // `shownSelected`: how many shown records are selected, when the caller
  // knows it (counting them costs tens of milliseconds in a large store).
  function renderSelection(shownSelected) {
    const sel = S.sel;
    for (const [id, row] of drawn) markRow(row, sel.has(id));
    const n = shownSelected ?? source.selectedIn(sel);
    selectedShown = n;
    const shown = source.count();
    const all = $('check-all');
    all.checked = n > 0 && n === shown;
    all.indeterminate = n > 0 && n < shown;
    const notice = $('notice');
    notice.hidden = sel.size === 0;
    notice.textContent = sel.size === 0 ? '' : t('itemsSelected', { n: sel.size });
    // The row details follow the one chosen row.
    const chosen = sel.size === 1 ? sel.values().next().value : null;
    if (chosen !== lastChosen) { lastChosen = chosen; App.announce('selection-changed', chosen); }
  }
  let lastChosen = null;

  function setMulti(on) {
    S.multi = on;
    $('multi-select').checked = on;
  }

  // The record a drawn row shows, found by its place in the list.
  function recordOfRow(row) {
    const record = source.at(Number(row.getAttribute('aria-rowindex')) - FIRST_ROW_INDEX);
    return record !== null && record.id === row.dataset.id ? record : null;
  }

  function onRowClick(ev) {
    const target = ev.target;
    if (target.closest('td.editing')) return;
    const row = target.closest('#rows > tr');
    if (!row || row.classList.contains('pending')) return;
    const id = row.dataset.id;
    const index = Number(row.getAttribute('aria-rowindex')) - FIRST_ROW_INDEX;
    focus.id = id;
    focus.index = index;
    focus.anchor = index;
    const cell = target.closest('td');
    // A list held elsewhere is read-only: its note cells select as any cell.
    if (cell && cell.classList.contains('note') && !source.remote) {
      openNote(row);
      return;
    }
    // The box toggles itself before this handler runs; the redraw below then
    // sets it from the selection (cancelling the click would undo that).
    // The clicked record is shown, so the count of shown selected ones
    // follows from the last one without counting them again.
    const onBox = target.classList.contains('row-box');
    const sel = S.sel;
    let shownSelected;
    if (S.multi || onBox || ev.ctrlKey || ev.metaKey) {
      const was = sel.delete(id);
      if (!was) { sel.add(id); keepSelected(row); }
      shownSelected = selectedShown + (was ? -1 : 1);
    } else if (sel.size === 1 && sel.has(id)) {
      sel.clear();
      shownSelected = 0;
    } else {
      sel.clear();
      sel.add(id);
      keepSelected(row);
      shownSelected = 1;
    }
    renderSelection(shownSelected);
  }

  // A selected row of a list held elsewhere is kept by its source, for the
  // exports of the selection, while its page comes and goes.
  function keepSelected(row) {
    if (!source.remote) return;
    const index = Number(row.getAttribute('aria-rowindex')) - FIRST_ROW_INDEX;
    source.keep(recordOfRow(row), index);
  }

  // Selecting every shown record one by one takes a large store tens of
  // milliseconds; copying a set made beforehand, while nothing happens, a
  // fraction of that.
  const SHOWN_IDS_AFTER_MS = 1000;
  function prepareShownIds() {
    shownIds = null;
    clearTimeout(shownIdsTimer);
    if (source.remote) return;
    const list = source.list;
    shownIdsTimer = setTimeout(() => {
      const ids = new Set();
      for (const record of list) ids.add(record.id);
      shownIds = ids;
    }, SHOWN_IDS_AFTER_MS);
  }

  // Selects or unselects every shown record and redraws the marks. With
  // every record shown, unselecting them all is clearing the selection.
  function selectShown(on) {
    // A list held elsewhere may hold millions: it is selected row by row.
    if (source.remote) { renderSelection(); return; }
    const list = source.list;
    const sel = S.sel;
    if (on && shownIds !== null) {
      const all = new Set(shownIds);
      for (const id of sel) all.add(id);
      S.sel = all;
    } else if (on) {
      for (const record of list) sel.add(record.id);
    } else if (list.length === S.doc.records.length) {
      sel.clear();
    } else {
      for (const record of list) sel.delete(record.id);
    }
    renderSelection(on ? list.length : 0);
  }

  function onCheckAll(ev) {
    if (ev.target.checked) setMulti(true);
    selectShown(ev.target.checked);
  }

  function onMultiChange(ev) {
    S.multi = ev.target.checked;
    if (!S.multi && S.sel.size > 1) S.sel.clear();
    renderSelection();
  }

  // Ctrl/Cmd+A outside inputs.
  function selectAllShown() {
    setMulti(true);
    selectShown(true);
  }

  // ---- Keyboard ----
  // A row takes focus; the arrows, Page Up/Down, Home and End move it (the
  // table scrolls to keep it in view), Shift with them extends the selection,
  // Space selects as a click does, Ctrl+Space adds or removes the row,
  // Enter or F2 opens its note, Delete asks to delete the selection.
  const MOVE_KEYS = {
    ArrowDown: (at) => at + 1, ArrowUp: (at) => at - 1,
    PageDown: (at, page) => at + page, PageUp: (at, page) => at - page,
    Home: () => 0, End: () => Infinity,
  };

  const rowsPerPage = (box) => Math.max(1, Math.floor(rowsViewHeight(box) / ROW_HEIGHT) - 1);

  function focusRowElement(row) {
    if (document.activeElement !== row) row.focus({ preventScroll: true });
  }

  // Scrolls as little as needed to show list row `index` whole (or first to
  // `topRow`, in rows, as Page Up/Down do), draws, and gives its row focus.
  function focusIndex(index, { keepAnchor = false, topRow: wantedTop = null } = {}) {
    const box = area();
    const count = source.count();
    if (count === 0) {
      focus.id = null;
      if (document.activeElement !== box) box.focus({ preventScroll: true });
      return;
    }
    index = Math.max(0, Math.min(index, count - 1));
    focus.index = index;
    focus.id = keyAt(index);
    if (!keepAnchor) focus.anchor = index;
    const viewHeight = rowsViewHeight(box);
    const inView = viewHeight / ROW_HEIGHT;
    let pos = shownWindow ? shownWindow.pos : 0;
    let topRow = null;
    if (wantedTop !== null) pos = topRow = Math.max(0, Math.min(wantedTop, count - inView));
    if (index < pos) topRow = index;
    else if (index + 1 > pos + inView) topRow = index + 1 - inView;
    if (topRow !== null) {
      box.scrollTop = TableWindow.scrollTopFor(topRow, { viewHeight, rowHeight: ROW_HEIGHT, count });
    }
    drawWindow(false);
    focus.id = keyAt(index);
    const row = drawn.get(focus.id);
    if (row) focusRowElement(row);
  }

  // Shift+move from `from` to `to`: rows moved over away from the anchor
  // join the selection, rows moved back over towards it leave it.
  function extendSelection(from, to) {
    const sel = S.sel;
    const anchor = focus.anchor;
    const step = to > from ? 1 : -1;
    // Rows of a list held elsewhere whose page is still on its way are passed over.
    const take = (k) => {
      const record = source.at(k);
      if (record === null) return;
      sel.add(record.id);
      if (source.remote) source.keep(record, k);
    };
    const drop = (k) => { const record = source.at(k); if (record !== null) sel.delete(record.id); };
    for (let i = from; i !== to; i += step) {
      const away = Math.abs(i + step - anchor) > Math.abs(i - anchor);
      if (away) { take(i); take(i + step); } else if (i !== anchor) drop(i);
    }
    renderSelection();
  }

  // Space: as a click on the row; Ctrl+Space: as a Ctrl-click.
  function selectFocused(toggle) {
    const row = drawn.get(focus.id);
    if (!row) return;
    const cell = row.cells[2];
    onRowClick({ target: cell, ctrlKey: toggle, metaKey: false });
  }

  function openNote(row) {
    const record = recordOfRow(row);
    if (!record || source.remote) return;
    NoteEditor.edit(row.lastChild, record, {
      label: labelNote,
      // Enter and Escape give focus back to the row, whatever now shows the record.
      onClose: () => { if (drawn.get(record.id)) focusRowElement(drawn.get(record.id)); },
    });
  }

  function onTableKey(ev) {
    const box = area();
    const target = ev.target;
    if (target.closest('td.editing') || target.id === 'check-all') return;
    const row = target === box ? null : target.closest('#rows > tr');
    if (target !== box && !row) return;
    const plain = !ev.altKey && !ev.metaKey;
    // Up from the list's first row reaches the column headers (the sort),
    // as in a grid; Down there comes back.
    if (ev.key === 'ArrowUp' && row && plain && !ev.ctrlKey && !ev.shiftKey && focus.index === 0) {
      ev.preventDefault();
      SortHeader.focusStop();
      return;
    }
    const move = MOVE_KEYS[ev.key];
    if (move && plain && !ev.ctrlKey) {
      ev.preventDefault();
      const from = row ? focus.index : focus.id !== null ? focus.index : firstRowInView();
      if (!row && ev.key !== 'Home' && ev.key !== 'End') { focusIndex(from); return; }
      const to = Math.max(0, Math.min(move(from, rowsPerPage(box)), source.count() - 1));
      // A page key moves the view as far as the focus: the row keeps its place.
      const paging = ev.key === 'PageDown' || ev.key === 'PageUp';
      const topRow = paging && shownWindow ? shownWindow.pos + (to - from) : null;
      if (ev.shiftKey && row && source.count()) extendSelection(from, to);
      focusIndex(to, { keepAnchor: ev.shiftKey && !!row, topRow });
      return;
    }
    if (!row || !plain) return;
    // A list held elsewhere is read-only: no note, no delete; Enter shows
    // the row's details (selecting it when it is not).
    if (ev.key === 'Enter' && source.remote && !ev.ctrlKey && !ev.shiftKey) {
      ev.preventDefault();
      if (!(S.sel.size === 1 && S.sel.has(row.dataset.id))) selectFocused(false);
      App.announce('details-wanted');
      return;
    }
    const writes = ev.key === 'Enter' || ev.key === 'F2' || ev.key === 'Delete';
    if (writes && source.remote) { ev.preventDefault(); return; }
    if (ev.key === ' ' && !ev.shiftKey) {
      ev.preventDefault();
      selectFocused(ev.ctrlKey);
    } else if ((ev.key === 'Enter' || ev.key === 'F2') && !ev.ctrlKey && !ev.shiftKey) {
      ev.preventDefault();
      openNote(row);
    } else if (ev.key === 'Delete' && !ev.ctrlKey && !ev.shiftKey) {
      ev.preventDefault();
      actions.onDelete();
    }
  }

  // The first row wholly in view.
  function firstRowInView() {
    return shownWindow ? Math.min(Math.ceil(shownWindow.pos), Math.max(0, source.count() - 1)) : 0;
  }

  // Tab onto the table: focus goes on to the keyboard's row when it is
  // drawn, or to the first row in view when no row had focus yet.
  function onBoxFocus(ev) {
    const box = area();
    // Shift+Tab back from inside the table stays on the box and goes on out.
    if (parking || ev.target !== box || source.count() === 0 || box.contains(ev.relatedTarget)) return;
    if (focus.id !== null && drawn.has(focus.id)) focusRowElement(drawn.get(focus.id));
    else if (focus.id === null) focusIndex(firstRowInView());
  }

  // ---- Filter ----
  function setFilter(dayKey) {
    S.filterDate = dayKey || null;
    const clear = $('date-clear');
    const clearHadFocus = document.activeElement === clear;
    showDay();
    // A new list starts at its top (its newest record): the old scroll place
    // belongs to another list.
    area().scrollTop = 0;
    App.announce('day-changed', S.filterDate);
    renderTable();
    // The "×" is gone with the filter: focus stays with the date search.
    if (clearHadFocus && clear.hidden) $('date-btn').focus();
  }

  // The date search as the day filter stands.
  function showDay() {
    const label = $('date-label');
    if (S.filterDate) {
      label.removeAttribute('data-i18n');
      label.textContent = S.filterDate.replace(/-/g, '/');
    } else {
      label.setAttribute('data-i18n', 'dateSearch');
      label.textContent = t('dateSearch');
    }
    $('date-clear').hidden = !S.filterDate;
  }

  // Another source of rows (all stations, or this computer again): the day
  // filter and the scroll place are the ones that list had.
  function onSourceChanged(detail) {
    showDay();
    Calendar.close();
    area().scrollTop = detail && detail.scrollTop ? detail.scrollTop : 0;
    shownWindow = null;
    renderTable();
  }

  // `onDelete`: what the Delete key does (the page's delete question).
  let actions = { onDelete: () => {} };
  function wire({ onDelete }) {
    actions = { onDelete };
    const box = area();
    $('data-table').addEventListener('click', onRowClick);
    box.addEventListener('scroll', () => drawWindow(false), { passive: true });
    box.addEventListener('keydown', onTableKey);
    box.addEventListener('focus', onBoxFocus);
    // A view shown again, or a window resized, shows more or fewer rows.
    new ResizeObserver(() => drawWindow(false)).observe(box);
    $('check-all').addEventListener('change', onCheckAll);
    $('multi-select').addEventListener('change', onMultiChange);
    Calendar.wire({ onPick: setFilter });
    App.on('source-changed', onSourceChanged);
    // Back from the row details: the keyboard's row again.
    App.on('table-wanted', () => focusIndex(focus.index, { keepAnchor: true }));
  }

  App.on('main-entered', renderTable);
  App.on('records-changed', renderTable);
  App.on('limits-changed', renderTable);
  App.on('tools-changed', renderTable);
  // A new list starts at its top, as after a day's choice.
  App.on('filter-changed', () => { area().scrollTop = 0; renderTable(); });
  // This computer's list sorted anew starts at its top; All stations asks
  // for its list in the new order and hands it on as a new source.
  App.on('sort-changed', () => { if (!source.remote) { area().scrollTop = 0; renderTable(); } });
  App.on('lang-changed', renderTable);

  return Object.freeze({
    renderTable, renderSelection, setFilter, selectAllShown, wire,
  });
})();
