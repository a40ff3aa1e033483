// AssignPart: "Assign part…" (#modal-assign) — the part identifier, batch and
// operator of the selected records, typed or filled by a barcode scanner
// (a scanner types the code and Enter: focus starts in the part field, and
// Enter in any field applies). An emptied field takes its member away.
'use strict';
const AssignPart = (function () {
  const S = App.state;
  const $ = App.$;
  const t = App.t;
  const FIELD_IDS = { part: 'as-part', batch: 'as-batch', operator: 'as-operator' };

  let chosen = null; // the records the open dialog assigns

  // The value every one of the records has, or '' when they differ.
  function shared(records, field) {
    const first = records[0][field] || '';
    for (let i = 1; i < records.length; i++) if ((records[i][field] || '') !== first) return '';
    return first;
  }

  function open() {
    const records = App.selectedRecords();
    if (records.length === 0) { App.toast(t('assignNone'), true); return; }
    chosen = records;
    $('as-title').textContent = t('assignTitle');
    $('as-text').textContent = t('assignText', { n: records.length });
    $('as-part').value = shared(records, 'part');
    $('as-batch').value = shared(records, 'batch');
    // Setup's operating user is the one who tightens, unless the records say otherwise.
    $('as-operator').value = shared(records, 'operator') || (S.doc.print && S.doc.print.user) || '';
    Modal.show($('modal-assign'), { initial: $('as-part'), onEscape: close });
    // A scan replaces what the field held.
    $('as-part').select();
  }

  function close() {
    chosen = null;
    Modal.hide($('modal-assign'), App.focusViewStart);
  }

  function apply() {
    if (!chosen) return;
    const values = {};
    for (const [field, id] of Object.entries(FIELD_IDS)) values[field] = $(id).value;
    const records = chosen;
    close();
    if (Assignment.apply(records, values) === 0) return;
    App.announce('records-changed');
    App.save();
  }

  function wire() {
    for (const id of Object.values(FIELD_IDS)) {
      $(id).addEventListener('keydown', (ev) => {
        if (ev.key !== 'Enter' || ev.isComposing) return;
        ev.preventDefault();
        apply();
      });
    }
    $('as-ok').addEventListener('click', apply);
    $('as-cancel').addEventListener('click', close);
  }

  if (typeof document !== 'undefined' && $('modal-assign')) wire();

  return Object.freeze({ open });
})();
