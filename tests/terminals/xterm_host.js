// xterm.js headless as a terminal the C++ tests can drive: it plays what the program writes,
// answers what the program asks (as xterm.js does, through onData), and on request tells what a
// user would see and which modes are set.
//
//   node xterm_host.js MODULES_FOLDER ROWS COLS
//
// Frames both ways are one type byte, a 32-bit little-endian length and that many bytes.
//   in:  D  bytes the program wrote
//        W  bytes written into the terminal by the test itself (queries whose answers go to the
//           program); answered by K once parsed
//        S  asks for a snapshot, answered by S with JSON once everything before it is parsed
//   out: A  bytes the terminal sends to the program (answers, reports)
//        K  the W before it is parsed
//        S  the snapshot
'use strict';

const path = require('path');
const [modules, rowsArg, colsArg] = process.argv.slice(2);
const { Terminal } = require(path.join(modules, '@xterm/headless'));

const rows = Number(rowsArg);
const cols = Number(colsArg);
// A user who has chosen a blinking bar cursor: whatever the program does to the cursor's shape,
// this is what must be back at the end.
const term = new Terminal({
  rows, cols, allowProposedApi: true, scrollback: 1000,
  cursorStyle: 'bar', cursorBlink: true,
});

function send(type, payload) {
  const body = Buffer.isBuffer(payload) ? payload : Buffer.from(payload, 'utf8');
  const head = Buffer.alloc(5);
  head.write(type, 0, 'latin1');
  head.writeUInt32LE(body.length, 1);
  process.stdout.write(Buffer.concat([head, body]));
}

// What xterm.js answers goes to the program, except while the host asks xterm.js something for
// a snapshot: those answers are the host's.
let asked = null;
function answer(bytes) {
  if (asked !== null) asked.push(bytes.toString('latin1'));
  else send('A', bytes);
}
term.onData(data => answer(Buffer.from(data, 'utf8')));
term.onBinary(data => answer(Buffer.from(data, 'latin1')));

// Everything below goes through the terminal's public API only: the buffer, `modes`, the
// parser's hooks (each handler returns false, so that xterm.js goes on to act on the sequence
// itself) and xterm.js's own reports. What the API does not show, the host follows from the
// sequences as they are parsed, the way xterm.js acts on them.

// The headless terminal leaves colour queries (OSC 4, 10, 11, 12) to a renderer it does not
// have; answer them as xterm does, with its default colours.
function colourReport(slot, white) {
  const colour = white ? 'ffff/ffff/ffff' : '0000/0000/0000';
  answer(Buffer.from(`\x1b]${slot}rgb:${colour}\x1b\\`, 'latin1'));
}
for (const first of [10, 11, 12]) {
  term.parser.registerOscHandler(first, data => {
    // OSC 10 ; ? ; ? asks for 10 and then 11: each slot is the next of the three.
    data.split(';').forEach((spec, i) => {
      if (spec === '?' && first + i <= 12) colourReport(`${first + i};`, first + i === 10);
    });
    return false;
  });
}
term.parser.registerOscHandler(4, data => {
  const slots = data.split(';');
  for (let i = 0; i + 1 < slots.length; i += 2) {
    if (/^\d+$/.test(slots[i]) && Number(slots[i]) < 256 && slots[i + 1] === '?') {
      colourReport(`4;${slots[i]};`, false);
    }
  }
  return false;
});

const full = () => [0, rows - 1];
const on = (params, ...modes) => params.some(p => modes.includes(p));
const altActive = () => term.buffer.active.type === 'alternate';

// The cursor's shape (DECSCUSR, undefined: the user's own), the alternate screen's scrolling
// region (DECSTBM) and the shift of the character sets (GL: SO, SI, LS2, LS3 and the GR shifts
// xterm.js takes for them); a soft (DECSTR) or full (RIS) reset sets them all back.
let cursorStyle;
let cursorBlink;
let altRegion = full();
let glevel = 0;
function reset() {
  cursorStyle = undefined;
  cursorBlink = undefined;
  if (altActive()) altRegion = full();
  glevel = 0;
}
term.parser.registerCsiHandler({ intermediates: '!', final: 'p' }, () => {
  reset();
  return false;
});
term.parser.registerEscHandler({ final: 'c' }, () => {
  reset();
  altRegion = full();
  return false;
});
term.parser.registerCsiHandler({ intermediates: ' ', final: 'q' }, params => {
  const p = params.length === 0 ? 1 : params[0];
  if (p === 0) {
    cursorStyle = undefined;
    cursorBlink = undefined;
  } else {
    if (p === 1 || p === 2) cursorStyle = 'block';
    if (p === 3 || p === 4) cursorStyle = 'underline';
    if (p === 5 || p === 6) cursorStyle = 'bar';
    cursorBlink = p % 2 === 1;
  }
  return false;
});
term.parser.registerCsiHandler({ final: 'r' }, params => {
  const top = params[0] || 1;
  let bottom = params[1];
  if (params.length < 2 || bottom > rows || !bottom) bottom = rows;
  if (bottom > top && altActive()) altRegion = [top - 1, bottom - 1];
  return false;
});
for (const [final, level] of [['n', 2], ['o', 3], ['|', 3], ['}', 2], ['~', 1]]) {
  term.parser.registerEscHandler({ final }, () => {
    glevel = level;
    return false;
  });
}
term.parser.registerEscHandler({ intermediates: '%', final: '@' }, () => { glevel = 0; return false; });
term.parser.registerEscHandler({ intermediates: '%', final: 'G' }, () => { glevel = 0; return false; });

// xterm keeps one scrolling region for both screens; xterm.js one for each, and it forgets the
// alternate screen's when that is left. What a program leaves set there, it leaves set on an
// xterm's main screen: note it as the alternate screen is left.
let regionLeft = null;
term.parser.registerCsiHandler({ prefix: '?', final: 'h' }, params => {
  if (on(params, 1049, 1047, 47) && !altActive()) altRegion = full();
  return false;
});
term.parser.registerCsiHandler({ prefix: '?', final: 'l' }, params => {
  if (on(params, 1049, 1047, 47) && altActive()) {
    regionLeft = altRegion;
    altRegion = full();
  }
  return false;
});

// A cursor is on show while the lock owns the terminal when a glyph is printed on the alternate
// screen with the cursor visible, or when the cursor was left visible there by one write and the
// program then went on drawing. The end of the program (cursor shown, alternate screen left) may
// come in two writes without counting. The API shows no printing, but a Unicode provider is
// asked about every character printed: a second terminal, fed the same bytes, has one that
// counts. Its own cells are never read, so every character may take one cell there.
const watcher = new Terminal({ rows, cols, allowProposedApi: true, scrollback: 0 });
let visibleDrawing = 0;
let watchedHidden = false;
let visibleLeft = false;
const watchedAlt = () => watcher.buffer.active.type === 'alternate';
watcher.unicode.register({
  version: 'dormilo2-watch',
  wcwidth: () => 1,
  charProperties: () => {
    if (watchedAlt() && (!watchedHidden || visibleLeft)) visibleDrawing += 1;
    visibleLeft = false;
    return 2;  // one cell, joined to nothing, as xterm.js's own providers say it
  },
});
watcher.unicode.activeVersion = 'dormilo2-watch';
watcher.parser.registerCsiHandler({ prefix: '?', final: 'h' }, params => {
  if (on(params, 25)) watchedHidden = false;
  return false;
});
watcher.parser.registerCsiHandler({ prefix: '?', final: 'l' }, params => {
  if (on(params, 25)) watchedHidden = true;
  return false;
});
watcher.parser.registerCsiHandler({ intermediates: '!', final: 'p' }, () => {
  watchedHidden = false;
  return false;
});
watcher.parser.registerEscHandler({ final: 'c' }, () => {
  watchedHidden = false;
  return false;
});
function writeEnded() {
  if (watchedAlt() && !watchedHidden) visibleLeft = true;
}

// SO and SI are C0 controls, which the parser's hooks do not reach: a write is cut after each
// one, and the shift noted once the part before it (with any ESC shifts in it) is parsed.
function writeProgramBytes(body) {
  watcher.write(body, writeEnded);
  let from = 0;
  for (let i = 0; i < body.length; ++i) {
    if (body[i] !== 0x0e && body[i] !== 0x0f) continue;
    const level = body[i] === 0x0e ? 1 : 0;
    term.write(body.subarray(from, i + 1), () => { glevel = level; });
    from = i + 1;
  }
  term.write(body.subarray(from));
}

// xterm's sixteen colours in ANSI order stand for these PC colours.
const ansiToPc = [0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15];
const vga = [
  [0x00, 0x00, 0x00], [0x00, 0x00, 0xaa], [0x00, 0xaa, 0x00], [0x00, 0xaa, 0xaa],
  [0xaa, 0x00, 0x00], [0xaa, 0x00, 0xaa], [0xaa, 0x55, 0x00], [0xaa, 0xaa, 0xaa],
  [0x55, 0x55, 0x55], [0x55, 0x55, 0xff], [0x55, 0xff, 0x55], [0x55, 0xff, 0xff],
  [0xff, 0x55, 0x55], [0xff, 0x55, 0xff], [0xff, 0xff, 0x55], [0xff, 0xff, 0xff],
];
function nearestPc(r, g, b) {
  let best = 0, bestD = Infinity;
  vga.forEach(([vr, vg, vb], i) => {
    const d = (r - vr) ** 2 + (g - vg) ** 2 + (b - vb) ** 2;
    if (d < bestD) { bestD = d; best = i; }
  });
  return best;
}
// xterm's 256-colour table above 15: the 6 x 6 x 6 cube, then the grey ramp.
function rgb256(i) {
  if (i >= 232) { const v = 8 + 10 * (i - 232); return [v, v, v]; }
  const n = i - 16, steps = [0, 95, 135, 175, 215, 255];
  return [steps[Math.floor(n / 36)], steps[Math.floor(n / 6) % 6], steps[n % 6]];
}
// The PC colour a cell's colour shows as, or -1 for the terminal's default colour.
function pcColour(isDefault, isRgb, value, bright) {
  if (isDefault) return -1;
  if (isRgb) return nearestPc((value >> 16) & 255, (value >> 8) & 255, value & 255);
  if (value < 16) return ansiToPc[value < 8 && bright ? value + 8 : value];
  return nearestPc(...rgb256(value));
}

function snapshot(reports) {
  const buffer = term.buffer.active;
  const cell = buffer.getNullCell();
  const lines = [];
  for (let y = 0; y < rows; ++y) {
    const line = buffer.getLine(buffer.viewportY + y);
    const text = [], fg = [], bg = [], flags = [];
    for (let x = 0; x < cols; ++x) {
      line.getCell(x, cell);
      const ch = cell.getChars();
      text.push(ch === '' ? ' ' : ch);
      // Bold draws the first eight colours bright, as xterm.js does by default.
      let f = pcColour(cell.isFgDefault(), cell.isFgRGB(), cell.getFgColor(), cell.isBold() !== 0);
      let b = pcColour(cell.isBgDefault(), cell.isBgRGB(), cell.getBgColor(), false);
      if (cell.isInverse()) [f, b] = [b, f];
      fg.push(f);
      bg.push(b);
      flags.push((cell.isBold() ? 1 : 0) | (cell.isUnderline() ? 2 : 0) | (cell.isInverse() ? 4 : 0) |
                 (cell.isBlink() ? 8 : 0) | (cell.isItalic() ? 16 : 0) | (cell.isDim() ? 32 : 0));
    }
    lines.push({ text, fg, bg, flags });
  }
  // What xterm.js itself reports: the cursor's visibility and the mouse encodings (DECRQM),
  // the active screen's scrolling region (DECRQSS).
  const mode = n => (new RegExp(`\\x1b\\[\\?${n};(\\d)\\$y`).exec(reports) || [])[1] === '1';
  const region = /\x1bP1\$r(\d+);(\d+)r\x1b\\/.exec(reports);
  const modes = term.modes;
  return JSON.stringify({
    bufferType: buffer.type,
    modes,
    cursorHidden: !mode(25),
    cursorX: buffer.cursorX, cursorY: buffer.cursorY,
    baseY: buffer.baseY,
    region: region ? [Number(region[1]) - 1, Number(region[2]) - 1] : null,
    regionLeft,
    glevel,
    cursorStyle: cursorStyle ?? term.options.cursorStyle,
    cursorBlink: cursorBlink ?? term.options.cursorBlink,
    mouseProtocol: modes.mouseTrackingMode.toUpperCase(),
    mouseEncoding: mode(1006) ? 'SGR' : mode(1016) ? 'SGR_PIXELS' : 'DEFAULT',
    visibleDrawing,
    lines,
  });
}
const kReportQueries = '\x1b[?25$p\x1b[?1006$p\x1b[?1016$p\x1bP$qr\x1b\\';

// Writes are parsed in order; a callback on a write runs once it and all before it are parsed.
let pending = Buffer.alloc(0);
process.stdin.on('data', chunk => {
  pending = Buffer.concat([pending, chunk]);
  while (pending.length >= 5) {
    const type = pending.toString('latin1', 0, 1);
    const length = pending.readUInt32LE(1);
    if (pending.length < 5 + length) break;
    const body = Buffer.from(pending.subarray(5, 5 + length));
    pending = pending.subarray(5 + length);
    if (type === 'D') {
      writeProgramBytes(body);
    } else if (type === 'W') {
      term.write(body, () => send('K', ''));
    } else if (type === 'S') {
      // Once everything before is parsed, the host's own questions, their answers kept.
      term.write('', () => { asked = []; });
      term.write(kReportQueries, () => {
        const reports = asked.join('');
        asked = null;
        send('S', snapshot(reports));
      });
    }
  }
});
process.stdin.on('end', () => process.exit(0));
