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
const core = term._core;

function send(type, payload) {
  const body = Buffer.isBuffer(payload) ? payload : Buffer.from(payload, 'utf8');
  const head = Buffer.alloc(5);
  head.write(type, 0, 'latin1');
  head.writeUInt32LE(body.length, 1);
  process.stdout.write(Buffer.concat([head, body]));
}

term.onData(data => send('A', Buffer.from(data, 'utf8')));
term.onBinary(data => send('A', Buffer.from(data, 'latin1')));
// The headless terminal leaves colour queries (OSC 10, 11) to a renderer it does not have; answer
// them as xterm does, with its default colours.
core._inputHandler.onColor(events => {
  for (const e of events) {
    if (e.type !== 0) continue;  // 0: a report is asked for
    const which = e.index === 256 ? 10 : e.index === 257 ? 11 : e.index === 258 ? 12 : 4;
    const colour = which === 10 ? 'ffff/ffff/ffff' : '0000/0000/0000';
    const slot = which === 4 ? `4;${e.index};` : `${which};`;
    send('A', Buffer.from(`\x1b]${slot}rgb:${colour}\x1b\\`, 'latin1'));
  }
});

// A cursor is on show while the lock owns the terminal when a glyph is printed on the alternate
// screen with the cursor visible, or when the cursor was left visible there by one write and the
// program then went on drawing. The end of the program (cursor shown, alternate screen left) may
// come in two reads without counting.
let visibleDrawing = 0;
let visibleLeft = false;
const inputHandler = core._inputHandler;
const print = inputHandler.print.bind(inputHandler);
inputHandler.print = (data, start, end) => {
  if (term.buffer.active.type === 'alternate' && !core.coreService.isCursorHidden) {
    visibleDrawing += 1;
  } else if (term.buffer.active.type === 'alternate' && visibleLeft) {
    visibleDrawing += 1;
  }
  visibleLeft = false;
  return print(data, start, end);
};

// xterm keeps one scrolling region for both screens; xterm.js one for each, and it forgets the
// alternate screen's when that is left. What a program leaves set there, it leaves set on an
// xterm's main screen: note it as the alternate screen is left.
let regionLeft = null;
term.parser.registerCsiHandler({ prefix: '?', final: 'l' }, params => {
  const leaves = params.some(p => p === 1049 || p === 1047 || p === 47);
  if (leaves && term.buffer.active.type === 'alternate') {
    regionLeft = [core.buffers.alt.scrollTop, core.buffers.alt.scrollBottom];
  }
  return false;  // and on to xterm.js's own handling
});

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

function snapshot() {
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
  const modes = core.coreService.decPrivateModes;
  const charsets = core._inputHandler._charsetService;
  const normal = core.buffers.normal;
  return JSON.stringify({
    bufferType: buffer.type,
    modes: term.modes,
    cursorHidden: core.coreService.isCursorHidden,
    cursorX: buffer.cursorX, cursorY: buffer.cursorY,
    baseY: buffer.baseY,
    region: [normal.scrollTop, normal.scrollBottom],
    regionLeft,
    glevel: charsets.glevel,
    cursorStyle: modes.cursorStyle ?? term.options.cursorStyle,
    cursorBlink: modes.cursorBlink ?? term.options.cursorBlink,
    mouseProtocol: core.coreMouseService.activeProtocol,
    mouseEncoding: core.coreMouseService.activeEncoding,
    visibleDrawing,
    lines,
  });
}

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
      term.write(body, () => {
        if (term.buffer.active.type === 'alternate' && !core.coreService.isCursorHidden) {
          visibleLeft = true;
        }
      });
    } else if (type === 'W') {
      term.write(body, () => send('K', ''));
    } else if (type === 'S') {
      term.write('', () => send('S', snapshot()));
    }
  }
});
process.stdin.on('end', () => process.exit(0));
