// The "Torque Report" page renderer. Every consumer (setup preview, print
// preview, printing, PDF and PNG export) draws through here, so all of them
// show the same layout. Drawing is in A4 page units (794 × 1123, 96 per inch),
// scaled uniformly onto each canvas.
const Report = (() => {
  'use strict';

  const W = 794;
  const H = 1123;
  const M = 56;
  const TOP = 48;
  const TABLE_W = W - 2 * M;
  const ROW_H = 17;
  const HEAD_H = 36;
  const NEXT_ROWS = 56;
  const PAD = 14;
  const RIGHT = M + TABLE_W;
  const MID_X = W / 2;
  const FONT = '"Helvetica Neue", Arial, "Microsoft JhengHei", "PingFang TC", "Yu Gothic UI", "Malgun Gothic", sans-serif';
  const font = (size, style = '') => `${style ? style + ' ' : ''}${size}px ${FONT}`;
  const St = typeof Stats !== 'undefined' ? Stats : require('./stats.js');
  const Ch = typeof Charts !== 'undefined' ? Charts : require('./charts.js');
  const Svg = typeof SvgPage !== 'undefined' ? SvgPage : require('./svg-page.js');

  const COLUMNS = [
    ['colDate', 11], ['colTime', 10], ['colMode', 6], ['colUnit', 7], ['colPresetTorque', 10],
    ['colActualTorque', 10], ['colPresetAngle', 9], ['colActualAngle', 9], ['colAngleTorque', 11], ['colNote', 17],
  ];

  const boundsOf = (columns) => {
    const b = [M];
    columns.forEach(([, pct]) => b.push(b[b.length - 1] + TABLE_W * pct / 100));
    b[b.length - 1] = RIGHT;
    return b;
  };
  const BOUNDS = boundsOf(COLUMNS);
  // With a part, batch or operator on any record the values close up and
  // those columns stand before the note (a note the column cuts is printed
  // whole in the notes section); without, the table is as it always was.
  const COMPACT_COLUMNS = [
    ['colDate', 10], ['colTime', 8], ['colMode', 5], ['colUnit', 6], ['colPresetTorque', 7],
    ['colActualTorque', 8], ['colPresetAngle', 7], ['colActualAngle', 7], ['colAngleTorque', 7],
  ];
  const ASSIGNED_COLUMNS = { part: ['colPart', 12], batch: ['colBatch', 8], operator: ['colOperator', 9] };
  const As = typeof Assignment !== 'undefined' ? Assignment : require('./assignment.js');
  function tableLayout(records) {
    const present = As.present(records);
    const assigned = As.FIELDS.filter((field) => present[field]);
    if (assigned.length === 0) return { columns: COLUMNS, bounds: BOUNDS, assigned };
    const columns = COMPACT_COLUMNS.concat(assigned.map((field) => ASSIGNED_COLUMNS[field]));
    const used = columns.reduce((sum, [, pct]) => sum + pct, 0);
    columns.push(['colNote', 100 - used]);
    return { columns, bounds: boundsOf(columns), assigned };
  }
  const ACTUAL_COLUMN = 5;
  const ANGLE_COLUMN = 7;

  // ---- summary (with tolerance limits): the report's first pages, right
  // after the first page's header: statistics per preset and unit, then the
  // histogram, the X̄/R chart with its control limits and the run chart of
  // the largest group ----
  // Header keys are translated; n, OK, NOK, % OK, Cp and Cpk read the same in every language.
  const SUMMARY_COLUMNS = [
    ['stPreset', 11], ['stUnit', 7], ['=n', 7], ['=OK', 7], ['=NOK', 7], ['=% OK', 8],
    ['stMean', 9], ['stMin', 8], ['stMax', 8], ['stSd', 8], ['=Cp', 10], ['=Cpk', 10],
  ];
  const SUMMARY_BOUNDS = boundsOf(SUMMARY_COLUMNS);
  const CONTENT_BOTTOM = H - 50;
  const SUMMARY_HEADING_H = 52;
  // rows of a summary table page of its own
  const SUMMARY_ROWS = Math.floor((CONTENT_BOTTOM - TOP - HEAD_H) / ROW_H);
  const CHART_GAP = 16;
  // Heights of the summary's blocks after the table, in page units.
  const BLOCK_H = Object.freeze({ note: 18, charted: 24, histogram: 240, xbar: 290, control: 74, run: 280 });
  const CHART_STYLE = Object.freeze({
    background: '#FFFFFF', text: '#222222', muted: '#666666', grid: '#E4E4E4', line: '#A0A0A0',
    point: '#2D3B67', preset: '#1E874A', limit: '#D12A30', nok: '#D12A30', angle: '#B35C00', bar: '#AFC3E8', curve: '#2D3B67',
    family: FONT, size: 10,
  });
  // Greyed texts (Cp and Cpk of few readings, the footer): grey, yet 4.5:1
  // on white and on a shaded row (#F2F2F2); they were #9A9A9A and #888888.
  const GREY_TEXT = '#6B6B6B';

  // The charts that have something to show for the charted group: a chart
  // without readings, or an X̄/R chart (and its limits) without one whole
  // subgroup, is left out rather than drawn empty.
  const ALL_CHARTS = Object.freeze(['histogram', 'xbar', 'control', 'run']);
  function chartsOf(group, control) {
    const readings = group.values.length > 0;
    return ALL_CHARTS.filter((kind) => (kind === 'xbar' || kind === 'control' ? control.count > 0 : readings));
  }

  // The summary's pages, each a list of blocks {kind, y, h} (a table block
  // also has its rows [start, end)), laid out from `firstTop` on the first
  // page and from the top on the others. The heading opens the first page;
  // the table goes on as long as it has rows; each chart starts a new page
  // when it does not fit below what stands.
  function summaryPages(groupCount, firstTop = TOP, weak = false, charts = ALL_CHARTS) {
    const pages = [[]];
    let y = firstTop;
    const newPage = () => { pages.push([]); y = TOP; };
    const put = (block, h) => {
      if (y + h > CONTENT_BOTTOM && pages[pages.length - 1].length) newPage();
      pages[pages.length - 1].push({ ...block, y, h });
      y += h;
    };
    put({ kind: 'heading' }, SUMMARY_HEADING_H);
    for (let start = 0; start < groupCount;) {
      if (Math.floor((CONTENT_BOTTOM - y - HEAD_H) / ROW_H) < 1) newPage();
      const rows = Math.floor((CONTENT_BOTTOM - y - HEAD_H) / ROW_H);
      const end = Math.min(groupCount, start + rows);
      put({ kind: 'table', start, end }, HEAD_H + (end - start) * ROW_H);
      start = end;
    }
    if (weak) put({ kind: 'note' }, BLOCK_H.note);
    if (!charts.length) return pages;
    y += CHART_GAP / 2;
    // the caption stays with the first chart
    if (y + BLOCK_H.charted + BLOCK_H[charts[0]] > CONTENT_BOTTOM) newPage();
    put({ kind: 'charted' }, BLOCK_H.charted);
    for (const kind of charts) {
      put({ kind }, BLOCK_H[kind]);
      y += CHART_GAP;
    }
    return pages;
  }

  // Where the last block of the summary ends, on its last page.
  function summaryBottom(pages) {
    const last = pages[pages.length - 1];
    const block = last[last.length - 1];
    return block.y + block.h;
  }

  // ---- the pages of a report: the summary's, the records table's (on the
  // summary's last page when it fits there whole, as in a report of a few
  // records; otherwise from a page of its own, every page full), then the
  // notes that the table cut, in full ----
  const NOTES_GAP = 22;
  const NOTES_HEADING_H = 26;
  const NOTE_LINE_H = 12.5;
  const NOTE_ENTRY_GAP = 5;
  const NOTE_REF_W = 124;   // the date and time that name the row, in bold
  const NOTE_SIZE = 9.5;

  // p: {summary: page index or null, table: {start, end, y} or null, notes: blocks}
  function planPages({ summary, rowCount, firstRows, hh, notes }) {
    const pages = summary ? summary.pages.map((_, s) => ({ summary: s, table: null, notes: [] })) : [];
    let y;
    const below = summary ? summaryBottom(summary.pages) + CHART_GAP : 0;
    if (summary && below + HEAD_H + rowCount * ROW_H <= CONTENT_BOTTOM) {
      pages[pages.length - 1].table = { start: 0, end: rowCount, y: below };
      y = below + HEAD_H + rowCount * ROW_H;
    } else {
      const rowsFirst = summary ? NEXT_ROWS : firstRows;
      for (let r = 0; r < pageCountFor(rowCount, rowsFirst); r++) {
        const [start, end] = pageSlice(r, rowsFirst, rowCount);
        const top = r === 0 && !summary ? hh + 270 : TOP;
        pages.push({ summary: null, table: { start, end, y: top }, notes: [] });
        y = top + HEAD_H + (end - start) * ROW_H;
      }
    }
    if (!notes.length) return pages;
    y += NOTES_GAP;
    const put = (block, h, keepWith = 0) => {
      if (y + h + keepWith > CONTENT_BOTTOM) {
        pages.push({ summary: null, table: null, notes: [] });
        y = TOP;
      }
      pages[pages.length - 1].notes.push({ ...block, y });
      y += h;
    };
    // the heading stays with the first note
    put({ kind: 'heading' }, NOTES_HEADING_H, notes[0].lines.length * NOTE_LINE_H);
    for (const note of notes) put({ kind: 'note', ...note }, note.lines.length * NOTE_LINE_H + NOTE_ENTRY_GAP);
    return pages;
  }

  // Lines of at most maxWidth: between words, and inside a word only where
  // the word alone is wider (no word is ever cut off); such a word starts a
  // line of its own.
  function wrapWhole(text, maxWidth, measure) {
    const lines = [];
    for (const line of wrap(text, maxWidth, measure)) {
      let rest = line;
      while (measure(rest) > maxWidth && Array.from(rest).length > 1) {
        const chars = Array.from(rest);
        let k = chars.length - 1;
        while (k > 1 && measure(chars.slice(0, k).join('')) > maxWidth) k--;
        lines.push(chars.slice(0, k).join(''));
        rest = chars.slice(k).join('');
      }
      lines.push(rest);
    }
    return lines;
  }

  // The notes the table's note column cuts, each named by its row's date
  // and time and wrapped to the width beside them.
  function cutNotes(records, proto, measure, bounds = BOUNDS) {
    const colW = bounds[bounds.length - 1] - bounds[bounds.length - 2] - 6;
    const notes = [];
    for (const rec of records) {
      const note = rec.note ? String(rec.note) : '';
      if (!note || measure(note) <= colW) continue;
      notes.push({ ref: `${proto.dateStr(rec)} ${proto.timeStr(rec)}`, lines: wrapWhole(note, TABLE_W - NOTE_REF_W, measure) });
    }
    return notes;
  }

  // "−4 %" / "+2.5°" / "—" for a side without a limit.
  function sideText(milli, sign, unit) {
    return milli === null ? '—' : `${sign}${St.limitText(milli)}${unit}`;
  }

  // Under a quality plan the line names its version first; the local
  // limits follow only where set (they judge the records it leaves out).
  function limitsLine(limits, t) {
    const parts = limits.plan ? [t('rpPlan', { version: limits.plan.version })] : [];
    if (limits.plan && St.SIDES.every((side) => limits[side] === null)) return parts[0];
    parts.push(t('rpTolTorque', { lower: sideText(limits.lower, '−', ' %'), upper: sideText(limits.upper, '+', ' %') }));
    if (limits.angleLower !== null || limits.angleUpper !== null) {
      parts.push(t('rpTolAngle', { lower: sideText(limits.angleLower, '−', '°'), upper: sideText(limits.angleUpper, '+', '°') }));
    }
    return parts.join('   ·   ');
  }

  // ---- pure layout helpers (measure: text → width in the current font) ----

  function fit(text, maxWidth, measure) {
    const whole = text == null ? '' : String(text);
    if (measure(whole) <= maxWidth) return whole;
    const chars = Array.from(whole);
    while (chars.length && measure(chars.join('') + '…') > maxWidth) chars.pop();
    return chars.join('') + '…';
  }

  // Lines between words only (a run of Chinese or Japanese characters is
  // one word; a number keeps its unit): Charts.wrapLines.
  const wrap = (text, maxWidth, measure, split = false) => Ch.wrapLines(text, maxWidth, measure, split);

  // Table head texts are wrapped between words at 8.5 units, 3 lines at most.
  // A column whose text does not fit so (a long word, as German and Russian
  // have, or more lines) gets a smaller size, down to 5.5, with lines closer
  // together, so that no word is cut; only beyond that is a word broken
  // inside, and beyond that the last line cut.
  const HEAD_SIZE = 8.5;
  const HEAD_MIN_SIZE = 5.5;
  const HEAD_SIZE_STEP = 0.25;
  const HEAD_LINE_PER_SIZE = 10 / 8.5;
  const HEAD_PAD = 2;

  // measureAt(size) → a width function for the bold head font at that size.
  // Answers {size, spacing, lines, cut}.
  function fitHead(text, maxWidth, measureAt, largest = HEAD_SIZE) {
    let tried = null;
    for (let step = 0; largest - step * HEAD_SIZE_STEP >= HEAD_MIN_SIZE; step++) {
      const size = largest - step * HEAD_SIZE_STEP;
      const spacing = size * HEAD_LINE_PER_SIZE;
      const maxLines = Math.floor((HEAD_H - 2 * HEAD_PAD) / spacing);
      const measure = measureAt(size);
      const lines = wrap(text, maxWidth, measure);
      tried = { size, spacing, lines, maxLines, measure };
      if (lines.length <= maxLines && lines.every((line) => measure(line) <= maxWidth)) {
        return { size, spacing, lines, cut: false };
      }
    }
    // At the least size, a word wider than the column is broken inside
    // before the last line is cut (with an ellipsis).
    const { size, spacing, maxLines, measure } = tried;
    const lines = wrap(text, maxWidth, measure, true);
    if (lines.length <= maxLines) return { size, spacing, lines, cut: false };
    const kept = lines.slice(0, maxLines - 1);
    kept.push(fit(lines.slice(maxLines - 1).join(' '), maxWidth, measure));
    return { size, spacing, lines: kept, cut: true };
  }

  // The heads of one table row share one size, the smallest any of them
  // needs (a row of heads in three sizes reads as a fault). widths: each
  // head's room. Answers fitHead's answer for each.
  function fitHeadRow(heads, widths, measureAt) {
    const size = Math.min(...heads.map((head, c) => fitHead(head, widths[c], measureAt).size));
    return heads.map((head, c) => fitHead(head, widths[c], measureAt, size));
  }

  function logoScaleOf(company) {
    const n = Number(company.logoScale);
    const ls = !Number.isFinite(n) || n === 0 ? 1 : n;
    return Math.min(2, Math.max(0.5, ls));
  }

  function alignOf(company) {
    return ['left', 'center', 'right'].includes(company.logoAlign) ? company.logoAlign : 'left';
  }

  // The logo is fitted, up or down, into 150 × 62 units times the logo scale.
  function logoBox(imgW, imgH, ls) {
    if (!imgW || !imgH) return { lw: 0, lh: 0 };
    const s = Math.min(150 * ls / imgW, 62 * ls / imgH);
    return { lw: imgW * s, lh: imgH * s };
  }

  function contactLines(company, t) {
    const lines = [];
    if (company.address) lines.push(String(company.address));
    if (company.tel) lines.push(`${t('tel')}: ${company.tel}`);
    if (company.fax) lines.push(`${t('fax')}: ${company.fax}`);
    if (company.email) lines.push(`${t('email')}: ${company.email}`);
    return lines;
  }

  function headerHeight(align, hasLogo, lh, textH) {
    if (align === 'center') return Math.max(88, (hasLogo ? lh + 12 : 0) + textH + 2 * PAD);
    return Math.max(88, lh + 2 * PAD, textH + 2 * PAD);
  }

  function firstPageRows(hh) {
    return Math.max(5, Math.floor((H - 50 - (hh + 270) - HEAD_H) / ROW_H));
  }

  function pageCountFor(n, firstRows) {
    return n <= firstRows ? 1 : 1 + Math.ceil((n - firstRows) / NEXT_ROWS);
  }

  // Records [start, end) that page p (from 0) holds.
  function pageSlice(p, firstRows, n) {
    const start = p === 0 ? 0 : firstRows + (p - 1) * NEXT_ROWS;
    return [Math.min(start, n), Math.min(n, p === 0 ? firstRows : start + NEXT_ROWS)];
  }

  function printedDate(now) {
    const two = (v) => String(v).padStart(2, '0');
    return `${now.getFullYear()}/${two(now.getMonth() + 1)}/${two(now.getDate())}`;
  }

  // `overdue`: the record was made while its wrench's calibration was
  // overdue; its time carries the mark the calibration line explains.
  function cellTexts(rec, proto, assigned = [], overdue = false) {
    const dev = rec.dev || {};
    const mode = proto.MODES[rec.mode];
    const cells = [
      proto.dateStr(rec), overdue ? proto.timeStr(rec) + ' ‡' : proto.timeStr(rec), mode == null ? '?' : mode, proto.unitName(rec.unit, dev),
      proto.fmtTorque(rec.presetTorque, rec.unit, dev), proto.fmtTorque(rec.actualTorque, rec.unit, dev),
      proto.fmtAngle(rec.presetAngle), proto.fmtAngle(rec.actualAngle),
      rec.mode === 2 ? proto.fmtTorque(rec.angleTorque, rec.unit, dev) : '0',
    ];
    for (const field of assigned) cells.push(rec[field] || '');
    cells.push(rec.note || '');
    return cells;
  }

  // ---- environment: canvases, image decoding, texts, formatting ----

  function browserEnv() {
    let measurer = null;
    const measuring = () => measurer || (measurer = document.createElement('canvas').getContext('2d'));
    return {
      createCanvas: (w, h) => Object.assign(document.createElement('canvas'), { width: w, height: h }),
      // An SVG page (toSvg()) whose texts are measured on one small canvas.
      createVectorPage: (w, h) => Svg.create(w, h, measuring()),
      measuring,
      loadImage: (src) => new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve(img.naturalWidth && img.naturalHeight ? img : null);
        img.onerror = () => resolve(null);
        img.src = src;
      }),
      t: (key, values) => I18n.t(key, values),
      proto: Proto,
      now: () => new Date(),
    };
  }

  // The key block's lines under the title: [key, value, bold], and where
  // each stands below the header.
  const KEY_LINES_Y = [128, 147, 176, 195, 214, 233, 248];
  const SCOPE_LINES_Y = [128, 145, 162, 179, 198, 215, 232, 249, 262];
  // With the calibration line as well (a tool register is kept): one more line each.
  const KEY_LINES_CAL_Y = [128, 145, 170, 187, 204, 221, 238, 253];
  const SCOPE_LINES_CAL_Y = [126, 140, 154, 168, 185, 199, 213, 227, 240, 254];
  const LIST_SHOWN = 3;
  // "3: A, B, C" or "200: A, B, C, …": how many, and the first few.
  function listText(items) {
    const shown = items.slice(0, LIST_SHOWN).join(', ');
    return `${items.length}: ${shown}${items.length > LIST_SHOWN ? ', …' : ''}`;
  }
  function keyLines(opts, info, acc, env) {
    const proto = env.proto;
    const scope = opts.scope;
    const serial = scope ? listText(scope.serials.map((s) => s || env.t('centralNoSerial')))
      : opts.serial || proto.modelName(info);
    return [
      [env.t('rpDevice'), opts.device || '—'],
      [env.t('rpUser'), opts.user || '—'],
      ...(scope ? [[`${env.t('rpFilter')} :`, scope.filter], [`${env.t('rpStations')} :`, listText(scope.stations)]] : []),
      [env.t('rpWrench'), null, true],
      [`${env.t('serial')} :`, serial],
      [`${env.t('range')} :`, proto.rangeText(info)],
      [`${env.t('rpAcc')} :`, `CW: ${acc.cw}`],
      ['', `CCW: ${acc.ccw}`],
      ...(opts.calibration ? [[env.t('rpCalibration'), opts.calibration]] : []),
    ];
  }

  function makeRenderer(envOverride) {
    const envOf = () => envOverride || browserEnv();

    // Everything that is the same for all pages of one render.
    async function prepare(opts, env) {
      const company = (opts && opts.company) || {};
      const info = (opts && opts.info) || {};
      const records = (opts && opts.records) || [];
      const img = company.logo ? await env.loadImage(company.logo).catch(() => null) : null;
      const ls = logoScaleOf(company);
      const { lw, lh } = img ? logoBox(img.naturalWidth || img.width, img.naturalHeight || img.height, ls) : { lw: 0, lh: 0 };
      const hasLogo = Boolean(img) && lw > 0;
      const contacts = contactLines(company, env.t);
      const textH = 22 + 14 * contacts.length;
      const align = alignOf(company);
      const hh = headerHeight(align, hasLogo, lh, textH);
      const firstRows = firstPageRows(hh);
      const acc = env.proto.accuracy(info);
      const limits = St.limitsOf(opts && opts.tolerance);
      const groups = limits && opts.summary !== false && records.length ? St.summarise(records, limits, env.proto) : null;
      let summary = null;
      if (groups) {
        const chartGroup = St.largest(groups);
        const control = St.controlChart(chartGroup.values, St.subgroupOf(opts.tolerance), St.rulesOf({ controlRules: opts.controlRules }));
        const charts = chartsOf(chartGroup, control);
        summary = {
          groups, chartGroup, control, charts,
          pages: summaryPages(groups.length, hh + 270, groups.some(St.capabilityWeak), charts),
        };
      }
      const table = tableLayout(records);
      const notes = records.some((rec) => rec.note) ? cutNotes(records, env.proto, noteMeasure(env), table.bounds) : [];
      const plan = planPages({ summary, rowCount: records.length, firstRows, hh, notes });
      return {
        env, records, company, info, img: hasLogo ? img : null, lw, lh, align, contacts, textH, hh,
        pageCount: plan.length, plan, limits, summary,
        date: printedDate(env.now()),
        acc,
        heads: table.columns.map(([key]) => env.t(key)),
        table,
        opts: opts || {},
      };
    }

    // Widths in the table's font, on a context of the environment's own.
    function noteMeasure(env) {
      const ctx = env.measuring ? env.measuring() : env.createCanvas(1, 1).getContext('2d');
      ctx.font = font(NOTE_SIZE);
      return (s) => ctx.measureText(s).width;
    }

    function text(ctx, str, x, y, align = 'left') {
      ctx.textAlign = align;
      ctx.fillText(str, x, y);
    }

    function fitIn(ctx, str, maxW) {
      return fit(str, maxW, (s) => ctx.measureText(s).width);
    }

    function drawHeaderBox(ctx, L) {
      const { hh, lw, lh, img, align, textH, company, contacts, env } = L;
      ctx.fillStyle = '#2D3B67';
      ctx.fillRect(M, TOP, TABLE_W, hh);
      const logoGap = img ? lw + 22 : 0;
      let lx; let ly; let tx; let maxTW; let ty; let textAlign = 'left';
      if (align === 'center') {
        const cy = TOP + (hh - ((img ? lh + 12 : 0) + textH)) / 2;
        lx = MID_X - lw / 2; ly = cy; tx = MID_X; maxTW = 642; textAlign = 'center';
        ty = img ? cy + lh + 12 + 9 : cy + 9;
      } else {
        ly = TOP + (hh - lh) / 2;
        ty = TOP + (hh - textH) / 2 + 9;
        if (align === 'right') { lx = 718 - lw; tx = 76; maxTW = 642 - logoGap; } else { lx = 76; tx = 76 + logoGap; maxTW = 722 - tx; }
      }
      if (img) {
        ctx.fillStyle = '#FFFFFF';
        ctx.fillRect(lx - 3, ly - 3, lw + 6, lh + 6);
        ctx.drawImage(img, lx, ly, lw, lh);
      }
      ctx.fillStyle = '#FFFFFF';
      ctx.font = font(17, 'bold');
      text(ctx, fitIn(ctx, company.company || env.t('rpCompany'), maxTW), tx, ty, textAlign);
      ty += 22;
      ctx.fillStyle = '#DCE2F2';
      ctx.font = font(10.5);
      for (const line of contacts) {
        text(ctx, fitIn(ctx, line, maxTW), tx, ty, textAlign);
        ty += 14;
      }
    }

    function drawKeyBlock(ctx, L) {
      const { hh, env, opts, info, acc } = L;
      const proto = env.proto;
      ctx.fillStyle = '#222222';
      ctx.font = font(22, 'italic bold');
      text(ctx, env.t('rpTitle'), MID_X, hh + 88, 'center');
      const lines = keyLines(opts, info, acc, env);
      // Rows of several stations name the filter and the stations as well:
      // the lines close up to keep the block its height.
      const at = opts.calibration ? (opts.scope ? SCOPE_LINES_CAL_Y : KEY_LINES_CAL_Y) : opts.scope ? SCOPE_LINES_Y : KEY_LINES_Y;
      lines.forEach(([key, value, bold], i) => {
        const y = hh + at[i];
        ctx.font = font(11, bold ? 'bold' : '');
        text(ctx, key, M, y);
        if (value != null) {
          ctx.font = font(11);
          text(ctx, fitIn(ctx, value, TABLE_W / 2), RIGHT, y, 'right');
        }
      });
    }

    function drawTableHead(ctx, L, y, heads = L.heads, bounds = L.table.bounds) {
      ctx.fillStyle = '#C8C8C8';
      ctx.fillRect(M, y, TABLE_W, HEAD_H);
      ctx.fillStyle = '#222222';
      const measureAt = (size) => {
        ctx.font = font(size, 'bold');
        return (s) => ctx.measureText(s).width;
      };
      const fitted = fitHeadRow(heads, heads.map((_, c) => bounds[c + 1] - bounds[c] - 4), measureAt);
      heads.forEach((head, c) => {
        const mid = (bounds[c] + bounds[c + 1]) / 2;
        const { size, spacing, lines } = fitted[c];
        ctx.font = font(size, 'bold');
        const first = y + HEAD_H / 2 - spacing * (lines.length - 1) / 2;
        lines.forEach((line, i) => text(ctx, line, mid, first + spacing * i, 'center'));
      });
      ctx.fillStyle = '#FFFFFF';
      for (let c = 1; c < bounds.length - 1; c++) ctx.fillRect(bounds[c], y, 1, HEAD_H);
    }

    // A tick for OK, a cross for NOK: drawn, not typed, so that no font
    // needs the glyphs, and told apart in black and white.
    function drawMark(ctx, verdict, x, y) {
      ctx.lineWidth = 1.3;
      ctx.strokeStyle = verdict === St.OK ? '#1F8A4C' : '#D12A30';
      ctx.beginPath();
      if (verdict === St.OK) {
        ctx.moveTo(x, y); ctx.lineTo(x + 2.4, y + 2.6); ctx.lineTo(x + 7, y - 3);
      } else {
        ctx.moveTo(x + 0.5, y - 3); ctx.lineTo(x + 6.5, y + 3);
        ctx.moveTo(x + 0.5, y + 3); ctx.lineTo(x + 6.5, y - 3);
      }
      ctx.stroke();
    }

    // A value with its verdict mark, centred together in the cell.
    function drawJudgedCell(ctx, value, verdict, c, y, bounds) {
      const markW = 7;
      const gap = 3;
      const shown = fitIn(ctx, value, bounds[c + 1] - bounds[c] - 6 - markW - gap);
      const width = ctx.measureText(shown).width;
      const x = (bounds[c] + bounds[c + 1]) / 2 - (width + gap + markW) / 2;
      text(ctx, shown, x, y);
      drawMark(ctx, verdict, x + width + gap, y);
    }

    function drawRows(ctx, L, records, y) {
      ctx.font = font(9.5);
      records.forEach((rec, k) => {
        if (k % 2 === 1) { ctx.fillStyle = '#F2F2F2'; ctx.fillRect(M, y, TABLE_W, ROW_H); }
        ctx.fillStyle = '#DDDDDD';
        ctx.fillRect(M, y + 16, TABLE_W, 1);
        // The failing value carries the cross (both when both fail); a
        // record that passed has its tick at the torque.
        const judged = L.limits ? St.judge(rec, L.limits) : null;
        const { bounds, columns, assigned } = L.table;
        cellTexts(rec, L.env.proto, assigned, !!(L.opts.overdueOf && L.opts.overdueOf(rec))).forEach((cell, c) => {
          const colW = bounds[c + 1] - bounds[c];
          const verdict = !judged ? null
            : c === ACTUAL_COLUMN ? (judged.torque === St.NOK ? St.NOK : judged.verdict === St.OK ? St.OK : null)
              : c === ANGLE_COLUMN && judged.angle === St.NOK ? St.NOK : null;
          ctx.fillStyle = cell === 'Err' || verdict === St.NOK ? '#D12A30' : '#222222';
          if (verdict) { drawJudgedCell(ctx, cell, verdict, c, y + 8.5, bounds); return; }
          const shown = fitIn(ctx, cell, colW - 6);
          if (c === columns.length - 1) text(ctx, shown, bounds[c] + 3, y + 8.5);
          else text(ctx, shown, (bounds[c] + bounds[c + 1]) / 2, y + 8.5, 'center');
        });
        y += ROW_H;
      });
      return y;
    }

    function drawSummaryTable(ctx, L, block) {
      const { env, summary } = L;
      const heads = SUMMARY_COLUMNS.map(([key]) => (key.startsWith('=') ? key.slice(1) : env.t(key)));
      drawTableHead(ctx, L, block.y, heads, SUMMARY_BOUNDS);
      let y = block.y + HEAD_H;
      summary.groups.slice(block.start, block.end).forEach((group, k) => {
        if (k % 2 === 1) { ctx.fillStyle = '#F2F2F2'; ctx.fillRect(M, y, TABLE_W, ROW_H); }
        ctx.fillStyle = '#DDDDDD';
        ctx.fillRect(M, y + 16, TABLE_W, 1);
        // the charted group's row in bold
        ctx.font = font(9.5, group === summary.chartGroup ? 'bold' : '');
        const weak = St.capabilityWeak(group);
        St.rowTexts(group).forEach((cell, c) => {
          ctx.fillStyle = c === 4 && group.nok > 0 ? '#D12A30' : c >= 10 && weak ? GREY_TEXT : '#222222';
          const mid = (SUMMARY_BOUNDS[c] + SUMMARY_BOUNDS[c + 1]) / 2;
          text(ctx, fitIn(ctx, cell, SUMMARY_BOUNDS[c + 1] - SUMMARY_BOUNDS[c] - 6), mid, y + 8.5, 'center');
        });
        y += ROW_H;
      });
    }

    function drawSummaryChart(ctx, L, block) {
      const { env, summary } = L;
      const group = summary.chartGroup;
      const t = env.t;
      const box = { x: M, y: block.y, w: TABLE_W, h: BLOCK_H[block.kind] };
      const whenAt = (i) => { const r = group.records[i]; return r ? `${env.proto.dateStr(r)} ${env.proto.timeStr(r)}` : ''; };
      if (block.kind === 'histogram') {
        const figure = (v) => (v === null ? '—' : v.toFixed(2));
        Ch.drawHistogram(ctx, box, group, CHART_STYLE, {
          title: t('histTitle', { preset: group.presetText, unit: group.unit }),
          preset: t('chartPreset'), upper: t('chartUpper'), lower: t('chartLower'),
          readings: t('histReadings'), mean: t('stMean'), sigma: t('histSigma'), normal: t('histNormal'),
          n: `n = ${group.values.length}`, cp: `Cp ${figure(group.cp)}`, cpk: `Cpk ${figure(group.cpk)}`,
          few: St.capabilityWeak(group), fewNote: t('histFew', { n: St.CAPABILITY_MIN }), none: t('chartNone'),
        });
      } else if (block.kind === 'xbar') {
        Ch.drawControlChart(ctx, box, summary.control, group.places, CHART_STYLE, {
          title: t('xbarTitle', { preset: group.presetText, unit: group.unit, k: summary.control.size }),
          beyond: t('ctlBeyond'), run: t('ctlRules'), whenAt, none: t('ctlTooFew', { k: summary.control.size }),
        });
      } else {
        const angle = St.judgesAngles(L.limits);
        Ch.drawRunChart(ctx, box, group, CHART_STYLE, {
          title: t('chartTitle', { preset: group.presetText, unit: group.unit }),
          preset: t('chartPreset'), upper: t('chartUpper'), lower: t('chartLower'), ok: 'OK',
          nok: angle ? t('chartNokTorque') : 'NOK', angleNok: angle ? t('chartNokAngle') : null,
          whenAt, none: t('chartNone'),
        });
      }
      ctx.strokeStyle = '#C8C8C8';
      ctx.lineWidth = 1;
      ctx.strokeRect(M, block.y, TABLE_W, BLOCK_H[block.kind]);
    }

    // X̄̄, R̄ and both charts' control limits as a small table.
    function drawControlTable(ctx, L, block) {
      const { env, summary } = L;
      const chart = summary.control;
      ctx.font = font(9.5);
      ctx.fillStyle = '#444444';
      text(ctx, fitIn(ctx, chart.count ? env.t('ctlCaption', { k: chart.size, count: chart.count, left: chart.left })
        : env.t('ctlTooFew', { k: chart.size }), TABLE_W), M, block.y + 8);
      if (!chart.count) return;
      const bounds = [M, M + 60, M + 180, M + 300, M + 420];
      const top = block.y + 18;
      ctx.fillStyle = '#C8C8C8';
      ctx.fillRect(M, top, bounds[4] - M, ROW_H + 2);
      const rows = [['', env.t('ctlCentre'), 'UCL', 'LCL'], ...St.controlTexts(chart, summary.chartGroup.places)];
      rows.forEach((cells, r) => {
        const y = top + r * (ROW_H + 2) + 9.5;
        ctx.font = font(9.5, r === 0 ? 'bold' : '');
        ctx.fillStyle = '#222222';
        cells.forEach((cell, c) => {
          if (c === 0) text(ctx, cell, bounds[0] + 6, y);
          else text(ctx, fitIn(ctx, cell, bounds[c + 1] - bounds[c] - 12), bounds[c + 1] - 6, y, 'right');
        });
        ctx.fillStyle = '#DDDDDD';
        ctx.fillRect(M, top + (r + 1) * (ROW_H + 2) - 1, bounds[4] - M, 1);
      });
    }

    function drawSummaryPage(ctx, L, s) {
      const { env, summary } = L;
      for (const block of summary.pages[s]) {
        if (block.kind === 'heading') {
          ctx.fillStyle = '#222222';
          ctx.font = font(16, 'bold');
          text(ctx, env.t('rpSummary'), M, block.y + 10);
          ctx.font = font(10);
          ctx.fillStyle = '#444444';
          text(ctx, fitIn(ctx, limitsLine(L.limits, env.t), TABLE_W), M, block.y + 32);
        } else if (block.kind === 'table') {
          drawSummaryTable(ctx, L, block);
        } else if (block.kind === 'note') {
          ctx.font = font(9);
          ctx.fillStyle = '#666666';
          text(ctx, fitIn(ctx, env.t('stFewNote', { n: St.CAPABILITY_MIN }), TABLE_W), M, block.y + 9);
        } else if (block.kind === 'charted') {
          const group = summary.chartGroup;
          ctx.font = font(11, 'bold');
          ctx.fillStyle = '#222222';
          text(ctx, fitIn(ctx, env.t('rpCharted', { preset: group.presetText, unit: group.unit, n: group.n }), TABLE_W), M, block.y + 10);
        } else if (block.kind === 'control') {
          drawControlTable(ctx, L, block);
        } else {
          drawSummaryChart(ctx, L, block);
        }
      }
    }

    function drawNotes(ctx, L, blocks) {
      ctx.fillStyle = '#222222';
      for (const block of blocks) {
        if (block.kind === 'heading') {
          ctx.font = font(12, 'bold');
          text(ctx, L.env.t('rpNotes'), M, block.y + 9);
          ctx.fillStyle = '#C8C8C8';
          ctx.fillRect(M, block.y + 19, TABLE_W, 1);
          ctx.fillStyle = '#222222';
          continue;
        }
        ctx.font = font(NOTE_SIZE, 'bold');
        text(ctx, block.ref, M, block.y + NOTE_LINE_H / 2);
        ctx.font = font(NOTE_SIZE);
        block.lines.forEach((line, i) => text(ctx, line, M + NOTE_REF_W, block.y + NOTE_LINE_H / 2 + i * NOTE_LINE_H));
      }
    }

    function drawFooter(ctx, L, p) {
      ctx.font = font(9);
      ctx.fillStyle = GREY_TEXT;
      text(ctx, L.env.t('rpPrinted', { date: L.date, n: L.records.length }), M, H - 30);
      text(ctx, L.env.t('rpPage', { p: p + 1, t: L.pageCount }), RIGHT, H - 30, 'right');
    }

    // `surface`: a canvas of an earlier page to draw this one on; setting its
    // size clears its pixels and its context's state.
    function drawPage(L, p, scale, surface = null) {
      const width = Math.round(W * scale);
      const height = Math.round(H * scale);
      let canvas = surface;
      if (canvas) Object.assign(canvas, { width, height });
      else canvas = (L.vector ? L.env.createVectorPage : L.env.createCanvas)(width, height);
      const ctx = canvas.getContext('2d');
      if (!ctx) throw new Error(`No drawing surface for a ${canvas.width} × ${canvas.height} page`);
      ctx.scale(scale, scale);
      ctx.textBaseline = 'middle';
      ctx.fillStyle = '#FFFFFF';
      ctx.fillRect(0, 0, W, H);
      if (p === 0) {
        drawHeaderBox(ctx, L);
        drawKeyBlock(ctx, L);
      }
      const page = L.plan[p];
      if (page.summary !== null) drawSummaryPage(ctx, L, page.summary);
      if (page.table) {
        drawTableHead(ctx, L, page.table.y);
        drawRows(ctx, L, L.records.slice(page.table.start, page.table.end), page.table.y + HEAD_H);
      }
      drawNotes(ctx, L, page.notes);
      drawFooter(ctx, L, p);
      return canvas;
    }

    // Page at a time: each canvas is handed to onPage and not kept here, so the
    // caller can encode and drop it before the next one is drawn. `pages`
    // limits how many pages are drawn (previews show only a few), starting at
    // page `from` (from 0; a print of some pages keeps the report's numbering).
    // `vector(pageCount)` true draws SVG pages instead of canvases.
    // `reuse` draws every page on one canvas, released at the end: for callers
    // done with a page's pixels once onPage settles. A new page raster each
    // time costs more than drawing it, in fresh memory the system must map.
    // Answers the report's full page count.
    async function renderEach(opts, scale = 1, onPage = async () => {},
      { from = 0, pages = Infinity, vector = () => false, reuse = false } = {}) {
      const L = await prepare(opts, envOf());
      L.vector = vector(L.pageCount);
      const last = Math.min(L.pageCount, from + pages);
      let surface = null;
      try {
        for (let p = from; p < last; p++) {
          const page = drawPage(L, p, scale, surface);
          if (reuse && !L.vector) surface = page;
          await onPage(page, p, L.pageCount);
        }
      } finally {
        if (surface) release(surface);
      }
      return L.pageCount;
    }

    // The report's page count, without drawing a page.
    async function countPages(opts) {
      return (await prepare(opts, envOf())).pageCount;
    }

    async function render(opts, scale = 1) {
      const canvases = [];
      await renderEach(opts, scale, (canvas) => { canvases.push(canvas); });
      return canvases;
    }

    return { render, renderEach, countPages };
  }

  const main = makeRenderer(null);

  // ---- the machine capability study's own page ----

  /** The lines of a study's page, for the page and for reading aloud:
   *  study from Stats.machineCapability with {serial, preset, unit, places,
   *  company, first, last (records)}. */
  function studyLines(study, t, proto) {
    const f2 = (v) => (v === null || v === undefined ? '—' : v.toFixed(2));
    const fv = (v) => (v === null || v === undefined ? '—' : v.toFixed(study.places + 1));
    const when = (r) => (r ? `${proto.dateStr(r)} ${proto.timeStr(r)}` : '');
    return [
      [t('capWrench'), study.serial],
      [t('stPreset'), `${study.presetText} ${study.unit}`],
      ['', t('capLimits', { lower: fv(study.lsl), upper: fv(study.usl), unit: study.unit })],
      ['n', String(study.n)],
      ['', `${when(study.first)} – ${when(study.last)}`],
      [t('stMean'), fv(study.mean)],
      [t('stSd'), fv(study.sd)],
      ['Cm', t('capCm', { value: f2(study.cm), min: f2(study.cmMin) })],
      ['Cmk', t('capCmk', { value: f2(study.cmk), min: f2(study.cmkMin) })],
    ];
  }

  /** One A4 page at `scale`: the company, the study's figures and verdict,
   *  and the histogram of its readings against the limits. */
  function studyPage(study, scale = 2, env = browserEnv()) {
    const t = env.t;
    const canvas = env.createCanvas(Math.round(W * scale), Math.round(H * scale));
    const ctx = canvas.getContext('2d');
    ctx.setTransform(scale, 0, 0, scale, 0, 0);
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, W, H);
    ctx.fillStyle = '#111';
    ctx.textBaseline = 'alphabetic';
    ctx.font = font(11);
    ctx.fillText(fit(String((study.company && study.company.company) || ''), TABLE_W, (x) => ctx.measureText(x).width), M, TOP + 10);
    ctx.font = font(22, 'bold');
    ctx.fillText(t('capReportTitle'), M, TOP + 48);
    let y = TOP + 90;
    for (const [name, value] of studyLines(study, t, env.proto)) {
      ctx.font = font(12, 'bold');
      ctx.fillText(name, M, y);
      ctx.font = font(12);
      ctx.fillText(fit(value, TABLE_W - 120, (x) => ctx.measureText(x).width), M + 120, y);
      y += 22;
    }
    const verdict = study.pass ? t('capPass') : t('capFail');
    ctx.font = font(16, 'bold');
    const w = ctx.measureText(verdict).width + 24;
    ctx.fillStyle = study.pass ? '#1D7044' : '#C8302F';
    ctx.fillRect(M, y, w, 28);
    ctx.fillStyle = '#fff';
    ctx.fillText(verdict, M + 12, y + 20);
    // The histogram's scale spans the readings, the limits and mean ± 3σ.
    let min = Infinity;
    let max = -Infinity;
    for (const v of study.values) { if (v < min) min = v; if (v > max) max = v; }
    const group = { values: study.values, places: study.places, usl: study.usl, lsl: study.lsl, preset: study.preset,
      presetText: study.presetText, unit: study.unit, cp: study.cm, cpk: study.cmk,
      mean: study.mean, sd: study.sd, min, max };
    Ch.drawHistogram(ctx, { x: M, y: y + 50, w: TABLE_W, h: 330 }, group, CHART_STYLE, {
      title: t('histTitle', { preset: study.presetText, unit: study.unit }),
      preset: t('chartPreset'), upper: t('chartUpper'), lower: t('chartLower'),
      readings: t('histReadings'), mean: t('stMean'), sigma: t('histSigma'), normal: t('histNormal'),
      n: `n = ${study.n}`, cp: `Cm ${study.cm === null ? '—' : study.cm.toFixed(2)}`, cpk: `Cmk ${study.cmk === null ? '—' : study.cmk.toFixed(2)}`,
      few: false, fewNote: '', none: t('chartNone'),
    });
    ctx.fillStyle = '#666';
    ctx.font = font(9);
    ctx.fillText(printedDate(env.now()), M, H - 30);
    return canvas;
  }

  // Frees a page's pixel memory now rather than at the next garbage collection.
  function release(canvas) {
    canvas.width = 0;
    canvas.height = 0;
  }

  return Object.freeze({
    render: main.render, renderEach: main.renderEach, countPages: main.countPages, release, makeRenderer,
    fit, wrap, fitHead, fitHeadRow, logoScaleOf, alignOf, logoBox, contactLines, headerHeight, firstPageRows, pageCountFor,
    pageSlice, printedDate, cellTexts, tableLayout, BOUNDS, W, H, summaryPages, limitsLine, SUMMARY_ROWS, CHART_STYLE, chartsOf, planPages,
    wrapWhole, cutNotes, studyPage, studyLines,
  });
})();

if (typeof module !== 'undefined') module.exports = Report;
