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

  // Rows drawn by the last renderTable, by record id, and the ids whose rows
  // currently carry the selection mark: a selection change touches only the
  // rows whose mark changes.
  const rowById = new Map();
  const marked = new Set();

  // ---- Table ----
  // Rows are made element by element (quicker than cloning a template for
  // tens of thousands of rows), each with a one-element box.
  function cell(row, text) {
    const td = document.createElement('td');
    td.textContent = text;
    row.appendChild(td);
    return td;
  }

  function makeRow(record, noteTitle) {
    const dev = record.dev || {};
    const row = document.createElement('tr');
    row.setAttribute('data-id', record.id);
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.className = 'row-box';
    box.tabIndex = -1;
    row.appendChild(document.createElement('td')).appendChild(box);
    cell(row, Proto.dateStr(record));
    cell(row, Proto.timeStr(record));
    cell(row, Proto.MODES[record.mode] || '?');
    cell(row, Proto.unitName(record.unit, dev));
    const preset = cell(row, Proto.fmtTorque(record.presetTorque, record.unit, dev));
    if (record.presetTorque === ERR_RAW) preset.className = 'err';
    const actual = cell(row, Proto.fmtTorque(record.actualTorque, record.unit, dev));
    if (record.actualTorque === ERR_RAW) actual.className = 'err';
    cell(row, Proto.fmtAngle(record.presetAngle));
    cell(row, Proto.fmtAngle(record.actualAngle));
    cell(row, record.mode === 2 ? Proto.fmtTorque(record.angleTorque, record.unit, dev) : '0');
    const note = cell(row, record.note || '');
    note.className = 'note';
    note.title = noteTitle;
    return row;
  }

  function renderTable() {
    if (typeof Records !== 'undefined') Records.commitOpenNote();
    const list = App.visibleRecords();
    const noteTitle = t('editNote');
    const fragment = document.createDocumentFragment();
    rowById.clear();
    marked.clear();
    for (const record of list) {
      const row = makeRow(record, noteTitle);
      rowById.set(record.id, row);
      fragment.appendChild(row);
    }
    // A fresh body replaces the old one whole: emptying a body of tens of
    // thousands of rows node by node costs more than building it.
    const old = $('rows');
    const body = old.cloneNode(false);
    body.appendChild(fragment);
    old.replaceWith(body);

    const empty = $('empty');
    empty.hidden = list.length > 0;
    empty.textContent = list.length > 0 ? '' : t(S.filterDate ? 'emptyNoDate' : 'emptyNoData');
    const total = S.doc.records.length;
    $('count-label').textContent = total > 0 ? t('countOf', { shown: list.length, total }) : '';
    renderSelection();
  }

  function markRow(id, on) {
    const row = rowById.get(id);
    if (!row) return false;
    row.classList.toggle('sel', on);
    row.firstChild.firstChild.checked = on;
    return true;
  }

  function renderSelection() {
    const sel = S.sel;
    for (const id of marked) {
      if (!sel.has(id)) { markRow(id, false); marked.delete(id); }
    }
    for (const id of sel) {
      if (!marked.has(id) && markRow(id, true)) marked.add(id);
    }
    const n = marked.size;
    const shown = rowById.size;
    const all = $('check-all');
    all.checked = n > 0 && n === shown;
    all.indeterminate = n > 0 && n < shown;
    const notice = $('notice');
    notice.hidden = sel.size === 0;
    notice.textContent = sel.size === 0 ? '' : t('itemsSelected', { n: sel.size });
  }

  function setMulti(on) {
    S.multi = on;
    $('multi-select').checked = on;
  }

  function onRowClick(ev) {
    const target = ev.target;
    if (target.closest('td.editing')) return;
    const row = target.closest('#rows > tr');
    if (!row) return;
    const id = row.dataset.id;
    const cell = target.closest('td');
    if (cell && cell.classList.contains('note')) {
      Records.editNote(cell, id);
      return;
    }
    // The box toggles itself before this handler runs; the redraw below then
    // sets it from the selection (cancelling the click would undo that).
    const onBox = target.classList.contains('row-box');
    const sel = S.sel;
    if (S.multi || onBox || ev.ctrlKey || ev.metaKey) {
      if (sel.has(id)) sel.delete(id); else sel.add(id);
    } else if (sel.size === 1 && sel.has(id)) {
      sel.clear();
    } else {
      sel.clear();
      sel.add(id);
    }
    renderSelection();
  }

  function onCheckAll(ev) {
    if (ev.target.checked) {
      setMulti(true);
      for (const id of rowById.keys()) S.sel.add(id);
    } else {
      for (const id of rowById.keys()) S.sel.delete(id);
    }
    renderSelection();
  }

  function onMultiChange(ev) {
    S.multi = ev.target.checked;
    if (!S.multi && S.sel.size > 1) S.sel.clear();
    renderSelection();
  }

  // Ctrl/Cmd+A outside inputs.
  function selectAllShown() {
    setMulti(true);
    for (const id of rowById.keys()) S.sel.add(id);
    renderSelection();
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
    for (const record of S.doc.records) daysWithRecords.add(Proto.dateKey(record));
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
    // The table, not its body: the body is replaced at every redraw.
    $('data-table').addEventListener('click', onRowClick);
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
