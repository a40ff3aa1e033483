// A canvas stand-in that writes what is drawn on it as SVG: the report's own
// drawing code runs unchanged against its 2D context, and the page comes out
// as vector text and shapes instead of pixels. Printing uses it: a sheet of
// vector text prints sharp at any printer resolution, and nothing has to be
// rasterised and encoded per page first.
//
// The context covers what the report and its charts draw with: rectangles,
// paths of lines, arcs and quadratic curves, dashes, text with alignment and
// the "middle" or "alphabetic" baseline, images given by URL, save/restore
// and one uniform scale. Widths of text come from a real 2D context
// (`measurer`), so fitting and centring give what a canvas gives.
const SvgPage = (() => {
  'use strict';

  const ANCHOR = { left: 'start', start: 'start', center: 'middle', right: 'end', end: 'end' };

  const escapeXml = (s) => String(s).replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' }[c]));
  // Six places are far below a printer's dot and keep the text short.
  const num = (v) => String(Math.round(v * 1e4) / 1e4);

  // The offset from a baseline the context can be asked for to the
  // alphabetic baseline SVG text stands on, per font, from the measurer's
  // own metrics (positive: the alphabetic baseline is lower).
  function baselineShift(measurer, font, baseline) {
    if (baseline === 'alphabetic') return 0;
    measurer.font = font;
    measurer.textBaseline = 'alphabetic';
    const m = measurer.measureText('M');
    const ascent = m.fontBoundingBoxAscent;
    const descent = m.fontBoundingBoxDescent;
    if (baseline === 'middle') return (ascent - descent) / 2;
    if (baseline === 'top' || baseline === 'hanging') return ascent;
    if (baseline === 'bottom' || baseline === 'ideographic') return -descent;
    throw new Error(`text baseline "${baseline}" is not drawn as SVG`);
  }

  function createContext(measurer) {
    const parts = [];
    const stack = [];
    let state = {
      fillStyle: '#000000', strokeStyle: '#000000', lineWidth: 1, font: '10px sans-serif',
      textAlign: 'start', textBaseline: 'alphabetic', dash: [],
    };
    let path = '';
    let groups = 0;
    const shifts = new Map();
    // Each font once, as a class: a page's texts mostly share two or three.
    const fonts = new Map();
    const fontClass = () => {
      if (!fonts.has(state.font)) fonts.set(state.font, `f${fonts.size}`);
      return fonts.get(state.font);
    };

    const strokeAttrs = () => `fill="none" stroke="${escapeXml(state.strokeStyle)}" stroke-width="${num(state.lineWidth)}"` +
      (state.dash.length ? ` stroke-dasharray="${state.dash.map(num).join(' ')}"` : '');
    const shiftOf = () => {
      const key = `${state.textBaseline} ${state.font}`;
      if (!shifts.has(key)) shifts.set(key, baselineShift(measurer, state.font, state.textBaseline));
      return shifts.get(key);
    };

    const ctx = {
      save() { stack.push({ ...state, dash: state.dash.slice() }); },
      restore() { if (stack.length) state = stack.pop(); },
      // One uniform scale is all the report uses: everything after it is drawn in a scaled group.
      scale(x, y) { parts.push(`<g transform="scale(${num(x)} ${num(y)})">`); groups++; },
      setLineDash(segments) { state.dash = Array.from(segments, Number); },

      fillRect(x, y, w, h) {
        parts.push(`<rect x="${num(x)}" y="${num(y)}" width="${num(w)}" height="${num(h)}" fill="${escapeXml(state.fillStyle)}"/>`);
      },
      strokeRect(x, y, w, h) {
        parts.push(`<rect x="${num(x)}" y="${num(y)}" width="${num(w)}" height="${num(h)}" ${strokeAttrs()}/>`);
      },

      beginPath() { path = ''; },
      moveTo(x, y) { path += `M${num(x)} ${num(y)}`; },
      lineTo(x, y) { path += `${path ? 'L' : 'M'}${num(x)} ${num(y)}`; },
      quadraticCurveTo(cx, cy, x, y) { path += `Q${num(cx)} ${num(cy)} ${num(x)} ${num(y)}`; },
      rect(x, y, w, h) { path += `M${num(x)} ${num(y)}h${num(w)}v${num(h)}h${num(-w)}Z`; },
      closePath() { if (path) path += 'Z'; },
      // An arc joins the path with a line from where it stands, as on a canvas;
      // a whole turn is drawn as two halves, since one SVG arc cannot close on itself.
      arc(x, y, r, start, end, counterclockwise = false) {
        const at = (a) => `${num(x + r * Math.cos(a))} ${num(y + r * Math.sin(a))}`;
        let sweep = counterclockwise ? start - end : end - start;
        if (sweep >= 2 * Math.PI) sweep = 2 * Math.PI;
        else sweep = ((sweep % (2 * Math.PI)) + 2 * Math.PI) % (2 * Math.PI);
        const dir = counterclockwise ? -1 : 1;
        const flag = counterclockwise ? 0 : 1;
        path += `${path ? 'L' : 'M'}${at(start)}`;
        if (sweep === 2 * Math.PI) {
          path += `A${num(r)} ${num(r)} 0 0 ${flag} ${at(start + dir * Math.PI)}A${num(r)} ${num(r)} 0 0 ${flag} ${at(start)}`;
        } else if (sweep > 0) {
          path += `A${num(r)} ${num(r)} 0 ${sweep > Math.PI ? 1 : 0} ${flag} ${at(start + dir * sweep)}`;
        }
      },
      stroke() { if (path) parts.push(`<path d="${path}" ${strokeAttrs()}/>`); },
      fill() { if (path) parts.push(`<path d="${path}" fill="${escapeXml(state.fillStyle)}"/>`); },

      measureText(text) {
        measurer.font = state.font;
        return measurer.measureText(text);
      },
      fillText(text, x, y) {
        const shown = String(text).replace(/[\t\n\f\r]/g, ' ');
        if (!shown) return;
        parts.push(`<text x="${num(x)}" y="${num(y + shiftOf())}" text-anchor="${ANCHOR[state.textAlign] || 'start'}"` +
          ` class="${fontClass()}" fill="${escapeXml(state.fillStyle)}">${escapeXml(shown)}</text>`);
      },

      drawImage(image, x, y, w, h) {
        const href = image.currentSrc || image.src;
        if (!href) throw new Error('only images with a URL are drawn as SVG');
        const width = w === undefined ? image.naturalWidth || image.width : w;
        const height = h === undefined ? image.naturalHeight || image.height : h;
        parts.push(`<image x="${num(x)}" y="${num(y)}" width="${num(width)}" height="${num(height)}"` +
          ` preserveAspectRatio="none" href="${escapeXml(href)}"/>`);
      },

      // The drawing so far, its fonts first and its groups closed.
      body: () => {
        const classes = Array.from(fonts, ([font, name]) => `.${name}{font:${font}}`).join('');
        return (classes ? `<style>${escapeXml(classes)}</style>` : '') + parts.join('') + '</g>'.repeat(groups);
      },
    };
    for (const key of ['fillStyle', 'strokeStyle', 'lineWidth', 'font', 'textAlign', 'textBaseline']) {
      Object.defineProperty(ctx, key, { get: () => state[key], set: (v) => { state[key] = v; }, enumerable: true });
    }
    return ctx;
  }

  // A canvas-shaped page of `width` × `height` whose drawing `toSvg()` answers
  // as an SVG document of that size.
  function create(width, height, measurer) {
    let ctx = null;
    return {
      width,
      height,
      getContext: (kind) => {
        if (kind !== '2d') return null;
        if (!ctx) ctx = createContext(measurer);
        return ctx;
      },
      toSvg: () => `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}"` +
        ` viewBox="0 0 ${width} ${height}" xml:space="preserve" style="white-space:pre"` +
        ` stroke-miterlimit="10">${ctx ? ctx.body() : ''}</svg>`,
    };
  }

  return Object.freeze({ create });
})();

if (typeof module !== 'undefined') module.exports = SvgPage;
