// Print view: printer, copies, range, Print to PDF, the testing device and
// operating user texts, a live preview of the report, and OK, which saves a
// PDF or lays the pages out in #print-root (collated copies) and asks the
// host to print the page.
'use strict';
const PrintView = (function () {
  const PREVIEW_DELAY_MS = 200;
  const PREVIEW_PAGES = 20;
  const PRINT_SCALE = 2.5;
  // Up to this many pages print as vector pages; a longer report prints as
  // page images, which hold about a quarter of the memory while printing.
  const VECTOR_PAGES = 200;
  // A print of more pages than this asks first, saying how many pages and
  // about how long laying them out takes, and offers a run of pages instead:
  // beyond it a print is a stack of paper (a tenth of a ream) and seconds of
  // waiting before the print panel, easily started by mistake with the range
  // ALL over a whole store; below it the question would only be in the way.
  const ASK_ABOVE_PAGES = 50;
  // Pages timed to estimate a layout when none was measured in this run.
  const SAMPLE_PAGES = 3;
  const SAMPLE_STOPPED = Object.freeze({ stopped: true });
  const kindOf = (count) => (count <= VECTOR_PAGES ? 'vector' : 'image');
  // Milliseconds a page takes to lay out, by kind, as last measured in this run.
  const msPerPage = { vector: null, image: null };

  const $ = (id) => document.getElementById(id);
  const preview = { seq: 0, timer: null };
  let printersLoading = null;
  let printUrls = [];
  // Prints asked of the host and not yet over, and whether pages are being laid out.
  let printsOut = 0;
  let layingOut = false;

  // ---- pure helpers ----

  // Empty, not a number, or below 1 counts as 1; above 99 is used as typed.
  function copyCount(text) {
    const n = parseInt(String(text), 10);
    return Number.isFinite(n) && n >= 1 ? n : 1;
  }

  function stepCopies(text, step) {
    const n = String(text).trim() === '' ? 1 : parseInt(String(text), 10);
    return Math.min(99, Math.max(1, (Number.isFinite(n) ? n : 1) + step));
  }

  // ---- page side ----

  function printSection() {
    const doc = App.state.doc;
    if (!doc.print || typeof doc.print !== 'object') doc.print = {};
    return doc.print;
  }

  function syncPrintFields() {
    const print = printSection();
    print.device = $('pr-device').value;
    print.user = $('pr-user').value;
  }

  function printRecords() {
    return $('pr-range').value === 'selected' ? App.selectedRecords() : App.visibleRecords();
  }

  // The report options, with or without the summary page (offered while
  // tolerance limits are set).
  function printOpts(records) {
    return Object.assign(Export.reportOpts(records), { summary: $('pr-summary').checked });
  }

  async function fillPrinters() {
    const select = $('pr-printer');
    let names = [];
    try {
      const answer = await Api.listPrinters();
      if (Array.isArray(answer)) names = answer.map(String);
    } catch (e) { /* no list: the "no printer" entry below */ }
    const options = names.length
      ? names.map((name) => App.el('option', { value: name, text: name }))
      : [App.el('option', { value: '', text: App.t('noPrinter') })];
    select.replaceChildren(...options);
    const remembered = printSection().printer;
    if (remembered) {
      select.value = remembered;
      if (select.value !== remembered) select.selectedIndex = -1; // no longer installed
    } else {
      select.selectedIndex = 0;
    }
  }

  // The typed fields as the view opened with them, to tell whether the user
  // has typed since.
  let openedState = '';
  const fieldsState = () => JSON.stringify([$('pr-device').value, $('pr-user').value]);
  const hasUnsavedEdits = () => fieldsState() !== openedState;

  async function open() {
    // The fields first: what the user types while the printers are listed stays.
    $('pr-range').value = App.selectedRecords().length ? 'selected' : 'all';
    const print = printSection();
    $('pr-device').value = print.device || '';
    $('pr-user').value = print.user || '';
    openedState = fieldsState();
    if (!$('pr-printer').options.length) {
      if (!printersLoading) printersLoading = fillPrinters();
      await printersLoading;
    }
    const limitsSet = Stats.limitsOf(App.tolerance()) !== null;
    for (const node of document.querySelectorAll('#print-form .pr-summary-row')) node.hidden = !limitsSet;
    renderPreview();
  }

  async function renderPreview() {
    clearTimeout(preview.timer);
    syncPrintFields();
    const seq = ++preview.seq;
    const pages = [];
    try {
      await Report.renderEach(printOpts(printRecords()), 1, (canvas) => { pages.push(canvas); },
        { pages: PREVIEW_PAGES });
    } catch (e) {
      return; // the preview keeps its last pages; OK reports a failure to render
    }
    if (seq !== preview.seq) return;
    $('preview').replaceChildren(...pages.map((c) => { c.className = 'page'; return c; }));
  }

  function schedulePreview() {
    clearTimeout(preview.timer);
    preview.timer = setTimeout(renderPreview, PREVIEW_DELAY_MS);
  }

  // The images let go of their pages at once: an image element holds its
  // picture until the engine collects the element, which it may never do in
  // a page left alone. The document's own hold on them goes when the engine's
  // memory watch next looks (the program sets it, a few seconds apart).
  function clearPrintRoot() {
    const root = $('print-root');
    for (const img of root.querySelectorAll('img')) img.removeAttribute('src');
    root.replaceChildren();
    for (const url of printUrls) URL.revokeObjectURL(url);
    printUrls = [];
  }

  const loaded = (img) => new Promise((resolve) => {
    if (img.complete) resolve();
    else { img.onload = resolve; img.onerror = resolve; }
  });

  // Each page is made once into a blob that every copy's image shares: an SVG
  // document of vector text and lines, sharp at any printer's resolution and
  // with nothing to rasterise or encode, or for a long report a PNG page
  // image, its pixels read before the next page is drawn on the same canvas.
  async function pageBlob(page) {
    if (page.toSvg) return new Blob([page.toSvg()], { type: 'image/svg+xml' });
    return new Blob([await Api.pagePng(page)], { type: 'image/png' });
  }

  // Pages from … to (from 1) of the report, each laid out as the print does
  // it: drawn, made into a blob and loaded as an image.
  const renderOptions = ({ from, to }) => ({ from: from - 1, pages: to - from + 1, vector: () => kindOf(to - from + 1) === 'vector', reuse: true });

  // Times SAMPLE_PAGES pages after the first (which also has the header) of
  // the kind that `kind` prints, while the question that needs it is open.
  async function samplePages(opts, kind) {
    const stamps = [];
    const range = kind === 'vector' ? { from: 2, to: 1 + VECTOR_PAGES } : { from: 2, to: 2 + VECTOR_PAGES };
    await Report.renderEach(opts, PRINT_SCALE, async (page, index) => {
      const url = URL.createObjectURL(await pageBlob(page));
      const img = App.el('img', { src: url, alt: '' });
      await loaded(img);
      img.removeAttribute('src');
      URL.revokeObjectURL(url);
      stamps.push(performance.now());
      if (stamps.length > SAMPLE_PAGES) throw SAMPLE_STOPPED;
      if (!PrintAsk.open) throw SAMPLE_STOPPED;
      await new Promise((resolve) => setTimeout(resolve, 0)); // the question answers between pages
    }, renderOptions(range)).catch((e) => { if (e !== SAMPLE_STOPPED) throw e; });
    if (stamps.length <= SAMPLE_PAGES) throw new Error('the question closed before the pages were timed');
    // From the first page's end to the last's: the pages alone, not the report's preparation.
    msPerPage[kind] = (stamps[SAMPLE_PAGES] - stamps[0]) / SAMPLE_PAGES;
    return msPerPage[kind];
  }

  // estimate(count) for the question: from this run's measure, or a promise
  // while the pages are timed (once per kind and question).
  function estimator(opts) {
    const sampling = {};
    return (count) => {
      const kind = kindOf(count);
      if (msPerPage[kind] !== null) return count * msPerPage[kind];
      if (!sampling[kind]) sampling[kind] = samplePages(opts, kind);
      return sampling[kind].then((ms) => count * ms);
    };
  }

  // All pages of a short report; of a long one, the pages the user chose,
  // or null when the print is not wanted.
  async function pagesToPrint(opts) {
    const pages = await Report.countPages(opts);
    if (pages <= ASK_ABOVE_PAGES) return { from: 1, to: pages };
    return PrintAsk.ask({ pages, firstPages: ASK_ABOVE_PAGES, estimate: estimator(opts) });
  }

  async function layOutCopies(opts, copies, range, progress) {
    clearPrintRoot();
    layingOut = true;
    const count = range.to - range.from + 1;
    const started = performance.now();
    try {
      await Report.renderEach(opts, PRINT_SCALE, async (page, index) => {
        printUrls.push(URL.createObjectURL(await pageBlob(page)));
        await progress.step(index + 2 - range.from, count);
      }, renderOptions(range));
      const root = $('print-root');
      const images = [];
      for (let c = 0; c < copies; c++) {
        for (const url of printUrls) images.push(App.el('img', { src: url, alt: '' }));
      }
      root.replaceChildren(...images);
      // Loaded, not decoded: WebKit keeps what decode() made, a whole store's
      // pages at once; printing decodes each page as it paints it.
      await Promise.all(images.map(loaded));
      // The whole layout's time per page, waits for paints included, for the next question.
      if (count >= SAMPLE_PAGES) msPerPage[kindOf(count)] = (performance.now() - started) / count;
    } finally {
      layingOut = false;
    }
  }

  // Once the host has printed (or the panel was closed without printing)
  // the laid-out pages are dropped: a long report's pages hold hundreds of
  // megabytes. A print asked meanwhile keeps its own.
  function printEnded() {
    printsOut = Math.max(0, printsOut - 1);
    if (!printsOut && !layingOut) clearPrintRoot();
  }

  async function ok() {
    const records = printRecords();
    if (!records.length) { App.toast(App.t('noPrint'), true); return; }
    syncPrintFields();
    const printer = $('pr-printer').value;
    printSection().printer = printer;
    App.save().then((saved) => { if (saved) openedState = fieldsState(); });
    const opts = printOpts(records);
    // Both build every page at print resolution, in the export's progress box.
    try {
      if ($('pr-pdf').checked) {
        const path = await ProgressBox.withProgress({ title: App.t('exporting'), unit: 'pages' }, async (progress) =>
          Export.saveBuilt(await Export.reportPdf(opts, progress), 'TorqueReport_' + Export.fileStamp(), 'pdf', 'PDF', progress));
        if (path) App.toast(App.t('exported', { n: records.length }));
        return;
      }
      const copies = copyCount($('pr-copies').value);
      const range = await pagesToPrint(opts);
      if (!range) return;
      await ProgressBox.withProgress({ title: App.t('print'), unit: 'pages' }, (progress) => layOutCopies(opts, copies, range, progress));
      printsOut++;
      try {
        await Api.print({ printer, copies, pdf: false });
      } catch (e) {
        printsOut--;
        throw e;
      }
    } catch (e) {
      if (e === ProgressBox.CANCELLED) clearPrintRoot();
      else App.toast(App.t('printFailed') + App.errText(e), true);
    }
  }

  function wire() {
    for (const id of ['pr-range', 'pr-device', 'pr-user', 'pr-summary']) {
      $(id).addEventListener('input', schedulePreview);
      $(id).addEventListener('change', schedulePreview);
    }
    for (const button of document.querySelectorAll('#view-print [data-step]')) {
      button.addEventListener('click', () => {
        $('pr-copies').value = String(stepCopies($('pr-copies').value, Number(button.dataset.step)));
      });
    }
    let running = false;
    $('print-ok').addEventListener('click', async () => {
      // A second click while a print is laid out would interleave pages; an
      // export under way finishes first.
      if (running || ProgressBox.running) return;
      running = true;
      $('print-ok').disabled = true;
      try { await ok(); } finally {
        running = false;
        $('print-ok').disabled = false;
        // Disabled, the button dropped focus: it takes it back when nothing else did.
        if (App.focusLost() && App.state.view === 'print' && !Modal.anyOpen()) $('print-ok').focus();
      }
    });
  }

  if (typeof document !== 'undefined' && $('print-ok')) {
    wire();
    Api.onPrintEnded(printEnded);
    App.on('view-shown', (name) => { if (name === 'print') open(); });
    App.on('lang-changed', () => { if (App.state.view === 'print' && App.state.screen === 'main') renderPreview(); });
    App.on('drafts-asked', (ask) => { if (App.state.view === 'print' && hasUnsavedEdits()) ask.open = true; });
  }

  return Object.freeze({ open, hasUnsavedEdits, renderPreview, copyCount, stepCopies, syncPrintFields });
})();

if (typeof module !== 'undefined') module.exports = PrintView;
