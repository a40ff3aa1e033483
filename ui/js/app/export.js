// Export: the menu of five formats, the records they take, the report options
// every report consumer uses, the file stamp, the CSV text, the report as PDF
// or PNG pages, and a finished document to the save dialog. Builds run in the
// progress box (ProgressBox).
'use strict';
const Export = (function () {
  const COL_KEYS = ['colDate', 'colTime', 'colMode', 'colUnit', 'colPresetTorque', 'colActualTorque',
    'colPresetAngle', 'colActualAngle', 'colAngleTorque', 'colNote'];
  const XLSX_WIDTHS = [12, 10, 7, 8, 14, 14, 14, 14, 16, 30, 18];
  const STATION_WIDTH = 16;
  const VERDICT_WIDTH = 10;
  const ASSIGNED_WIDTH = 18;
  // The part, batch and operator columns' heads, in their order.
  const ASSIGNED_KEYS = { part: 'colPart', batch: 'colBatch', operator: 'colOperator' };
  const St = typeof Stats !== 'undefined' ? Stats : require('../stats.js');
  const As = typeof Assignment !== 'undefined' ? Assignment : require('../assignment.js');
  const Tl = typeof Tools !== 'undefined' ? Tools : require('../tools.js');
  const PDF_SCALE = 2.5;
  const PNG_SCALE = 2;
  // The table formats are quick for usual stores: their progress box shows
  // only when the build is still going after a second. Rows are made in
  // slices, with a turn of the event loop between them.
  const TABLE_BOX_DELAY_MS = 1000;
  const ROWS_PER_STEP = 2000;

  // ---- pure helpers (node-testable: pass proto and t) ----

  const two = (v) => String(v).padStart(2, '0');

  // To the second: two exports within a minute must not suggest one name.
  function fileStamp(now = new Date()) {
    return `${now.getFullYear()}${two(now.getMonth() + 1)}${two(now.getDate())}_${two(now.getHours())}${two(now.getMinutes())}${two(now.getSeconds())}`;
  }

  // "12.50" → 12.5; "Err" stays text.
  function torqueValue(raw, unit, dev, proto) {
    const text = proto.fmtTorque(raw, unit, dev);
    if (text === 'Err') return 'Err';
    const n = Number(text);
    return Number.isFinite(n) ? n : text;
  }

  // The wrench serial of a row: the record's own; a record of this
  // computer's store without one was made by the store's wrench.
  function serialOf(rec, storeSerial, proto) {
    const dev = rec.dev || {};
    return dev.serial || storeSerial || proto.modelName(dev);
  }

  // The part, batch and operator columns a list's table has: each only when
  // a record of the list carries it, so that a table without any is as before.
  const assignedColumns = (records) => {
    const present = As.present(records);
    return As.FIELDS.filter((field) => present[field]);
  };

  // With tolerance limits set, a last column holds each record's verdict.
  // `stations`: rows of several stations (all stations): each row names its
  // station and its own wrench serial, empty for a wrench without one, never
  // this computer's. `assigned`: the part, batch and operator columns (by
  // default those the records carry; a list written in slices names those
  // of the whole list). `overdueOf` (while a tool register is kept): a last
  // column marks the records made while their wrench's calibration was overdue.
  function tableRows(records, { proto, t, storeSerial, tolerance, stations = false, assigned = assignedColumns(records), overdueOf = null }) {
    const limits = St.limitsOf(tolerance);
    const header = COL_KEYS.map((k) => t(k)).concat(t('serial'));
    for (const field of assigned) header.push(t(ASSIGNED_KEYS[field]));
    if (stations) header.push(t('colStation'));
    if (limits) header.push(t('colVerdict'));
    if (overdueOf) header.push(t('colCalibration'));
    const overdueWord = overdueOf ? t('toolOverdueWord') : '';
    const rows = [header];
    for (const rec of records) {
      const dev = rec.dev || {};
      const mode = proto.MODES[rec.mode];
      rows.push([
        proto.dateStr(rec), proto.timeStr(rec), mode == null ? '?' : mode, proto.unitName(rec.unit, dev),
        torqueValue(rec.presetTorque, rec.unit, dev, proto), torqueValue(rec.actualTorque, rec.unit, dev, proto),
        (rec.presetAngle || 0) / 10, (rec.actualAngle || 0) / 10,
        rec.mode === 2 ? torqueValue(rec.angleTorque, rec.unit, dev, proto) : 0,
        rec.note || '',
        stations ? dev.serial || '' : serialOf(rec, storeSerial, proto),
      ]);
      const row = rows[rows.length - 1];
      for (const field of assigned) row.push(rec[field] || '');
      if (stations) row.push(rec.station || '');
      if (limits) row.push(St.verdict(rec, limits) === St.OK ? 'OK' : 'NOK');
      if (overdueOf) row.push(overdueOf(rec) ? overdueWord : '');
    }
    return rows;
  }

  // Text a spreadsheet would read as a formula (or as the start of one) gets
  // a leading apostrophe, so it shows as text: a note "=HYPERLINK(...)" must
  // never become a live link. Numbers are written as they are.
  const FORMULA_START = /^[=+\-@\t\r]/;

  function csvValue(value) {
    if (value === undefined || value === null) return '';
    let text;
    if (typeof value === 'number') text = Object.is(value, -0) ? '0' : String(value);
    else text = FORMULA_START.test(String(value)) ? "'" + String(value) : String(value);
    return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
  }

  const csvLine = (row) => row.map(csvValue).join(',') + '\r\n';

  function csvText(rows) {
    return '\uFEFF' + rows.map(csvLine).join('');
  }

  // The distinct values of a list, in the order first met.
  function distinct(records, valueOf) {
    const seen = new Set();
    for (const rec of records) seen.add(valueOf(rec));
    return [...seen];
  }

  // The report options for a list of records, from the store and the wrench.
  // The serial names every wrench of the list. `filter`: the words of the
  // all-stations filter the rows were read with; the report then also names
  // the stations the rows come from.
  // The report's line of the calibrations in force when the records were
  // made ("2025/01/10, certificate C-1 · in date"), or null when the register
  // holds none of their wrenches. `tools`: {history, overdueOf, serialOf}.
  function calibrationLine(records, tools, t, proto) {
    if (!tools || !tools.overdueOf) return null;
    const used = new Set();
    let overdue = 0;
    for (const rec of records) {
      const row = Tl.inForce(tools.history, rec, tools.serialOf);
      if (row) used.add(row);
      if (tools.overdueOf(rec)) overdue++;
    }
    if (used.size === 0) return null;
    const rows = [...used].sort((a, b) => (a.calibratedOn < b.calibratedOn ? 1 : -1));
    const named = rows.slice(0, 2).map((row) => {
      const day = proto.dateStr({ y: row.calibratedOn.slice(0, 4), mo: Number(row.calibratedOn.slice(5, 7)), d: Number(row.calibratedOn.slice(8, 10)) });
      return row.certificate ? `${day}, ${t('rpCalCert', { cert: row.certificate })}` : day;
    });
    const status = overdue ? `${t('toolStateOverdue')}: ${overdue} ‡` : t('toolStateOk');
    return `${named.join('; ')}${rows.length > 2 ? '; …' : ''} · ${status}`;
  }

  function reportOptsFrom(records, doc, device, filter = null, tools = null) {
    const first = records[0];
    const firstDev = first && first.dev;
    let info = {};
    if (firstDev && firstDev.range) info = firstDev;
    else if (device && device.connected && device.info) info = device.info;
    else if (doc.lastInfo) info = doc.lastInfo;
    const print = doc.print || {};
    const serials = filter === null ? distinct(records, (rec) => (rec.dev && rec.dev.serial) || doc.serial || '')
      : distinct(records, (rec) => (rec.dev && rec.dev.serial) || '');
    const opts = {
      records,
      company: doc.company || {},
      info,
      serial: serials.length > 1 ? serials.filter(Boolean).join(', ') : (firstDev && firstDev.serial) || doc.serial || '',
      device: print.device || '',
      user: print.user || '',
      tolerance: St.toleranceOf(doc),
      controlRules: (doc.prefs || {}).controlRules,
      summary: true,
    };
    const calibration = tools ? calibrationLine(records, tools, tools.t, tools.proto) : null;
    if (calibration !== null) Object.assign(opts, { calibration, overdueOf: tools.overdueOf });
    if (filter !== null) {
      opts.scope = { filter, stations: distinct(records, (rec) => rec.station || ''), serials };
      opts.serial = serials.filter(Boolean).join(', ');
    }
    return opts;
  }

  // ---- page side ----

  const hasPage = typeof document !== 'undefined' && typeof App !== 'undefined';

  function targetRecords() {
    const selected = App.selectedRecords();
    return selected.length ? selected : App.visibleRecords();
  }

  function reportOpts(records, filter = null) {
    const S = App.state;
    const tools = {
      history: S.tools.history, overdueOf: S.overdueOf, t: App.t, proto: Proto,
      serialOf: S.toolSerialOf,
    };
    return reportOptsFrom(records, S.doc, S.device, filter, tools);
  }

  // Draw and encode one page at a time on one canvas: a long report never
  // holds more than one page raster.
  async function reportPdf(opts, progress = null) {
    let writer = null;
    await Report.renderEach(opts, PDF_SCALE, async (canvas, index, count) => {
      if (!writer) writer = Pdf.writer({ pageCount: count, title: App.t('rpTitle'), quality: 0.9 });
      await writer.addCanvas(canvas);
      if (progress) await progress.step(index + 1, count);
    }, { reuse: true });
    return writer.finish();
  }

  // A page's pixels are read at once, so the next page is drawn on the same
  // canvas while the program encodes this one, one page behind at most.
  async function reportPngs(opts, progress = null) {
    const pngs = [];
    let encoding = Promise.resolve();
    await Report.renderEach(opts, PNG_SCALE, async (canvas, index, count) => {
      const png = Api.pagePng(canvas);
      await encoding;
      encoding = png.then((bytes) => { pngs[index] = bytes; });
      encoding.catch(() => {}); // reported by the await above or below
      if (progress) await progress.step(index + 1, count);
    }, { reuse: true });
    await encoding;
    return pngs;
  }

  // tableRows and csvText in slices, awaiting step(records done) after each.
  async function tableRowsInSteps(records, options, step) {
    const rows = tableRows([], options);
    for (let at = 0; at < records.length; at += ROWS_PER_STEP) {
      const slice = tableRows(records.slice(at, at + ROWS_PER_STEP), options);
      for (let i = 1; i < slice.length; i++) rows.push(slice[i]);
      await step(Math.min(at + ROWS_PER_STEP, records.length));
    }
    return rows;
  }

  async function csvTextInSteps(rows, step) {
    const pieces = ['\uFEFF'];
    for (let at = 0; at < rows.length; at += ROWS_PER_STEP) {
      pieces.push(rows.slice(at, at + ROWS_PER_STEP).map(csvLine).join(''));
      await step(Math.min(at + ROWS_PER_STEP, rows.length));
    }
    return pieces.join('');
  }

  // The table formats in two passes over the records, rows made then
  // written, as one count for the progress box.
  // `scope`: null for this computer's records, or the words of the
  // all-stations filter the rows were read with.
  async function tableBytes(records, progress, scope, write) {
    const total = 2 * records.length + 1; // the second pass writes the header row too
    const options = tableOptions(records, scope);
    const rows = await tableRowsInSteps(records, options, (done) => progress.step(done, total));
    return write(rows, (done) => progress.step(records.length + done, total), options);
  }

  function tableOptions(records, scope) {
    const doc = App.state.doc;
    return {
      proto: Proto, t: App.t, storeSerial: doc.serial, tolerance: St.toleranceOf(doc), stations: scope !== null,
      assigned: assignedColumns(records),
      overdueOf: App.state.overdueOf,
    };
  }

  // The columns' widths as tableRows lays them out (the verdict's and the
  // calibration's, as many as the header has, at the end).
  function xlsxWidths(rows, stations = false, assigned = []) {
    let widths = XLSX_WIDTHS.concat(assigned.map(() => ASSIGNED_WIDTH));
    if (stations) widths = widths.concat(STATION_WIDTH);
    const more = rows[0].length - widths.length;
    return more > 0 ? widths.concat(Array(more).fill(VERDICT_WIDTH)) : widths;
  }

  // Each format: how its progress counts, its filter name in the save
  // dialog, and its build (bytes, or for PNG one file per page).
  const SAVERS = {
    xlsx: {
      unit: 'percent',
      filter: 'Excel',
      build: (records, progress, scope) => tableBytes(records, progress, scope, (rows, step, options) =>
        Xlsx.buildInSteps(rows, { sheetName: 'Torque Data', widths: xlsxWidths(rows, options.stations, options.assigned) }, step, ROWS_PER_STEP)),
    },
    csv: {
      unit: 'percent',
      filter: 'CSV',
      build: async (records, progress, scope) => new TextEncoder().encode(await tableBytes(records, progress, scope, csvTextInSteps)),
    },
    pdf: { unit: 'pages', filter: 'PDF', build: (records, progress, scope) => reportPdf(reportOpts(records, scope), progress) },
    png: { unit: 'pages', filter: 'PNG', build: (records, progress, scope) => reportPngs(reportOpts(records, scope), progress) },
    dfq: { unit: 'percent', filter: 'AQDEF', build: (records, progress, scope, base) => aqdefBytes(records, progress, scope, base) },
  };

  // The measured values for the quality department's statistics program:
  // the file's base name is its part number, so each export imports as a
  // part of its own. UTF-8: the fields written here are ASCII; a name or
  // code typed with other letters keeps them. Rows of all stations are
  // never given this computer's serial as their gauge.
  async function aqdefBytes(records, progress, scope, base) {
    const doc = App.state.doc;
    const text = Aqdef.build(records, {
      proto: Proto, tolerance: St.toleranceOf(doc), storeSerial: scope === null ? doc.serial : '',
      part: { number: base, description: App.t('rpTitle') }, names: { torque: App.t('aqTorque'), angle: App.t('aqAngle') },
    });
    await progress.step(1, 1);
    return new TextEncoder().encode(text);
  }

  // Hands a finished build to the save dialog as base.ext: one file, or a
  // numbered series when it is several. From here on Cancel no longer applies.
  function saveBuilt(built, base, ext, filter, progress) {
    progress.saving();
    const files = Array.isArray(built) ? built : [built];
    if (files.length === 1) return Api.saveFile(`${base}.${ext}`, files[0], filter, ext);
    return Api.saveFiles(`${base}.${ext}`, files, filter, ext);
  }

  // A list held elsewhere (all stations) is read a page at a time before
  // the file is made: its selection, or else the whole list, within what
  // the format holds.
  const REPORT_MAX = 65535;     // report pages' rows
  const TABLE_MAX = 1048575;    // a spreadsheet's rows below its header
  function refusalOf(fmt, count) {
    const report = fmt === 'pdf' || fmt === 'png';
    if (report && count > REPORT_MAX) return 'centralReportTooMany';
    if (!report && count > TABLE_MAX) return 'centralExportTooMany';
    return null;
  }

  async function remoteRecords(fmt, source) {
    const selected = source.recordsOf(App.state.sel);
    if (selected.length) return selected;
    const total = source.count();
    if (total === 0) return [];
    const refusal = refusalOf(fmt, total);
    // Refused before any row is fetched: the filter is to be narrowed.
    if (refusal) { App.toast(App.t(refusal), true); return null; }
    return ProgressBox.withProgress({ title: App.t('centralFetching'), unit: 'percent' },
      (progress) => RowSource.fetchAll(source.fetch, total, (done) => progress.step(done, total)));
  }

  async function doExport(fmt) {
    App.closeMenu();
    const saver = SAVERS[fmt];
    if (!saver || ProgressBox.running) return;
    if (!await App.leaveTo('data')) return;
    const source = App.state.rowSource;
    let records;
    let scope = null;
    if (source && source.remote) {
      scope = source.about && source.about.describe ? source.about.describe(App.t) : '';
      try {
        records = await remoteRecords(fmt, source);
      } catch (e) {
        // The program's reason, without its code ("offline: …").
        if (e === ProgressBox.CANCELLED) App.hideToast();
        else App.toast(App.t('exportFailed') + CentralBrowse.errorOf(App.errText(e)).reason, true);
        return;
      }
      if (records === null) return;
    } else {
      records = targetRecords();
    }
    if (!records.length) { App.toast(App.t('noExport'), true); return; }
    const base = 'TorqueData_' + fileStamp();
    const table = saver.unit === 'percent';
    if (table) App.toast(App.t('exporting'));
    try {
      const path = await ProgressBox.withProgress({ title: App.t('exporting'), unit: saver.unit, delayMs: table ? TABLE_BOX_DELAY_MS : 0 },
        async (progress) => saveBuilt(await saver.build(records, progress, scope, base), base, fmt, saver.filter, progress));
      // The message only once the file is written; a cancelled dialog shows none.
      if (path) App.toast(App.t('exported', { n: records.length }));
      else App.hideToast();
    } catch (e) {
      if (e === ProgressBox.CANCELLED) App.hideToast();
      else App.toast(App.t('exportFailed') + App.errText(e), true);
    }
  }

  function wireMenu() {
    const menu = document.getElementById('export-menu');
    if (!menu) return;
    menu.addEventListener('click', (ev) => {
      ev.stopPropagation();
      const button = ev.target.closest('[data-fmt]');
      if (button && !button.disabled) doExport(button.dataset.fmt);
    });
  }
  if (hasPage) wireMenu();

  return Object.freeze({
    doExport, targetRecords, reportOpts, fileStamp, tableRows, csvText, csvValue, reportOptsFrom,
    reportPdf, XLSX_WIDTHS, xlsxWidths, saveBuilt, refusalOf, REPORT_MAX, TABLE_MAX,
  });
})();

if (typeof module !== 'undefined') module.exports = Export;