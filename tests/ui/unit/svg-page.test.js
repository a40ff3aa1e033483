'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const SvgPage = require('../../../ui/js/svg-page.js');
const Report = require('../../../ui/js/report.js');

// A measuring context: 5 units per character, a font 10 above and 4 below
// its alphabetic baseline.
function fakeMeasurer() {
  return {
    font: '', textBaseline: 'alphabetic', calls: 0,
    measureText(s) { this.calls++; return { width: String(s).length * 5, fontBoundingBoxAscent: 10, fontBoundingBoxDescent: 4 }; },
  };
}

function drawn(draw, measurer = fakeMeasurer()) {
  const page = SvgPage.create(200, 100, measurer);
  draw(page.getContext('2d'));
  return page.toSvg();
}

test('each kind of drawing comes out as its SVG element', () => {
  const cases = [
    ['filled rectangle', (c) => { c.fillStyle = '#2D3B67'; c.fillRect(1, 2, 30, 4.25); },
      '<rect x="1" y="2" width="30" height="4.25" fill="#2D3B67"/>'],
    ['stroked dashed rectangle', (c) => { c.strokeStyle = '#C8C8C8'; c.lineWidth = 1.3; c.setLineDash([4, 3]); c.strokeRect(0, 0, 10, 10); },
      '<rect x="0" y="0" width="10" height="10" fill="none" stroke="#C8C8C8" stroke-width="1.3" stroke-dasharray="4 3"/>'],
    ['lines, a curve and a closed shape', (c) => { c.beginPath(); c.moveTo(0, 1); c.lineTo(2, 3); c.quadraticCurveTo(4, 5, 6, 7); c.closePath(); c.fill(); },
      '<path d="M0 1L2 3Q4 5 6 7Z" fill="#000000"/>'],
    ['a lineTo that starts a path moves there', (c) => { c.beginPath(); c.lineTo(5, 5); c.lineTo(6, 5); c.stroke(); },
      '<path d="M5 5L6 5" fill="none" stroke="#000000" stroke-width="1"/>'],
    ['a rectangle in a path', (c) => { c.beginPath(); c.rect(1, 1, 4, 2); c.fill(); }, '<path d="M1 1h4v2h-4Z" fill="#000000"/>'],
    ['a whole circle as two half arcs', (c) => { c.beginPath(); c.arc(10, 10, 2, 0, 2 * Math.PI); c.stroke(); },
      '<path d="M12 10A2 2 0 0 1 8 10A2 2 0 0 1 12 10" fill="none" stroke="#000000" stroke-width="1"/>'],
    ['a quarter arc', (c) => { c.beginPath(); c.arc(0, 0, 1, 0, Math.PI / 2); c.stroke(); },
      '<path d="M1 0A1 1 0 0 1 0 1" fill="none" stroke="#000000" stroke-width="1"/>'],
    ['nothing drawn for an empty path', (c) => { c.beginPath(); c.stroke(); c.fill(); }, null],
    ['an image by its URL', (c) => { c.drawImage({ src: 'data:image/png;base64,AA"<', naturalWidth: 3, naturalHeight: 2 }, 5, 6, 30, 20); },
      '<image x="5" y="6" width="30" height="20" preserveAspectRatio="none" href="data:image/png;base64,AA&quot;&lt;"/>'],
  ];
  for (const [name, draw, element] of cases) {
    const svg = drawn(draw);
    if (element === null) assert.doesNotMatch(svg, /<(path|rect|text)/, name);
    else assert.ok(svg.includes(element), `${name}: ${svg}`);
  }
});

test('text: aligned, raised from the middle baseline to the alphabetic one, escaped', () => {
  const svg = drawn((c) => {
    c.font = 'bold 17px "Helvetica Neue", Arial';
    c.textBaseline = 'middle';
    c.textAlign = 'right';
    c.fillStyle = '#FFFFFF';
    c.fillText('A <b> & "c"\tz', 100, 50);
    c.textAlign = 'center';
    c.textBaseline = 'alphabetic';
    c.fillText('mid', 10, 20);
    c.fillText('', 10, 20);
  });
  // middle of a font 10 up and 4 down: the alphabetic baseline is 3 lower
  assert.ok(svg.includes('<style>.f0{font:bold 17px &quot;Helvetica Neue&quot;, Arial}</style>'), svg);
  assert.ok(svg.includes('<text x="100" y="53" text-anchor="end" class="f0" fill="#FFFFFF">A &lt;b&gt; &amp; &quot;c&quot; z</text>'), svg);
  assert.ok(svg.includes('<text x="10" y="20" text-anchor="middle" class="f0"'), svg);
  assert.equal(svg.match(/<text/g).length, 2, 'empty text draws nothing');
  assert.throws(() => drawn((c) => { c.textBaseline = 'weird'; c.fillText('x', 0, 0); }), /baseline "weird"/);
});

test('save and restore bring back colours, widths and dashes; the scale wraps what follows', () => {
  const measurer = fakeMeasurer();
  const page = SvgPage.create(500, 250, measurer);
  const c = page.getContext('2d');
  c.scale(2.5, 2.5);
  c.fillStyle = '#111111';
  c.setLineDash([1, 2]);
  c.save();
  c.fillStyle = '#222222';
  c.setLineDash([]);
  c.lineWidth = 3;
  c.restore();
  c.fillRect(0, 0, 1, 1);
  c.beginPath(); c.moveTo(0, 0); c.lineTo(1, 1); c.stroke();
  assert.equal(c.measureText('abcd').width, 20, 'widths come from the measuring context');
  const svg = page.toSvg();
  assert.match(svg, /^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" width="500" height="250" viewBox="0 0 500 250"/);
  assert.ok(svg.includes('<g transform="scale(2.5 2.5)"><rect x="0" y="0" width="1" height="1" fill="#111111"/>'), svg);
  assert.ok(svg.includes('stroke-width="1" stroke-dasharray="1 2"/></g></svg>'), svg);
});

// The report's own drawing, pages of real layout, written as SVG.
test('a report drawn as SVG: every page, its texts, nothing undefined or not a number', async () => {
  const measurer = fakeMeasurer();
  const t = (key, values) => (values ? `${key} ${JSON.stringify(values)}` : key);
  const proto = {
    MODES: ['F', 'A', 'K'], dateStr: () => '2026/12/17', timeStr: () => '10:00:00', unitName: () => 'N.m',
    fmtTorque: (v) => (v / 10).toFixed(1), fmtAngle: (v) => String(v), accuracy: () => ({ cw: '±1.5%', ccw: '±2.5%' }),
    modelName: () => 'M17', rangeText: () => '20-200 N.m',
  };
  const env = {
    createCanvas: (w, h) => SvgPage.create(w, h, measurer), loadImage: async () => null, t, proto, now: () => new Date(2026, 11, 17),
  };
  const records = Array.from({ length: 100 }, (_, i) => ({ mode: i % 3, unit: 0, presetTorque: 1500, actualTorque: 1480 + i, presetAngle: 0, actualAngle: 0, angleTorque: 0, note: i === 3 ? 'loose <nut> & bolt' : '' }));
  const pages = [];
  const count = await Report.makeRenderer(env).renderEach({ records, company: { company: 'ACME' }, info: {} }, 2.5, (page) => { pages.push(page.toSvg()); });
  assert.equal(count, 3);
  assert.equal(pages.length, 3);
  for (const [i, svg] of pages.entries()) {
    assert.match(svg, /width="1985" height="2808"/);
    assert.doesNotMatch(svg, /NaN|undefined|Infinity/, `page ${i + 1}`);
    assert.ok(svg.includes(`rpPage {&quot;p&quot;:${i + 1},&quot;t&quot;:3}`), `page ${i + 1} has its footer`);
  }
  assert.ok(pages[0].includes('>rpTitle</text>'));
  assert.ok(pages[0].includes('loose &lt;nut&gt; &amp; bolt'));
});

test('the renderer draws SVG pages only when asked for by the page count', async () => {
  const measurer = fakeMeasurer();
  const made = [];
  const env = {
    createCanvas: (w, h) => { made.push('canvas'); return SvgPage.create(w, h, measurer); },
    createVectorPage: (w, h) => { made.push('vector'); return SvgPage.create(w, h, measurer); },
    loadImage: async () => null, t: (k) => k, now: () => new Date(2026, 11, 17),
    proto: { MODES: ['F'], dateStr: () => 'd', timeStr: () => 't', unitName: () => 'u', fmtTorque: () => '1', fmtAngle: () => '0', accuracy: () => ({ cw: '', ccw: '' }), modelName: () => '', rangeText: () => '' },
  };
  const records = Array.from({ length: 100 }, () => ({ mode: 0, unit: 0, presetTorque: 1, actualTorque: 1, presetAngle: 0, actualAngle: 0, angleTorque: 0 }));
  const seen = [];
  await Report.makeRenderer(env).renderEach({ records }, 1, () => {}, { vector: (count) => { seen.push(count); return count <= 3; } });
  await Report.makeRenderer(env).renderEach({ records }, 1, () => {}, { vector: (count) => count <= 2 });
  await Report.makeRenderer(env).renderEach({ records }, 1, () => {});
  assert.deepEqual(seen, [3]);
  assert.deepEqual(made, ['vector', 'vector', 'vector', 'canvas', 'canvas', 'canvas', 'canvas', 'canvas', 'canvas']);
});
