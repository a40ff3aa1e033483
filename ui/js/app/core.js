// App: the page's one state object and the helpers every screen uses —
// the DOM helper, the messages (Messages', handed on), screens and views,
// saving, the record lists of the data view, theme and language.
'use strict';
const App = (function () {
  const DEFAULT_PREFS = Object.freeze({ lang: 'system', theme: 'light' });
  const PREFS_MIRROR = 'tl2-prefs';

  function defaultDoc() {
    return { records: [], company: {}, print: {}, prefs: { ...DEFAULT_PREFS } };
  }

  const state = {
    doc: defaultDoc(),
    screen: 'welcome',
    view: 'data',
    // device polling
    device: { connected: false, info: null },
    busy: false,
    autoEntered: false,
    clockOffset: null,
    clockSynced: false,
    clockFailure: null, // the error of the last clock set, until one succeeds
    saveFailure: null, // the error of the last save, until one succeeds
    // data view
    sel: new Set(),
    multi: false,
    filterDate: null,
    calMonth: null,
    // this computer's list beyond the day: a from–to range of date keys, a
    // verdict ('', 'ok', 'nok') and a text searched for in the notes
    localFilter: { from: '', to: '', verdict: '', note: '' },
    // all stations: the list's row source while it shows (null: this
    // computer's records), and the days with tightenings per month
    rowSource: null,
    centralDays: null,
    // the table's order, of whichever list shows: {col, dir} by a column's
    // header, or null: the store's order (the date descending)
    sort: null,
  };

  const $ = (id) => document.getElementById(id);
  const t = (key, values) => I18n.t(key, values);

  // What App announces, for the screens that subscribe instead of being
  // called by name (nothing below a screen knows the screens):
  //   'store-loaded' (doc)        the store was loaded at start
  //   'main-entered'              the main screen shows for the first time or again
  //   'view-shown' (name)         a view was shown
  //   'lang-changed' (lang)       the page's texts changed language
  //   'records-changed'           records came or went (an upload, a delete)
  //   'deleted-changed'           the deleted list changed
  //   'limits-changed'            the tolerance limits changed
  //   'day-changed' (day)         the date search picked a day or was cleared (null)
  //   'sort-changed' (sort)       a column's header sorted the table ({col, dir})
  //   'table-wanted'              the keyboard goes back to the table's row
  //   'source-changed' ({scrollTop})  the table's records now come from another
  //                               source (this station or all stations)
  //   'calendar-month' (month)    the calendar shows a month whose days with
  //                               records All stations has yet to ask
  //   'calendar-days' (month)     those days arrived
  //   'upload-due' ({keepView})   a new connection asks for its upload
  //   'drafts-asked' (ask)        a view with unsaved typing sets ask.open; one
  //                               that can save it sets ask.keep (async, answers
  //                               whether saved) and ask.drop (forgets it)
  //   'save-state' (failure)      a save failed (its error text) or, after one
  //                               had failed, succeeded again (null)
  //   'closing'                   the program is to end: commit what is being typed
  const subscribers = new Map(); // name -> [handler]
  function on(name, handler) {
    if (!subscribers.has(name)) subscribers.set(name, []);
    subscribers.get(name).push(handler);
  }
  function announce(name, detail) {
    for (const handler of subscribers.get(name) || []) handler(detail);
  }
  // The host rejects with a plain string; the preview may throw an Error.
  function errText(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }

  // el('td', {class: 'note', title: 'x', dataset: {id}}, 'text', child) —
  // texts always go in as text nodes, never as markup.
  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    if (attrs) {
      for (const [name, value] of Object.entries(attrs)) {
        if (value === undefined || value === null || value === false) continue;
        if (name === 'class') node.className = value;
        else if (name === 'text') node.textContent = value;
        else if (name === 'dataset') Object.assign(node.dataset, value);
        else node.setAttribute(name, value === true ? '' : String(value));
      }
    }
    for (const child of children) {
      if (child === undefined || child === null) continue;
      node.appendChild(typeof child === 'string' || typeof child === 'number'
        ? document.createTextNode(String(child)) : child);
    }
    return node;
  }

  // The toast and the confirm box are Messages'; App hands them on.
  const { toast, hideToast, speak, confirmBox, chooseBox, confirmOpen, noticeBox } = Messages;
  Messages.setFocusFallback(focusViewStart);


  function showScreen(name) {
    state.screen = name;
    $('screen-welcome').classList.toggle('active', name === 'welcome');
    $('screen-main').classList.toggle('active', name === 'main');
  }

  function showView(name) {
    const changed = state.view !== name;
    state.view = name;
    for (const view of ['data', 'setup', 'print', 'stats']) {
      $('view-' + view).classList.toggle('active', view === name);
    }
    for (const button of document.querySelectorAll('#sidebar [data-act]')) {
      const current = button.dataset.act === name;
      button.classList.toggle('current', current);
      if (button.hasAttribute('aria-pressed')) button.setAttribute('aria-pressed', String(current));
    }
    closeMenu();
    announce('view-shown', name);
    // A switch puts focus at the start of the shown view; so does one that
    // hid what had focus. A modal keeps focus while it is open.
    if (state.screen === 'main' && !Modal.anyOpen() && (changed || focusLost())) focusViewStart();
  }

  // Focus is lost when nothing, or something no longer shown or usable, has
  // it (the engine moves focus off a hidden element only at its next layout).
  function focusLost() {
    const active = document.activeElement;
    return !active || active === document.body || active.getClientRects().length === 0
      || active.disabled === true || active.closest('[inert]') !== null;
  }

  // The first control of the shown view, or the view itself.
  function focusViewStart() {
    if (state.screen !== 'main') return;
    const view = $('view-' + state.view);
    const first = Modal.focusables(view)[0];
    if (first) first.focus();
    else {
      view.tabIndex = -1;
      view.focus();
    }
  }

  function enterMain() {
    showScreen('main');
    showView('data');
    announce('main-entered');
    // The welcome screen's controls are gone: focus starts in the data view.
    if (!Modal.anyOpen() && focusLost()) focusViewStart();
  }

  // Closing the menu from inside it gives focus back to the Export button.
  function closeMenu() {
    const menu = $('export-menu');
    if (!menu) return;
    const button = menu.previousElementSibling;
    if (!menu.hidden && menu.contains(document.activeElement) && button) button.focus();
    menu.hidden = true;
    if (button) button.setAttribute('aria-expanded', 'false');
  }

  // ---- Saving ----
  // Every save sends the whole document, so the outcome of the last one says
  // whether the disk holds what the page shows. A failure lasts
  // (state.saveFailure, announced as 'save-state') until a save succeeds:
  // the next change's, the person's retry, or the one tried every 30 s.
  const SAVE_RETRY_MS = 30000;
  let lastSave = Promise.resolve(true);
  let saveRetry = null;

  // Sends the whole document; a failure is shown and never thrown: the change
  // stays in memory and goes out with the next save. Answers whether it was
  // saved, so that no caller reports success over a failure.
  function save() {
    lastSave = attemptSave(false);
    return lastSave;
  }

  // The retry by the clock says nothing more than the lasting state does.
  async function attemptSave(quietly) {
    let failure = null;
    try {
      await Api.saveStore(state.doc);
    } catch (e) {
      failure = errText(e);
      if (!quietly) toast(t('saveFailed') + failure, true);
    }
    setSaveFailure(failure);
    return failure === null;
  }

  function setSaveFailure(failure) {
    clearTimeout(saveRetry);
    saveRetry = failure === null ? null : setTimeout(() => { lastSave = attemptSave(true); }, SAVE_RETRY_MS);
    if (state.saveFailure === failure) return;
    state.saveFailure = failure;
    announce('save-state', failure);
  }

  // Before the program ends (its window closed, the session ending, Exit):
  // the screens commit what is still being typed ('closing'), the saves
  // under way are awaited, and a failed one is tried once more. Answers
  // whether everything is saved.
  async function prepareClose() {
    announce('closing');
    let awaited;
    do {
      awaited = lastSave;
      await awaited;
    } while (awaited !== lastSave);
    const saved = state.saveFailure === null || await save();
    // Typing a view holds until its own Save (Setup's company data) is not
    // saved either.
    return saved && !draftOpen();
  }

  // Answers whether to close although changes are not saved: typing a view
  // holds is offered to be saved first (Save, Discard, Stay), as when it is
  // left; a store that could not be written is asked about as it is.
  async function askCloseUnsaved() {
    if (draftOpen()) {
      if (!await leaveDrafts()) return false;
      if (state.saveFailure === null) return true;
    }
    return confirmBox(t('notSaved'), t('closeUnsaved'), t('closeAnyway'));
  }
  Api.onClosing(prepareClose, askCloseUnsaved);

  // Each record's date key, made once: the day filter and the calendar ask
  // for it of every record in the store.
  const dayKeys = new WeakMap();
  function dayOf(record) {
    let key = dayKeys.get(record);
    if (key === undefined) {
      key = Proto.dateKey(record);
      dayKeys.set(record, key);
    }
    return key;
  }

  // This computer's records under the Date Search's day and the local
  // filters, in the table's order; the table, selection, statistics,
  // exports and the report all take this list.
  function visibleRecords() {
    return RecordModel.sortedBy(filteredRecords(), state.sort, shownSerial);
  }

  function filteredRecords() {
    const records = state.doc.records;
    const limits = Stats.limitsOf(state.doc.prefs.tolerance);
    const verdictOf = limits === null ? null : (record) => Stats.judge(record, limits).verdict;
    const test = RecordFilter.matcher({ ...state.localFilter, day: state.filterDate }, { dayOf, verdictOf });
    if (test === null) return records;
    const shown = [];
    for (let i = 0; i < records.length; i++) if (test(records[i])) shown.push(records[i]);
    return shown;
  }

  // The wrench serial a row of this computer shows: its own, or the
  // store's wrench for a record without one.
  const shownSerial = (record) => (record.dev && record.dev.serial) || state.doc.serial || '';

  // A plain loop: a store of tens of thousands is walked at each delete,
  // export and statistics of the selection, and a filter's callback costs
  // WebKit about twice as much.
  function selectedRecords() {
    const sel = state.sel;
    if (sel.size === 0) return [];
    const records = state.doc.records;
    const selected = [];
    for (let i = 0; i < records.length; i++) if (sel.has(records[i].id)) selected.push(records[i]);
    return selected;
  }

  // ---- Theme ----
  const darkQuery = typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : null;

  function themePreference() {
    const theme = state.doc.prefs && state.doc.prefs.theme;
    return theme === 'dark' || theme === 'system' ? theme : 'light';
  }

  function applyTheme() {
    const preference = themePreference();
    const effective = preference === 'system' ? (darkQuery && darkQuery.matches ? 'dark' : 'light') : preference;
    document.documentElement.setAttribute('data-theme', effective);
    for (const button of document.querySelectorAll('#pref-theme [data-value], #pref-theme button[value]')) {
      const value = button.dataset.value || button.value;
      button.classList.toggle('on', value === preference);
      button.setAttribute('aria-pressed', String(value === preference));
    }
    try {
      localStorage.setItem(PREFS_MIRROR, JSON.stringify({ theme: preference }));
    } catch (e) { /* the pre-paint step then shows light until boot */ }
  }
  if (darkQuery) darkQuery.addEventListener('change', () => applyTheme());

  // ---- Language ----
  function langEntries() {
    return I18n.LANGS.map((lang) => Array.isArray(lang)
      ? { code: lang[0], name: lang[1] } : { code: lang.code, name: lang.name });
  }

  function fillLangSelects() {
    const entries = langEntries();
    const stored = state.doc.prefs.lang;
    const current = entries.some((e) => e.code === stored) ? stored : 'system';
    for (const select of [$('welcome-lang'), $('pref-lang')]) {
      if (!select) continue;
      const options = [el('option', { value: 'system', text: t('systemDefault') })];
      for (const entry of entries) options.push(el('option', { value: entry.code, text: entry.name }));
      select.replaceChildren(...options);
      select.value = current;
    }
  }

  function applyLang() {
    I18n.setLang(state.doc.prefs.lang);
    fillLangSelects();
    announce('lang-changed', I18n.lang);
  }

  // Whether a view holds typing not yet saved (an automatic upload then
  // leaves the user where they are; the close may ask with leaveDrafts).
  function draftOpen() {
    return askDrafts().open;
  }
  function askDrafts() {
    const ask = { open: false, keep: null, drop: null };
    announce('drafts-asked', ask);
    return ask;
  }

  // Before the shown view is left: typing that its view can keep is saved or
  // dropped as the user answers. Answers whether the view may be left (false:
  // Stay, or the save failed, and the view keeps the typing).
  async function leaveDrafts() {
    const ask = askDrafts();
    if (!ask.open || !ask.keep) return true;
    const answers = { alt: { label: t('leaveDiscard'), danger: true }, cancel: { label: t('leaveStay') }, ok: { label: t('save') } };
    const answer = await chooseBox(t('leaveTitle'), t('leaveText'), answers, { initial: 'ok', escape: 'cancel' });
    if (answer === 'ok') return ask.keep();
    if (answer === 'alt') ask.drop();
    return answer === 'alt';
  }

  // Shows a view once the one shown may be left; answers whether it shows.
  async function leaveTo(name) {
    if (name !== state.view && !await leaveDrafts()) return false;
    showView(name);
    return true;
  }

  // A change in either language select.
  function setLangPreference(value) {
    state.doc.prefs.lang = value;
    applyLang();
    save();
  }

  return Object.freeze({
    state, DEFAULT_PREFS, defaultDoc, on, announce, $, t, el, errText, toast, hideToast, speak, confirmBox, confirmOpen, noticeBox,
    showScreen, showView, focusViewStart, focusLost, enterMain, closeMenu, save, prepareClose, askCloseUnsaved, dayOf,
    visibleRecords, selectedRecords, applyTheme, applyLang, fillLangSelects, setLangPreference, draftOpen, leaveDrafts, leaveTo,
    get doc() { return state.doc; },
  });
})();
