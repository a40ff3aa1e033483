// DateField: the page's date fields (class "date-field"), plain text fields
// written and read in the page's language ("07.03.2025" in German), whatever
// the engine's own locale. An empty field shows the language's pattern
// ("TT.MM.JJJJ") in muted letters, so that it does not look set; a text that
// is no date is marked and keeps what was typed.
'use strict';
const DateField = (function () {
  const t = App.t;

  function letters() {
    const [day, month, year] = Array.from(t('dateLetters'));
    return { day, month, year };
  }
  const pattern = () => LangFormat.datePattern(I18n.lang, letters());

  /** The field's date key, '' when empty, null when what it holds is no date. */
  function keyOf(input) {
    return LangFormat.parseDate(input.value, I18n.lang);
  }

  // A typed date is written back in the language's form; what is no date
  // stays as typed, marked, with a tooltip that says how to write one.
  function settle(input) {
    const key = keyOf(input);
    if (key === null) {
      input.setAttribute('aria-invalid', 'true');
      input.title = t('dateInvalid', { pattern: pattern() });
      delete input.dataset.key;
      return;
    }
    input.removeAttribute('aria-invalid');
    input.title = '';
    input.dataset.key = key;
    input.value = key ? LangFormat.dateText(key, I18n.lang) : '';
  }

  /** Writes a date key ('' to empty the field) as a typed date would be. */
  function write(input, key) {
    input.value = key ? LangFormat.dateText(key, I18n.lang) : '';
    settle(input);
  }

  // Another language: the pattern and the dates held are written anew.
  function relabel() {
    for (const input of document.querySelectorAll('input.date-field')) {
      input.placeholder = pattern();
      if (input.getAttribute('aria-invalid') === 'true') input.title = t('dateInvalid', { pattern: pattern() });
      else if (input.dataset.key !== undefined) input.value = LangFormat.dateText(input.dataset.key, I18n.lang);
    }
  }

  // Before the screens hear the change: they read the settled field.
  document.addEventListener('change', (ev) => {
    if (ev.target instanceof HTMLInputElement && ev.target.classList.contains('date-field')) settle(ev.target);
  }, true);
  App.on('lang-changed', relabel);

  return Object.freeze({ keyOf, settle, write });
})();
