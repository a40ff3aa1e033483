// StatsView: the statistics of the records in view (the selection, or else
// the shown list under the day filter), one row per preset torque and unit,
// and the run chart of the chosen row. Opened by the data view's Statistics
// button, which shows while tolerance limits are set.
'use strict';
const StatsView = (function () {
  const $ = (id) => document.getElementById(id);
  const FONT = '"Helvetica Neue", Helvetica, Arial, "Microsoft JhengHei", "PingFang TC", "Yu Gothic UI", "Malgun Gothic", sans-serif';
  const NOK_COLUMN = 4;
  // A store with many presets gives hundreds of rows: like the records
  // table, the statistics table holds only the rows in view (plus a margin)
  // on a body as tall as all of them.
  const ROW_HEIGHT = 24; // the rows' height in styles.css
  const MARGIN_ROWS = 4;
  let shownWindow = null;

  // What the view shows; computed on opening, drawn again on a language,
  // theme or size change.
  const shown = { records: [], fromSelection: false, groups: [], chosen: null };

  function open() {
    const selected = App.selectedRecords();
    shown.fromSelection = selected.length > 0;
    shown.records = shown.fromSelection ? selected : App.visibleRecords();
    shown.groups = Stats.summarise(shown.records, Stats.limitsOf(App.state.doc.prefs.tolerance), Proto);
    const largest = Stats.largest(shown.groups);
    shown.chosen = largest ? largest.key : null;
    render();
  }

  function render() {
    renderTable();
    drawChart();
  }

  function renderTable() {
    const t = App.t;
    $('stats-title').textContent = t(shown.fromSelection ? 'statsOfSelection' : 'statsOfShown', { n: shown.records.length });
    const count = shown.groups.length;
    $('stats-table').tBodies[0].style.height = TableWindow.spanOf(count, ROW_HEIGHT) + 'px';
    $('stats-table').setAttribute('aria-rowcount', String(count + 1));
    const empty = $('stats-empty');
    empty.hidden = count > 0;
    empty.textContent = count > 0 ? '' : t('stNone');
    scrollToChosen();
    drawRows(true);
  }

  const tableBox = () => $('stats-table').parentElement;
  const rowsViewHeight = () => tableBox().clientHeight - $('stats-table').tHead.offsetHeight;

  // The chosen row (the largest group at first) is brought into view.
  function scrollToChosen() {
    const index = shown.groups.findIndex((g) => g.key === shown.chosen);
    const box = tableBox();
    const view = rowsViewHeight();
    if (index < 0 || view <= 0) { box.scrollTop = 0; return; }
    const top = index * ROW_HEIGHT;
    if (top < box.scrollTop || top + ROW_HEIGHT > box.scrollTop + view) {
      box.scrollTop = TableWindow.scrollTopFor(index, { viewHeight: view, rowHeight: ROW_HEIGHT, count: shown.groups.length });
    }
  }

  function newRow(group, index) {
    const row = document.createElement('tr');
    const chosen = group.key === shown.chosen;
    row.tabIndex = 0;
    row.dataset.key = group.key;
    row.setAttribute('aria-selected', String(chosen));
    row.setAttribute('aria-rowindex', String(index + 2));
    row.className = (index % 2 ? 'alt' : '') + (chosen ? ' on' : '');
    Stats.rowTexts(group).forEach((text, i) => {
      const cell = row.appendChild(document.createElement('td'));
      cell.textContent = text;
      if (i === NOK_COLUMN && group.nok > 0) cell.className = 'nok';
    });
    return row;
  }

  // The rows of the current scroll place; `again`: the groups or texts
  // changed, so the rows are made anew even when the window is the same.
  function drawRows(again) {
    const win = TableWindow.compute({
      scrollTop: tableBox().scrollTop, viewHeight: rowsViewHeight(), rowHeight: ROW_HEIGHT,
      count: shown.groups.length, margin: MARGIN_ROWS,
    });
    if (!again && shownWindow && shownWindow.first === win.first && shownWindow.end === win.end && !win.scaled) return;
    shownWindow = win;
    const rows = [];
    for (let i = win.first; i < win.end; i++) {
      const row = newRow(shown.groups[i], i);
      row.style.top = TableWindow.rowTop(i, win, ROW_HEIGHT) + 'px';
      rows.push(row);
    }
    $('stats-table').tBodies[0].replaceChildren(...rows);
  }

  function choose(key) {
    shown.chosen = key;
    for (const row of $('stats-table').tBodies[0].rows) {
      const on = row.dataset.key === key;
      row.classList.toggle('on', on);
      row.setAttribute('aria-selected', String(on));
    }
    drawChart();
  }

  // The chart's colours follow the theme through the style sheet.
  function chartStyle() {
    const css = getComputedStyle(document.documentElement);
    const v = (name) => css.getPropertyValue(name).trim();
    return {
      background: v('--surface'), text: v('--text'), muted: v('--muted'), grid: v('--line'),
      line: v('--chart-line'), point: v('--chart-point'), preset: v('--chart-preset'),
      limit: v('--danger'), nok: v('--danger'), family: FONT, size: 12,
    };
  }

  function chartTexts(group) {
    const t = App.t;
    const when = (record) => (record ? `${Proto.dateStr(record)} ${Proto.timeStr(record)}` : '');
    return {
      title: group ? t('chartTitle', { preset: group.presetText, unit: group.unit }) : '',
      preset: t('chartPreset'), upper: t('chartUpper'), lower: t('chartLower'), ok: 'OK', nok: 'NOK',
      first: group ? when(group.first) : '', last: group ? when(group.last) : '', none: t('chartNone'),
    };
  }

  function drawChart() {
    const canvas = $('stats-chart');
    const box = canvas.parentElement;
    const width = box.clientWidth;
    const height = box.clientHeight;
    if (App.state.view !== 'stats' || !width || !height) return;
    const ratio = window.devicePixelRatio || 1;
    // A new size only when it changed: setting it makes the engine a new
    // pixel buffer (the chart paints its whole background anyway).
    if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
      canvas.width = Math.round(width * ratio);
      canvas.height = Math.round(height * ratio);
      canvas.style.width = width + 'px';
      canvas.style.height = height + 'px';
    }
    const ctx = canvas.getContext('2d');
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    const group = shown.groups.find((g) => g.key === shown.chosen) || null;
    const texts = chartTexts(group);
    Stats.drawRunChart(ctx, { x: 0, y: 0, w: width, h: height }, group, chartStyle(), texts);
    canvas.setAttribute('aria-label', texts.title || texts.none);
  }

  function wire() {
    $('stats-btn').addEventListener('click', () => App.showView('stats'));
    $('stats-close').addEventListener('click', () => App.showView('data'));
    const body = $('stats-table').tBodies[0];
    body.addEventListener('click', (ev) => {
      const row = ev.target.closest('tr');
      if (row) choose(row.dataset.key);
    });
    body.addEventListener('keydown', (ev) => {
      const row = ev.target.closest('tr');
      if (!row || (ev.key !== 'Enter' && ev.key !== ' ')) return;
      ev.preventDefault();
      choose(row.dataset.key);
    });
    tableBox().addEventListener('scroll', () => drawRows(false), { passive: true });
    new ResizeObserver(() => { if (App.state.view === 'stats') drawRows(false); }).observe(tableBox());
    new ResizeObserver(() => drawChart()).observe($('stats-chart').parentElement);
    // The theme lives in the root's data-theme; the chart is a picture, so it is drawn again.
    new MutationObserver(() => drawChart()).observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
  }

  if (typeof document !== 'undefined' && $('view-stats')) wire();

  return Object.freeze({ open, render, drawChart, get groups() { return shown.groups; } });
})();
