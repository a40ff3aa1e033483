// RecordTable: the records table with its selection, the notice bar, the count
// line, and the month calendar that filters the list to one day.
'use strict';
const RecordTable = (function () {
  const S = App.state;
  const $ = App.$;
  const t = App.t;
  const el = App.el;
  const ERR_RAW = 65535;
  const CAL_DAYS = 42;

  // The table draws only the rows in view (plus a margin) on a body as tall
  // as the whole list; scrolling recycles rows. Selection, notes and the
  // filter live in the state and the records, never in the rows.
  const ROW_HEIGHT = 22; // the body cells' height in styles.css
  const MARGIN_ROWS = 2;
  const FIRST_ROW_INDEX = 2;  // aria-rowindex of the list's first row (the header row is row 1)

  let list = [];              // the records the table shows, in store order
  let drawn = new Map();      // record id -> its row in the document
  let shownWindow = null;     // the last window drawn
  let noteTitle = '';
  let limits = null;          // tolerance limits of the last full redraw, or null: no verdicts
  let selectedShown = 0;      // how many shown records are selected, as last drawn
  let shownIds = null;        // the shown records' ids, made a while after each redraw
  let shownIdsTimer = 0;

  const area = () => $('table-area');

  // ---- Rows ----
  // One row with its eleven cells; the box is one element, styled as a box.
  function newRow() {
    const row = document.createElement('tr');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.className = 'row-box';
    box.tabIndex = -1;
    row.appendChild(document.createElement('td')).appendChild(box);
    for (let i = 1; i < 11; i++) row.appendChild(document.createElement('td'));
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

  function fill(row, record) {
    const dev = record.dev || {};
    const cells = row.cells;
    row.setAttribute('data-id', record.id);
    setCell(cells[1], Proto.dateStr(record), '');
    setCell(cells[2], Proto.timeStr(record), '');
    setCell(cells[3], Proto.MODES[record.mode] || '?', '');
    setCell(cells[4], Proto.unitName(record.unit, dev), '');
    setCell(cells[5], Proto.fmtTorque(record.presetTorque, record.unit, dev), record.presetTorque === ERR_RAW ? 'err' : '');
    const judged = limits === null ? null : Stats.judge(record, limits);
    setCell(cells[6], Proto.fmtTorque(record.actualTorque, record.unit, dev), actualClass(record, judged));
    setCell(cells[7], Proto.fmtAngle(record.presetAngle), '');
    setCell(cells[8], Proto.fmtAngle(record.actualAngle), judged && judged.angle === Stats.NOK ? 'nok' : '');
    row.classList.toggle('fail', judged !== null && judged.verdict === Stats.NOK);
    setCell(cells[9], record.mode === 2 ? Proto.fmtTorque(record.angleTorque, record.unit, dev) : '0', '');
    setCell(cells[10], record.note || '', 'note');
    cells[10].title = noteTitle;
    markRow(row, S.sel.has(record.id));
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
    body.style.height = TableWindow.spanOf(list.length, ROW_HEIGHT) + 'px';
    const win = TableWindow.compute({
      scrollTop: box.scrollTop, viewHeight: rowsViewHeight(box), rowHeight: ROW_HEIGHT,
      count: list.length, margin: MARGIN_ROWS,
    });
    if (!refill && !win.scaled && shownWindow && shownWindow.first === win.first && shownWindow.end === win.end) return;
    shownWindow = win;

    const kept = new Map();
    if (!refill) {
      for (let i = win.first; i < win.end; i++) {
        const id = list[i].id;
        const row = drawn.get(id);
        if (row) { kept.set(id, row); drawn.delete(id); }
      }
    }
    // Rows free for other records; a full redraw takes them in document
    // order, which puts the document back in list order.
    const spare = refill ? Array.from(body.children) : Array.from(drawn.values());
    let reused = 0;
    // A row that leaves the view takes no typing with it.
    if (spare.some((row) => row.lastChild.classList.contains('editing'))) Records.commitOpenNote();
    for (let i = win.first; i < win.end; i++) {
      const record = list[i];
      let row = kept.get(record.id);
      if (!row) {
        row = reused < spare.length ? spare[reused++] : body.appendChild(newRow());
        fill(row, record);
        kept.set(record.id, row);
      }
      row.style.top = TableWindow.rowTop(i, win, ROW_HEIGHT) + 'px';
      row.classList.toggle('alt', i % 2 === 1);
      // Which row of the whole list this is, for assistive technology; the
      // document holds only a few of them.
      row.setAttribute('aria-rowindex', String(i + FIRST_ROW_INDEX));
    }
    for (const row of spare.slice(reused)) row.remove();
    drawn = kept;
    $('data-table').setAttribute('aria-rowcount', String(list.length + 1));
  }

  function renderTable() {
    if (typeof Records !== 'undefined') Records.commitOpenNote();
    list = App.visibleRecords();
    prepareShownIds();
    noteTitle = t('editNote');
    limits = Stats.limitsOf(S.doc.prefs.tolerance);
    $('stats-btn').hidden = limits === null;
    drawWindow(true);

    const empty = $('empty');
    empty.hidden = list.length > 0;
    empty.textContent = list.length > 0 ? '' : t(S.filterDate ? 'emptyNoDate' : 'emptyNoData');
    const total = S.doc.records.length;
    $('count-label').textContent = total > 0 ? t('countOf', { shown: list.length, total }) : '';
    renderSelection();
  }

  // `shownSelected`: how many shown records are selected, when the caller
  // knows it (counting them costs tens of milliseconds in a large store).
  function renderSelection(shownSelected) {
    const sel = S.sel;
    for (const [id, row] of drawn) markRow(row, sel.has(id));
    let n = shownSelected ?? 0;
    if (shownSelected === undefined && sel.size > 0) for (const record of list) if (sel.has(record.id)) n++;
    selectedShown = n;
    const all = $('check-all');
    all.checked = n > 0 && n === list.length;
    all.indeterminate = n > 0 && n < list.length;
    const notice = $('notice');
    notice.hidden = sel.size === 0;
    notice.textContent = sel.size === 0 ? '' : t('itemsSelected', { n: sel.size });
  }

  function setMulti(on) {
    S.multi = on;
    $('multi-select').checked = on;
  }

  // The record a drawn row shows, found by its place in the list.
  function recordOfRow(row) {
    const record = list[Number(row.getAttribute('aria-rowindex')) - FIRST_ROW_INDEX];
    return record !== undefined && record.id === row.dataset.id ? record : null;
  }

  function onRowClick(ev) {
    const target = ev.target;
    if (target.closest('td.editing')) return;
    const row = target.closest('#rows > tr');
    if (!row) return;
    const id = row.dataset.id;
    const cell = target.closest('td');
    if (cell && cell.classList.contains('note')) {
      const record = recordOfRow(row);
      if (record) Records.editNote(cell, record);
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
      if (!was) sel.add(id);
      shownSelected = selectedShown + (was ? -1 : 1);
    } else if (sel.size === 1 && sel.has(id)) {
      sel.clear();
      shownSelected = 0;
    } else {
      sel.clear();
      sel.add(id);
      shownSelected = 1;
    }
    renderSelection(shownSelected);
  }

  // Selecting every shown record one by one takes a large store tens of
  // milliseconds; copying a set made beforehand, while nothing happens, a
  // fraction of that.
  const SHOWN_IDS_AFTER_MS = 1000;
  function prepareShownIds() {
    shownIds = null;
    clearTimeout(shownIdsTimer);
    shownIdsTimer = setTimeout(() => {
      const ids = new Set();
      for (const record of list) ids.add(record.id);
      shownIds = ids;
    }, SHOWN_IDS_AFTER_MS);
  }

  // Selects or unselects every shown record and redraws the marks. With
  // every record shown, unselecting them all is clearing the selection.
  function selectShown(on) {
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

  // Page Up/Down, Home/End and the arrows scroll the focused table by rows
  // (a scaled body would otherwise move by more than a page per page).
  const SCROLL_KEYS = {
    PageDown: (pos, page) => pos + page, PageUp: (pos, page) => pos - page,
    ArrowDown: (pos) => pos + 1, ArrowUp: (pos) => pos - 1,
    Home: () => 0, End: () => Infinity,
  };

  function onTableKey(ev) {
    const box = area();
    const step = SCROLL_KEYS[ev.key];
    if (ev.target !== box || !step || ev.altKey || ev.ctrlKey || ev.metaKey) return;
    ev.preventDefault();
    const viewHeight = rowsViewHeight(box);
    const page = Math.max(1, Math.floor(viewHeight / ROW_HEIGHT) - 1);
    const pos = shownWindow ? shownWindow.pos : 0;
    const target = Math.max(0, Math.min(step(pos, page), list.length));
    box.scrollTop = TableWindow.scrollTopFor(target, { viewHeight, rowHeight: ROW_HEIGHT, count: list.length });
  }

  // ---- Filter ----
  function setFilter(dayKey) {
    S.filterDate = dayKey || null;
    const label = $('date-label');
    if (S.filterDate) {
      label.removeAttribute('data-i18n');
      label.textContent = S.filterDate.replace(/-/g, '/');
    } else {
      label.setAttribute('data-i18n', 'dateSearch');
      label.textContent = t('dateSearch');
    }
    $('date-clear').hidden = !S.filterDate;
    // A new list starts at its top (its newest record): the old scroll place
    // belongs to another list.
    area().scrollTop = 0;
    renderTable();
  }

  // ---- Calendar ----
  const calendarOpen = () => !$('calendar').hidden;
  function closeCalendar() { $('calendar').hidden = true; }

  function toggleCalendar() {
    if (calendarOpen()) { closeCalendar(); return; }
    S.calMonth = startMonth();
    renderCalendar();
    $('calendar').hidden = false;
  }

  function startMonth() {
    if (S.filterDate) {
      const [y, m] = S.filterDate.split('-').map(Number);
      return { y, m: m - 1 };
    }
    const first = S.doc.records[0];
    if (first) return { y: first.y, m: first.mo - 1 };
    const now = new Date();
    return { y: now.getFullYear(), m: now.getMonth() };
  }

  function moveMonth(step) {
    const d = new Date(S.calMonth.y, S.calMonth.m + step, 1);
    S.calMonth = { y: d.getFullYear(), m: d.getMonth() };
    renderCalendar();
  }

  const keyOfDate = (date) => Proto.dateKey(Proto.fromDate(date));

  // Month title and weekday initials in the page's language, by the browser's
  // locale data; an unknown tag falls back to the default locale.
  function formatter(options) {
    try { return new Intl.DateTimeFormat(I18n.lang, options); } catch (e) { return new Intl.DateTimeFormat(undefined, options); }
  }

  function renderCalendar() {
    const { y, m } = S.calMonth;
    const daysWithRecords = new Set();
    for (const record of S.doc.records) daysWithRecords.add(App.dayOf(record));
    const todayKey = keyOfDate(new Date());

    const head = el('div', { class: 'cal-head' },
      el('button', { type: 'button', class: 'cal-prev', dataset: { step: '-1' } }, '‹'),
      el('span', { class: 'cal-title' }, formatter({ month: 'long', year: 'numeric' }).format(new Date(y, m, 1))),
      el('button', { type: 'button', class: 'cal-next', dataset: { step: '1' } }, '›'));

    const grid = el('div', { class: 'cal-grid' });
    const weekday = formatter({ weekday: 'narrow' });
    for (let i = 0; i < 7; i++) grid.appendChild(el('span', { class: 'cal-wd' }, weekday.format(new Date(2023, 0, 1 + i))));
    const first = new Date(y, m, 1);
    for (let i = 0; i < CAL_DAYS; i++) {
      const day = new Date(y, m, 1 - first.getDay() + i);
      const key = keyOfDate(day);
      const marks = ['cal-day'];
      if (day.getMonth() !== m) marks.push('other');
      if (daysWithRecords.has(key)) marks.push('has');
      if (key === S.filterDate) marks.push('picked');
      if (key === todayKey) marks.push('today');
      grid.appendChild(el('button', { type: 'button', class: marks.join(' '), dataset: { day: key } }, String(day.getDate())));
    }
    $('calendar').replaceChildren(head, grid);
  }

  function refreshCalendar() {
    if (calendarOpen()) renderCalendar();
  }

  function onCalendarClick(ev) {
    ev.stopPropagation();
    const button = ev.target.closest('button');
    if (!button) return;
    if (button.dataset.step) moveMonth(Number(button.dataset.step));
    else if (button.dataset.day) {
      closeCalendar();
      setFilter(button.dataset.day);
    }
  }

  function wire() {
    const box = area();
    $('data-table').addEventListener('click', onRowClick);
    box.addEventListener('scroll', () => drawWindow(false), { passive: true });
    box.addEventListener('keydown', onTableKey);
    // A view shown again, or a window resized, shows more or fewer rows.
    new ResizeObserver(() => drawWindow(false)).observe(box);
    $('check-all').addEventListener('change', onCheckAll);
    $('multi-select').addEventListener('change', onMultiChange);
    $('date-btn').addEventListener('click', (ev) => { ev.stopPropagation(); toggleCalendar(); });
    $('calendar').addEventListener('click', onCalendarClick);
  }

  return Object.freeze({
    renderTable, renderSelection, setFilter, renderCalendar, refreshCalendar, closeCalendar,
    calendarOpen, selectAllShown, wire,
  });
})();
