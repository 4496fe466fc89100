// benchmark.mjs: figures of the programs' pages in headless Chromium (a measurement, not a test):
// the pages' sizes, navigation start to first picture, key to painted frame, renderer processor
// time while waiting.
// node benchmark.mjs --site DIR [--idle-seconds N]
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import zlib from 'node:zlib';

import { launchChromium, openProgram, restartWithFiles, serveSite, settle } from './support.mjs';

const { values: args } = parseArgs({
  options: { site: { type: 'string' }, 'idle-seconds': { type: 'string', default: '10' } },
});
if (!args.site) {
  console.error('usage: node benchmark.mjs --site DIR [--idle-seconds N]');
  process.exit(2);
}
const here = path.dirname(fileURLToPath(import.meta.url));
const kThree = fs.readFileSync(path.join(here, '..', 'addressbook', 'contacts', 'fixtures', 'three.csv'));
const kLoads = 25;
const kKeys = 200;
const idleSeconds = Number(args['idle-seconds']);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};
const ms = (v) => v.toFixed(1) + ' ms';

// ---- Navigation start to first picture -----------------------------------------------------------
// Each load in a fresh context: nothing cached, an empty IndexedDB. The time is taken when the
// first picture goes to the canvas and when the frame after it begins.
async function firstPicture(browser, site, program, loads = kLoads) {
  const times = [];
  for (let i = 0; i < loads; i++) {
    const { context, page } = await openProgram(browser, site.url, program);
    times.push(await page.evaluate(() => window.panelkit.firstPaint()));
    await context.close();
  }
  return times;
}

// ---- Key to painted frame ----------------------------------------------------------------------------
// Keys typed one at a time into a text field (each redraws the field); from the key event's time
// to the start of the frame that shows the new picture.
async function keyToFrame(browser, site) {
  const { context, page } = await openProgram(browser, site.url, 'widgetdemo');
  await page.evaluate(() => window.panelkit.startBench());
  const letters = 'abcdefghij';
  for (let i = 0; i < kKeys; i++) {
    // Every 20 letters, empty the field again so that it never scrolls its text.
    await page.keyboard.press(i % 20 === 19 ? 'Backspace' : letters[i % letters.length]);
    await settle(page);
    await sleep(20 + (i % 7) * 3); // keys at uneven times, as a person types
  }
  const bench = await page.evaluate(() => window.panelkit.bench());
  await context.close();
  const latencies = [];
  for (const key of bench.keyTimes) {
    const frame = bench.frames.find((t) => t >= key);
    if (frame !== undefined) latencies.push(frame - key);
  }
  return latencies;
}

// ---- Processor time while waiting -----------------------------------------------------------------------
function processTicks(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]); // utime + stime, in clock ticks
}

// The renderer processes under a process: its descendants started as --type=renderer.
function rendererPids(ancestor) {
  const parents = new Map(), renderers = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
      if (fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').includes('--type=renderer'))
        renderers.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const descends = (pid) => {
    for (let p = pid; p > 1; p = parents.get(p) || 0) if (p === ancestor) return true;
    return false;
  };
  return renderers.filter(descends);
}

async function idleProcessorTime(browser, site) {
  const { context, page } = await openProgram(browser, site.url, 'addressbook');
  await restartWithFiles(page, { 'abook.csv': kThree });
  await sleep(2000); // past the second of short waits
  const pids = rendererPids(process.pid); // Chromium is a child of this process
  const before = pids.map(processTicks);
  const started = process.hrtime.bigint();
  await sleep(idleSeconds * 1000);
  const after = pids.map(processTicks);
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  await context.close();
  const ticksPerSecond = 100; // USER_HZ on Linux
  const used = after.reduce((sum, t, i) => sum + t - before[i], 0) / ticksPerSecond;
  return { pids, percent: (100 * used) / seconds, seconds };
}

// ---- Sizes --------------------------------------------------------------------------------------------------
// What a cold load of a program's page downloads: raw, and compressed as the server sends it.
function pageSizes(program) {
  const kb = (n) => (n / 1024).toFixed(1) + ' KB';
  const files = [program + '.html', program + '.js', program + '.wasm', 'page.js'];
  const rows = files.map((name) => {
    const bytes = fs.readFileSync(path.join(args.site, name));
    const br = zlib.brotliCompressSync(bytes, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 } });
    return { name, raw: bytes.length, gzip: zlib.gzipSync(bytes, { level: 9 }).length, br: br.length };
  });
  const total = rows.reduce((t, r) => ({ raw: t.raw + r.raw, gzip: t.gzip + r.gzip, br: t.br + r.br }),
                            { raw: 0, gzip: 0, br: 0 });
  return rows.concat([{ name: 'together', ...total }])
    .map((r) => `${r.name} ${kb(r.raw)} (gzip ${kb(r.gzip)}, brotli ${kb(r.br)})`).join('; ');
}

// ---- Running -------------------------------------------------------------------------------------------------
const site = await serveSite(args.site);
const browser = await launchChromium();
try {
  console.log(`Chromium ${browser.version()}, headless, software rendering; site on ${site.url}`);
  // The first page a freshly started Chromium shows pays for the browser's own start (its
  // first renderer, its caches of fonts): one load beforehand, not counted.
  const [warmUp] = await firstPicture(browser, site, 'widgetdemo', 1);
  console.log(`first load after the browser's start (not counted): ${ms(warmUp)}`);
  for (const program of ['addressbook', 'appletpage', 'widgetdemo']) {
    console.log(`sizes, ${program}: ${pageSizes(program)}`);
    const times = await firstPicture(browser, site, program);
    console.log(`first picture, ${program}: median ${ms(percentile(times, 50))}, ` +
                `95th percentile ${ms(percentile(times, 95))}, max ${ms(Math.max(...times))} ` +
                `over ${times.length} cold loads`);
  }
  const latencies = await keyToFrame(browser, site);
  console.log(`key to painted frame: median ${ms(percentile(latencies, 50))}, ` +
              `95th percentile ${ms(percentile(latencies, 95))}, max ${ms(Math.max(...latencies))} ` +
              `over ${latencies.length} keys`);
  const idle = await idleProcessorTime(browser, site);
  console.log(`renderer processor time while waiting for a key: ${idle.percent.toFixed(2)} % ` +
              `of one core over ${idle.seconds.toFixed(1)} s (${idle.pids.length} renderer process(es))`);
} finally {
  await browser.close();
  await site.close();
}
