// Export: the menu of four formats, the records they take, the report options
// every report consumer uses, the file stamp, and the CSV text.
'use strict';
const Export = (function () {
  const COL_KEYS = ['colDate', 'colTime', 'colMode', 'colUnit', 'colPresetTorque', 'colActualTorque',
    'colPresetAngle', 'colActualAngle', 'colAngleTorque', 'colNote'];
  const XLSX_WIDTHS = [12, 10, 7, 8, 14, 14, 14, 14, 16, 30, 18];
  const VERDICT_WIDTH = 10;
  const St = typeof Stats !== 'undefined' ? Stats : require('../stats.js');
  const PDF_SCALE = 2.5;
  const PNG_SCALE = 2;

  // ---- pure helpers (node-testable: pass proto and t) ----

  const two = (v) => String(v).padStart(2, '0');

  function fileStamp(now = new Date()) {
    return `${now.getFullYear()}${two(now.getMonth() + 1)}${two(now.getDate())}_${two(now.getHours())}${two(now.getMinutes())}`;
  }

  // "12.50" → 12.5; "Err" stays text.
  function torqueValue(raw, unit, dev, proto) {
    const text = proto.fmtTorque(raw, unit, dev);
    if (text === 'Err') return 'Err';
    const n = Number(text);
    return Number.isFinite(n) ? n : text;
  }

  // With tolerance limits set, a last column holds each record's verdict.
  function tableRows(records, { proto, t, storeSerial, tolerance }) {
    const limits = St.limitsOf(tolerance);
    const header = COL_KEYS.map((k) => t(k)).concat(t('serial'));
    if (limits) header.push(t('colVerdict'));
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
        dev.serial || storeSerial || proto.modelName(dev),
      ]);
      if (limits) rows[rows.length - 1].push(St.verdict(rec, limits) === St.OK ? 'OK' : 'NOK');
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

  function csvText(rows) {
    return '\uFEFF' + rows.map((row) => row.map(csvValue).join(',') + '\r\n').join('');
  }

  // The report options for a list of records, from the store and the wrench.
  function reportOptsFrom(records, doc, device) {
    const first = records[0];
    const firstDev = first && first.dev;
    let info = {};
    if (firstDev && firstDev.range) info = firstDev;
    else if (device && device.connected && device.info) info = device.info;
    else if (doc.lastInfo) info = doc.lastInfo;
    const print = doc.print || {};
    return {
      records,
      company: doc.company || {},
      info,
      serial: (firstDev && firstDev.serial) || doc.serial || '',
      device: print.device || '',
      user: print.user || '',
      tolerance: (doc.prefs || {}).tolerance,
      summary: true,
    };
  }

  // ---- page side ----

  const hasPage = typeof document !== 'undefined' && typeof App !== 'undefined';

  function targetRecords() {
    const selected = App.selectedRecords();
    return selected.length ? selected : App.visibleRecords();
  }

  function reportOpts(records) {
    return reportOptsFrom(records, App.state.doc, App.state.device);
  }

  // Draw, encode and drop one page at a time: a long report never holds more
  // than one page raster.
  async function reportPdf(opts) {
    let writer = null;
    await Report.renderEach(opts, PDF_SCALE, async (canvas, index, count) => {
      if (!writer) writer = Pdf.writer({ pageCount: count, title: App.t('rpTitle'), quality: 0.9 });
      await writer.addCanvas(canvas);
      Report.release(canvas);
    });
    return writer.finish();
  }

  async function reportPngs(opts) {
    const pngs = [];
    await Report.renderEach(opts, PNG_SCALE, async (canvas) => {
      pngs.push(await Pdf.canvasToPng(canvas));
      Report.release(canvas);
    });
    return pngs;
  }

  function tableOptions() {
    const doc = App.state.doc;
    return { proto: Proto, t: App.t, storeSerial: doc.serial, tolerance: doc.prefs.tolerance };
  }

  const xlsxWidths = (rows) => (rows[0].length > XLSX_WIDTHS.length ? XLSX_WIDTHS.concat(VERDICT_WIDTH) : XLSX_WIDTHS);

  const SAVERS = {
    async xlsx(records, base) {
      const rows = tableRows(records, tableOptions());
      return Api.saveFile(base + '.xlsx', Xlsx.build(rows, { sheetName: 'Torque Data', widths: xlsxWidths(rows) }), 'Excel', 'xlsx');
    },
    async csv(records, base) {
      const rows = tableRows(records, tableOptions());
      return Api.saveFile(base + '.csv', new TextEncoder().encode(csvText(rows)), 'CSV', 'csv');
    },
    async pdf(records, base) {
      return Api.saveFile(base + '.pdf', await reportPdf(reportOpts(records)), 'PDF', 'pdf');
    },
    async png(records, base) {
      const pngs = await reportPngs(reportOpts(records));
      if (pngs.length === 1) return Api.saveFile(base + '.png', pngs[0], 'PNG', 'png');
      return Api.saveFiles(base + '.png', pngs, 'PNG', 'png');
    },
  };

  function hideToast() {
    const box = App.$('toast');
    if (box) box.hidden = true;
  }

  async function doExport(fmt) {
    App.closeMenu();
    App.showView('data');
    const save = SAVERS[fmt];
    if (!save) return;
    const records = targetRecords();
    if (!records.length) { App.toast(App.t('noExport'), true); return; }
    const base = 'TorqueData_' + fileStamp();
    App.toast(App.t('exporting'));
    // Let the message paint before the page is busy building the file.
    await new Promise((resolve) => setTimeout(resolve, 30));
    try {
      const path = await save(records, base);
      if (path) App.toast(App.t('exported', { n: records.length }));
      else hideToast();
    } catch (e) {
      App.toast(App.t('exportFailed') + App.errText(e), true);
    }
  }

  function wireMenu() {
    const menu = document.getElementById('export-menu');
    if (!menu) return;
    menu.addEventListener('click', (ev) => {
      ev.stopPropagation();
      const button = ev.target.closest('[data-fmt]');
      if (button) doExport(button.dataset.fmt);
    });
  }
  if (hasPage) wireMenu();

  return Object.freeze({
    doExport, targetRecords, reportOpts, fileStamp, tableRows, csvText, csvValue, reportOptsFrom,
    reportPdf, reportPngs, XLSX_WIDTHS, xlsxWidths,
  });
})();

if (typeof module !== 'undefined') module.exports = Export;
