// Column heads of the records and statistics tables: their texts wrap
// between words onto as many lines as they need (the head row grows), and a
// head whose longest word (German "DREHMOMENT", Russian "ЗАДАННЫЙ") does not
// fit its cell is first set a little smaller, never below MIN_PX, and then
// its column is widened. A head may also name the widest figure its column
// shows (data-widest, "00,000" for a count up to 65,535 with its digit grouping), and the
// column is widened to hold it. Widening takes room from the other columns
// in proportion; when every column is at its least width, the table grows
// past its box, which then scrolls sideways. Refitted when the box changes width and when the
// texts change (a change of language).
//
// The widths are set as --w-N on the table, which the style sheet gives the
// heads and the body cells alike: they are separate rows, with one width.
'use strict';
const HeadFit = (function () {
  const MIN_PX = 10;
  const STEP_PX = 0.5;

  // The least width a head takes with its words whole: its longest word (a
  // line may break at a space and after a hyphen; the style sheet keeps a
  // run of Chinese or Japanese characters whole, "設定トルク値" is one word)
  // and its padding and border. Measured on a canvas in the head's font, so
  // that fitting makes the engine lay nothing out.
  const BREAKS = /[^\s-]+-?|-/g;
  let measure = null;
  function textWidth(font, text) {
    if (!measure) measure = document.createElement('canvas').getContext('2d');
    measure.font = font;
    return measure.measureText(text).width;
  }
  function leastWidth(cell, size) {
    const style = getComputedStyle(cell);
    const font = `${style.fontWeight} ${size}px ${style.fontFamily}`;
    let word = 0;
    for (const m of cell.textContent.matchAll(BREAKS)) word = Math.max(word, textWidth(font, m[0]));
    const sides = ['paddingLeft', 'paddingRight', 'borderLeftWidth', 'borderRightWidth'].reduce((sum, k) => sum + parseFloat(style[k]), 0);
    return Math.ceil(word + sides + 1);
  }

  // The size a head needs, stepped down from `base` while its longest word
  // is wider than its share of the row.
  function sizeWithin(cell, share, base) {
    let size = base;
    while (leastWidth(cell, size) > share && size > MIN_PX) size = Math.max(MIN_PX, size - STEP_PX);
    return size;
  }

  // The heads of a row share one size, the smallest any of them needs (a
  // row of heads in three sizes reads as a fault); answers each head's
  // least width at that size.
  function shrinkRow(cells, shares, fixed) {
    cells.forEach((cell) => { cell.style.fontSize = ''; });
    const base = parseFloat(getComputedStyle(cells[cells.length - 1]).fontSize);
    const size = Math.min(base, ...cells.map((cell, i) => (fixed[i] ? base : sizeWithin(cell, shares[i], base))));
    cells.forEach((cell) => { cell.style.fontSize = size === base ? '' : size + 'px'; });
    return cells.map((cell, i) => (fixed[i] ? 0 : leastWidth(cell, size)));
  }

  // Width of the widest figure a column shows, in the body's bold (a chosen
  // row's) font, with the body cells' side padding (--cell-pad-x).
  function figureWidth(table, text) {
    const style = getComputedStyle(table);
    const pad = parseFloat(style.getPropertyValue('--cell-pad-x')) || 0;
    return Math.ceil(textWidth(`600 ${style.fontSize} ${style.fontFamily}`, text) + 2 * pad + 1);
  }

  // Widths for the columns, worked out like a flexible row: each takes its
  // share of the width (its width in the style sheet), except those that
  // need more, which take what they need while the others share what is
  // left in proportion. When the needs alone are wider than the box, every
  // column gets its need and the table is that wide.
  function shareOut(available, bases, needs, fixed) {
    const widths = bases.slice();
    const held = bases.map((_, i) => fixed[i]);
    for (;;) {
      let room = available;
      let shares = 0;
      bases.forEach((base, i) => { if (held[i]) room -= widths[i]; else shares += base; });
      let changed = false;
      bases.forEach((base, i) => {
        if (held[i]) return;
        widths[i] = shares > 0 ? Math.max(0, room) * base / shares : 0;
        if (widths[i] < needs[i]) { widths[i] = needs[i]; held[i] = true; changed = true; }
      });
      if (!changed) return widths;
    }
  }

  // Each table's columns as the style sheet shares them out: a fixed width,
  // or a fraction of what the fixed ones leave. Measured once, on the first
  // fit (before any width is set), so that a refit lays nothing out before
  // it sets the widths: the language change would otherwise pay two layouts.
  // The last column's own least width in the style sheet (the records'
  // notes) is read then too, while no fitted width stands in for it: taking
  // the fitted width off for a moment at each refit made the engine work out
  // the style of every cell of the table twice.
  const sharesOf = new WeakMap();
  function measureShares(table, cells) {
    // A head that is no text (the records table's box) keeps its width.
    const fixed = cells.map((cell) => !cell.hasAttribute('data-i18n') && cell.textContent.trim() === '' && cell.getBoundingClientRect().width);
    const fixedSum = fixed.reduce((sum, w) => sum + (w || 0), 0);
    const free = table.clientWidth - fixedSum;
    const fractions = cells.map((cell, i) => (fixed[i] ? 0 : cell.getBoundingClientRect().width / free));
    const lastLeast = parseFloat(getComputedStyle(cells[cells.length - 1]).minWidth) || 0;
    return { fixed, fixedSum, fractions, lastLeast };
  }

  // `boxWidth`: the width of the table's scroll box, 0 while it is not shown.
  function fitTable(table, boxWidth) {
    const row = table.tHead && table.tHead.rows[0];
    if (!row || !boxWidth) return; // not shown: fitted when it is
    const cells = Array.from(row.cells);
    const last = cells.length - 1;
    if (!sharesOf.has(table)) sharesOf.set(table, measureShares(table, cells));
    const { fixed, fixedSum, fractions, lastLeast } = sharesOf.get(table);
    table.style.minWidth = '';
    const available = Math.max(boxWidth, parseFloat(getComputedStyle(table).minWidth) || 0);
    const bases = cells.map((cell, i) => (fixed[i] ? fixed[i] : fractions[i] * (available - fixedSum)));
    const figures = cells.map((cell, i) => Math.max(cell.dataset.widest ? figureWidth(table, cell.dataset.widest) : 0,
      i === last ? lastLeast : 0));
    if (table.dataset.fill === 'last') { fillLast(table, cells, fixed, figures, available); return; }
    const needsWithin = (shares) => shrinkRow(cells, shares, fixed).map((least, i) => Math.max(least, figures[i]));
    let needs = needsWithin(bases);
    // Needs wider than the box: every head as small as it may be before the
    // table scrolls sideways.
    if (needs.reduce((sum, w) => sum + w, 0) > available) needs = needsWithin(bases.map(() => 0));
    const widths = shareOut(available, bases, needs, fixed.map(Boolean));
    // Whole pixels, rounded down but never below a need: the row then never
    // comes out a fraction wider than the table.
    const whole = widths.map((w, i) => Math.max(needs[i], Math.floor(w)));
    whole.forEach((w, i) => {
      if (!fixed[i]) table.style.setProperty(`--w-${i + 1}`, w + 'px');
    });
    const total = whole.reduce((sum, w) => sum + w, 0);
    if (total > available) table.style.minWidth = total + 'px';
  }

  // A table whose last column takes the room the others leave (the records'
  // notes): every other column is as narrow as its content allows, its
  // head's longest word or its widest figure. Where that leaves the last
  // column less than LAST_ROOM_PX, all heads of the row are set smaller
  // together (one size for the row), never below MIN_PX.
  const LAST_ROOM_PX = 160;
  function fillLast(table, cells, fixed, figures, available) {
    const last = cells.length - 1;
    const heads = cells.filter((cell, i) => !fixed[i]);
    heads.forEach((cell) => { cell.style.fontSize = ''; });
    const base = parseFloat(getComputedStyle(cells[last]).fontSize);
    // A column not shown (the records' optional ones) takes no room.
    const needsAt = (size) => cells.map((cell, i) => (cell.hidden ? 0 : fixed[i] ? fixed[i] : Math.max(leastWidth(cell, size), figures[i])));
    const sum = (widths) => widths.reduce((total, w) => total + w, 0);
    let size = base;
    let needs = needsAt(size);
    while (size > MIN_PX && sum(needs.slice(0, last)) + Math.max(needs[last], LAST_ROOM_PX) > available) {
      size = Math.max(MIN_PX, size - STEP_PX);
      needs = needsAt(size);
    }
    if (size !== base) heads.forEach((cell) => { cell.style.fontSize = size + 'px'; });
    const others = sum(needs.slice(0, last));
    const widths = needs.map((w, i) => (i === last ? Math.max(w, Math.floor(available - others)) : w));
    widths.forEach((w, i) => {
      if (!fixed[i]) table.style.setProperty(`--w-${i + 1}`, w + 'px');
    });
    if (others + widths[last] > available) table.style.minWidth = others + widths[last] + 'px';
  }

  // Both observers call back before the next paint, so a head is never shown cut.
  function watch(table) {
    const box = table.parentElement;
    let width = 0;
    new ResizeObserver(() => {
      if (box.clientWidth === width) return;
      width = box.clientWidth;
      fitTable(table, width);
    }).observe(box);
    new MutationObserver(() => fitTable(table, width))
      .observe(table.tHead, { childList: true, characterData: true, subtree: true, attributes: true, attributeFilter: ['hidden', 'data-widest'] });
  }

  if (typeof document !== 'undefined') {
    for (const id of ['data-table', 'stats-table']) {
      const table = document.getElementById(id);
      if (table) watch(table);
    }
  }

  return Object.freeze({ fitTable, MIN_PX });
})();
