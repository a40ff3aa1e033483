// PageState: the page's one state object and its announcements, the events
// screens subscribe to instead of being called by name; below App, which
// hands both on (App.state, App.on, App.announce).
'use strict';
const PageState = (function () {
  const DEFAULT_PREFS = Object.freeze({ lang: 'system', theme: 'light' });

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
    // verdict ('', 'ok', 'nok'), a text searched for in the notes, the
    // beginning of a part identifier or batch, and the tool register's: one
    // wrench's serial (null: all) and made while overdue only
    localFilter: { from: '', to: '', verdict: '', note: '', part: '', serial: null, overdue: false },
    // all stations: the list's row source while it shows (null: this
    // computer's records), and the days with tightenings per month
    rowSource: null,
    centralDays: null,
    // the table's order, of whichever list shows: {col, dir} by a column's
    // header, or null: the store's order (the date descending)
    sort: null,
    // the tool register (ToolRegister keeps them): the register, which
    // records were made while overdue (null: no register), and the serial
    // the register knows a record by
    tools: { central: false, history: [], register: new Map(), mayEdit: true, error: null },
    overdueOf: null,
    toolSerialOf: null,
  };

  // What is announced, for the screens that subscribe instead of being
  // called by name (nothing below a screen knows the screens):
  //   'store-loaded' (doc)        the store was loaded at start
  //   'main-entered'              the main screen shows for the first time or again
  //   'view-shown' (name)         a view was shown
  //   'lang-changed' (lang)       the page's texts changed language
  //   'records-changed'           records came or went (an upload, a delete)
  //   'deleted-changed'           the deleted list changed
  //   'limits-changed'            the tolerance limits or the quality plan copy changed
  //   'day-changed' (day)         the date search picked a day or was cleared (null)
  //   'sort-changed' (sort)       a column's header sorted the table ({col, dir})
  //   'table-wanted'              the keyboard goes back to the table's row
  //   'filter-changed' (filter)   this computer's list filters changed (state.localFilter)
  //   'selection-changed' (id)    the one chosen row changed (null: none or several)
  //   'details-wanted'            Enter on a row of all stations: its details take focus
  //   'table-wanted'              Escape in the row details: focus goes back to the table
  //   'source-changed' ({scrollTop})  the table's records now come from another
  //                               source (this station or all stations)
  //   'central-answering'         all stations answers again after failing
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
  //   'device-changed' (device)   the wrench came or went
  //   'tools-changed'             the tool register's overdue marks changed (state.overdueOf)
  //   'filter-asked' (filter)     a list filter asked for ({serial, from, to, central}:
  //                               the suspect tightenings of a wrench)
  const subscribers = new Map(); // name -> [handler]
  function on(name, handler) {
    if (!subscribers.has(name)) subscribers.set(name, []);
    subscribers.get(name).push(handler);
  }
  function announce(name, detail) {
    for (const handler of subscribers.get(name) || []) handler(detail);
  }

  return Object.freeze({ state, DEFAULT_PREFS, defaultDoc, on, announce });
})();
