// ToolRegister: the tool register on the page. With the central database on
// it is the server's (central_tools; a calibration is recorded by a login of
// tl2_quality, central_record_tool), else the store's own list `tools` (each
// calibration a row). It keeps App.state.tools and App.state.overdueOf (which
// records were made while their wrench's calibration was overdue; null while
// the register is empty, so that nothing changes without one), says in the
// sidebar when the wrench in use is due or overdue, and draws the register's
// part of Setup. After an out-of-tolerance finding it counts the suspect
// tightenings and offers them as a filter of the records ('filter-asked').
'use strict';
const ToolRegister = (function () {
  const S = App.state;
  const $ = App.$;
  const t = App.t;
  const el = App.el;

  let loading = 0;
  let suspect = null; // {filter, central, count} of the last out-of-tolerance finding

  const centralOn = () => RowSource.centralConfigured(S.doc.prefs);
  const today = () => Tools.todayOf(new Date());
  // A record of this computer without a serial was made by the store's
  // wrench; a row of all stations ("c:" ids) names its own.
  const localSerial = (record) => (record.dev && record.dev.serial)
    || (String(record.id).startsWith('c:') ? '' : S.doc.serial || '');
  S.toolSerialOf = localSerial;
  const localHistory = () => (Array.isArray(S.doc.tools) ? S.doc.tools : []);

  // ---- the register ----
  async function load() {
    const seq = ++loading;
    let next;
    if (centralOn()) {
      try {
        const answer = await Api.centralTools();
        next = {
          central: true, history: answer.history, mayEdit: answer.mayEdit, error: null,
          register: new Map(answer.tools.map((tool) => [tool.serial, tool])),
        };
      } catch (e) {
        next = { central: true, history: [], register: new Map(), mayEdit: false, error: App.errText(e) };
      }
    } else {
      const history = Tools.withLocalCycles(localHistory(), S.doc.records, localSerial);
      next = { central: false, history, register: Tools.register(history), mayEdit: true, error: null };
    }
    if (seq !== loading) return;
    const hadMarks = S.overdueOf !== null;
    S.tools = next;
    S.overdueOf = Tools.overdueTest(next.history, localSerial);
    render();
    if (hadMarks || S.overdueOf !== null) App.announce('tools-changed');
  }

  function statusOfSerial(serial) {
    const tool = serial ? S.tools.register.get(serial) : null;
    return tool ? { tool, status: Tools.statusOf(tool, today()) } : null;
  }

  // ---- the sidebar ----
  // The wrench in use: the one attached, else the store's.
  function renderNotice() {
    const serial = (S.device.connected && typeof S.device.serial === 'string' && S.device.serial) || S.doc.serial || '';
    const found = statusOfSerial(serial);
    const box = $('tool-notice');
    const state = found ? found.status.state : 'ok';
    box.hidden = state === 'ok';
    box.className = state;
    // An overdue wrench is a lasting alert; a wrench due soon is said once.
    box.setAttribute('role', state === 'overdue' ? 'alert' : 'status');
    const text = state === 'overdue' ? t('toolOverdueSince', { date: dayText(found.status.since) })
      : state === 'due' ? t('toolDueSoon', { date: dayText(found.status.dueOn) }) : '';
    if ($('tool-notice-text').textContent !== text) $('tool-notice-text').textContent = text;
    box.title = found && state !== 'ok' ? `${serial} · ${t('toolCertificate')}: ${found.tool.certificate || '—'}` : '';
  }

  const dayText = (key) => (key ? LangFormat.dateText(key, I18n.lang) : '—');

  // ---- the setup part ----
  const STATE_KEYS = { ok: 'toolStateOk', due: 'toolStateDue', overdue: 'toolStateOverdue' };
  function renderTable() {
    const rows = [...S.tools.register.values()].sort((a, b) => (a.serial < b.serial ? -1 : 1)).map((tool) => {
      const status = Tools.statusOf(tool, today());
      return el('tr', { class: 'tool-' + status.state },
        el('th', { scope: 'row', text: tool.serial }), el('td', { text: tool.model }), el('td', { text: dayText(tool.calibratedOn) }),
        el('td', { text: tool.certificate }), el('td', { text: dayText(status.dueOn) }),
        el('td', { text: `${tool.cycles || 0} / ${tool.intervalCycles}` }),
        el('td', { text: t(tool.asFoundOk ? 'toolInTolerance' : 'toolOutOfTolerance') }),
        el('td', { text: status.state === 'overdue' ? t('toolOverdueSince', { date: dayText(status.since) }) : t(STATE_KEYS[status.state]) }));
    });
    $('tool-rows').replaceChildren(...rows);
    $('tool-table').hidden = rows.length === 0;
    $('tool-empty').hidden = rows.length > 0;
  }

  function renderForm() {
    const editable = S.tools.mayEdit;
    $('tool-readonly').hidden = editable;
    for (const field of $('tool-form').elements) field.disabled = !editable;
    if (S.tools.error !== null) say(t('toolRecordFailed', { reason: S.tools.error }));
  }

  function renderSuspect() {
    $('tool-suspect').hidden = suspect === null;
    if (suspect === null) return;
    const { filter, count } = suspect;
    $('tool-suspect-text').textContent = filter.from
      ? t('toolSuspect', { serial: filter.serial, from: dayText(filter.from), count })
      : t('toolSuspectAll', { serial: filter.serial, to: dayText(filter.to), count });
  }

  function render() {
    renderNotice();
    if (!$('tool-register')) return;
    renderTable();
    renderForm();
    renderSuspect();
  }

  const say = (text) => { $('tool-msg').textContent = text; };

  // The form starts from the wrench in use and its calibration in force.
  function fillForm() {
    $('tool-serial').value = (S.device.connected && S.device.serial) || S.doc.serial || '';
    fillFromRegister();
  }

  // A wrench the register knows: its model and intervals as they stand.
  function fillFromRegister() {
    const tool = S.tools.register.get($('tool-serial').value.trim());
    $('tool-model').value = tool ? tool.model : '';
    $('tool-days').value = String(tool ? tool.intervalDays : Tools.DEFAULT_DAYS);
    $('tool-cycles').value = String(tool ? tool.intervalCycles : Tools.DEFAULT_CYCLES);
  }

  async function record(ev) {
    ev.preventDefault();
    DateField.settle($('tool-date'));
    const checked = Tools.check({
      serial: $('tool-serial').value, model: $('tool-model').value, calibratedOn: DateField.keyOf($('tool-date')) || '',
      certificate: $('tool-cert').value, intervalDays: $('tool-days').value, intervalCycles: $('tool-cycles').value,
      asFoundOk: $('tool-found').value === 'ok', note: $('tool-note').value,
    });
    if (checked.problem) {
      say(t(checked.problem));
      return;
    }
    const tool = checked.tool;
    try {
      if (S.tools.central) await Api.centralRecordTool(tool);
      else {
        // Who recorded it: the report's user of this computer (Print), as a login names it centrally.
        const user = (S.doc.print && S.doc.print.user) || '';
        S.doc.tools = [...localHistory(), { ...tool, recordedBy: user, recordedAt: new Date().toISOString() }];
        App.save();
      }
    } catch (e) {
      say(t('toolRecordFailed', { reason: App.errText(e) }));
      return;
    }
    say(t('toolRecorded', { serial: tool.serial }));
    for (const id of ['tool-cert', 'tool-note']) $(id).value = '';
    suspect = null;
    await load();
    if (!tool.asFoundOk) await findSuspect(tool.serial);
  }

  // The suspect tightenings of a wrench found out of tolerance: on every
  // station (the server's count) with central on, else this computer's.
  async function findSuspect(serial) {
    const central = S.tools.central;
    const window = central ? (S.tools.register.get(serial) || {}).suspect : Tools.suspectWindow(localHistory(), serial);
    if (!window) return;
    const filter = { serial, from: window.from, to: window.to };
    let count;
    if (central) {
      const asked = { serial, to: window.to };
      if (window.from) asked.from = window.from;
      try {
        count = (await Api.centralCount(asked)).count;
      } catch (e) {
        say(t('toolRecordFailed', { reason: App.errText(e) }));
        return;
      }
    } else {
      const test = RecordFilter.matcher({ from: window.from || '', to: window.to, serial }, { dayOf: Proto.dateKey, serialOf: localSerial });
      count = S.doc.records.filter(test).length;
    }
    suspect = { filter, central, count };
    renderSuspect();
  }

  function showSuspect() {
    if (suspect === null) return;
    App.announce('filter-asked', { ...suspect.filter, central: suspect.central });
    App.showView('data');
  }

  function wire() {
    $('tool-form').addEventListener('submit', record);
    $('tool-serial').addEventListener('input', fillFromRegister);
    $('tool-suspect-show').addEventListener('click', showSuspect);
    App.on('view-shown', (name) => { if (name === 'setup') fillForm(); });
  }

  App.on('store-loaded', load);
  App.on('records-changed', load);
  App.on('device-changed', renderNotice);
  App.on('lang-changed', render);
  // Leaving Setup, central may have been turned on or off: the register is the other one.
  App.on('view-shown', load);
  if ($('tool-register')) wire();

  return Object.freeze({ load });
})();
