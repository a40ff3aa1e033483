// PreviewApi: the page opened in a plain browser, without the program: a
// simulated wrench, the store in local storage and the browser's downloads.
// Api uses it when no bridge was injected.
'use strict';
const PreviewApi = (function () {
  const root = typeof window !== 'undefined' ? window : globalThis;
  const ST = typeof StoreText !== 'undefined' ? StoreText : require('./store-text.js');
  const { documentText, recordRuns, nextTurn } = ST;

  function clockArray(date) {
    return [date.getFullYear(), date.getMonth() + 1, date.getDate(),
      date.getHours(), date.getMinutes(), date.getSeconds()];
  }

  // 48 tightenings over the last six days, oldest first. The base follows the
  // day of the call, so uploads on the same day give identical records.
  function mockRecords(count, now) {
    const base = new Date(now === undefined ? Date.now() : now);
    base.setDate(base.getDate() - 6);
    base.setHours(8, 30, 0, 0);
    const records = [];
    for (let i = 0; i < count; i++) {
      const t = new Date(base.getTime() + i * 11160000 + (i % 7) * 97000);
      const mode = i % 5 === 3 ? 2 : (i % 3 === 0 ? 0 : 1);
      const unit = i % 9 === 4 ? 1 : 0;
      const preset = unit === 1 ? 6120 : 600 + (i % 4) * 150;
      const actual = preset + ((i * 37) % 60) - 20;
      const presetAngle = mode === 2 ? 900 : 0;
      const actualAngle = mode === 2 ? 900 + (i % 5) * 7 : 0;
      const angleTorque = mode === 2 ? actual : 0;
      records.push([t.getFullYear() - 2000, t.getMonth() + 1, t.getDate(), t.getHours(),
        t.getMinutes(), t.getSeconds(), mode, unit,
        preset >> 8, preset & 255, actual >> 8, actual & 255,
        presetAngle >> 8, presetAngle & 255, actualAngle >> 8, actualAngle & 255,
        angleTorque >> 8, angleTorque & 255]);
    }
    return records;
  }

  // Download names of a series: TorqueData_x.png -> TorqueData_x_1.png, ...
  function seriesName(name, index) {
    const dot = name.lastIndexOf('.');
    if (dot < 0) return name + '_' + (index + 1);
    return name.slice(0, dot) + '_' + (index + 1) + name.slice(dot);
  }

  const MOCK_INFO = Object.freeze({ model: 4, range: 135, minPercent: 5, count: 48 });
  const MOCK_SERIAL = 'VD4E135K2503071';
  const MOCK_MAC = '3C:71:BF:A4:5E:12';
  const MOCK_PRINTERS = ['Microsoft Print to PDF', 'Office Printer (mock)'];
  const STORE_KEY = 'tl2-store';
  const CONNECT_AFTER_MS = 2500;
  const PREVIEW_CENTRAL = Object.freeze({ state: 'off', pending: 0, since: '', reason: '', station: 'preview' });

  // The simulation loads after the adapter; without it every command is off.
  const centralOff = async () => { throw 'off: no central table in this preview'; };
  const centralPreview = () => (typeof CentralPreview !== 'undefined' ? CentralPreview
    : { count: centralOff, rows: centralOff, stats: centralOff, facets: centralOff, details: centralOff, readPlan: centralOff, savePlan: centralOff,
        tools: centralOff, recordTool: centralOff });

  function previewApi() {
    const startedAt = Date.now();
    const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const storage = () => root.localStorage;
    let uploadCancelled = false;

    function download(name, bytes) {
      const url = URL.createObjectURL(new Blob([bytes]));
      const link = document.createElement('a');
      link.href = url;
      link.download = name;
      document.body.appendChild(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 2000);
    }

    return {
      isMock: true,
      async detect() {
        await wait(150);
        if (Date.now() - startedAt < CONNECT_AFTER_MS) return { connected: false };
        return { connected: true, port: 'COM6 (mock)', info: { ...MOCK_INFO }, serial: MOCK_SERIAL, mac: MOCK_MAC };
      },
      async upload(onProgress) {
        const records = mockRecords(MOCK_INFO.count);
        uploadCancelled = false;
        for (let i = 1; i <= records.length; i++) {
          await wait(35);
          if (uploadCancelled) throw new Error('Upload cancelled');
          onProgress(i, records.length);
        }
        return records;
      },
      async cancelUpload() {
        uploadCancelled = true;
        return true;
      },
      async syncTime() {
        await wait(400);
        const now = Date.now();
        return { before: clockArray(new Date(now - 197000)), after: clockArray(new Date(now)) };
      },
      async readTime() { return clockArray(new Date()); },
      async loadStore() {
        try {
          const text = storage().getItem(STORE_KEY);
          return text === null ? null : JSON.parse(text);
        } catch (e) {
          return null;
        }
      },
      async keepStoreCopy() {
        const copy = STORE_KEY + '.before-repair';
        storage().setItem(copy, storage().getItem(STORE_KEY) || '');
        return copy;
      },
      async saveStore(data) {
        try { storage().setItem(STORE_KEY, documentText(data)); } catch (e) { /* full storage: ignored */ }
        return true;
      },
      // Writes the runs' text ahead, a little at a time.
      prepareSaves: (doc) => recordRuns(doc.records.slice(), nextTurn).then(() => {}),
      async saveFile(defaultName, bytes) {
        download(defaultName, bytes);
        return defaultName;
      },
      async saveFiles(defaultName, list) {
        for (let i = 0; i < list.length; i++) {
          download(seriesName(defaultName, i), list[i]);
          await wait(250);
        }
        return defaultName;
      },
      async listPrinters() { return MOCK_PRINTERS.slice(); },
      async print() { root.print(); return true; },
      // The browser's print keeps the page's images until the next print.
      onPrintEnded: async () => () => {},
      // Nothing but the browser closes the page.
      onClosing: () => {},
      async exit() { root.close(); },
      // No central database without the program: always off.
      centralStatus: async () => ({ ...PREVIEW_CENTRAL }),
      centralSyncNow: async () => ({ ...PREVIEW_CENTRAL }),
      centralTest: async () => ({ code: 'error', detail: 'not available in preview' }),
      centralSavePassword: async () => ({ stored: false, reason: 'not available in preview' }),
      onCentralStatus: async () => () => {},
      // All stations from the simulated central table (js/central-preview.js).
      centralCount: (filter) => centralPreview().count(filter),
      centralRows: (filter, first, count, sort) => centralPreview().rows(filter, first, count, sort),
      centralStats: (filter, limits, subgroup) => centralPreview().stats(filter, limits, subgroup),
      centralFacets: (filter) => centralPreview().facets(filter),
      centralRowDetails: (id) => centralPreview().details(id),
      centralPlan: () => centralPreview().readPlan(),
      centralPlanSave: (characteristic) => centralPreview().savePlan(characteristic),
      centralTools: () => centralPreview().tools(),
      centralRecordTool: (tool) => centralPreview().recordTool(tool),
    };
  }

  return Object.freeze({ create: previewApi, mockRecords, seriesName, clockArray, MOCK_INFO });
})();
if (typeof module !== 'undefined') module.exports = PreviewApi;
