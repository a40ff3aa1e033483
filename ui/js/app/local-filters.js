// LocalFilters: the filters of this computer's records beside the Date
// Search — a from–to range of days, OK only or NOK only, a search in the
// notes and a part identifier or batch. They hold App.state.localFilter and announce 'filter-changed'; the
// list itself is App.visibleRecords, which the table, the statistics, the
// exports and the report take.
'use strict';
const LocalFilters = (function () {
  const S = App.state;
  const $ = App.$;
  const t = App.t;
  const el = App.el;

  const limitsSet = () => Stats.limitsOf(App.tolerance()) !== null;

  // Without tolerance limits there is no verdict to filter by: the choice is
  // off with its reason, and the list does not follow it.
  function renderVerdict() {
    const select = $('local-verdict');
    const usable = limitsSet();
    const value = usable ? S.localFilter.verdict : '';
    const option = (v, key) => el('option', { value: v, selected: value === v || null, text: t(key) });
    select.replaceChildren(option('', 'centralAnyVerdict'), option('ok', 'centralOnlyOk'), option('nok', 'centralOnlyNok'));
    select.disabled = !usable;
    select.title = usable ? '' : t('centralVerdictNeedsLimits');
  }

  // A date that is not one yet leaves its bound as it was: the list does not
  // jump while a date is half typed.
  function read() {
    const bound = (id, was) => {
      const key = DateField.keyOf($(id));
      return key === null ? was : key;
    };
    const was = S.localFilter;
    const next = {
      from: bound('local-from', was.from), to: bound('local-to', was.to),
      verdict: $('local-verdict').value, note: $('local-note').value, part: $('local-part').value,
      serial: was.serial, overdue: !$('local-overdue-wrap').hidden && $('local-overdue').checked,
    };
    if (Object.keys(next).every((key) => next[key] === was[key])) return;
    change(next);
  }

  function change(next) {
    S.localFilter = next;
    renderTools();
    App.announce('filter-changed', next);
  }

  // The tool register's parts: the overdue choice while a register is kept,
  // and the one wrench asked for (the suspect tightenings), with a click
  // that lets every wrench through again.
  function renderTools() {
    const marks = S.overdueOf !== null;
    $('local-overdue-wrap').hidden = !marks;
    if (!marks) $('local-overdue').checked = false;
    const chip = $('local-serial');
    const serial = S.localFilter.serial;
    chip.hidden = typeof serial !== 'string';
    chip.textContent = chip.hidden ? '' : `${t('toolSerial')}: ${serial} ×`;
  }

  // The suspect tightenings of a wrench on this computer: its serial and days.
  function onAsked(asked) {
    if (asked.central) return;
    DateField.write($('local-from'), asked.from || '');
    DateField.write($('local-to'), asked.to || '');
    change({ ...S.localFilter, from: asked.from || '', to: asked.to || '', serial: asked.serial });
  }

  function wire() {
    for (const id of ['local-from', 'local-to', 'local-verdict']) $(id).addEventListener('change', read);
    $('local-note').addEventListener('input', read);
    $('local-part').addEventListener('input', read);
    $('local-overdue').addEventListener('change', read);
    $('local-serial').addEventListener('click', () => change({ ...S.localFilter, serial: null }));
    App.on('filter-asked', onAsked);
    App.on('tools-changed', () => {
      const had = S.localFilter.overdue;
      renderTools();
      if (had && S.overdueOf === null) change({ ...S.localFilter, overdue: false });
    });
    App.on('lang-changed', renderVerdict);
    App.on('limits-changed', renderVerdict);
    App.on('view-shown', (name) => { if (name === 'data') renderVerdict(); });
    renderVerdict();
  }

  if ($('local-filters')) wire();

  return Object.freeze({ renderVerdict });
})();
