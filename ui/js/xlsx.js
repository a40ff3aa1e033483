// Excel workbook writer: one worksheet of SpreadsheetML in a stored (uncompressed)
// ZIP. Pure: rows in, bytes out; no compression library is needed because
// every entry is stored as it is.
const Xlsx = (() => {
  'use strict';

  const XML_DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>';
  const NS_MAIN = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main';
  const NS_REL_DOC = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
  const NS_PKG_REL = 'http://schemas.openxmlformats.org/package/2006/relationships';
  const NS_TYPES = 'http://schemas.openxmlformats.org/package/2006/content-types';
  const REL_TYPE = NS_REL_DOC + '/';

  // CRC-32 as ZIP uses it (reflected 0xEDB88320), table built once.
  const CRC_TABLE = (() => {
    const table = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
      table[n] = c >>> 0;
    }
    return table;
  })();

  // crc32(more, crc32(start)) is the CRC of start followed by more.
  function crc32(bytes, crc = 0) {
    let c = (crc ^ 0xFFFFFFFF) >>> 0;
    for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xFF] ^ (c >>> 8);
    return (c ^ 0xFFFFFFFF) >>> 0;
  }

  // Bijective base 26: 0 → A, 25 → Z, 26 → AA, 701 → ZZ, 702 → AAA.
  function colName(index) {
    let name = '';
    for (let n = index + 1; n > 0; n = Math.floor((n - 1) / 26)) {
      name = String.fromCharCode(65 + ((n - 1) % 26)) + name;
    }
    return name;
  }

  // Control characters other than tab, LF and CR are not allowed in XML 1.0.
  const XML_INVALID = /[\u0000-\u0008\u000B\u000C\u000E-\u001F]/g;

  // A raw CR would reach a reader as LF (XML reads CR LF and a lone CR as
  // LF), so it is written as a character reference.
  function esc(text) {
    return String(text)
      .replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;')
      .replace(XML_INVALID, '').replace(/\r/g, '&#13;');
  }

  // Shortest decimal that reads back as the same number; -0 is written 0.
  function numText(n) {
    return Object.is(n, -0) ? '0' : String(n);
  }

  function cellXml(value, ref, header) {
    const style = header ? ' s="1"' : '';
    if (typeof value === 'number' && Number.isFinite(value)) {
      return `<c r="${ref}"${style}><v>${numText(value)}</v></c>`;
    }
    if (value === undefined || value === null || value === '') return '';
    return `<c r="${ref}" t="inlineStr"${style}><is><t xml:space="preserve">${esc(value)}</t></is></c>`;
  }

  // The worksheet's text as pieces: its head, then its rows in slices of
  // sliceRows (each piece says how many rows are done), then its tail.
  function* sheetPieces(rows, widths, sliceRows) {
    const head = [XML_DECL, `<worksheet xmlns="${NS_MAIN}">`,
      '<sheetViews><sheetView workbookViewId="0"><pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/></sheetView></sheetViews>'];
    if (widths && widths.length) {
      head.push('<cols>');
      widths.forEach((w, i) => head.push(`<col min="${i + 1}" max="${i + 1}" width="${numText(w)}" customWidth="1"/>`));
      head.push('</cols>');
    }
    head.push('<sheetData>');
    yield { text: head.join(''), rowsDone: 0 };
    const letters = [];
    for (let from = 0; from < rows.length; from += sliceRows) {
      const parts = [];
      rows.slice(from, from + sliceRows).forEach((row, k) => {
        const r = from + k;
        const cells = [];
        (row || []).forEach((value, c) => {
          if (letters[c] === undefined) letters[c] = colName(c);
          cells.push(cellXml(value, letters[c] + (r + 1), r === 0));
        });
        parts.push(cells.length && cells.some(Boolean) ? `<row r="${r + 1}">${cells.join('')}</row>` : `<row r="${r + 1}"/>`);
      });
      yield { text: parts.join(''), rowsDone: Math.min(rows.length, from + sliceRows) };
    }
    yield { text: '</sheetData></worksheet>', rowsDone: rows.length };
  }

  const CONTENT_TYPES = XML_DECL + `<Types xmlns="${NS_TYPES}">`
    + '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    + '<Default Extension="xml" ContentType="application/xml"/>'
    + '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
    + '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
    + '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
    + '</Types>';

  const ROOT_RELS = XML_DECL + `<Relationships xmlns="${NS_PKG_REL}">`
    + `<Relationship Id="rId1" Type="${REL_TYPE}officeDocument" Target="xl/workbook.xml"/>`
    + '</Relationships>';

  const WORKBOOK_RELS = XML_DECL + `<Relationships xmlns="${NS_PKG_REL}">`
    + `<Relationship Id="rId1" Type="${REL_TYPE}worksheet" Target="worksheets/sheet1.xml"/>`
    + `<Relationship Id="rId2" Type="${REL_TYPE}styles" Target="styles.xml"/>`
    + '</Relationships>';

  // Style 1 is the header row: bold white Calibri on navy.
  const STYLES = XML_DECL + `<styleSheet xmlns="${NS_MAIN}">`
    + '<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font>'
    + '<font><b/><sz val="11"/><color rgb="FFFFFFFF"/><name val="Calibri"/></font></fonts>'
    + '<fills count="3"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>'
    + '<fill><patternFill patternType="solid"><fgColor rgb="FF2D3B67"/><bgColor indexed="64"/></patternFill></fill></fills>'
    + '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
    + '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
    + '<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
    + '<xf numFmtId="0" fontId="1" fillId="2" borderId="0" xfId="0" applyFont="1" applyFill="1"/></cellXfs>'
    + '</styleSheet>';

  function workbookXml(sheetName) {
    return XML_DECL + `<workbook xmlns="${NS_MAIN}" xmlns:r="${NS_REL_DOC}">`
      + `<sheets><sheet name="${esc(sheetName)}" sheetId="1" r:id="rId1"/></sheets></workbook>`;
  }

  // Stored ZIP: local headers with data, central directory, end record. An
  // entry gives its data as bytes, or as chunks with their CRC when it was
  // counted while building (the chunks are copied once, into the ZIP).
  function zip(entries) {
    const enc = new TextEncoder();
    const items = entries.map(({ name, data, chunks = [data], crc }) => ({
      name: enc.encode(name),
      chunks,
      size: chunks.reduce((sum, c) => sum + c.length, 0),
      crc: crc ?? crc32(data),
    }));
    let localSize = 0;
    let centralSize = 0;
    for (const it of items) { localSize += 30 + it.name.length + it.size; centralSize += 46 + it.name.length; }
    const out = new Uint8Array(localSize + centralSize + 22);
    let pos = 0;
    // ZIP numbers are little-endian.
    const u16 = (v) => { out[pos++] = v & 0xFF; out[pos++] = (v >>> 8) & 0xFF; };
    const u32 = (v) => { u16(v & 0xFFFF); u16((v >>> 16) & 0xFFFF); };
    const put = (bytes) => { out.set(bytes, pos); pos += bytes.length; };
    for (const it of items) {
      it.offset = pos;
      u32(0x04034b50); u16(20); u16(0x0800); u16(0); u16(0); u16(0);
      u32(it.crc); u32(it.size); u32(it.size); u16(it.name.length); u16(0);
      put(it.name); it.chunks.forEach(put);
    }
    const centralStart = pos;
    for (const it of items) {
      u32(0x02014b50); u16(20); u16(20); u16(0x0800); u16(0); u16(0); u16(0);
      u32(it.crc); u32(it.size); u32(it.size); u16(it.name.length);
      u16(0); u16(0); u16(0); u16(0); u32(0); u32(it.offset);
      put(it.name);
    }
    const centralLength = pos - centralStart;
    u32(0x06054b50); u16(0); u16(0); u16(items.length); u16(items.length);
    u32(centralLength); u32(centralStart); u16(0);
    return out;
  }

  // sheet: the worksheet's bytes as chunks, and their CRC.
  function packageOf(sheetName, sheet) {
    const enc = new TextEncoder();
    const parts = [
      ['[Content_Types].xml', CONTENT_TYPES],
      ['_rels/.rels', ROOT_RELS],
      ['xl/workbook.xml', workbookXml(sheetName)],
      ['xl/_rels/workbook.xml.rels', WORKBOOK_RELS],
      ['xl/styles.xml', STYLES],
    ];
    const entries = parts.map(([name, text]) => ({ name, data: enc.encode(text) }));
    entries.push({ name: 'xl/worksheets/sheet1.xml', ...sheet });
    return zip(entries);
  }

  function build(rows, { sheetName = 'Sheet1', widths = [] } = {}) {
    const sheet = new SheetBytes();
    for (const piece of sheetPieces(rows, widths, Infinity)) sheet.add(piece.text);
    return packageOf(sheetName, sheet.done());
  }

  // The same bytes as build, awaiting step(rowsDone, rowCount) after each
  // slice of rows: a page can show progress and stop the build (step throws).
  // Each slice is encoded and counted into the CRC as it comes, so no long
  // stretch of work is left for the end.
  async function buildInSteps(rows, { sheetName = 'Sheet1', widths = [] } = {}, step, sliceRows = 2000) {
    const sheet = new SheetBytes();
    for (const piece of sheetPieces(rows, widths, sliceRows)) {
      sheet.add(piece.text);
      await step(piece.rowsDone, rows.length);
    }
    return packageOf(sheetName, sheet.done());
  }

  // The worksheet as UTF-8 chunks with a running CRC.
  class SheetBytes {
    constructor() { this.chunks = []; this.crc = 0; this.enc = new TextEncoder(); }
    add(text) {
      const bytes = this.enc.encode(text);
      this.chunks.push(bytes);
      this.crc = crc32(bytes, this.crc);
    }
    done() { return { chunks: this.chunks, crc: this.crc }; }
  }

  return Object.freeze({ build, buildInSteps, crc32, colName, esc, numText, zip });
})();

if (typeof module !== 'undefined') module.exports = Xlsx;
