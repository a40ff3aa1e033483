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
  function rowTemplate() {
    const box = el('label', { class: 'chk sm' }, el('input', { type: 'checkbox', tabindex: '-1' }), el('span'));
    const cells = [el('td', null, box)];
    for (let i = 0; i < 9; i++) cells.push(el('td'));
    cells.push(el('td', { class: 'note', title: t('editNote') }));
    return el('tr', null, ...cells);
  }

  function fillRow(row, record) {
    const dev = record.dev || {};
    const cells = row.children;
    row.setAttribute('data-id', record.id);
    cells[1].textContent = Proto.dateStr(record);
    cells[2].textContent = Proto.timeStr(record);
    cells[3].textContent = Proto.MODES[record.mode] || '?';
    cells[4].textContent = Proto.unitName(record.unit, dev);
    cells[5].textContent = Proto.fmtTorque(record.presetTorque, record.unit, dev);
    if (record.presetTorque === ERR_RAW) cells[5].className = 'err';
    cells[6].textContent = Proto.fmtTorque(record.actualTorque, record.unit, dev);
    if (record.actualTorque === ERR_RAW) cells[6].className = 'err';
    cells[7].textContent = Proto.fmtAngle(record.presetAngle);
    cells[8].textContent = Proto.fmtAngle(record.actualAngle);
    cells[9].textContent = record.mode === 2 ? Proto.fmtTorque(record.angleTorque, record.unit, dev) : '0';
    cells[10].textContent = record.note || '';
  }

  function renderTable() {
    if (typeof Records !== 'undefined') Records.commitOpenNote();
    const list = App.visibleRecords();
    const template = rowTemplate();
    const fragment = document.createDocumentFragment();
    rowById.clear();
    marked.clear();
    for (const record of list) {
      const row = template.cloneNode(true);
      fillRow(row, record);
      rowById.set(record.id, row);
      fragment.appendChild(row);
    }
    const body = $('rows');
    body.textContent = '';
    body.appendChild(fragment);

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
    row.firstChild.firstChild.firstChild.checked = on;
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
    const onBox = !!target.closest('.chk');
    // The redraw sets the box; the label must not toggle it as well.
    if (onBox) ev.preventDefault();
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

  const keyOfDate = (d) => Proto.dateKey({ y: d.getFullYear(), mo: d.getMonth() + 1, d: d.getDate() });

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
    $('rows').addEventListener('click', onRowClick);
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
