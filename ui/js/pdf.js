// PDF 1.4 writer: one A4 page per report page, each holding one full-page JPEG.
// Pure byte writer: pages come in as canvases (anything with width, height and
// toBlob or toDataURL), bytes go out. The incremental writer lets a caller
// encode and release one page at a time, so a long report never needs all
// its page rasters at once.
const Pdf = (() => {
  'use strict';

  const PAGE_W = '595.28';
  const PAGE_H = '841.89';
  // Paint the unit-square image over the whole page.
  const CONTENT = `q ${PAGE_W} 0 0 ${PAGE_H} 0 0 cm /Im0 Do Q`;
  // "%PDF-1.4", then a comment of high bytes so that transfer tools treat the file as binary.
  const HEADER = Uint8Array.from([...'%PDF-1.4\n%'].map((c) => c.charCodeAt(0))
    .concat([0xC3, 0xA2, 0xC3, 0xA3, 0xC3, 0x8F, 0xC3, 0x93, 0x0A]));

  function ascii(text) {
    const out = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i);
    return out;
  }

  function base64Bytes(b64) {
    if (typeof atob === 'function') {
      const bin = atob(b64);
      const out = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
      return out;
    }
    return new Uint8Array(Buffer.from(b64, 'base64'));
  }

  // The encoding seam: a browser canvas encodes through toBlob (no Base64 copy
  // of the image in memory); anything offering only toDataURL works as well.
  async function encodeCanvas(canvas, type, quality) {
    if (typeof canvas.toBlob === 'function') {
      const blob = await new Promise((resolve) => canvas.toBlob(resolve, type, quality));
      if (!blob) throw new Error(`The page image could not be encoded as ${type}`);
      return new Uint8Array(await blob.arrayBuffer());
    }
    const url = canvas.toDataURL(type, quality);
    const comma = url.indexOf(',');
    if (!url.startsWith(`data:${type};base64,`) || comma < 0) {
      throw new Error(`The page image could not be encoded as ${type}`);
    }
    return base64Bytes(url.slice(comma + 1));
  }

  // Title text: parentheses and backslashes are dropped; plain ASCII is written
  // as a literal string, anything else as UTF-16BE with a byte-order mark.
  function titleString(title) {
    const clean = String(title).replace(/[()\\]/g, '');
    if (/^[\x00-\x7F]*$/.test(clean)) return `(${clean})`;
    let hex = '<FEFF';
    for (let i = 0; i < clean.length; i++) hex += clean.charCodeAt(i).toString(16).toUpperCase().padStart(4, '0');
    return hex + '>';
  }

  // Writes the objects in file order and remembers each object's offset.
  function writer({ pageCount, title = 'Torque Report', quality = 0.9 } = {}) {
    if (!Number.isInteger(pageCount) || pageCount < 1) throw new Error('A PDF needs at least one page');
    const chunks = [];
    const offsets = [];
    let size = 0;
    let pagesAdded = 0;
    const push = (bytes) => { chunks.push(bytes); size += bytes.length; };
    const object = (num, body) => { offsets[num] = size; push(ascii(`${num} 0 obj\n${body}\nendobj\n`)); };

    push(HEADER);
    const kids = [];
    for (let i = 0; i < pageCount; i++) kids.push(`${4 + 3 * i} 0 R`);
    object(1, '<< /Type /Catalog /Pages 2 0 R >>');
    object(2, `<< /Type /Pages /Count ${pageCount} /Kids [${kids.join(' ')}] >>`);
    object(3, `<< /Title ${titleString(title)} /Producer (Torquelink 2) >>`);

    function addJpeg(jpeg, width, height) {
      if (pagesAdded >= pageCount) throw new Error('More pages than announced');
      const p = 4 + 3 * pagesAdded;
      object(p, `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${PAGE_W} ${PAGE_H}] /Resources << /XObject << /Im0 ${p + 2} 0 R >> >> /Contents ${p + 1} 0 R >>`);
      object(p + 1, `<< /Length ${CONTENT.length} >>\nstream\n${CONTENT}\nendstream`);
      offsets[p + 2] = size;
      push(ascii(`${p + 2} 0 obj\n<< /Type /XObject /Subtype /Image /Width ${width} /Height ${height} /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length ${jpeg.length} >>\nstream\n`));
      push(jpeg);
      push(ascii('\nendstream\nendobj\n'));
      pagesAdded++;
    }

    async function addCanvas(canvas) {
      addJpeg(await encodeCanvas(canvas, 'image/jpeg', quality), canvas.width, canvas.height);
    }

    function finish() {
      if (pagesAdded !== pageCount) throw new Error(`The PDF has ${pagesAdded} of ${pageCount} pages`);
      const count = 4 + 3 * pageCount;
      const xrefAt = size;
      let xref = `xref\n0 ${count}\n0000000000 65535 f \n`;
      for (let n = 1; n < count; n++) xref += `${String(offsets[n]).padStart(10, '0')} 00000 n \n`;
      xref += `trailer\n<< /Size ${count} /Root 1 0 R /Info 3 0 R >>\nstartxref\n${xrefAt}\n%%EOF\n`;
      push(ascii(xref));
      const out = new Uint8Array(size);
      let pos = 0;
      for (const c of chunks) { out.set(c, pos); pos += c.length; }
      chunks.length = 0;
      return out;
    }

    return { addJpeg, addCanvas, finish };
  }

  // All pages at once, for callers that already hold every canvas.
  async function fromCanvases(canvases, { quality = 0.9, title = 'Torque Report' } = {}) {
    const w = writer({ pageCount: canvases.length, title, quality });
    for (const canvas of canvases) await w.addCanvas(canvas);
    return w.finish();
  }

  function canvasToPng(canvas) {
    return encodeCanvas(canvas, 'image/png');
  }

  return Object.freeze({ fromCanvases, canvasToPng, writer, encodeCanvas, titleString });
})();

if (typeof module !== 'undefined') module.exports = Pdf;
