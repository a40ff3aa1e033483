// CentralBrowse: "All stations" — the records table over the central
// database. The source switch above the table (shown while the central
// database is configured and on), the filters of the central list (the day
// filter as on this computer, a date range, wrench serial, station, preset
// torque, verdict), and the reason at the table when the server cannot
// answer. The list itself is a paged row source (RowSource.paged) that the
// records table draws like the local store; the program runs every query
// on its worker, and an answer to an older filter than the newest is dropped.
// Read-only: what would write (delete, restore, notes, select all) is off
// with its reason while all stations show. Switching back to this computer
// puts the local view back exactly as it was.
'use strict';
const CentralBrowse = (function () {
  // ---- pure helpers ----
  const Rows = typeof RowSource !== 'undefined' ? RowSource : require('./row-source.js');

  const DAY = /^\d{4}-\d{2}-\d{2}$/;

  // The filter the program is asked with, from the fields as the page holds
  // them: { day, from, to, serials: [], stations: [], preset: {value, unit},
  // verdict, note, part (the beginning of a part identifier or batch) }, and
  // the tolerance limits with a verdict. Empty fields (no station chosen:
  // any) are left out; a range given backwards is read forwards; the note
  // searched for without the spaces around it.
  function filterOf(fields, tolerance) {
    const filter = {};
    if (fields.day && DAY.test(fields.day)) filter.day = fields.day;
    let from = fields.from && DAY.test(fields.from) ? fields.from : null;
    let to = fields.to && DAY.test(fields.to) ? fields.to : null;
    if (from && to && from > to) [from, to] = [to, from];
    if (from) filter.from = from;
    if (to) filter.to = to;
    const texts = (list) => (Array.isArray(list) ? list.filter((v) => typeof v === 'string') : []);
    if (texts(fields.serials).length) filter.serials = texts(fields.serials);
    if (texts(fields.stations).length) filter.stations = texts(fields.stations);
    const note = typeof fields.note === 'string' ? fields.note.trim() : '';
    if (note) filter.note = note;
    if (fields.preset && typeof fields.preset.value === 'number' && typeof fields.preset.unit === 'string') {
      filter.preset = { value: fields.preset.value, unit: fields.preset.unit };
    }
    const limitsSet = typeof Stats !== 'undefined' ? Stats.limitsOf(tolerance) !== null : !!tolerance;
    if ((fields.verdict === 'ok' || fields.verdict === 'nok') && limitsSet) filter.verdict = fields.verdict;
    if (limitsSet) filter.limits = typeof Stats !== 'undefined' ? Stats.wireTolerance(tolerance) : tolerance;
    const part = typeof fields.part === 'string' ? fields.part.trim() : '';
    if (part) filter.part = part;
    // Made while overdue only: the tool register's stretches of each wrench.
    if (Array.isArray(fields.overdue)) filter.overdue = fields.overdue;
    return filter;
  }

  // The filter in words, for a report of its rows: "2025/03/01 – 2025/03/31 ·
  // Line-A · NOK only"; `presetText` the preset as its choice shows it.
  function filterWords(filter, t, presetText = null) {
    const day = (key) => key.replace(/-/g, '/');
    const words = [];
    if (filter.day) words.push(day(filter.day));
    if (filter.from || filter.to) words.push(`${filter.from ? day(filter.from) : ''} – ${filter.to ? day(filter.to) : ''}`.trim());
    if (filter.stations) words.push(filter.stations.join(', '));
    if (filter.serials) words.push(filter.serials.map((s) => (s === '' ? t('centralNoSerial') : s)).join(', '));
    if (filter.note) words.push(`“${filter.note}”`);
    if (filter.preset) words.push(`${presetText || filter.preset.value} ${filter.preset.unit}`);
    if (filter.verdict) words.push(t(filter.verdict === 'ok' ? 'centralOnlyOk' : 'centralOnlyNok'));
    if (filter.part) words.push(`${t('partSearch')}: ${filter.part}`);
    if (filter.overdue) words.push(t('toolOverdueOnly'));
    return words.length ? words.join(' · ') : t('rpNoFilter');
  }

  // "<code>: <reason>" -> {key, reason}: the words for the code, the
  // program's own text after them.
  const ERROR_KEYS = Object.freeze({
    off: 'centralErrOff', offline: 'centralErrOffline', timeout: 'centralErrTimeout',
    bad_filter: 'centralErrBadFilter', error: 'centralErrOther',
  });
  function errorOf(text) {
    const whole = String(text);
    const m = /^([a-z_]+): ?([\s\S]*)$/.exec(whole);
    if (m && Object.hasOwn(ERROR_KEYS, m[1])) return { code: m[1], key: ERROR_KEYS[m[1]], reason: m[2] };
    return { code: 'error', key: ERROR_KEYS.error, reason: whole };
  }

  // The waits before each retry of a list the server did not answer: the
  // server answering again (the sync's status says so) retries at once.
  const RETRY_MS = Object.freeze([1000, 2000, 4000, 8000, 15000, 30000]);
  const retryDelay = (attempt) => RETRY_MS[Math.min(attempt, RETRY_MS.length - 1)];
  // Failures that pass by themselves: the server away or slow.
  const passing = (code) => code === 'offline' || code === 'timeout';

  // Whether the switch shows: a connection is set and the sync is on.
  const configured = (prefs) => Rows.centralConfigured(prefs);

  // ---- page work ----
  if (typeof document === 'undefined') {
    return Object.freeze({ filterOf, filterWords, errorOf, configured, retryDelay });
  }

  const S = App.state;
  const $ = App.$;
  const t = App.t;
  const el = App.el;

  const view = {
    active: false,
    fields: { from: '', to: '', serials: [], stations: [], preset: null, verdict: '', note: '', part: '', overdue: null },
    seq: 0,          // the newest filter asked for
    facetSeq: 0,
    facets: { stations: [], serials: [], presets: [] },
    error: null,     // {key, reason} shown at the table
    local: null,     // the local view as it was: {sel, multi, filterDate, scrollTop}
    retry: { timer: 0, attempt: 0 },  // the next retry while the server does not answer
    days: new Map(), // "YYYY-MM" -> Set of days with tightenings, for the calendar
  };

  const limitsSet = () => Stats.limitsOf(App.tolerance()) !== null;
  const NOTE_PAUSE_MS = 300;  // a pause in the typing of the note searched for
  const currentFilter = () => filterOf({ ...view.fields, day: S.filterDate }, App.tolerance());

  // ---- the switch ----
  function renderSwitch() {
    const shown = configured(S.doc.prefs);
    // The bar holds this computer's filters too: only the switch goes.
    $('source-switch').hidden = !shown;
    if (!shown && view.active) toLocal();
    for (const [id, on] of [['source-local', !view.active], ['source-central', view.active]]) {
      const button = $(id);
      button.classList.toggle('on', on);
      button.setAttribute('aria-checked', String(on));
      button.tabIndex = on ? 0 : -1;
    }
    $('central-filters').hidden = !view.active;
    renderReadOnly();
  }

  // What would write is off while all stations show, with the reason.
  const WRITERS = ['#sidebar [data-act="delete"]', '#sidebar [data-act="print"]', '#btn-restore', '#check-all', '#assign-part'];
  const WRITER_REASONS = { '#check-all': 'centralSelectOneByOne', '#sidebar [data-act="print"]': 'centralPrintAsPdf' };
  function renderReadOnly() {
    for (const selector of WRITERS) {
      const node = document.querySelector(selector);
      if (!node) continue;
      if (view.active) {
        if (!node.hasAttribute('data-central-off')) node.setAttribute('data-central-off', node.disabled ? '1' : '0');
        node.disabled = true;
        node.title = t(WRITER_REASONS[selector] || 'centralReadOnly');
      } else if (node.hasAttribute('data-central-off')) {
        node.disabled = node.getAttribute('data-central-off') === '1';
        node.removeAttribute('data-central-off');
        node.removeAttribute('title');
      }
    }
  }

  function toCentral() {
    if (view.active) return;
    view.active = true;
    // The local view is put aside as it stands, to come back unchanged.
    view.local = { sel: S.sel, multi: S.multi, filterDate: S.filterDate, scrollTop: $('table-area').scrollTop };
    S.sel = new Set();
    S.multi = false;
    $('multi-select').checked = false;
    S.filterDate = null;
    S.centralDays = view.days;
    renderSwitch();
    ask();
  }

  function toLocal() {
    if (!view.active) return;
    view.active = false;
    stopRetrying();
    view.seq++;
    view.facetSeq++;
    if (S.rowSource) S.rowSource.close();
    S.rowSource = null;
    S.centralDays = null;
    showError(null);
    const local = view.local || { sel: new Set(), multi: false, filterDate: null, scrollTop: 0 };
    view.local = null;
    S.sel = local.sel;
    S.multi = local.multi;
    $('multi-select').checked = local.multi;
    S.filterDate = local.filterDate;
    renderSwitch();
    App.announce('source-changed', { scrollTop: local.scrollTop });
  }

  // ---- asking the program ----
  // The count and the first page are asked together; the table changes
  // when both are in, and only when no newer filter was asked for since.
  // The choice lists are asked after them: the reads share one connection
  // to the server, where they would wait behind the choices.
  // `again`: the same list asked once more after a failure: the table keeps
  // its place and its selection.
  async function ask({ again = false } = {}) {
    if (!again) stopRetrying();
    const seq = ++view.seq;
    const filter = currentFilter();
    const sort = RecordModel.isStoreOrder(S.sort) ? null : S.sort;
    const presetText = view.fields.preset && view.fields.preset.text;
    $('count-label').setAttribute('aria-busy', 'true');
    let count;
    let firstRows;
    try {
      const [counted, page] = await Promise.all([
        Api.centralCount(filter),
        Api.centralRows(filter, 0, RowSource.PAGE_ROWS, sort),
      ]);
      count = Number(counted && counted.count) || 0;
      firstRows = Array.isArray(page && page.rows) ? page.rows : [];
    } catch (e) {
      if (seq !== view.seq) return;
      askFacets();
      $('count-label').removeAttribute('aria-busy');
      // A list shown stays while the server is away; the retry brings it back.
      if (!again || !S.rowSource) install(RowSource.paged({ count: 0, fetch: () => Promise.resolve({ rows: [] }), failed: e }), seq);
      failed(e);
      return;
    }
    if (seq !== view.seq) return;
    askFacets();
    $('count-label').removeAttribute('aria-busy');
    const source = RowSource.paged({
      count,
      fetch: (first, n) => Api.centralRows(filter, first, n, sort),
      pages: firstRows.length ? { 0: firstRows } : {},
      about: { filter, describe: (words) => filterWords(filter, words, presetText) },
    });
    source.listen((what) => { if (what === 'error' && S.rowSource === source) failed(source.error); });
    showError(null);
    const wasRetrying = view.retry.attempt > 0 || again;
    stopRetrying();
    install(source, seq, again);
    if (wasRetrying) App.announce('central-answering');
  }

  // `keep`: the list asked again: its place and its selected rows stay.
  function install(source, seq, keep = false) {
    if (seq !== view.seq || !view.active) { source.close(); return; }
    const old = S.rowSource;
    const scrollTop = keep ? $('table-area').scrollTop : 0;
    if (keep && old && old.remote) {
      for (const record of old.recordsOf(S.sel)) source.keep(record, old.indexOf(record.id, 0));
    } else {
      S.sel = new Set();
    }
    if (old) old.close();
    S.rowSource = source;
    App.announce('source-changed', { scrollTop });
  }

  // ---- a server that does not answer ----
  // The reason shows at the table; a server away or slow is asked again,
  // later each time, and at once when the sync finds it answering.
  function failed(e) {
    showError(App.errText(e));
    if (view.active && passing(view.error.code)) scheduleRetry();
  }

  function scheduleRetry() {
    clearTimeout(view.retry.timer);
    const delay = retryDelay(view.retry.attempt);
    view.retry.attempt++;
    view.retry.timer = setTimeout(retryNow, delay);
  }

  function stopRetrying() {
    clearTimeout(view.retry.timer);
    view.retry = { timer: 0, attempt: 0 };
  }

  function retryNow() {
    clearTimeout(view.retry.timer);
    view.retry.timer = 0;
    if (!view.active || view.error === null) return;
    ask({ again: true });
  }

  // The sync's status: a server answering again after it was away.
  let serverAway = false;
  function onCentralStatus(status) {
    const away = !!status && (status.state === 'offline' || status.state === 'error');
    const back = serverAway && !away;
    serverAway = away;
    if (back && view.error !== null && passing(view.error.code)) retryNow();
  }

  // The choices of each field under the other fields; an answer to an
  // older filter is dropped. A failure leaves the choices as they were.
  async function askFacets() {
    const seq = ++view.facetSeq;
    try {
      const answer = await Api.centralFacets(currentFilter());
      if (seq !== view.facetSeq) return;
      view.facets = {
        stations: Array.isArray(answer.stations) ? answer.stations.map(String) : [],
        serials: Array.isArray(answer.serials) ? answer.serials.map(String) : [],
        presets: Array.isArray(answer.presets) ? answer.presets.filter((p) => p && typeof p.value === 'number') : [],
      };
      renderChoices();
    } catch (e) { /* the reason shows with the rows' own answer */ }
  }

  // Days with tightenings in a month the calendar shows.
  async function askDays(month) {
    if (!view.active || view.days.has(month)) return;
    view.days.set(month, new Set());
    try {
      const answer = await Api.centralFacets({ ...currentFilter(), month });
      view.days.set(month, new Set(Array.isArray(answer.days) ? answer.days : []));
      App.announce('calendar-days', month);
    } catch (e) {
      view.days.delete(month);
    }
  }

  // ---- the reason at the table ----
  function showError(text) {
    view.error = text === null ? null : errorOf(text);
    const bar = $('central-error');
    bar.hidden = view.error === null;
    renderError();
  }

  function renderError() {
    const bar = $('central-error');
    if (!view.error) return;
    bar.querySelector('.words').textContent = t(view.error.key);
    bar.querySelector('.reason').textContent = view.error.reason;
  }

  // ---- the fields ----
  const presetValue = (preset) => JSON.stringify([preset.value, preset.unit]);

  function option(value, text, selected) {
    return el('option', { value, selected: selected || null, text });
  }

  // The stations and wrenches offered under the other fields (the chosen
  // ones stay); the preset select: "any" first, then the choices, the
  // chosen value kept even when the choices no longer hold it.
  const choosers = { stations: null, serials: null };
  function renderChoices() {
    const f = view.fields;
    choosers.stations.offer(view.facets.stations);
    choosers.serials.offer(view.facets.serials);
    const presets = view.facets.presets.slice();
    const chosen = f.preset === null ? '' : presetValue(f.preset);
    if (f.preset !== null && !presets.some((p) => presetValue(p) === chosen)) presets.unshift(f.preset);
    $('filter-preset').replaceChildren(option('', t('centralAnyPreset'), f.preset === null),
      ...presets.map((p) => option(presetValue(p), `${p.text || p.value} ${p.unit}`, presetValue(p) === chosen)));
    renderVerdict();
  }

  function renderVerdict() {
    const select = $('filter-verdict');
    const usable = limitsSet();
    const value = usable ? view.fields.verdict : '';
    select.replaceChildren(option('', t('centralAnyVerdict'), value === ''),
      option('ok', t('centralOnlyOk'), value === 'ok'), option('nok', t('centralOnlyNok'), value === 'nok'));
    select.disabled = !usable;
    select.title = usable ? '' : t('centralVerdictNeedsLimits');
  }

  function readFields() {
    const text = (id) => $(id).value;
    const preset = text('filter-preset');
    let parsed = null;
    if (preset) {
      const [value, unit] = JSON.parse(preset);
      const known = view.facets.presets.find((p) => p.value === value && p.unit === unit);
      parsed = known || { value, unit, text: String(value) };
    }
    view.fields = {
      from: DateField.keyOf($('filter-from')) || '', to: DateField.keyOf($('filter-to')) || '',
      serials: choosers.serials.chosen, stations: choosers.stations.chosen,
      preset: parsed, verdict: text('filter-verdict'), note: text('filter-note'), part: text('filter-part'),
      overdue: overdueChosen() ? Tools.overdueWindows(S.tools.history) : null,
    };
  }

  // The overdue choice shows while the tool register marks tightenings.
  const overdueChosen = () => S.overdueOf !== null && $('filter-overdue').checked;
  function renderOverdue() {
    $('filter-overdue-wrap').hidden = S.overdueOf === null;
  }

  function onFieldChange() {
    readFields();
    view.days.clear();
    ask();
  }

  // ---- wiring ----
  function onSwitchKey(ev) {
    if (ev.key !== 'ArrowLeft' && ev.key !== 'ArrowRight' && ev.key !== 'ArrowUp' && ev.key !== 'ArrowDown') return;
    ev.preventDefault();
    if (view.active) toLocal(); else toCentral();
    $(view.active ? 'source-central' : 'source-local').focus();
  }

  function wire() {
    $('source-local').addEventListener('click', toLocal);
    $('source-central').addEventListener('click', toCentral);
    $('source-switch').addEventListener('keydown', onSwitchKey);
    choosers.stations = MultiChoice.create($('filter-station'), {
      words: { label: 'centralStationLabel', any: 'centralAnyStation', count: 'msStations', search: 'msSearch', none: 'msNoMatch' },
      onChange: onFieldChange,
    });
    choosers.serials = MultiChoice.create($('filter-serial'), {
      words: { label: 'centralSerialLabel', any: 'centralAnySerial', count: 'msSerials', search: 'msSearch', none: 'msNoMatch' },
      textOf: (s) => (s === '' ? t('centralNoSerial') : s),
      onChange: onFieldChange,
    });
    for (const id of ['filter-from', 'filter-to', 'filter-preset', 'filter-verdict', 'filter-part', 'filter-overdue']) {
      $(id).addEventListener('change', onFieldChange);
    }
    // The note is searched on the server: asked once the typing pauses.
    let typing = 0;
    $('filter-note').addEventListener('input', () => { clearTimeout(typing); typing = setTimeout(onFieldChange, NOTE_PAUSE_MS); });
    $('filter-note').addEventListener('change', () => { clearTimeout(typing); if (view.fields.note !== $('filter-note').value) onFieldChange(); });
    // Asked again by hand: the list keeps its place as the retries do.
    $('central-retry').addEventListener('click', () => { if (view.active) ask({ again: true }); });
    Api.onCentralStatus(onCentralStatus).catch(() => {});
    // The setup view is where central is turned on and off, and limits set.
    App.on('view-shown', (name) => {
      renderSwitch();
      if (view.active && name === 'data') renderVerdict();
    });
    App.on('lang-changed', () => {
      renderSwitch();
      choosers.stations.renderWords();
      choosers.serials.renderWords();
      renderChoices();
      renderError();
    });
    // New limits change the verdict filter and the verdicts the rows carry.
    App.on('limits-changed', () => { if (view.active) { renderVerdict(); readFields(); ask(); } });
    // Setup's restore button follows the deleted list; it stays off here.
    App.on('deleted-changed', () => {
      if (!view.active) return;
      const restore = $('btn-restore');
      if (restore) restore.removeAttribute('data-central-off');
      renderReadOnly();
    });
    // The day filter of the central list is the data view's own.
    App.on('day-changed', () => { if (view.active) { view.days.clear(); ask(); } });
    App.on('sort-changed', () => { if (view.active) ask(); });
    App.on('calendar-month', (month) => askDays(month));
    App.on('filter-asked', onAsked);
    // A new register (a calibration recorded, central turned on) changes the stretches asked.
    App.on('tools-changed', () => {
      renderOverdue();
      if (!view.active) return;
      const asked = view.fields.overdue !== null;
      readFields();
      if (asked || view.fields.overdue !== null) ask();
    });
    renderOverdue();
    renderChoices();
  }

  // The suspect tightenings of a wrench on every station: its serial and
  // days, the other fields let go.
  function onAsked(asked) {
    if (!asked.central) return;
    DateField.write($('filter-from'), asked.from || '');
    DateField.write($('filter-to'), asked.to || '');
    $('filter-overdue').checked = false;
    $('filter-part').value = '';
    $('filter-note').value = '';
    choosers.serials.choose([asked.serial]);
    choosers.stations.choose([]);
    view.fields = { from: asked.from || '', to: asked.to || '', serials: [asked.serial], stations: [], preset: null, verdict: '', note: '', part: '', overdue: null };
    renderChoices();
    if (view.active) { view.days.clear(); ask(); } else toCentral();
  }

  if ($('source-bar')) wire();

  return Object.freeze({
    filterOf, filterWords, errorOf, configured,
    get active() { return view.active; },
    get filter() { return currentFilter(); },
  });
})();
if (typeof module !== 'undefined') module.exports = CentralBrowse;
