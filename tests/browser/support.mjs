// support.mjs: what the browser tests and the benchmark share: Chromium through Playwright,
// key scripts as key presses, runs of panelkit-replay, PNG files, the site server.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

import { chromium } from 'playwright-core';

export { serveSite } from '../../scripts/serve_site.mjs';

export const kPalette = [
  [0, 0, 0], [0, 0, 170], [0, 170, 0], [0, 170, 170],
  [170, 0, 0], [170, 0, 170], [170, 85, 0], [170, 170, 170],
  [85, 85, 85], [85, 85, 255], [85, 255, 85], [85, 255, 255],
  [255, 85, 85], [255, 85, 255], [255, 255, 85], [255, 255, 255],
];
export const kWidth = 640;
export const kHeight = 480;
export const kWaitMs = 15000; // the longest any one wait of a test may take

// ---- Chromium ------------------------------------------------------------------------------------
export function chromiumPath() {
  return process.env.PANELKIT_CHROMIUM || '/usr/bin/chromium';
}

export async function launchChromium() {
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    timeout: kWaitMs,
    // No GPU here: the software rasteriser paints the canvas exactly.
    args: ['--disable-gpu', '--mute-audio', '--no-first-run'],
  });
}

// A page of a program in a context of its own (its own IndexedDB), started and waiting.
export async function openProgram(browser, siteUrl, program, contextOptions = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, ...contextOptions });
  return { context, ...(await openTab(context, siteUrl, program)) };
}

// One more page of a program in the context (a second tab: the same IndexedDB), started and
// waiting; problems collects its page errors and console errors.
export async function openTab(context, siteUrl, program) {
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push('page error: ' + error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push('console error: ' + message.text());
  });
  await page.goto(siteUrl + program + '.html', { timeout: kWaitMs });
  await settle(page);
  return { page, problems };
}

// Waits until the program polls with no key left, or has ended; returns its state.
export async function settle(page) {
  await page.waitForFunction(() => {
    if (!window.panelkit) return false;
    const s = window.panelkit.state();
    return s.waiting || s.ended;
  }, null, { timeout: kWaitMs, polling: 5 });
  return page.evaluate(() => window.panelkit.state());
}

// Gives the program new files and starts it again.
export async function restartWithFiles(page, files) {
  for (const [name, bytes] of Object.entries(files)) {
    await page.evaluate(([n, b]) => window.panelkit.files.write(n, b), [name, [...bytes]]);
  }
  await page.evaluate(() => window.panelkit.restart());
  return settle(page);
}

export async function readPageFile(page, name) {
  const bytes = await page.evaluate(async (n) => {
    const b = await window.panelkit.files.read(n);
    return b && Array.from(b);
  }, name);
  return bytes && Buffer.from(bytes);
}

// The canvas as colour indices, one byte per pixel; 255 where a colour is not in the palette.
export async function canvasIndices(page) {
  const text = await page.evaluate((palette) => {
    const canvas = document.getElementById('screen');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const lookup = new Map(palette.map((c, i) => [(c[0] << 16) | (c[1] << 8) | c[2], i]));
    let out = '';
    for (let p = 0; p < data.length; p += 4) {
      const i = lookup.get((data[p] << 16) | (data[p + 1] << 8) | data[p + 2]);
      out += i === undefined || data[p + 3] !== 255 ? 'z' : i.toString(16);
    }
    return out;
  }, kPalette);
  return Buffer.from([...text].map((c) => (c === 'z' ? 255 : parseInt(c, 16))));
}

// ---- Key scripts -----------------------------------------------------------------------------------
// panelkit-replay's key script as Playwright key names, one per key.
const kNamedKeys = {
  tab: 'Tab', enter: 'Enter', bksp: 'Backspace', esc: 'Escape', space: ' ',
  up: 'ArrowUp', down: 'ArrowDown', left: 'ArrowLeft', right: 'ArrowRight',
  home: 'Home', end: 'End', pgup: 'PageUp', pgdn: 'PageDown', ins: 'Insert', del: 'Delete',
};
for (let n = 1; n <= 10; n++) kNamedKeys['f' + n] = 'F' + n;

const kCp437High =
  'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐' +
  '└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0';

export function keysFromScript(script) {
  const keys = [];
  for (let i = 0; i < script.length; i++) {
    const c = script[i];
    if (c === '\r' || c === '\n') continue;
    if (c !== '{') {
      keys.push(c);
      continue;
    }
    if (script[i + 1] === '{') {
      keys.push('{');
      i++;
      continue;
    }
    const end = script.indexOf('}', i);
    const name = script.slice(i + 1, end).toLowerCase();
    i = end;
    const click = /^click (\d+),(\d+)$/.exec(name);
    if (click) {
      keys.push({ x: Number(click[1]), y: Number(click[2]) });
    } else if (kNamedKeys[name]) {
      keys.push(kNamedKeys[name]);
    } else if (name.startsWith('#')) {
      const code = Number(name.slice(1));
      if (code >= 32 && code < 127) keys.push(String.fromCharCode(code));
      else if (code >= 128 && code < 256) keys.push(kCp437High[code - 128]);
      else throw new Error('no key of a keyboard types code ' + code);
    } else {
      throw new Error('unknown key {' + name + '}');
    }
  }
  return keys;
}

// Characters a US keyboard lacks come as another layout sends them: a key-down event whose
// key is the character itself.
const cdpSessions = new WeakMap();

async function pressForeignCharacter(page, ch) {
  if (!cdpSessions.has(page)) cdpSessions.set(page, await page.context().newCDPSession(page));
  const cdp = cdpSessions.get(page);
  await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', key: ch, text: ch, unmodifiedText: ch });
  await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: ch });
}

// The page point (CSS pixels) at the middle of framebuffer pixel (x, y) of the canvas.
export async function canvasPoint(page, x, y) {
  const box = await page.evaluate(() => {
    const r = document.getElementById('screen').getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };
  });
  return { x: box.left + ((x + 0.5) * box.width) / kWidth, y: box.top + ((y + 0.5) * box.height) / kHeight };
}

// A key script's keys on the page; {Click X,Y} as a mouse click on that framebuffer pixel, or a
// tap with { taps: true }.
export async function pressKeys(page, script, { taps = false } = {}) {
  for (const key of keysFromScript(script)) {
    if (typeof key === 'object') {
      const point = await canvasPoint(page, key.x, key.y);
      if (taps) await page.touchscreen.tap(point.x, point.y);
      else await page.mouse.click(point.x, point.y);
    } else if (key.length === 1 && key.charCodeAt(0) >= 128) await pressForeignCharacter(page, key);
    else await page.keyboard.press(key);
  }
}

// ---- panelkit-replay ---------------------------------------------------------------------------------
// Runs PROGRAM with the key script in a fresh directory holding files; resolves to its exit
// status, screen (colour indices), console lines (byte strings), events and the directory.
// options.lockedFile: a file of the directory that another process (flock(1)) holds locked
// meanwhile, as another address book would.
export async function runReplay(replay, program, script, files = {}, options = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'panelkit-replay-'));
  for (const [name, bytes] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), bytes);
  const replayArgs = ['--keys', script, '--screenshot', '.screen.png', '--console', '.console.txt',
                      '--events', '.events.txt', program];
  const [command, commandArgs] = options.lockedFile
    ? ['flock', ['--exclusive', '--close', options.lockedFile, replay, ...replayArgs]]
    : [replay, replayArgs];
  const status = await new Promise((resolve, reject) => {
    execFile(command, commandArgs,
             { cwd: dir, timeout: kWaitMs, encoding: 'buffer' }, (error) => {
      if (error && typeof error.code !== 'number') reject(error);
      else resolve(error ? error.code : 0);
    });
  });
  const lines = (name) => {
    const text = fs.readFileSync(path.join(dir, name), 'latin1');
    return text === '' ? [] : text.replace(/\n$/, '').split('\n');
  };
  const result = {
    status, dir,
    screen: readIndexedPng(fs.readFileSync(path.join(dir, '.screen.png'))).pixels,
    console: lines('.console.txt'),
    events: lines('.events.txt'),
  };
  for (const name of ['.screen.png', '.console.txt', '.events.txt']) fs.rmSync(path.join(dir, name));
  return result;
}

// ---- PNG files -------------------------------------------------------------------------------------------
// Reads an 8-bit PNG (indexed, grey, RGB or RGBA; not interlaced): { width, height, channels,
// pixels } with the raw sample bytes, one per channel.
export function readPng(buffer) {
  if (buffer.readUInt32BE(0) !== 0x89504e47) throw new Error('not a PNG file');
  let offset = 8, width = 0, height = 0, colourType = 0;
  const idat = [];
  while (offset < buffer.length) {
    const length = buffer.readUInt32BE(offset);
    const type = buffer.toString('latin1', offset + 4, offset + 8);
    const data = buffer.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      if (data[8] !== 8 || data[12] !== 0) throw new Error('only 8-bit, not interlaced');
      colourType = data[9];
    } else if (type === 'IDAT') {
      idat.push(data);
    }
    offset += 12 + length;
  }
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[colourType];
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? pixels[y * stride + x - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      pixels[y * stride + x] = v & 0xff;
    }
  }
  return { width, height, channels, pixels };
}

export function readIndexedPng(buffer) {
  const png = readPng(buffer);
  if (png.channels !== 1 || png.width !== kWidth || png.height !== kHeight)
    throw new Error('not a 640x480 indexed screenshot');
  return png;
}

const kCrcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = kCrcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// Colour indices as an indexed PNG; 255 (not a palette colour) shows as grey.
export function writeIndexedPng(file, indices, width = kWidth, height = kHeight) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 3;
  const palette = Buffer.alloc(256 * 3, 0x80);
  kPalette.forEach((c, i) => palette.set(c, i * 3));
  const raw = Buffer.alloc((width + 1) * height);
  for (let y = 0; y < height; y++) indices.copy(raw, y * (width + 1) + 1, y * width, (y + 1) * width);
  fs.writeFileSync(file, Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('PLTE', palette), chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]));
}

// The first differing pixel of two index buffers, as text; null when they are equal.
export function firstDifference(actual, expected) {
  if (actual.equals(expected)) return null;
  let count = 0, first = -1;
  for (let i = 0; i < expected.length; i++) {
    if (actual[i] !== expected[i]) {
      if (first < 0) first = i;
      count++;
    }
  }
  const x = first % kWidth, y = Math.floor(first / kWidth);
  return `${count} pixels differ, first at (${x}, ${y}): ${actual[first]} instead of ${expected[first]}`;
}
