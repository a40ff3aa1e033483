// Setup view: company data for the report header with a live page preview,
// and the preferences (language, appearance, clock setting, deleted records).
// Company values stay pending until Save; preferences apply and save at once.
'use strict';
const Setup = (function () {
  const TEXT_FIELDS = ['company', 'address', 'tel', 'fax', 'email'];
  // prefs.tolerance side -> its field in the form
  const TOLERANCE_FIELDS = Object.freeze({ lower: 'tolLower', upper: 'tolUpper', angleLower: 'tolAngleLower', angleUpper: 'tolAngleUpper' });
  const MAX_LOGO_BYTES = 3 * 1024 * 1024;
  const PREVIEW_DELAY_MS = 120;
  const PREVIEW_SCALE = 1.5;

  const $ = (id) => document.getElementById(id);
  const pending = { logo: '', scale: 100, align: 'left' };
  const preview = { seq: 0, timer: null, page: null };

  const field = (name) => $('setup-form').elements[name];

  function storedScalePercent(company) {
    const n = Number(company.logoScale);
    return Math.round((Number.isFinite(n) && n !== 0 ? n : 1) * 100);
  }

  function pendingCompany() {
    const company = {};
    for (const name of TEXT_FIELDS) company[name] = field(name).value.trim();
    company.logo = pending.logo;
    company.logoScale = pending.scale / 100;
    company.logoAlign = pending.align;
    return company;
  }

  // The message for each kind of limit that is refused.
  const LIMIT_ERRORS = Object.freeze({ format: 'tolInvalid', lowerReachesZero: 'tolLowerMax' });
  const sideOf = (name) => Object.keys(TOLERANCE_FIELDS).find((side) => TOLERANCE_FIELDS[side] === name);

  // The four limits as typed: {tolerance} to store (undefined when all are
  // empty: verdicts off), or {invalid: the names of the fields that hold no
  // limit, message: the text of the first one's fault}.
  function pendingTolerance() {
    const tolerance = {};
    const invalid = [];
    let message = '';
    let any = false;
    for (const [side, name] of Object.entries(TOLERANCE_FIELDS)) {
      const parsed = Stats.parseLimit(field(name).value, side);
      if (parsed.error) {
        if (!invalid.length) message = App.t(LIMIT_ERRORS[parsed.error]);
        invalid.push(name);
      } else if (parsed.value !== null) any = true;
      tolerance[side] = parsed.error ? null : parsed.value;
    }
    // The X̄/R chart's subgroup size goes with the limits (it means nothing without them).
    const subgroup = any ? subgroupInput() : SUBGROUP_UNUSED;
    if (subgroup === null) {
      if (!invalid.length) message = App.t('tolSubgroupBad');
      invalid.push(SUBGROUP_FIELD);
    } else tolerance.subgroup = subgroup;
    return invalid.length ? { invalid, message } : { tolerance: any ? tolerance : undefined };
  }

  // A field refusing its limit is ringed red and tells why: pointed at, and
  // to a screen reader through #tol-error, which holds the first fault's text.
  function markLimitField(input) {
    const parsed = Stats.parseLimit(input.value, sideOf(input.name));
    input.classList.toggle('invalid', Boolean(parsed.error));
    input.setAttribute('aria-invalid', String(Boolean(parsed.error)));
    if (parsed.error) {
      input.title = App.t(LIMIT_ERRORS[parsed.error]);
      input.setAttribute('aria-describedby', 'tol-error');
    } else {
      input.removeAttribute('title');
      input.removeAttribute('aria-describedby');
    }
    const first = Object.values(TOLERANCE_FIELDS).map(field).find((f) => f.classList.contains('invalid'));
    $('tol-error').textContent = first ? first.title : '';
  }

  // A stored limit as the language writes its numbers: 4.5 reads "4,5" in German.
  function limitFieldText(value) {
    const text = String(value);
    let mark = '.';
    try {
      const part = new Intl.NumberFormat(I18n.lang).formatToParts(1.5).find((p) => p.type === 'decimal');
      if (part && part.value === ',') mark = ',';
    } catch (e) { /* an engine without the language's data writes a point */ }
    return text.replace('.', mark);
  }

  // The subgroup size as typed: a whole number 2 … 10, or null.
  const SUBGROUP_FIELD = 'tolSubgroup';
  const SUBGROUP_UNUSED = 0;
  function subgroupInput() {
    const text = field(SUBGROUP_FIELD).value.trim();
    const k = /^\d{1,2}$/.test(text) ? Number(text) : NaN;
    return k >= 2 && k <= 10 ? k : null;
  }

  function fillTolerance() {
    const stored = App.state.doc.prefs.tolerance || {};
    for (const [side, name] of Object.entries(TOLERANCE_FIELDS)) {
      const value = stored[side];
      field(name).value = typeof value === 'number' || typeof value === 'string' ? limitFieldText(value) : '';
      markLimitField(field(name));
    }
    field(SUBGROUP_FIELD).value = String(Stats.subgroupOf(stored));
    field(SUBGROUP_FIELD).classList.remove('invalid');
  }

  // Saved with the company data. All empty removes the limits, so that the
  // document is as it was before any were set.
  function storeTolerance(tolerance) {
    const prefs = App.state.doc.prefs;
    const before = JSON.stringify(prefs.tolerance);
    if (tolerance === undefined) delete prefs.tolerance; else prefs.tolerance = tolerance;
    return before !== JSON.stringify(prefs.tolerance);
  }

  // The form as last filled from the store or saved, to tell whether the
  // user has typed since.
  let filledState = '';
  const formState = () => JSON.stringify([pendingCompany(), [...Object.values(TOLERANCE_FIELDS), SUBGROUP_FIELD].map((name) => field(name).value)]);
  const hasUnsavedEdits = () => formState() !== filledState;

  function fill() {
    const company = App.state.doc.company || {};
    for (const name of TEXT_FIELDS) field(name).value = company[name] == null ? '' : String(company[name]);
    fillTolerance();
    pending.logo = company.logo || '';
    pending.scale = storedScalePercent(company);
    pending.align = ['left', 'center', 'right'].includes(company.logoAlign) ? company.logoAlign : 'left';
    $('logo-scale').value = String(pending.scale);
    App.fillLangSelects();
    App.applyTheme();
    $('pref-autosync').checked = App.state.doc.prefs.autoSync !== false;
    fillRules();
    fillThresholds();
    renderDeletedCount();
    renderLogoState();
    filledState = formState();
  }

  function renderLogoState() {
    const hasLogo = Boolean(pending.logo);
    const img = $('logo-preview');
    if (hasLogo) img.src = pending.logo; else img.removeAttribute('src');
    img.hidden = !hasLogo;
    $('logo-remove').hidden = !hasLogo;
    $('drop-empty').hidden = hasLogo;
    $('logo-scale').disabled = !hasLogo;
    for (const b of $('logo-align').querySelectorAll('button')) {
      b.disabled = !hasLogo;
      b.classList.toggle('on', b.dataset.value === pending.align);
      b.setAttribute('aria-pressed', String(b.dataset.value === pending.align));
    }
    $('logo-scale-val').textContent = pending.scale + '%';
    schedulePagePreview();
  }

  function renderDeletedCount() {
    const n = (App.state.doc.deleted || []).length;
    $('deleted-count').textContent = App.t('deletedCount', { n });
    $('btn-restore').disabled = n === 0;
  }

  // ---- page preview ----

  function schedulePagePreview() {
    clearTimeout(preview.timer);
    preview.timer = setTimeout(() => {
      if (App.state.view === 'setup') renderPagePreview();
    }, PREVIEW_DELAY_MS);
  }

  async function renderPagePreview() {
    const seq = ++preview.seq;
    // The whole list, so that the footer gives the report's true record and
    // page counts; only the first page is drawn.
    const opts = Object.assign(Export.reportOpts(App.visibleRecords()), { company: pendingCompany() });
    const limits = pendingTolerance();
    if (!limits.invalid) opts.tolerance = limits.tolerance;
    let page = null;
    try {
      await Report.renderEach(opts, PREVIEW_SCALE, (canvas) => { page = canvas; }, { pages: 1 });
    } catch (e) {
      return; // the preview keeps its last page; Save and the exports report their own failures
    }
    if (seq !== preview.seq || !page) return;
    preview.page = page;
    $('setup-preview').replaceChildren(page);
  }

  function openPageZoom() {
    const page = preview.page;
    if (!page) return;
    const copy = document.createElement('canvas');
    copy.width = page.width;
    copy.height = page.height;
    copy.getContext('2d').drawImage(page, 0, 0);
    $('page-zoom').replaceChildren(copy);
    Modal.show($('modal-page'), { initial: $('page-zoom'), onEscape: closePageZoom });
  }

  function closePageZoom() {
    Modal.hide($('modal-page'), App.focusViewStart);
  }

  // ---- logo ----

  function readAsDataUrl(file) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.onerror = () => reject(reader.error || new Error('The file could not be read'));
      reader.readAsDataURL(file);
    });
  }

  async function loadLogoFile(file) {
    if (!file) return;
    if (!String(file.type || '').startsWith('image/')) { App.toast(App.t('notImage'), true); return; }
    if (file.size > MAX_LOGO_BYTES) { App.toast(App.t('imgTooBig'), true); return; }
    try {
      pending.logo = await readAsDataUrl(file);
    } catch (e) {
      App.toast(App.errText(e), true);
      return;
    }
    renderLogoState();
  }

  function wireLogo() {
    const zone = $('logo-drop');
    const chooser = $('logo-file');
    zone.addEventListener('click', (ev) => {
      if (ev.target.closest('#logo-remove')) return;
      chooser.click();
    });
    zone.addEventListener('keydown', (ev) => {
      if (ev.target !== zone || (ev.key !== 'Enter' && ev.key !== ' ')) return;
      ev.preventDefault();
      chooser.click();
    });
    chooser.addEventListener('change', () => {
      const file = chooser.files && chooser.files[0];
      chooser.value = ''; // the same file can be chosen again
      loadLogoFile(file);
    });
    $('logo-remove').addEventListener('click', (ev) => {
      ev.stopPropagation();
      pending.logo = '';
      renderLogoState();
      zone.focus(); // the "×" is gone; the drop zone is where a new logo comes from
    });
    const dragOver = (ev) => {
      ev.preventDefault();
      if (ev.dataTransfer) ev.dataTransfer.dropEffect = 'copy';
      zone.classList.add('over');
    };
    zone.addEventListener('dragenter', dragOver);
    zone.addEventListener('dragover', dragOver);
    zone.addEventListener('dragleave', (ev) => {
      if (!ev.relatedTarget || !zone.contains(ev.relatedTarget)) zone.classList.remove('over');
    });
    zone.addEventListener('dragend', () => zone.classList.remove('over'));
    zone.addEventListener('drop', (ev) => {
      ev.preventDefault();
      ev.stopPropagation();
      zone.classList.remove('over');
      const files = ev.dataTransfer && ev.dataTransfer.files;
      loadLogoFile(files && files[0]);
    });
  }

  // ---- control-chart rules and capability thresholds (apply and save at once) ----

  function fillRules() {
    const on = Stats.rulesOf(App.state.doc.prefs);
    const box = $('pref-rules');
    const legend = box.querySelector('legend');
    const rows = Stats.NELSON_RULES.map((rule) => {
      const label = document.createElement('label');
      label.className = 'chk';
      const input = label.appendChild(document.createElement('input'));
      input.type = 'checkbox';
      input.dataset.rule = String(rule);
      input.checked = Boolean(on & (1 << (rule - 1)));
      label.appendChild(document.createElement('span')).textContent = App.t('setRule', { rule, name: App.t('nelson' + rule) });
      return label;
    });
    box.replaceChildren(legend, ...rows);
  }

  function storeRules() {
    const rules = [...$('pref-rules').querySelectorAll('input[data-rule]')].filter((i) => i.checked).map((i) => Number(i.dataset.rule));
    App.state.doc.prefs.controlRules = rules;
    App.save();
    schedulePagePreview(); // the report's X̄/R chart marks the rules
  }

  // A threshold as typed: a decimal comma is a point; above 0, at most 10.
  function thresholdInput(input) {
    const text = input.value.trim().replace(',', '.');
    const v = /^\d{1,2}(\.\d{1,3})?$/.test(text) ? Number(text) : NaN;
    return v > 0 && v <= Stats.THRESHOLD_MAX ? v : null;
  }

  function fillThresholds() {
    const plan = Stats.studyOf(App.state.doc.prefs);
    $('pref-cm').value = limitFieldText(plan.cm);
    $('pref-cmk').value = limitFieldText(plan.cmk);
    for (const id of ['pref-cm', 'pref-cmk']) { $(id).classList.remove('invalid'); $(id).removeAttribute('aria-invalid'); }
    $('pref-cap-error').textContent = '';
  }

  function storeThreshold(input) {
    const value = thresholdInput(input);
    input.classList.toggle('invalid', value === null);
    input.setAttribute('aria-invalid', String(value === null));
    $('pref-cap-error').textContent = value === null ? App.t('setThresholdBad') : '';
    if (value === null) return;
    const prefs = App.state.doc.prefs;
    prefs.capability = Object.assign({}, prefs.capability, { [input.id === 'pref-cm' ? 'cm' : 'cmk']: value });
    App.save();
  }

  function wirePrefs() {
    $('pref-rules').addEventListener('change', (ev) => { if (ev.target.dataset.rule) storeRules(); });
    for (const id of ['pref-cm', 'pref-cmk']) $(id).addEventListener('change', (ev) => storeThreshold(ev.target));
  }

  // ---- form and preferences ----

  // Stores the company data and limits as typed; answers whether they were
  // saved. Limits that are refused store nothing: the form keeps what was
  // typed and the first refused field takes focus.
  async function saveForm() {
    const limits = pendingTolerance();
    for (const name of Object.values(TOLERANCE_FIELDS)) markLimitField(field(name));
    field(SUBGROUP_FIELD).classList.toggle('invalid', (limits.invalid || []).includes(SUBGROUP_FIELD));
    if (limits.invalid) {
      App.toast(limits.message, true);
      field(limits.invalid[0]).focus();
      return false;
    }
    App.state.doc.company = pendingCompany();
    const limitsChanged = storeTolerance(limits.tolerance);
    const saved = await App.save();
    if (limitsChanged) App.announce('limits-changed');
    if (saved) {
      filledState = formState();
      App.toast(App.t('companySaved'));
    }
    return saved;
  }

  function wireForm() {
    const form = $('setup-form');
    form.addEventListener('submit', (ev) => ev.preventDefault());
    form.addEventListener('input', (ev) => {
      if (ev.target.id === 'logo-scale') {
        pending.scale = Number(ev.target.value);
        $('logo-scale-val').textContent = pending.scale + '%';
      }
      if (Object.values(TOLERANCE_FIELDS).includes(ev.target.name)) markLimitField(ev.target);
      if (ev.target.id !== 'pref-lang' && ev.target.id !== 'pref-autosync' && !ev.target.closest('#pref-rules, .cap-row')) schedulePagePreview();
    });
    $('logo-align').addEventListener('click', (ev) => {
      const button = ev.target.closest('button[data-value]');
      if (!button || button.disabled) return;
      pending.align = button.dataset.value;
      renderLogoState();
    });
    $('pref-lang').addEventListener('change', (ev) => App.setLangPreference(ev.target.value));
    $('pref-theme').addEventListener('click', (ev) => {
      const button = ev.target.closest('button[data-value]');
      if (!button) return;
      App.state.doc.prefs.theme = button.dataset.value;
      App.applyTheme();
      App.save();
    });
    $('pref-autosync').addEventListener('change', (ev) => {
      App.state.doc.prefs.autoSync = ev.target.checked;
      App.save();
    });
    $('setup-save').addEventListener('click', saveForm);
    const zoomPreview = $('setup-preview');
    zoomPreview.addEventListener('click', openPageZoom);
    zoomPreview.addEventListener('keydown', (ev) => {
      if (ev.key !== 'Enter' && ev.key !== ' ') return;
      ev.preventDefault();
      openPageZoom();
    });
    $('modal-page').addEventListener('click', closePageZoom);
  }

  if (typeof document !== 'undefined' && $('setup-form')) {
    wireLogo();
    wireForm();
    wirePrefs();
    App.on('view-shown', (name) => { if (name === 'setup') fill(); });
    App.on('lang-changed', () => {
      renderDeletedCount();
      if (App.state.view === 'setup') fillRules();
      if (App.state.view === 'setup' && App.state.screen === 'main') schedulePagePreview();
    });
    App.on('deleted-changed', renderDeletedCount);
    App.on('drafts-asked', (ask) => {
      if (App.state.view !== 'setup' || !hasUnsavedEdits()) return;
      Object.assign(ask, { open: true, keep: saveForm, drop: fill });
    });
  }

  return Object.freeze({
    fill, hasUnsavedEdits, pendingCompany, pendingTolerance, schedulePagePreview, renderPagePreview, loadLogoFile, renderDeletedCount,
  });
})();
