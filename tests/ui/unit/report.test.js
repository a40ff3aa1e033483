'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const Report = require('../../../ui/js/report.js');

const measure = (s) => s.length * 6; // 6 units per character

test('page capacity and page counts', () => {
  assert.equal(Report.firstPageRows(88), 39);
  assert.equal(Report.firstPageRows(106), 38);
  assert.equal(Report.firstPageRows(700), 5);
  for (const [n, pages] of [[0, 1], [39, 1], [40, 2], [95, 2], [96, 3], [10000, 179]]) {
    assert.equal(Report.pageCountFor(n, 39), pages, `${n} records`);
  }
  assert.deepEqual(Report.pageSlice(0, 39, 100), [0, 39]);
  assert.deepEqual(Report.pageSlice(2, 39, 100), [95, 100]);
});

test('header box height by alignment, logo and contact lines', () => {
  const cases = [
    ['left', false, 0, 22, 88],
    ['left', false, 0, 22 + 14 * 4, 106],
    ['right', true, 62, 22, 90],
    ['center', true, 62, 36, 62 + 12 + 36 + 28],
    ['center', false, 0, 22, 88],
  ];
  for (const [align, logo, lh, textH, hh] of cases) assert.equal(Report.headerHeight(align, logo, lh, textH), hh, `${align} ${lh} ${textH}`);
});

test('logo scale, alignment fallbacks and fitted logo size', () => {
  const scales = [[0.3, 0.5], [5, 2], [undefined, 1], [0, 1], ['x', 1], [1.25, 1.25]];
  for (const [given, used] of scales) assert.equal(Report.logoScaleOf({ logoScale: given }), used, String(given));
  assert.equal(Report.alignOf({ logoAlign: 'middle' }), 'left');
  assert.equal(Report.alignOf({ logoAlign: 'right' }), 'right');
  assert.deepEqual(Report.logoBox(50, 20, 1), { lw: 150, lh: 60 });
  assert.deepEqual(Report.logoBox(300, 300, 2), { lw: 124, lh: 124 });
});

test('contact lines skip empty fields', () => {
  const t = (k) => ({ tel: 'Telephone', fax: 'Fax', email: 'Email' })[k];
  assert.deepEqual(Report.contactLines({ address: 'Main St 1', tel: '', fax: '123', email: 'a@b' }, t),
    ['Main St 1', 'Fax: 123', 'Email: a@b']);
});

test('fit cuts with an ellipsis', () => {
  assert.equal(Report.fit('short', 30, measure), 'short');
  assert.equal(Report.fit('a long note', 30, measure), 'a lo…');
  assert.equal(Report.fit(undefined, 30, measure), '');
  assert.equal(Report.fit('abcdef', 3, measure), '…');
});

// Full-width characters (Chinese, Japanese, Korean) 10 units, others 6.
const wide = (s) => Array.from(s).reduce((w, ch) => w + (/[\u3000-\u9FFF\uAC00-\uD7AF\uFF00-\uFFEF]/.test(ch) ? 10 : 6), 0);

test('head texts break between words only: a run of Chinese or Japanese characters is one word, a number keeps its unit', () => {
  const cases = [
    // language, text, width → lines
    ['en', 'PRESET TORQUE VALUE', 40, ['PRESET', 'TORQUE', 'VALUE']],
    ['en', 'ACTUAL ANGLE TORQUE VALUE', 80, ['ACTUAL ANGLE', 'TORQUE VALUE']],
    ['en', 'Std. dev.', 30, ['Std.', 'dev.']],
    ['de', 'DREHMOMENT ISTWERT BEI WINKEL', 90, ['DREHMOMENT', 'ISTWERT BEI', 'WINKEL']],
    ['de', 'Std.-Abw.', 30, ['Std.-', 'Abw.']],
    ['de', 'Soll-Drehmoment', 60, ['Soll-', 'Drehmoment']],
    ['ja', '実測角度トルク値', 40, ['実測角度トルク値']],
    ['ja', '設定トルク値', 70, ['設定トルク値']],
    ['ja', '測定値が 5 件未満：Cp・Cpk は概算です。', 70, ['測定値が 5', '件未満：', 'Cp・Cpk', 'は概算です。']],
    ['zh-CN', '实际角度扭力值', 30, ['实际角度扭力值']],
    ['zh-CN', '少于 5 个读数：Cp 和 Cpk 仅为粗略估计。', 85, ['少于 5 个读数：', 'Cp 和 Cpk', '仅为粗略估计。']],
    // a no-break space holds a number to its unit
    ['en', 'LIMIT 100\u00A0% OF PRESET', 40, ['LIMIT', '100\u00A0%', 'OF', 'PRESET']],
    ['zh-CN', '下限须小于 100\u00A0%', 60, ['下限须小于', '100\u00A0%']],
    // a zero-width space marks a break and is not drawn
    ['ja', '保存されていません。\u200B「設定」を離れますか？', 110, ['保存されていません。', '「設定」を離れますか？']],
    ['en', '-4 %', 6, ['-4', '%']],
    ['en', '  ', 20, []],
  ];
  for (const [lang, text, width, lines] of cases) assert.deepEqual(Report.wrap(text, width, wide), lines, `${lang}: ${text}`);
});

// A canvas whose context records what is drawn, for checking the page layout.
function recordingEnv({ logo = null } = {}) {
  const pages = [];
  const createCanvas = (width, height) => {
    const ops = [];
    const ctx = { ops, font: '', fillStyle: '', textAlign: 'left', textBaseline: '' };
    ctx.scale = (x, y) => ops.push(['scale', x, y]);
    ctx.fillRect = (x, y, w, h) => ops.push(['rect', ctx.fillStyle, x, y, w, h]);
    ctx.fillText = (s, x, y) => ops.push(['text', s, x, y, ctx.fillStyle, ctx.font, ctx.textAlign]);
    ctx.drawImage = (img, x, y, w, h) => ops.push(['image', x, y, w, h]);
    ctx.measureText = (s) => ({ width: measure(s) });
    const canvas = { width, height, ops, getContext: () => ctx };
    pages.push(canvas);
    return canvas;
  };
  const proto = {
    MODES: ['F', 'K', 'A'], dateStr: (r) => `D${r.d}`, timeStr: () => 'T', unitName: () => 'N.m',
    fmtTorque: (v) => (v === 65535 ? 'Err' : String(v)), fmtAngle: (v) => String(v),
    accuracy: () => ({ cw: '±1.5%', ccw: '±2.5%' }), modelName: () => 'RV-E', rangeText: () => '6.8-135 N.m',
  };
  const t = (key, v) => (v ? `${key}:${JSON.stringify(v)}` : key);
  return {
    pages,
    env: { createCanvas, loadImage: async () => logo, t, proto, now: () => new Date(2025, 2, 7) },
  };
}

const recs = (n) => Array.from({ length: n }, (_, i) => ({ d: i, mode: i % 3, unit: 0, presetTorque: 600, actualTorque: i === 1 ? 65535 : 580, presetAngle: 0, actualAngle: 0, angleTorque: 0, note: '' }));

test('pages: size by scale, stripes restart per page, Err in red, footer texts', async () => {
  const { env, pages } = recordingEnv();
  const canvases = await Report.makeRenderer(env).render({ records: recs(45), company: {}, info: {} }, 2.5);
  assert.equal(canvases.length, 2);
  assert.deepEqual([pages[0].width, pages[0].height], [1985, 2808]);
  assert.deepEqual(pages[0].ops[0], ['scale', 2.5, 2.5]);
  const stripes = (p) => p.ops.filter((o) => o[0] === 'rect' && o[1] === '#F2F2F2').map((o) => o[3]);
  // page 1: table header at 88 + 270, rows from 394; page 2: header at 48, rows from 84
  assert.equal(stripes(pages[0])[0], 358 + 36 + 17);
  assert.equal(stripes(pages[1])[0], 84 + 17, 'first row of page 2 is unshaded');
  assert.equal(stripes(pages[1]).length, 3, 'six rows on page 2, three shaded');
  const errs = pages[0].ops.filter((o) => o[0] === 'text' && o[1] === 'Err');
  assert.equal(errs.length, 1);
  assert.equal(errs[0][4], '#D12A30');
  const footer = pages[1].ops.filter((o) => o[0] === 'text' && o[3] === 1093).map((o) => o[1]);
  assert.deepEqual(footer, ['rpPrinted:{"date":"2025/03/07","n":45}', 'rpPage:{"p":2,"t":2}']);
  const title = pages[0].ops.find((o) => o[1] === 'rpTitle');
  assert.deepEqual(title.slice(2, 4), [397, 176]);
  assert.equal(pages[1].ops.some((o) => o[1] === 'rpTitle'), false, 'header and title on page 1 only');
});

test('empty report: one page, fallbacks for company, device, user and serial', async () => {
  const { env, pages } = recordingEnv();
  const count = await Report.makeRenderer(env).renderEach({ records: [] }, 1);
  assert.equal(count, 1);
  const texts = pages[0].ops.filter((o) => o[0] === 'text').map((o) => o[1]);
  assert.ok(texts.includes('rpCompany'));
  assert.equal(texts.filter((s) => s === '—').length, 2);
  assert.ok(texts.includes('RV-E'), 'model name stands in for a missing serial');
  assert.ok(texts.includes('rpPage:{"p":1,"t":1}'));
});

test('logo placement for the three alignments', async () => {
  const logo = { naturalWidth: 300, naturalHeight: 124 };
  const cases = [
    ['left', [76, 48 + (90 - 62) / 2], 76 + 150 + 22],
    ['right', [718 - 150, 48 + (90 - 62) / 2], 76],
    ['center', [397 - 75, 48 + 14], 397],
  ];
  for (const [align, [lx, ly], tx] of cases) {
    const { env, pages } = recordingEnv({ logo });
    await Report.makeRenderer(env).renderEach({ records: [], company: { logo: 'data:x', logoAlign: align, company: 'ACME' } }, 1);
    const img = pages[0].ops.find((o) => o[0] === 'image');
    assert.deepEqual(img.slice(1), [lx, ly, 150, 62], align);
    const name = pages[0].ops.find((o) => o[1] === 'ACME');
    assert.equal(name[2], tx, `${align} text x`);
  }
});

test('renderEach draws only the leading pages asked for but reports the full count', async () => {
  const { env, pages } = recordingEnv();
  const seen = [];
  const count = await Report.makeRenderer(env).renderEach({ records: recs(200) }, 1, (c, i, n) => { seen.push([i, n]); }, { pages: 2 });
  assert.equal(count, 4);
  assert.deepEqual(seen, [[0, 4], [1, 4]]);
  assert.equal(pages.length, 2);
});

test('renderEach from a later page draws just those pages, numbered as in the whole report; countPages draws none', async () => {
  // 200 records: 39 on page 1, then 56 a page: 4 pages.
  const cases = [
    [{ from: 1, pages: 2 }, [1, 2]],
    [{ from: 3, pages: 10 }, [3]],
    [{ from: 2 }, [2, 3]],
    [{ from: 4, pages: 1 }, []],
  ];
  for (const [range, drawn] of cases) {
    const { env, pages } = recordingEnv();
    const seen = [];
    const count = await Report.makeRenderer(env).renderEach({ records: recs(200) }, 1, (c, i, n) => { seen.push([i, n]); }, range);
    const label = JSON.stringify(range);
    assert.equal(count, 4, label);
    assert.deepEqual(seen, drawn.map((i) => [i, 4]), label);
    const footers = pages.map((c) => c.ops.find((o) => o[0] === 'text' && String(o[1]).startsWith('rpPage'))[1]);
    assert.deepEqual(footers, drawn.map((i) => `rpPage:{"p":${i + 1},"t":4}`), `${label}: the report's own page numbers`);
    // A later page holds its own records: page 3 starts at record 39 + 56.
    if (drawn[0] === 2) assert.ok(pages[0].ops.some((o) => o[0] === 'text' && o[1] === 'D95'), 'page 3 starts at record 95');
  }
  const { env, pages } = recordingEnv();
  assert.equal(await Report.makeRenderer(env).countPages({ records: recs(200) }), 4);
  assert.equal(pages.length, 0, 'counting draws nothing');
});

test('renderEach with reuse draws every page on one canvas, cleared by its new size, and releases it at the end', async () => {
  const { env, pages } = recordingEnv();
  // As a browser canvas: setting the size clears what was drawn.
  const createCanvas = env.createCanvas;
  env.createCanvas = (width, height) => {
    const canvas = createCanvas(width, height);
    let size = [width, height];
    for (const [key, at] of [['width', 0], ['height', 1]]) {
      Object.defineProperty(canvas, key, {
        get: () => size[at],
        set: (v) => { size = at ? [size[0], v] : [v, size[1]]; canvas.ops.length = 0; },
      });
    }
    return canvas;
  };
  const footers = [];
  const count = await Report.makeRenderer(env).renderEach({ records: recs(200) }, 2, (c, i) => {
    assert.deepEqual([c.width, c.height], [1588, 2246], `page ${i + 1} size`);
    assert.equal(c.ops.filter((o) => o[0] === 'scale').length, 1, `page ${i + 1} starts from a clear canvas`);
    footers.push(c.ops.filter((o) => o[0] === 'text' && String(o[1]).startsWith('rpPage')).map((o) => o[1]));
  }, { reuse: true });
  assert.equal(count, 4);
  assert.equal(pages.length, 1, 'one canvas for all pages');
  assert.deepEqual(footers.map((f) => f.length), [1, 1, 1, 1]);
  assert.deepEqual([pages[0].width, pages[0].height], [0, 0], 'released once the report is drawn');

  const failing = recordingEnv();
  await assert.rejects(Report.makeRenderer(failing.env).renderEach({ records: recs(200) }, 1, (c, i) => {
    if (i === 1) throw new Error('encoding failed');
  }, { reuse: true }), /encoding failed/);
  assert.equal(failing.pages.length, 1);
  assert.equal(failing.pages[0].width, 0, 'released when a page fails too');
});

test('table heads shrink until every word fits its column; lines closer together; broken inside a word, then cut, only at the smallest size', () => {
  // Widths grow with the size: 0.8 units per character at size 1.
  const measureAt = (size) => (s) => s.length * size * 0.8;
  const cases = [
    ['PRESET TORQUE VALUE', 64.2, 8.5, ['PRESET', 'TORQUE', 'VALUE']],
    ['DREHMOMENT SOLLWERT', 64.2, 8, ['DREHMOMENT', 'SOLLWERT']],
    // a fourth line needs lines at most 8 apart (36 units less 2 at top and bottom)
    ['ACTUAL ANGLE TORQUE VALUE', 40, 6.75, ['ACTUAL', 'ANGLE', 'TORQUE', 'VALUE']],
    // a run of Japanese characters stays whole while a smaller size holds it
    ['実測角度トルク値', 40, 6.25, ['実測角度トルク値']],
    // and is broken inside only when the least size cannot hold it
    ['実測角度トルク値', 20, 5.5, ['実測角度', 'トルク値']],
    ['DATE', 76.2, 8.5, ['DATE']],
  ];
  for (const [text, width, size, lines] of cases) {
    const head = Report.fitHead(text, width, measureAt);
    assert.deepEqual({ size: head.size, lines: head.lines, cut: head.cut }, { size, lines, cut: false }, text);
    assert.ok(head.lines.length * head.spacing <= 36, `${text}: the lines stay inside the head`);
    assert.ok(head.lines.every((line) => measureAt(head.size)(line) <= width), `${text}: every line fits`);
  }
  const hopeless = Report.fitHead('UNBREAKABLEWORDTHATISVERYLONG'.repeat(2), 40, measureAt);
  assert.equal(hopeless.size, 5.5);
  assert.equal(hopeless.cut, true);
  assert.equal(hopeless.lines.length, 4, 'as many lines as the head holds');
  assert.ok(hopeless.lines.every((line) => measureAt(5.5)(line) <= 40), 'every line fits');
  assert.ok(hopeless.lines[3].endsWith('…'), 'the last line says it is cut');
});

test('a row of heads shares one size, the smallest any of them needs', () => {
  const measureAt = (size) => (s) => s.length * size * 0.8;
  const heads = ['DATUM', 'MODUS', 'DREHMOMENT SOLLWERT', 'NOTIZ'];
  const widths = [70, 40, 64.2, 110];
  assert.deepEqual(heads.map((head, c) => Report.fitHead(head, widths[c], measureAt).size), [8.5, 8.5, 8, 8.5], 'each alone');
  const row = Report.fitHeadRow(heads, widths, measureAt);
  assert.deepEqual(row.map((head) => head.size), [8, 8, 8, 8]);
  assert.deepEqual(row.map((head) => head.lines), [['DATUM'], ['MODUS'], ['DREHMOMENT', 'SOLLWERT'], ['NOTIZ']]);
  assert.ok(row.every((head) => !head.cut));
});

test('notes the table cuts are printed whole in a notes section after the table, named by their row; short ones are not', async () => {
  const { env, pages } = recordingEnv();
  env.measuring = () => ({ font: '', measureText: (s) => ({ width: measure(s) }) });
  // The note column holds 18 characters at 6 units each (115.94 units less 6).
  const long = 'gasket replaced, flange bolt 4 of 8 torqued twice by the shift lead; see QA-2025-113 and the attached photo ' + 'x'.repeat(100);
  const records = recs(3).map((r, i) => ({ ...r, note: ['ok, checked', long, 'exactly 18 chars!!'][i] }));
  const count = await Report.makeRenderer(env).renderEach({ records, company: {}, info: {} }, 1);
  assert.equal(count, 1, 'three rows and one note fit on the first page');
  const ops = pages[0].ops.filter((o) => o[0] === 'text');
  const at = (s) => ops.findIndex((o) => o[1] === s);
  const heading = at('rpNotes');
  assert.ok(heading > at(Report.fit(long, 115.94 - 6, measure)), 'the section comes after the table, where the note is cut');
  const section = ops.slice(heading + 1).filter((o) => o[3] !== 1093); // the footer aside
  assert.equal(section[0][1], 'D1 T', 'the note is named by its row\'s date and time');
  const lines = section.slice(1).map((o) => o[1]);
  assert.equal(lines.join(' ').replace(/ /g, ''), long.replace(/ /g, ''), 'every word of the note, none cut');
  assert.ok(lines.length >= 3 && lines.every((line) => measure(line) <= 682 - 124), 'wrapped to the width beside the date');
  assert.ok(section.every((o) => o[1] !== 'ok, checked' && o[1] !== 'exactly 18 chars!!'), 'notes that fit their cell are not repeated');

  // Many long notes go on onto a page of their own, counted in every footer.
  const many = recordingEnv();
  many.env.measuring = env.measuring;
  const total = await Report.makeRenderer(many.env).renderEach({ records: recs(39).map((r) => ({ ...r, note: long })) }, 1);
  // 39 rows fill the first page; four lines a note, 18 notes a page after it
  assert.equal(total, 4);
  const footers = many.pages.map((p) => p.ops.find((o) => o[0] === 'text' && String(o[1]).startsWith('rpPage'))[1]);
  assert.deepEqual(footers, [1, 2, 3, 4].map((p) => `rpPage:{"p":${p},"t":4}`));
  const named = many.pages.flatMap((p) => p.ops.filter((o) => o[0] === 'text' && /^D\d+ T$/.test(o[1])));
  assert.equal(named.length, 39, 'each cut note once');
  assert.ok(many.pages.every((p) => p.ops.every((o) => o[0] !== 'text' || o[3] <= 1073 || o[3] === 1093)), 'nothing below the content');
});

test('wrapWhole breaks between words, and inside a word only where it is wider than the line', () => {
  assert.deepEqual(Report.wrapWhole('aa bb cc', 30, measure), ['aa bb', 'cc']);
  assert.deepEqual(Report.wrapWhole('abcdefghijkl', 30, measure), ['abcde', 'fghij', 'kl']);
});

test('the wrench block states the calibration in force and marks the tightenings made while it was overdue', async () => {
  const { env, pages } = recordingEnv();
  const records = recs(3);
  const overdueOf = (rec) => rec.d === 2;
  await Report.makeRenderer(env).render({ records, company: {}, info: {}, calibration: '2025/01/10, C-1 · Overdue: 1 ‡', overdueOf }, 1);
  const texts = pages[0].ops.filter((o) => o[0] === 'text');
  const key = texts.find((o) => o[1] === 'rpCalibration');
  const value = texts.find((o) => o[1] === '2025/01/10, C-1 · Overdue: 1 ‡');
  assert.ok(key && value, 'the calibration line and its value');
  assert.equal(key[3], value[3], 'on one line');
  const ccw = texts.find((o) => o[1] === 'CCW: ±2.5%');
  assert.ok(key[3] > ccw[3], 'below the accuracy, in the wrench block');
  // Only the overdue tightening's time carries the mark.
  assert.deepEqual(texts.filter((o) => o[1] === 'T ‡' || o[1] === 'T').map((o) => o[1]), ['T', 'T', 'T ‡']);
  // Without a register the block and the rows are as before.
  const before = recordingEnv();
  await Report.makeRenderer(before.env).render({ records, company: {}, info: {} }, 1);
  const plain = before.pages[0].ops.filter((o) => o[0] === 'text');
  assert.equal(plain.some((o) => o[1] === 'rpCalibration' || o[1] === 'T ‡'), false);
  assert.equal(plain.find((o) => o[1] === 'CCW: ±2.5%')[3], 248 + 88);
});
