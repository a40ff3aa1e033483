// QualityPlan: the plant's quality plan from the central database — its copy
// in the store (doc.plan: {version, station, characteristics}), which judges
// this station's records also while the server cannot be reached, and the
// "Quality plan" section of Setup: which source judges, the characteristics,
// and for a login of the quality role adding, changing and retiring one.
// The copy is asked for when the main screen shows, when Setup shows and when
// the central database is reached again; a new one is saved and announced as
// 'limits-changed', so that every verdict follows it.
const QualityPlan = (function () {
  'use strict';

  const $ = (id) => document.getElementById(id);
  const t = (key, values) => App.t(key, values);
  const el = (...args) => App.el(...args);
  const REACHED = new Set(['synced', 'pending', 'viewer']);
  const NUMBER = /^(\d{1,5})(?:[.,](\d{1,3}))?$/;

  const current = {
    seq: 0,
    editable: false,
    reached: null,      // true: the last ask was answered; false: it failed; null: not asked
    station: null,      // this station's name in effect, from the central status
    state: null,        // the central status's last state
    editing: null,      // the characteristic being changed ({} for a new one), or null
  };

  const centralOn = () => {
    const central = App.state.doc.prefs.central;
    return !!central && central.enabled === true;
  };

  // ---- the copy in the store ----

  function keep(answer) {
    const doc = App.state.doc;
    const characteristics = Array.isArray(answer.characteristics) ? answer.characteristics : [];
    const next = characteristics.length ? { version: answer.version, station: current.station, characteristics } : undefined;
    if (JSON.stringify(doc.plan) === JSON.stringify(next)) return;
    if (next === undefined) delete doc.plan; else doc.plan = next;
    App.save();
    App.announce('limits-changed');
  }

  async function refresh() {
    if (!centralOn()) { current.reached = null; render(); return; }
    const seq = ++current.seq;
    try {
      const answer = await Api.centralPlan();
      if (seq !== current.seq) return;
      current.editable = answer.editable === true;
      current.reached = true;
      keep(answer);
    } catch (e) {
      if (seq !== current.seq) return;
      current.reached = false;  // the copy kept judges on
      current.editable = false;
    }
    render();
  }

  function statusSeen(status) {
    if (!status || typeof status !== 'object') return;
    const was = current.state;
    current.state = status.state;
    if (typeof status.station === 'string' && status.station !== current.station) {
      current.station = status.station || null;
      if (App.state.doc.plan) keep({ ...App.state.doc.plan });  // own records follow the station's name
    }
    if (REACHED.has(status.state) && !REACHED.has(was)) refresh();
  }

  // ---- texts of a characteristic ----

  function milliText(milli) {
    const whole = Math.floor(milli / 1000);
    const fraction = String(milli % 1000).padStart(3, '0').replace(/0+$/, '');
    return fraction ? `${whole}.${fraction}` : String(whole);
  }

  // "57 … 63 N.m", "≤ 63 N.m", "−2.5 % / +5 %", or "—" without a limit.
  function limitsText(kind, lower, upper, unit) {
    if (lower === null && upper === null) return '—';
    if (kind === 'pct') {
      return [lower === null ? null : `−${milliText(lower)}\u00a0%`, upper === null ? null : `+${milliText(upper)}\u00a0%`].filter(Boolean).join(' / ');
    }
    if (lower !== null && upper !== null) return `${milliText(lower)} … ${milliText(upper)}\u00a0${unit}`;
    return lower !== null ? `≥ ${milliText(lower)}\u00a0${unit}` : `≤ ${milliText(upper)}\u00a0${unit}`;
  }

  function appliesText(c) {
    const parts = [`${milliText(c.presetMilli)}\u00a0${c.unit}`];
    if (c.presetAngleMilli !== null) parts.push(t('planAtAngle', { angle: milliText(c.presetAngleMilli) }));
    if (c.station !== null) parts.push(t('planAtStation', { station: c.station }));
    if (c.serial !== null) parts.push(t('planAtSerial', { serial: c.serial }));
    return parts.join(' · ');
  }

  // ---- the section in Setup ----

  function sourceText() {
    const plan = Stats.planOf(App.state.doc.plan);
    if (centralOn() && plan !== null) {
      const words = [t('planSourcePlan', { version: plan.version, n: plan.count })];
      if (current.reached === false) words.push(t('planCopyKept'));
      return words.join(' ');
    }
    return t(Stats.limitsOf(App.state.doc.prefs.tolerance) === null ? 'planSourceNone' : 'planSourceLocal');
  }

  function row(c) {
    const actions = el('td', { class: 'plan-actions' });
    if (current.editable && !c.retired) {
      actions.append(
        el('button', { type: 'button', class: 'link', 'data-plan-act': 'change', 'data-id': c.id,
          'aria-label': t('planChangeNamed', { name: c.name }) }, t('planChange')),
        el('button', { type: 'button', class: 'link', 'data-plan-act': 'retire', 'data-id': c.id,
          'aria-label': t('planRetireNamed', { name: c.name }) }, t('planRetire')));
    }
    const name = el('th', { scope: 'row' }, c.name);
    if (c.retired) name.append(' ', el('span', { class: 'plan-retired' }, t('planRetired')));
    return el('tr', { class: c.retired ? 'retired' : null },
      name,
      el('td', { class: 'plan-cat' }, c.category),
      el('td', null, appliesText(c)),
      el('td', null, limitsText(c.torqueKind, c.torqueLower, c.torqueUpper, c.unit)),
      el('td', null, limitsText(c.angleKind, c.angleLower, c.angleUpper, '°')),
      el('td', null, `${c.changedBy || ''} ${String(c.changedAt || '').replace('T', ' ').replace(/:\d\dZ$/, '')}`.trim()),
      actions);
  }

  function render() {
    const view = $('plan-view');
    if (!view) return;
    $('plan-source').textContent = sourceText();
    const plan = App.state.doc.plan;
    const list = centralOn() && plan && Array.isArray(plan.characteristics) ? plan.characteristics : [];
    $('plan-rows').replaceChildren(...list.map(row));
    $('plan-table').hidden = list.length === 0;
    // Read only is said of a login the server answered for; offline nobody edits.
    const readOnly = current.reached === true && !current.editable;
    const note = !centralOn() ? t('planCentralOff') : list.length === 0 ? t('planEmpty') : readOnly ? t('planReadOnly') : '';
    $('plan-note').textContent = note;
    $('plan-note').hidden = note === '';
    $('plan-add').hidden = !current.editable || current.editing !== null;
    if (!current.editable && current.editing !== null) closeEditor();
  }

  // ---- the editor ----

  const FIELDS = ['name', 'category', 'unit', 'preset', 'presetAngle', 'station', 'serial', 'torqueKind', 'torqueLower',
    'torqueUpper', 'angleKind', 'angleLower', 'angleUpper'];
  const input = (name) => $('plan-' + name);

  function openEditor(c) {
    current.editing = c || {};
    const v = c || { name: '', category: 'B', unit: 'N.m', presetMilli: null, presetAngleMilli: null, station: null, serial: null,
      torqueKind: 'pct', torqueLower: null, torqueUpper: null, angleKind: 'pct', angleLower: null, angleUpper: null };
    const text = (milli) => (milli === null || milli === undefined ? '' : milliText(milli));
    const values = { name: v.name, category: v.category, unit: v.unit, preset: text(v.presetMilli), presetAngle: text(v.presetAngleMilli),
      station: v.station || '', serial: v.serial || '', torqueKind: v.torqueKind, torqueLower: text(v.torqueLower),
      torqueUpper: text(v.torqueUpper), angleKind: v.angleKind, angleLower: text(v.angleLower), angleUpper: text(v.angleUpper) };
    for (const name of FIELDS) input(name).value = values[name];
    $('plan-editor-title').textContent = t(c ? 'planEditorChange' : 'planEditorAdd');
    showProblems([]);
    $('plan-editor').hidden = false;
    $('plan-add').hidden = true;
    input('name').focus();
  }

  function closeEditor() {
    const back = current.editing && current.editing.id;
    current.editing = null;
    $('plan-editor').hidden = true;
    $('plan-add').hidden = !current.editable;
    const change = back && document.querySelector(`[data-plan-act="change"][data-id="${back}"]`);
    (change || $('plan-add')).focus();
  }

  // A typed number in thousandths; '' is null, anything else NaN.
  function milliOf(text) {
    const s = text.trim();
    if (s === '') return null;
    const m = NUMBER.exec(s);
    return m ? Number(m[1]) * 1000 + Number((m[2] || '').padEnd(3, '0')) : NaN;
  }

  function typed() {
    const text = (name) => input(name).value.trim();
    return {
      ...(current.editing && current.editing.id ? { id: current.editing.id } : {}),
      name: text('name'), unit: text('unit'), presetMilli: milliOf(text('preset')), presetAngleMilli: milliOf(text('presetAngle')),
      station: text('station') || null, serial: text('serial') || null,
      torqueKind: text('torqueKind'), torqueLower: milliOf(text('torqueLower')), torqueUpper: milliOf(text('torqueUpper')),
      angleKind: text('angleKind'), angleLower: milliOf(text('angleLower')), angleUpper: milliOf(text('angleUpper')),
      category: text('category'), retired: false,
    };
  }

  function showProblems(problems) {
    const box = $('plan-error');
    box.replaceChildren(...problems.map((key) => el('div', null, t('planProblem_' + key))));
    box.hidden = problems.length === 0;
    for (const name of FIELDS) input(name).removeAttribute('aria-invalid');
    const fieldOf = { name: 'name', unit: 'unit', preset: 'preset', number: 'preset', noLimit: 'torqueLower',
      torqueOrder: 'torqueLower', torqueAround: 'torqueLower', torquePercent: 'torqueLower',
      angleOrder: 'angleLower', angleAround: 'angleLower', anglePercent: 'angleLower' };
    for (const key of problems) if (fieldOf[key]) input(fieldOf[key]).setAttribute('aria-invalid', 'true');
  }

  async function send(characteristic) {
    try {
      const answer = await Api.centralPlanSave(characteristic);
      current.editable = answer.editable === true;
      keep(answer);
      App.toast(t('planSaved', { version: answer.version }));
      return true;
    } catch (e) {
      const text = App.errText(e);
      App.toast(text.startsWith('denied:') ? t('planDenied') : t('planRefused') + text.replace(/^\w+: /, ''), true);
      return false;
    } finally {
      render();
    }
  }

  async function saveEditor() {
    const c = typed();
    const numbers = ['presetMilli', 'presetAngleMilli', 'torqueLower', 'torqueUpper', 'angleLower', 'angleUpper'];
    const problems = numbers.some((k) => Number.isNaN(c[k])) ? ['number'] : Stats.characteristicProblems(c);
    showProblems(problems);
    if (problems.length) return;
    if (await send(c)) closeEditor();
  }

  async function retire(id) {
    const c = (App.state.doc.plan.characteristics || []).find((x) => x.id === id);
    if (!c || !(await App.confirmBox(t('planRetire'), t('planRetireAsk', { name: c.name }), t('planRetire')))) return;
    const { changedBy, changedAt, ...kept } = c;
    await send({ ...kept, retired: true });
  }

  function wire() {
    $('plan-add').addEventListener('click', () => openEditor(null));
    $('plan-save').addEventListener('click', saveEditor);
    $('plan-cancel').addEventListener('click', closeEditor);
    $('plan-editor').addEventListener('keydown', (ev) => {
      if (ev.key === 'Escape') { ev.preventDefault(); ev.stopPropagation(); closeEditor(); }
      if (ev.key === 'Enter' && ev.target.tagName === 'INPUT') { ev.preventDefault(); saveEditor(); }
    });
    $('plan-rows').addEventListener('click', (ev) => {
      const button = ev.target.closest('button[data-plan-act]');
      if (!button) return;
      const id = Number(button.dataset.id);
      if (button.dataset.planAct === 'retire') retire(id);
      else openEditor((App.state.doc.plan.characteristics || []).find((x) => x.id === id) || null);
    });
    App.on('main-entered', refresh);
    App.on('view-shown', (name) => { if (name === 'setup') refresh(); });
    App.on('limits-changed', render);
    App.on('lang-changed', render);
    Api.onCentralStatus(statusSeen).catch(() => {});
  }

  if (typeof document !== 'undefined' && $('plan-view')) wire();

  return Object.freeze({ refresh, limitsText, milliText });
})();
if (typeof module !== 'undefined') module.exports = QualityPlan;
