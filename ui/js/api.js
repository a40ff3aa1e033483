// Api: the page's only way to the host. Inside the program the shell injects
// window.tl2Bridge and every operation becomes a host command; opened in a
// plain browser there is no bridge and Api is the preview (PreviewApi), which
// simulates a wrench, keeps the store in local storage and uses the browser's
// downloads. The store's text is written by StoreText.
'use strict';
const Api = (function () {
  const root = typeof window !== 'undefined' ? window : globalThis;
  const P = typeof Proto !== 'undefined' ? Proto : require('./protocol.js');
  const ST = typeof StoreText !== 'undefined' ? StoreText : require('./store-text.js');
  const Preview = typeof PreviewApi !== 'undefined' ? PreviewApi : require('./preview-api.js');
  const Codec = typeof Pdf !== 'undefined' ? Pdf : require('./pdf.js');
  const { storeSaver } = ST;

  // The value of a reply text, {"ok":true,"value":…}; its error text is thrown.
  function replyValue(text) {
    const answer = JSON.parse(text);
    if (answer.ok) return answer.value;
    throw answer.error;
  }

  // Base64 of a byte array, converted in slices so that no call to
  // String.fromCharCode gets more arguments than the engine allows.
  const B64_SLICE = 0x8000;
  // Three slices hold a whole number of 3-byte groups, so each three encode on
  // their own to exactly their part of the whole text: a large file never
  // needs its entire binary string and its entire Base64 text at once.
  function toB64(bytes) {
    const encoded = [];
    let slices = [];
    for (let at = 0; at < bytes.length; at += B64_SLICE) {
      slices.push(String.fromCharCode.apply(null, bytes.subarray(at, at + B64_SLICE)));
      if (slices.length === 3) { encoded.push(btoa(slices.join(''))); slices = []; }
    }
    if (slices.length) encoded.push(btoa(slices.join('')));
    return encoded.join('');
  }

  // The arguments of a file save as JSON text: the names written by
  // JSON.stringify, then the member holding the files' Base64 text.
  const fileArgsText = (names, filesMember) => JSON.stringify(names).slice(0, -1) + ',' + filesMember + '}';

  function hostApi(bridge) {
    const request = (command, args) => bridge.request(command, args || {});
    const saver = storeSaver(bridge);
    return {
      isMock: false,
      detect: () => request('detect_wrench'),
      async upload(onProgress) {
        const unlisten = await bridge.listen('upload-progress', (p) => onProgress(p.received, p.total));
        try {
          // The reply is read straight into bytes when it has the program's
          // usual shape; tens of thousands of small arrays cost the page more.
          const text = await bridge.requestRaw('upload_records', '{}');
          return P.packedUpload(text) ?? replyValue(text);
        } finally {
          unlisten();
        }
      },
      cancelUpload: () => request('cancel_upload'),
      syncTime: () => request('sync_time'),
      readTime: () => request('read_time'),
      loadStore: () => request('load_store'),
      keepStoreCopy: () => request('keep_store_copy'),
      saveStore: saver.saveStore,
      prepareSaves: saver.prepareSaves,
      // The program takes the files' bytes as they are; a bridge without that
      // gets them as Base64 text, put into the message as it is (it needs no
      // escaping): for a document of a hundred megabytes, JSON.stringify would
      // copy it once more and take a second over it.
      saveFile: (defaultName, bytes, filterName, ext) => (bridge.postFiles
        ? bridge.postFiles('file', { defaultName, filterName, ext }, [bytes])
        : bridge.requestText('save_file', fileArgsText({ defaultName, filterName, ext }, '"data":"' + toB64(bytes) + '"'))),
      saveFiles: (defaultName, list, filterName, ext) => (bridge.postFiles
        ? bridge.postFiles('series', { defaultName, filterName, ext }, list)
        : bridge.requestText('save_files', fileArgsText({ defaultName, filterName, ext }, '"files":["' + list.map(toB64).join('","') + '"]'))),
      // A report page's PNG file. The pixels are read at once (the canvas may
      // be dropped when this returns) and the program encodes them on a
      // thread of its own, several times faster than the engine's encoder.
      pagePng(canvas) {
        if (!bridge.encodePng) return Codec.canvasToPng(canvas);
        const { width, height } = canvas;
        return bridge.encodePng(width, height, canvas.getContext('2d').getImageData(0, 0, width, height).data);
      },
      listPrinters: () => request('list_printers'),
      print: (opts) => request('print_page', opts),
      // handler() once a print asked is over (printed, failed or not wanted).
      onPrintEnded: (handler) => bridge.listen('print-ended', handler),
      // The central database: the password goes only to these two commands.
      centralStatus: () => request('central_status'),
      centralSyncNow: () => request('central_sync_now'),
      centralTest: (uri, station, password) => request('central_test', { uri, station, password }),
      centralSavePassword: (uri, station, password) => request('central_save_password', { uri, station, password }),
      // handler(CentralStatus) on every change; answers a promise of the unlisten function.
      onCentralStatus: (handler) => bridge.listen('central-status', handler),
      // All stations: the central table read through the program's own
      // reading connection; errors come as "<code>: <reason>".
      centralCount: (filter) => request('central_count', { filter }),
      // `sort`: {col, dir} of a column's header, or none: the date descending.
      centralRows: (filter, first, count, sort) => request('central_rows', sort ? { filter, first, count, sort } : { filter, first, count }),
      centralStats: (filter, limits, subgroup) => request('central_stats', { filter, limits, subgroup }),
      centralFacets: (filter) => request('central_facets', { filter }),
      centralRowDetails: (id) => request('central_row_details', { id }),
      // The quality plan: read by every login, edited by a tl2_quality one.
      centralPlan: () => request('central_plan'),
      centralPlanSave: (characteristic) => request('central_plan_save', { characteristic }),
      // The tool register: read by every login, a calibration recorded by tl2_quality.
      centralTools: () => request('central_tools'),
      centralRecordTool: (tool) => request('central_record_tool', { tool }),
      // What is still being saved goes out before the program ends.
      exit: () => saver.sent().then(() => request('exit_app')),
      // The page's part when the program is asked to end (its window closed,
      // the session ending): prepare() commits what is being typed and
      // answers whether all is saved; ask() whether to close anyway.
      onClosing: (prepare, ask) => { if (bridge.whenClosing) bridge.whenClosing(prepare, ask); },
    };
  }

  const impl = root.tl2Bridge ? hostApi(root.tl2Bridge) : Preview.create();
  // Without the program, page images are the engine's own PNG.
  return Object.freeze(Object.assign({ pagePng: Codec.canvasToPng }, impl, { toB64 }));
})();
if (typeof module !== 'undefined') module.exports = Api;
