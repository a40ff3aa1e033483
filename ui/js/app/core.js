// App: the one object the screens use — the state and its events
// (PageState's), the DOM helpers (Dom's), the messages (Messages') and
// saving (Saving's), all handed on under their own names; and its own:
// screens and views, the record lists of the data view, theme and language.
'use strict';
const App = (function () {
  const PREFS_MIRROR = 'tl2-prefs';

  // The state and its announcements are PageState's, the DOM helpers Dom's,
  // the messages Messages' and the save path Saving's: App hands them on, so
  // that the screens name App alone.
  const { state, DEFAULT_PREFS, defaultDoc, on, announce } = PageState;
  const { $, el } = Dom;
  const t = (key, values) => I18n.t(key, values);
  const { errText, toast, hideToast, speak, confirmBox, confirmOpen, noticeBox } = Messages;
  const { save, prepareClose, askCloseUnsaved, draftOpen, leaveDrafts } = Saving;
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

  // The tolerance in force (Stats.toleranceOf): every verdict is taken from it.
  const tolerance = () => Stats.toleranceOf(state.doc);
  // A record of this computer without a serial was made by the store's wrench.
  const storeSerialOf = (record) => (record.dev && record.dev.serial) || state.doc.serial || '';

  // This computer's records under the Date Search's day and the local
  // filters, in the table's order; the table, selection, statistics,
  // exports and the report all take this list.
  function visibleRecords() {
    return RecordModel.sortedBy(filteredRecords(), state.sort, shownSerial);
  }

  function filteredRecords() {
    const records = state.doc.records;
    const limits = Stats.limitsOf(tolerance());
    const verdictOf = limits === null ? null : (record) => Stats.judge(record, limits).verdict;
    const test = RecordFilter.matcher({ ...state.localFilter, day: state.filterDate },
      { dayOf, verdictOf, serialOf: storeSerialOf, overdueOf: state.overdueOf });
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
    tolerance, visibleRecords, selectedRecords, applyTheme, applyLang, fillLangSelects, setLangPreference, draftOpen, leaveDrafts, leaveTo,
    get doc() { return state.doc; },
  });
})();
