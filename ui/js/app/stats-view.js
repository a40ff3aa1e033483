// StatsView: the statistics of the records in view (the selection, or else
// the shown list under the day filter), one row per preset torque and unit,
// and the charts of the chosen row: the run chart, the capability histogram
// and the X̄/R chart with its table of control limits. Opened by the data
// view's Statistics button, which shows while tolerance limits are set.
'use strict';
const StatsView = (function () {
  const $ = (id) => document.getElementById(id);
  const FONT = '"Helvetica Neue", Helvetica, Arial, "Microsoft JhengHei", "PingFang TC", "Yu Gothic UI", "Malgun Gothic", sans-serif';
  const NOK_COLUMN = 4;
  const CAPABILITY_COLUMNS = [10, 11];
  // A store with many presets gives hundreds of rows: like the records
  // table, the statistics table holds only the rows in view (plus a margin)
  // on a body as tall as all of them.
  const ROW_HEIGHT = 24; // the rows' height in styles.css
  const MARGIN_ROWS = 4;
  let shownWindow = null;
  // The table's counts with the language's digit grouping, as every count on the page.
  const countText = (n) => LangFormat.count(n, I18n.lang);

  // What the view shows; computed on opening, drawn again on a language,
  // theme or size change.
  // `end`: where the run chart's readings end (null: the newest); the X̄/R
  // chart shows the subgroups up to there. `control`: the chosen group's X̄/R
  // figures, worked out once per group and subgroup size.
  // `failed`: why the program could not work the figures out ({key, reason}), or null.
  // `xbarOf`: whose subgroups the X̄/R chart draws, and how many of the group's readings.
  const shown = { records: [], fromSelection: false, groups: [], chosen: null, limits: null, subgroup: 5, end: null, control: null, xbarOf: null, remote: false, total: 0,
    failed: null, study: null, studyWrench: null, studyN: null };
  const drawn = { run: null, xbar: null };

  // The figures of the shown list are worked out ahead, once the page has
  // been left alone for a moment after the list or the limits changed, so
  // that the Statistics button finds them made; a list or limits changed
  // since (a selection, a day, a record more or less) are worked out then.
  const summaryOf = Stats.summaryCache(Proto);
  const AHEAD_AFTER_MS = 500;
  let aheadTimer = null;
  function summariseLater() {
    clearTimeout(aheadTimer);
    aheadTimer = setTimeout(summariseAhead, AHEAD_AFTER_MS);
  }
  function summariseAhead() {
    const limits = Stats.limitsOf(App.tolerance());
    // Without limits the button is not shown; a list held elsewhere is summarised there.
    if (limits === null || App.state.screen !== 'main' || (App.state.rowSource && App.state.rowSource.remote)) return;
    summaryOf(App.visibleRecords(), limits);
  }

  function open() {
    const source = App.state.rowSource;
    if (source && source.remote) { openRemote(source); return; }
    shown.remote = false;
    shown.failed = null;
    const selected = App.selectedRecords();
    shown.fromSelection = selected.length > 0;
    shown.records = shown.fromSelection ? selected : App.visibleRecords();
    const tolerance = App.tolerance();
    shown.limits = Stats.limitsOf(tolerance);
    shown.subgroup = Stats.subgroupOf(tolerance);
    shown.groups = summaryOf(shown.records, shown.limits);
    const largest = Stats.largest(shown.groups);
    shown.chosen = largest ? largest.key : null;
    shown.end = null;
    shown.control = null;
    shown.studyN = null;
    render();
  }

  // ---- a list held elsewhere: the program works out the figures ----
  // (aggregates in the database) and sends each group's newest readings for
  // the charts; nothing of the list is fetched here.
  let remoteSeq = 0;
  async function openRemote(source) {
    const seq = ++remoteSeq;
    const tolerance = App.tolerance();
    Object.assign(shown, {
      remote: true, fromSelection: false, records: [], groups: [], chosen: null, end: null, control: null,
      limits: Stats.limitsOf(tolerance), subgroup: Stats.subgroupOf(tolerance), total: 0, failed: null,
    });
    render();
    let answer;
    try {
      answer = await Api.centralStats(source.about.filter, Stats.wireTolerance(tolerance), shown.subgroup);
    } catch (e) {
      // Said in the view, with a retry: never as a count of none.
      if (seq !== remoteSeq) return;
      const error = CentralBrowse.errorOf(App.errText(e));
      const away = error.code === 'offline' || error.code === 'timeout';
      shown.failed = { key: away ? 'statsUnreachable' : 'centralErrOther', reason: error.reason };
      render();
      return;
    }
    if (seq !== remoteSeq || App.state.rowSource !== source) return;
    const groups = Array.isArray(answer && answer.groups) ? answer.groups : [];
    shown.groups = groups.map((g) => groupOfServer(g, shown.limits));
    shown.total = shown.groups.reduce((sum, g) => sum + g.n, 0);
    const largest = Stats.largest(shown.groups);
    shown.chosen = largest ? largest.key : null;
    render();
  }

  const FAIL_BITS = { torque: Stats.FAIL_TORQUE, angle: Stats.FAIL_ANGLE, both: Stats.FAIL_TORQUE | Stats.FAIL_ANGLE };
  // "2025-03-07T09:05:00" -> the record fields the chart's time texts read.
  function whenOf(text) {
    const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})/.exec(String(text));
    return m ? { y: +m[1], mo: +m[2], d: +m[3], h: +m[4], mi: +m[5], s: +m[6] } : null;
  }

  // A group as the program sends it -> the shape the table and charts draw.
  function groupOfServer(g, limits) {
    const points = Array.isArray(g.points) ? g.points : [];
    const text = String(g.presetText);
    const places = /^\d+\.(\d+)$/.test(text) ? text.split('.')[1].length : 0;
    const preset = typeof g.preset === 'number' ? g.preset : null;
    const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
    const n = Number(g.n) || 0;
    // The limits and the share OK as the program computed them.
    return {
      key: `${g.unit}|${preset === null ? 'Err' : preset}`, unit: String(g.unit), preset, places, presetText: text,
      n, ok: limits ? Number(g.ok) || 0 : null, nok: limits ? Number(g.nok) || 0 : null,
      pctOk: limits ? num(g.pctOk) : null,
      mean: num(g.mean), min: num(g.min), max: num(g.max), sd: num(g.sd), cp: num(g.cp), cpk: num(g.cpk),
      usl: num(g.usl), lsl: num(g.lsl),
      values: Float64Array.from(points, (p) => Number(p.v)),
      nokAt: Uint8Array.from(points, (p) => FAIL_BITS[p.fail] || 0),
      records: points.map((p) => whenOf(p.t)),
      m: Number(g.m) || 0, subgroups: subgroupsOfServer(g.subgroups),
    };
  }

  // The X̄/R chart's subgroups the program formed over the whole filter, or null.
  function subgroupsOfServer(sg) {
    if (!sg || !Array.isArray(sg.means)) return null;
    return {
      wrench: `${sg.serial || App.t('centralNoSerial')} (${sg.station})`, size: Number(sg.size), total: Number(sg.total) || 0,
      means: Float64Array.from(sg.means, Number), ranges: Float64Array.from(sg.ranges, Number),
      first: sg.first.map(whenOf), last: sg.last.map(whenOf),
    };
  }

  // The X̄/R chart of the group's rational subgroups: consecutive readings of
  // one wrench (the one with the most readings), as formed by the program
  // under all stations, else here; with what it shows of the group.
  function controlOf(group) {
    const rules = Stats.rulesOf(App.state.doc.prefs);
    const size = shown.subgroup;
    if (shown.remote) {
      const sg = group.subgroups && group.subgroups.size === size ? group.subgroups : null;
      const none = new Float64Array(0);
      const chart = Stats.controlChartOf(sg ? sg.means : none, sg ? sg.ranges : none, size, rules);
      return { chart, of: sg && { wrench: sg.wrench, total: sg.total, first: sg.first, last: sg.last, readings: group.m } };
    }
    const formed = Stats.rationalSubgroups(group, serialOf, size);
    const count = formed ? formed.means.length : 0;
    const chart = formed ? Stats.controlChartOf(formed.means, formed.ranges, size, rules, formed.readings - count * size)
      : Stats.controlChart(new Float64Array(0), size, rules);
    return { chart, of: formed && { wrench: formed.wrench, total: count, first: formed.first, last: formed.last, readings: group.values.length } };
  }

  function render() {
    renderTable();
    drawChart();
  }

  function renderTable() {
    const t = App.t;
    $('stats-title').textContent = shown.failed ? t(shown.failed.key) : shown.remote ? t('centralStatsOf', { n: shown.total })
      : t(shown.fromSelection ? 'statsOfSelection' : 'statsOfShown', { n: shown.records.length });
    $('stats-retry').hidden = shown.failed === null;
    fitCounts();
    const count = shown.groups.length;
    $('stats-table').tBodies[0].style.height = TableWindow.spanOf(count, ROW_HEIGHT) + 'px';
    $('stats-table').setAttribute('aria-rowcount', String(count + 1));
    const empty = $('stats-empty');
    empty.hidden = count > 0;
    empty.textContent = count > 0 ? '' : shown.failed ? shown.failed.reason : t('stNone');
    const note = $('stats-note');
    note.hidden = !shown.groups.some(Stats.capabilityWeak);
    note.textContent = note.hidden ? '' : t('stFewNote', { n: Stats.CAPABILITY_MIN });
    scrollToChosen();
    drawRows(true);
  }

  // The count columns hold the largest count shown whole, as it is written
  // (with the language's digit grouping): a plant's 13,107,000 as well as a
  // store's 65,535.
  const COUNT_HEADS = [2, 3, 4];
  function fitCounts() {
    const most = shown.groups.reduce((m, g) => Math.max(m, g.n), 0);
    const widest = countText(Math.max(most, 65535)).replace(/\d/g, '0');
    const heads = $('stats-table').tHead.rows[0].cells;
    for (const i of COUNT_HEADS) if (heads[i].dataset.widest !== widest) heads[i].dataset.widest = widest;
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
    Stats.rowTexts(group, countText).forEach((text, i) => {
      const cell = row.appendChild(document.createElement('td'));
      cell.textContent = text;
      if (i === NOK_COLUMN && group.nok > 0) cell.className = 'nok';
      if (CAPABILITY_COLUMNS.includes(i) && Stats.capabilityWeak(group)) {
        cell.className = 'weak';
        cell.title = App.t('stFewNote', { n: Stats.CAPABILITY_MIN });
      }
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
    if (key !== shown.chosen) { shown.end = null; shown.control = null; }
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
      background: v('--surface'), text: v('--text'), muted: v('--muted-text'), grid: v('--line'),
      line: v('--chart-line'), point: v('--chart-point'), preset: v('--chart-preset'),
      limit: v('--danger-text'), nok: v('--danger'), angle: v('--chart-angle'), bar: v('--chart-bar'), curve: v('--chart-point'),
      family: FONT, size: 12,
    };
  }

  const when = (record) => (record ? `${Proto.dateStr(record)} ${Proto.timeStr(record)}` : '');
  const whenAt = (group) => (i) => when(group.records[i]);
  // Reading i of the X̄/R chart: the first of its subgroup, else the last.
  const subgroupWhen = (of) => (i) => {
    const g = Math.floor(i / shown.subgroup);
    return when(i % shown.subgroup === 0 ? of.first[g] : of.last[g]);
  };

  function chartTexts(group) {
    const t = App.t;
    const angleLimits = !!shown.limits && Stats.judgesAngles(shown.limits);
    return {
      title: group ? t('chartTitle', { preset: group.presetText, unit: group.unit }) : '',
      preset: t('chartPreset'), upper: t('chartUpper'), lower: t('chartLower'), ok: 'OK',
      nok: angleLimits ? t('chartNokTorque') : 'NOK', angleNok: angleLimits ? t('chartNokAngle') : null,
      whenAt: group ? whenAt(group) : null, none: t('chartNone'),
    };
  }

  function histogramTexts(group) {
    const t = App.t;
    const figure = (v) => (v === null || v === undefined ? '—' : v.toFixed(2));
    return {
      title: group ? t('histTitle', { preset: group.presetText, unit: group.unit }) : '',
      preset: t('chartPreset'), upper: t('chartUpper'), lower: t('chartLower'),
      readings: t('histReadings'), mean: t('stMean'), sigma: t('histSigma'), normal: t('histNormal'),
      n: !group ? '' : shown.remote && group.values.length < group.m
        ? t('histShownOf', { shown: countText(group.values.length), n: countText(group.m) }) : `n = ${group.values.length}`, cp: group ? `Cp ${figure(group.cp)}` : '', cpk: group ? `Cpk ${figure(group.cpk)}` : '',
      few: group ? Stats.capabilityWeak(group) : false, fewNote: t('histFew', { n: Stats.CAPABILITY_MIN }), none: t('chartNone'),
    };
  }

  function controlTexts(group) {
    const t = App.t;
    return {
      title: group ? t('xbarTitle', { preset: group.presetText, unit: group.unit, k: shown.subgroup }) : '',
      beyond: t('ctlBeyond'), run: t('ctlRules'), whenAt: group && shown.xbarOf ? subgroupWhen(shown.xbarOf) : null,
      none: group ? t('ctlTooFew', { k: shown.subgroup }) : t('chartNone'),
    };
  }

  // A canvas the size of its box in device pixels, with its context set to
  // CSS pixels; null while the box is not laid out.
  function canvasIn(id) {
    const canvas = $(id);
    const box = canvas.parentElement;
    const width = box.clientWidth;
    const height = box.clientHeight;
    if (!width || !height) return null;
    const ratio = window.devicePixelRatio || 1;
    // A new size only when it changed: setting it makes the engine a new
    // pixel buffer (the charts paint their whole background anyway).
    if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
      canvas.width = Math.round(width * ratio);
      canvas.height = Math.round(height * ratio);
      canvas.style.width = width + 'px';
      canvas.style.height = height + 'px';
    }
    const ctx = canvas.getContext('2d');
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    return { canvas, ctx, box: { x: 0, y: 0, w: width, h: height } };
  }

  function chosenGroup() {
    return shown.groups.find((g) => g.key === shown.chosen) || null;
  }

  // A chart's text alternative: its title and the group's figures (n, mean,
  // limits, NOK count), the table's texts for them.
  const MEAN_COLUMN = 6;
  function spoken(title, none, group) {
    if (!group || !title) return title || none;
    const limit = (v) => (v === null || v === undefined ? '—' : Charts.lineValueText(v, group.places));
    return App.t('chartFigures', {
      title, n: group.n, mean: Stats.rowTexts(group)[MEAN_COLUMN], lower: limit(group.lsl), upper: limit(group.usl),
      nok: group.nok === null || group.nok === undefined ? '—' : group.nok,
    });
  }

  function drawChart() {
    if (App.state.view !== 'stats') return;
    const group = chosenGroup();
    const style = chartStyle();
    if (group && !shown.control) ({ chart: shown.control, of: shown.xbarOf } = controlOf(group));
    const run = canvasIn('stats-chart');
    if (run) {
      const texts = chartTexts(group);
      drawn.run = Charts.drawRunChart(run.ctx, run.box, group, style, texts, { end: shown.end });
      run.canvas.setAttribute('aria-label', spoken(texts.title, texts.none, group));
    }
    const hist = canvasIn('stats-histogram');
    if (hist) {
      const texts = histogramTexts(group);
      Charts.drawHistogram(hist.ctx, hist.box, group, style, texts);
      hist.canvas.setAttribute('aria-label', spoken(texts.title, texts.none, group));
    }
    const xbar = canvasIn('stats-xbar');
    if (xbar) {
      const texts = controlTexts(group);
      const end = xbarEnd(group);
      drawn.xbar = Charts.drawControlChart(xbar.ctx, xbar.box, group ? shown.control : null, group ? group.places : 0, style, texts, { end });
      xbar.canvas.setAttribute('aria-label', spoken(texts.title, texts.none, group));
    }
    renderControl(group);
    renderXbarOf(group);
    renderAlarms(group);
    renderStudy(group);
    renderNav();
  }

  // The subgroups up to the run chart's last reading: of the chart's wrench,
  // those of its readings until there (here only: under all stations the run
  // chart holds the group's newest readings, the subgroups the whole filter).
  function xbarEnd(group) {
    if (shown.end === null || !shown.control || shown.remote || !shown.xbarOf) return null;
    let readings = 0;
    for (let i = 0; i < shown.end; i++) if (serialOf(group.records[i]) === shown.xbarOf.wrench) readings++;
    return Math.ceil(readings / shown.subgroup);
  }

  // Under the X̄/R chart, whose subgroups it draws and how many of the group's readings.
  function renderXbarOf(group) {
    const of = group ? shown.xbarOf : null;
    $('stats-xbar-of').textContent = of && shown.control.count ? App.t('xbarOfWrench', {
      shown: countText(shown.control.count), total: countText(of.total), k: shown.subgroup, wrench: of.wrench,
      covered: countText(of.total * shown.subgroup), n: countText(of.readings),
    }) : '';
  }

  // Under the X̄/R chart, each rule that marked a subgroup, with the
  // subgroups (numbered from 1) it marked: the first ones, then "…".
  const ALARMS_LISTED = 8;
  function renderAlarms(group) {
    const t = App.t;
    const chart = group ? shown.control : null;
    const items = [];
    if (chart && chart.count) {
      const list = Stats.alarmList(chart);
      for (const { rule, at } of list) {
        const numbers = at.slice(0, ALARMS_LISTED).map((g) => String(g + 1)).join(', ') + (at.length > ALARMS_LISTED ? ', …' : '');
        items.push([t('ctlAlarm', { rule, name: t('nelson' + rule), at: numbers }), '']);
      }
      const on = Stats.rulesIn(chart.rules);
      if (!on.length) items.push([t('ctlRulesOff'), 'none']);
      else if (!list.length) items.push([t('ctlNoAlarm', { rules: on.join(', ') }), 'none']);
    }
    $('stats-alarms').replaceChildren(...items.map(([text, cls]) => {
      const li = document.createElement('li');
      li.textContent = text;
      if (cls) li.className = cls;
      return li;
    }));
  }

  // ---- machine capability: one wrench at the chosen preset ----

  const serialOf = (record) => {
    const dev = (record && record.dev) || {};
    return dev.serial || App.state.doc.serial || Proto.modelName(dev);
  };

  function studyOf(group) {
    if (!group || shown.remote) return null;
    const wrenches = Stats.byWrench(group, serialOf);
    if (!wrenches.length) return null;
    if (!wrenches.some((w) => w.serial === shown.studyWrench)) shown.studyWrench = wrenches[0].serial;
    const wrench = wrenches.find((w) => w.serial === shown.studyWrench);
    const plan = Object.assign(Stats.studyOf(App.state.doc.prefs), shown.studyN ? { n: shown.studyN } : {});
    const study = Stats.machineCapability(wrench.values, group.usl, group.lsl, plan);
    return Object.assign(study, {
      wrenches, serial: wrench.serial, preset: group.preset, presetText: group.presetText, unit: group.unit, places: group.places,
      values: study.enough ? Float64Array.from(wrench.values.slice(study.from)) : null,
      first: study.enough ? wrench.records[study.from] : null, last: study.enough ? wrench.records[wrench.records.length - 1] : null,
      company: App.state.doc.company,
    });
  }

  function renderStudy(group) {
    const t = App.t;
    const study = studyOf(group);
    shown.study = study;
    const select = $('cap-wrench');
    const serials = study ? study.wrenches.map((w) => w.serial) : [];
    if ([...select.options].map((o) => o.value).join('\n') !== serials.join('\n')) {
      select.replaceChildren(...(study ? study.wrenches : []).map((w) => {
        const option = document.createElement('option');
        option.value = w.serial;
        option.textContent = `${w.serial} (${w.values.length})`;
        return option;
      }));
    }
    if (study) select.value = study.serial;
    select.disabled = !study;
    $('cap-n').disabled = !study;
    if (study && document.activeElement !== $('cap-n')) $('cap-n').value = String(study.n);
    const verdict = $('cap-verdict');
    const ready = Boolean(study && study.enough);
    verdict.hidden = !ready;
    verdict.textContent = ready ? t(study.pass ? 'capPass' : 'capFail') : '';
    verdict.className = 'cap-verdict ' + (ready && study.pass ? 'pass' : 'fail');
    $('cap-save').disabled = !ready;
    $('cap-figures').textContent = studyText(study, group);
  }

  function studyText(study, group) {
    const t = App.t;
    if (shown.remote) return t('capRemote');
    if (!group || !study) return '';
    if (study.usl === null || study.lsl === null) return t('capNoLimits');
    if (!study.enough) return t('capTooFew', { available: study.available, n: study.n });
    const f = (v) => (v === null ? '—' : v.toFixed(group.places + 1));
    const f2 = (v) => (v === null ? '—' : v.toFixed(2));
    return [
      t('capFigures', { n: study.n, from: when(study.first), to: when(study.last), mean: f(study.mean), sd: f(study.sd) }),
      t('capCm', { value: f2(study.cm), min: f2(study.cmMin) }),
      t('capCmk', { value: f2(study.cmk), min: f2(study.cmkMin) }),
    ].join(' · ');
  }

  function studyN() {
    const input = $('cap-n');
    const n = Number(input.value);
    const ok = Number.isInteger(n) && n >= Stats.STUDY_MIN;
    input.classList.toggle('invalid', !ok);
    input.setAttribute('aria-invalid', String(!ok));
    input.title = ok ? '' : App.t('capNBad');
    if (!ok) return;
    shown.studyN = n;
    renderStudy(chosenGroup());
  }

  async function saveStudy() {
    const study = shown.study;
    if (!study || !study.enough) return;
    try {
      const page = Report.studyPage(study, 2.5);
      const writer = Pdf.writer({ pageCount: 1, title: App.t('capReportTitle'), quality: 0.9 });
      await writer.addCanvas(page);
      Report.release(page);
      const path = await Api.saveFile(`MachineCapability_${Export.fileStamp()}.pdf`, await writer.finish(), 'PDF', 'pdf');
      if (path) App.toast(App.t('capStudied'));
    } catch (e) {
      App.toast(App.t('exportFailed') + App.errText(e), true);
    }
  }

  // X̄̄, R̄ and the control limits as text.
  function renderControl(group) {
    const t = App.t;
    const chart = group ? shown.control : null;
    const rows = chart && chart.count ? Stats.controlTexts(chart, group.places) : [];
    $('stats-control').tBodies[0].replaceChildren(...rows.map((texts) => {
      const row = document.createElement('tr');
      texts.forEach((text, i) => { row.appendChild(document.createElement(i ? 'td' : 'th')).textContent = text; });
      return row;
    }));
    $('stats-control-caption').textContent = !group ? ''
      : chart && chart.count ? t('ctlCaption', { k: shown.subgroup, count: chart.count, left: chart.left })
        : t('ctlTooFew', { k: shown.subgroup });
  }

  // Older and Newer move both charts back or on by the smaller of their
  // pages (in readings), so that neither skips a reading; each chart stops
  // at its own ends, and the buttons while neither can move.
  function step() {
    const pages = [drawn.run && drawn.run.span, drawn.xbar && drawn.xbar.span * shown.subgroup].filter(Boolean);
    return pages.length ? Math.min(...pages) : 0;
  }

  function renderNav() {
    const { run, xbar } = drawn;
    $('stats-older').disabled = !((run && run.start > 0) || (xbar && xbar.start > 0));
    $('stats-newer').disabled = !((run && run.end < run.total) || (xbar && xbar.end < xbar.total));
    const parts = [];
    if (run) parts.push(App.t('stSpan', { from: run.start + 1, to: run.end, n: run.total }));
    if (xbar) parts.push(App.t('stSpanGroups', { from: xbar.start + 1, to: xbar.end, n: xbar.total }));
    $('stats-span').textContent = parts.join(' · ');
  }

  function move(direction) {
    const run = drawn.run;
    if (!run) return;
    const current = shown.end === null ? run.total : shown.end;
    const end = Math.max(Math.min(run.total, shown.subgroup), current + direction * step());
    shown.end = end >= run.total ? null : end;
    drawChart();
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
    $('cap-wrench').addEventListener('change', (ev) => { shown.studyWrench = ev.target.value; renderStudy(chosenGroup()); });
    $('cap-n').addEventListener('change', studyN);
    $('cap-save').addEventListener('click', saveStudy);
    $('stats-older').addEventListener('click', () => move(-1));
    $('stats-newer').addEventListener('click', () => move(1));
    tableBox().addEventListener('scroll', () => drawRows(false), { passive: true });
    new ResizeObserver(() => { if (App.state.view === 'stats') drawRows(false); }).observe(tableBox());
    const resized = new ResizeObserver(() => drawChart());
    for (const id of ['stats-chart', 'stats-histogram', 'stats-xbar']) resized.observe($(id).parentElement);
    // The theme lives in the root's data-theme; the chart is a picture, so it is drawn again.
    new MutationObserver(() => drawChart()).observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
  }

  // A view opened anew starts at its top: the charts' box kept the place it
  // was scrolled to, and the view reopened with the chart titles cut.
  function toTop() {
    $('view-stats').scrollTop = 0;
    $('view-stats').querySelector('.stats-charts').scrollTop = 0;
  }

  if (typeof document !== 'undefined' && $('view-stats')) {
    wire();
    App.on('view-shown', (name) => { if (name === 'stats') { toTop(); open(); } });
    // Figures that could not be had are asked again: by hand, or when the
    // server answers the list again.
    $('stats-retry').addEventListener('click', () => open());
    App.on('central-answering', () => { if (shown.failed && App.state.view === 'stats') open(); });
    App.on('lang-changed', () => { if (App.state.view === 'stats' && App.state.screen === 'main') render(); });
    for (const name of ['main-entered', 'records-changed', 'limits-changed', 'day-changed', 'filter-changed']) App.on(name, summariseLater);
  }

  return Object.freeze({
    open, render, drawChart, chartStyle, get groups() { return shown.groups; },
    get chosen() { return shown.chosen; }, get control() { return shown.control; }, get drawn() { return { ...drawn }; },
  });
})();
