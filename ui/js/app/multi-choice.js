// MultiChoice: a field choosing several of a long list (All stations' 200
// stations, 400 wrenches): a button that says what is chosen and opens a
// panel with a search box, "any" (nothing chosen) and one checkbox per
// choice. From the search box the Down arrow goes to the first shown
// checkbox, the arrows move among them, Space ticks one (as any checkbox),
// Escape closes the panel back to the button; leaving the field closes it.
// Every text enters as text; the owner's words come as i18n keys.
'use strict';
const MultiChoice = (function () {
  const t = App.t;
  const el = App.el;

  // The button's words: the "any" text, the one choice, or how many.
  function summary(chosen, words, textOf) {
    if (chosen.length === 0) return t(words.any);
    if (chosen.length === 1) return textOf(chosen[0]);
    return t(words.count, { n: chosen.length });
  }

  // Whether a choice's text holds the search, in any case.
  const holds = (text, search) => search === '' || text.toLocaleLowerCase().includes(search.toLocaleLowerCase());

  // root: an empty element; words: { label, any, count, search, none } as
  // i18n keys; textOf(value) the words of a choice; onChange(values) when the
  // choice changes.
  function create(root, { words, textOf = (v) => v, onChange = () => {} }) {
    const id = root.id;
    let choices = [];
    let chosen = [];
    const button = el('button', { type: 'button', class: 'mc-button', 'aria-expanded': 'false', 'aria-controls': `${id}-panel` });
    const search = el('input', { type: 'search', class: 'mc-search', autocomplete: 'off', spellcheck: 'false' });
    const any = el('button', { type: 'button', class: 'mc-any link' });
    const list = el('div', { class: 'mc-list', role: 'group' });
    const none = el('div', { class: 'mc-none', hidden: true });
    const panel = el('div', { id: `${id}-panel`, class: 'mc-panel', role: 'group', hidden: true }, search, any, list, none);
    root.replaceChildren(button, panel);

    function renderWords() {
      button.textContent = summary(chosen, words, textOf);
      button.title = chosen.length > 1 ? chosen.map(textOf).join(', ') : '';
      // One name says not what it is; "any" and a count do.
      if (chosen.length === 1) button.setAttribute('aria-label', `${t(words.label)}: ${button.textContent}`);
      else button.removeAttribute('aria-label');
      panel.setAttribute('aria-label', t(words.label));
      list.setAttribute('aria-label', t(words.label));
      search.placeholder = t(words.search);
      search.setAttribute('aria-label', t(words.search));
      any.textContent = t(words.any);
      any.setAttribute('aria-pressed', String(chosen.length === 0));
      none.textContent = t(words.none);
      for (const box of boxes()) box.nextSibling.textContent = textOf(box.value);
    }

    const boxes = () => [...list.querySelectorAll('input[type="checkbox"]')];
    const shownBoxes = () => boxes().filter((box) => !box.parentElement.hidden);

    // The choices, those chosen first when the others no longer offer them;
    // a checkbox with focus keeps it across the new list.
    function renderList() {
      const focused = document.activeElement && list.contains(document.activeElement) ? document.activeElement.value : null;
      const values = [...chosen.filter((v) => !choices.includes(v)), ...choices];
      list.replaceChildren(...values.map((value) => el('label', { class: 'mc-item' },
        el('input', { type: 'checkbox', value, checked: chosen.includes(value) || null }), el('span', { text: textOf(value) }))));
      applySearch();
      if (focused !== null) {
        const again = boxes().find((box) => box.value === focused);
        if (again) again.focus();
      }
    }

    function applySearch() {
      const text = search.value.trim();
      let shown = 0;
      for (const box of boxes()) {
        const match = holds(textOf(box.value), text);
        box.parentElement.hidden = !match;
        if (match) shown++;
      }
      none.hidden = shown > 0 || boxes().length === 0;
    }

    function setChosen(values) {
      chosen = values;
      for (const box of boxes()) box.checked = chosen.includes(box.value);
      renderWords();
      onChange(chosen.slice());
    }

    function open(on) {
      panel.hidden = !on;
      button.setAttribute('aria-expanded', String(on));
      root.classList.toggle('open', on);
    }

    function onKey(ev) {
      if (ev.key === 'Escape') {
        ev.preventDefault();
        ev.stopPropagation();
        open(false);
        button.focus();
        return;
      }
      if (ev.key !== 'ArrowDown' && ev.key !== 'ArrowUp') return;
      const shown = shownBoxes();
      const at = shown.indexOf(ev.target);
      if (ev.target !== search && at < 0) return;
      ev.preventDefault();
      if (ev.target === search) { if (ev.key === 'ArrowDown' && shown.length) shown[0].focus(); return; }
      const to = at + (ev.key === 'ArrowDown' ? 1 : -1);
      if (to < 0) search.focus(); else if (to < shown.length) shown[to].focus();
    }

    button.addEventListener('click', () => {
      const opening = panel.hidden;
      open(opening);
      if (opening) search.focus();
    });
    button.addEventListener('keydown', (ev) => {
      if (ev.key !== 'ArrowDown' || ev.altKey) return;
      ev.preventDefault();
      open(true);
      search.focus();
    });
    panel.addEventListener('keydown', onKey);
    search.addEventListener('input', applySearch);
    any.addEventListener('click', () => setChosen([]));
    list.addEventListener('change', (ev) => {
      const box = ev.target;
      setChosen(box.checked ? [...chosen, box.value] : chosen.filter((v) => v !== box.value));
    });
    // Focus or a click elsewhere closes the panel.
    root.addEventListener('focusout', (ev) => { if (!ev.relatedTarget || !root.contains(ev.relatedTarget)) open(false); });
    document.addEventListener('pointerdown', (ev) => { if (!root.contains(ev.target)) open(false); });

    renderWords();
    return Object.freeze({
      // The choices offered (under the other fields); the chosen ones stay.
      offer(values) {
        const next = values.slice();
        if (next.length === choices.length && next.every((v, i) => v === choices[i])) return;
        choices = next;
        renderList();
      },
      get chosen() { return chosen.slice(); },
      // The choice set from elsewhere (no change is told).
      choose(values) {
        chosen = values.slice();
        for (const box of boxes()) box.checked = chosen.includes(box.value);
        renderWords();
      },
      renderWords,
    });
  }

  return Object.freeze({ create, summary });
})();
