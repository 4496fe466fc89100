// browser_tests.mjs: the programs' pages in headless Chromium against panelkit-replay: the same
// key scripts give the same picture, console, events, exit status and files; files persist.
// node browser_tests.mjs --site DIR --replay PANELKIT_REPLAY --out DIR [--only TEXT]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';

import {
  canvasIndices, firstDifference, kPalette, kHeight, kWaitMs, kWidth, launchChromium,
  openProgram, openTab, pressKeys, readPageFile, readPng, restartWithFiles, runReplay, serveSite, settle,
  writeIndexedPng,
} from './support.mjs';

const { values: args } = parseArgs({
  options: {
    site: { type: 'string' }, replay: { type: 'string' }, out: { type: 'string' },
    only: { type: 'string' },
  },
});
if (!args.site || !args.replay || !args.out) {
  console.error('usage: node browser_tests.mjs --site DIR --replay PANELKIT_REPLAY --out DIR');
  process.exit(2);
}
const here = path.dirname(fileURLToPath(import.meta.url));
const fixture = (name) => fs.readFileSync(path.join(here, '..', 'addressbook', 'contacts', 'fixtures', name));
fs.mkdirSync(args.out, { recursive: true });
args.replay = path.resolve(args.replay);

// The whole run is bounded: a hung browser or page fails the stage instead of stalling it.
const kRunLimitMs = 240000;
setTimeout(() => {
  console.error(`browser tests: still running after ${kRunLimitMs / 1000} s; stopped`);
  process.exit(1);
}, kRunLimitMs).unref();

// ---- Key scripts through panelkit-replay and through the page ----------------------------------
const kThree = fixture('three.csv');
const kEmpty = Buffer.alloc(0);
const kNineTabs = '{Tab}'.repeat(9);
const kFill = (classFile, page, width, height, title) =>
  [classFile, page, width, height, title].join('{Tab}') + '{Tab}';

// A phone's screen: 390 x 844 CSS pixels at 3 device pixels each, touch only.
const kPhone = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true };

// files: the directory before the start (both runs); pageFiles, when given, for the page
// instead (the page makes the empty abook.csv itself, as scripts/run.sh does).
const kCases = [
  { name: 'widgetdemo: first screen', program: 'widgetdemo', script: '' },
  { name: 'widgetdemo: every widget, the button, the result lines', program: 'widgetdemo',
    script: 'Ann{Tab}Lee{Tab}{Space}{Tab}{Down}{Tab}{Enter}' },
  { name: 'widgetdemo: code page 437 letters, Backspace, keys a field ignores',
    program: 'widgetdemo', script: 'Zo{#137}{Bksp}{#235}{Left}{Home}{Del}{F1}{F5}{Tab}M{#129}ller{Esc}{Up}' },
  // pageKeys: what the page is given instead of the script, other ways to the same keys.
  // (The keypad's 8 with Num Lock off, as Playwright presses it, is Up.)
  { name: 'widgetdemo: Shift, the keypad; Ctrl, Alt and Meta keys left to the browser',
    program: 'widgetdemo', script: 'Ab{Up}{Tab}x{Enter}',
    pageKeys: ['Shift+KeyA', 'Control+a', 'b', 'Alt+b', 'Numpad8', 'Shift+Tab', 'x', 'Meta+x',
               'NumpadEnter'] },
  { name: 'appletpage: first screen', program: 'appletpage', script: '' },
  { name: 'appletpage: writes its page', program: 'appletpage',
    script: kFill('Hello.class', 'hello.html', '300', '200', 'My applet') + '{Enter}' },
  { name: 'appletpage: bell on a width of 0', program: 'appletpage',
    script: kFill('A', 'p', '0', '0', '') + '{Enter}' },
  { name: 'appletpage: fatal error shows its message and prompt', program: 'appletpage',
    script: kFill('A.class', 'nodir/p.html', '300', '200', 'T') + '{Enter}' },
  { name: 'appletpage: a key after the fatal error ends it with status 1', program: 'appletpage',
    script: kFill('A.class', 'nodir/p.html', '300', '200', 'T') + '{Enter}x' },
  { name: 'addressbook: first visit starts with an empty abook.csv', program: 'addressbook',
    script: '', files: { 'abook.csv': kEmpty }, pageFiles: {} },
  { name: 'addressbook: the first contact added', program: 'addressbook',
    files: { 'abook.csv': kEmpty },
    script: 'Cy{Tab}D{Tab}Nash{Tab}{Tab}{Tab}{Tab}Works{Tab}{Tab}{Tab}{Enter}' },
  { name: 'addressbook: main screen of three contacts', program: 'addressbook',
    files: { 'abook.csv': kThree }, script: '' },
  { name: 'addressbook: details of the third contact', program: 'addressbook',
    files: { 'abook.csv': kThree }, script: '{Space}{Space}{Enter}' },
  { name: 'addressbook: a contact added to three', program: 'addressbook',
    files: { 'abook.csv': kThree },
    script: '{Tab}{Enter}Zed{Tab}{Tab}Quill{Tab}555-0123' + '{Tab}'.repeat(6) + '{Enter}' },
  { name: 'addressbook: edit and save', program: 'addressbook', files: { 'abook.csv': kThree },
    script: '{Space}{Tab}{Tab}{Enter}{Bksp}{Bksp}{Bksp}Rob' + kNineTabs + '{Enter}' +
            '{Tab}{Tab}{Tab}{Enter}{Tab}{Enter}' },
  { name: 'addressbook: exit through the dialog', program: 'addressbook',
    files: { 'abook.csv': kThree }, script: '{Tab}{Tab}{Tab}{Tab}{Enter}{Tab}{Enter}' },
  // Clicks (and taps) on the picture: the widget under the press acts as on its key.
  { name: 'widgetdemo: clicks on a field, the box, an option and the button', program: 'widgetdemo',
    script: 'Ann{Click 150,55}Lee{Click 85,77}{Click 29,112}{Click 150,77}' },
  { name: 'widgetdemo: a click on no widget is dropped after a full turn', program: 'widgetdemo',
    script: '{Tab}{Tab}{Click 600,400}{Space}' },
  { name: 'addressbook: clicks select a row, show its details, press Add Person', program: 'addressbook',
    files: { 'abook.csv': kThree }, script: '{Click 100,179}{Click 100,179}{Click 260,330}' },
  { name: 'widgetdemo on a phone (390 x 844): taps on the widgets', program: 'widgetdemo',
    taps: true, context: kPhone,
    script: '{Click 150,35}Ann{Click 85,77}{Click 29,127}{Click 150,77}' },
];

function filesOf(dir) {
  const out = {};
  for (const name of fs.readdirSync(dir).sort()) out[name] = fs.readFileSync(path.join(dir, name));
  return out;
}

async function checkCase(browser, site, c, fail) {
  const replay = await runReplay(args.replay, c.program, c.script, c.files || {});
  const { context, page, problems } = await openProgram(browser, site.url, c.program, c.context);
  try {
    const pageFiles = c.pageFiles || c.files;
    if (pageFiles && Object.keys(pageFiles).length > 0) await restartWithFiles(page, pageFiles);
    if (c.pageKeys) {
      for (const key of c.pageKeys) await page.keyboard.press(key);
    } else {
      await pressKeys(page, c.script, { taps: c.taps });
    }
    const state = await settle(page);

    if (replay.status === 3) {
      if (state.ended) fail(`ended with status ${state.status}; the replay still waits for a key`);
    } else if (!state.ended || state.status !== replay.status) {
      fail(`status ${state.ended ? state.status : 'still waiting'}, the replay's ${replay.status}`);
    }
    // A program that has ended shows the text screen, cleared; the replay keeps the last picture.
    const expected = state.ended ? Buffer.alloc(kWidth * kHeight) : replay.screen;
    const canvas = await canvasIndices(page);
    const difference = firstDifference(canvas, expected);
    if (difference) {
      const stem = path.join(args.out, c.name.replace(/[^A-Za-z0-9]+/g, '_'));
      writeIndexedPng(stem + '_page.png', canvas);
      writeIndexedPng(stem + '_replay.png', expected);
      fail(`canvas: ${difference} (see ${stem}_page.png)`);
    }
    const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
    if (!same(state.console, replay.console))
      fail(`console ${JSON.stringify(state.console)}, the replay's ${JSON.stringify(replay.console)}`);
    if (!same(state.events, replay.events))
      fail(`events ${JSON.stringify(state.events)}, the replay's ${JSON.stringify(replay.events)}`);

    const replayFiles = filesOf(replay.dir);
    const names = await page.evaluate(() => window.panelkit.files.list());
    if (!same(names, Object.keys(replayFiles)))
      fail(`files ${JSON.stringify(names)}, the replay's ${JSON.stringify(Object.keys(replayFiles))}`);
    for (const [name, bytes] of Object.entries(replayFiles)) {
      const got = await readPageFile(page, name);
      if (got && !got.equals(bytes))
        fail(`${name}: ${JSON.stringify(got.toString('latin1'))}, the replay's ` +
             JSON.stringify(bytes.toString('latin1')));
    }
    for (const problem of problems) fail(problem);
  } finally {
    await context.close();
    fs.rmSync(replay.dir, { recursive: true, force: true });
  }
}

// ---- Persistence -------------------------------------------------------------------------------------
async function checkReloadKeepsContact(browser, site, fail) {
  const script = 'Cy{Tab}D{Tab}Nash{Tab}{Tab}{Tab}{Tab}Works{Tab}{Tab}{Tab}{Enter}';
  const added = await runReplay(args.replay, 'addressbook', script, { 'abook.csv': kEmpty });
  const file = fs.readFileSync(path.join(added.dir, 'abook.csv'));
  const shown = await runReplay(args.replay, 'addressbook', '', { 'abook.csv': file });
  const { context, page } = await openProgram(browser, site.url, 'addressbook');
  try {
    await pressKeys(page, script);
    await settle(page);
    // At once: the add reported success, so the file is stored.
    await page.reload();
    await settle(page);
    const stored = await readPageFile(page, 'abook.csv');
    if (!stored || !stored.equals(file)) fail(`abook.csv after the reload: ${stored}`);
    const difference = firstDifference(await canvasIndices(page), shown.screen);
    if (difference) fail(`main screen after the reload: ${difference}`);
  } finally {
    await context.close();
    for (const r of [added, shown]) fs.rmSync(r.dir, { recursive: true, force: true });
  }
}

async function checkUploadAndDownload(browser, site, fail) {
  const shown = await runReplay(args.replay, 'addressbook', '', { 'abook.csv': kThree });
  const { context, page } = await openProgram(browser, site.url, 'addressbook', { acceptDownloads: true });
  try {
    const before = (await settle(page)).starts;
    await page.setInputFiles('#upload-file', { name: 'abook.csv', mimeType: 'text/csv', buffer: kThree });
    await page.waitForFunction((n) => window.panelkit.state().starts > n, before, { timeout: 15000 });
    await settle(page);
    const difference = firstDifference(await canvasIndices(page), shown.screen);
    if (difference) fail(`list after the upload: ${difference}`);

    await page.click('#download');
    const [download] = await Promise.all([
      page.waitForEvent('download', { timeout: 15000 }),
      page.click('#files button:text-is("abook.csv")'),
    ]);
    const bytes = fs.readFileSync(await download.path());
    if (!bytes.equals(kThree)) fail(`downloaded ${JSON.stringify(bytes.toString('latin1'))}`);
    if (download.suggestedFilename() !== 'abook.csv') fail(`downloaded as ${download.suggestedFilename()}`);
    // The keys still go to the program after the buttons were used.
    await pressKeys(page, '{Tab}');
    const focused = await runReplay(args.replay, 'addressbook', '{Tab}', { 'abook.csv': kThree });
    const after = firstDifference(await canvasIndices(page), focused.screen);
    fs.rmSync(focused.dir, { recursive: true, force: true });
    if (after) fail(`Tab after the buttons: ${after}`);
  } finally {
    await context.close();
    fs.rmSync(shown.dir, { recursive: true, force: true });
  }
}

// The page says that the program ended and how; "Start again" starts it afresh.
async function checkEndAndStartAgain(browser, site, fail) {
  const first = await runReplay(args.replay, 'widgetdemo', '');
  const { context, page } = await openProgram(browser, site.url, 'widgetdemo');
  try {
    await pressKeys(page, 'Ann{Tab}{Tab}{Tab}{Tab}{Enter}');
    const state = await settle(page);
    if (!state.ended || state.status !== 0) fail(`state after the button: ${JSON.stringify(state)}`);
    const said = await page.textContent('#status');
    if (said !== 'widgetdemo has ended (exit status 0).') fail(`the page says ${JSON.stringify(said)}`);
    await page.click('#restart', { timeout: 15000 });
    await page.waitForFunction(() => window.panelkit.state().starts === 2, null, { timeout: 15000 });
    const again = await settle(page);
    if (again.ended || again.console.length !== 0) fail(`after Start again: ${JSON.stringify(again)}`);
    if (await page.isVisible('#restart')) fail('"Start again" still shown');
    const difference = firstDifference(await canvasIndices(page), first.screen);
    if (difference) fail(`first screen after Start again: ${difference}`);
  } finally {
    await context.close();
    fs.rmSync(first.dir, { recursive: true, force: true });
  }
}

// Without its code (a server that lost the .wasm) the page says that the program could not run.
async function checkMissingCode(browser, site, fail) {
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    await page.route('**/*.wasm', (route) => route.fulfill({ status: 404, body: 'not found' }));
    await page.goto(site.url + 'widgetdemo.html', { timeout: 15000 });
    const state = await settle(page);
    if (!state.ended || state.status !== null) fail(`state: ${JSON.stringify(state)}`);
    const said = await page.textContent('#status');
    if (said !== 'widgetdemo has ended after an internal error.') fail(`the page says ${JSON.stringify(said)}`);
  } finally {
    await context.close();
  }
}

// ---- Serving --------------------------------------------------------------------------------------------
// The site's server sends the code compressed to a browser that takes it (Chromium: brotli), as
// gzip where only that is accepted, and as it is otherwise; the bytes arrive unchanged.
async function checkServedCompressed(browser, site, fail) {
  const wasm = fs.readFileSync(path.join(args.site, 'addressbook.wasm'));
  for (const [accept, want] of [['gzip, deflate, br', 'br'], ['gzip', 'gzip'], ['', null],
                                ['br;q=0, gzip', 'gzip']]) {
    const response = await fetch(site.url + 'addressbook.wasm', { headers: { 'Accept-Encoding': accept } });
    const body = Buffer.from(await response.arrayBuffer());
    const got = response.headers.get('content-encoding');
    if (got !== want) fail(`Accept-Encoding ${JSON.stringify(accept)}: sent as ${got}, not ${want}`);
    if (!body.equals(wasm)) fail(`Accept-Encoding ${JSON.stringify(accept)}: the bytes differ`);
  }
  const { context, page } = await openProgram(browser, site.url, 'addressbook');
  try {
    const sizes = await page.evaluate(() => performance.getEntriesByType('resource')
      .filter((e) => /\.(wasm|js)$/.test(e.name))
      .map((e) => [e.name.split('/').pop(), e.encodedBodySize, e.decodedBodySize]));
    if (sizes.length !== 3) fail(`resources: ${JSON.stringify(sizes)}`);
    for (const [name, encoded, decoded] of sizes)
      if (!(encoded > 0 && encoded < decoded)) fail(`${name}: ${encoded} bytes sent for ${decoded}`);
  } finally {
    await context.close();
  }
}

// ---- On screen ------------------------------------------------------------------------------------------
// The page as Chromium shows it at a device pixel ratio: the canvas covers a rectangle of whole
// device pixels in which every framebuffer pixel is a k x k square, k the largest that fits.
async function checkDevicePixelRatio(browser, site, ratio, viewport, fail, screenshotFile) {
  const { context, page } = await openProgram(browser, site.url, 'addressbook', {
    viewport, deviceScaleFactor: ratio,
  });
  try {
    await restartWithFiles(page, { 'abook.csv': kThree });
    await pressKeys(page, '{Space}{Enter}');
    await settle(page);
    await checkPictureOnScreen(page, ratio, fail);
    if (screenshotFile) fs.writeFileSync(screenshotFile, await page.screenshot());
  } finally {
    await context.close();
  }
}

// Zoomed to 200 % while the page is open (twice the device pixels per CSS pixel, half the CSS
// pixels across): the picture is placed again, on whole device pixels at the new ratio.
async function checkZoom(browser, site, fail) {
  const { context, page } = await openProgram(browser, site.url, 'widgetdemo', {
    viewport: { width: 1000, height: 860 }, deviceScaleFactor: 1,
  });
  try {
    const cdp = await context.newCDPSession(page);
    await cdp.send('Emulation.setDeviceMetricsOverride',
                   { width: 500, height: 430, deviceScaleFactor: 2, mobile: false });
    await page.waitForFunction(() => {
      const c = document.getElementById('screen');
      return window.devicePixelRatio === 2 &&
             Math.round(c.getBoundingClientRect().width * 2) === 640 * Number(c.dataset.scale);
    }, null, { timeout: 15000 });
    await checkPictureOnScreen(page, 2, fail, cdp);
  } finally {
    await context.close();
  }
}

async function checkPictureOnScreen(page, ratio, fail, cdp = null) {
  const framebuffer = await canvasIndices(page);
  const box = await page.evaluate(() => {
    const r = document.getElementById('screen').getBoundingClientRect();
    const s = document.getElementById('stage').getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, stageWidth: s.width, stageHeight: s.height };
  });
  // Under a metrics override of its own (cdp), the picture is taken the same way: Playwright's
  // screenshot would put its own viewport back first.
  const shot = readPng(cdp ? Buffer.from((await cdp.send('Page.captureScreenshot')).data, 'base64')
                           : await page.screenshot({ scale: 'device', timeout: 15000 }));
  const x0 = Math.round(box.left * ratio), y0 = Math.round(box.top * ratio);
  const k = Math.round((box.width * ratio) / kWidth);
  const fits = (n) => kWidth * n <= box.stageWidth * ratio + 0.5 && kHeight * n <= box.stageHeight * ratio + 0.5;
  if (k < 1 || !fits(k) || (fits(k + 1))) fail(`scale ${k} is not the largest that fits`);
  let bad = 0, firstBad = '';
  const rgbAt = (x, y) => {
    const o = (y * shot.width + x) * shot.channels;
    return [shot.pixels[o], shot.pixels[o + 1], shot.pixels[o + 2]];
  };
  for (let y = 0; y < kHeight * k; y++) {
    for (let x = 0; x < kWidth * k; x++) {
      const want = kPalette[framebuffer[Math.floor(y / k) * kWidth + Math.floor(x / k)]];
      const got = rgbAt(x0 + x, y0 + y);
      if (got[0] !== want[0] || got[1] !== want[1] || got[2] !== want[2]) {
        if (!bad++) firstBad = `(${x0 + x}, ${y0 + y}) ${got} instead of ${want}`;
      }
    }
  }
  if (bad) fail(`ratio ${ratio}, scale ${k}: ${bad} device pixels differ, first ${firstBad}`);
  // Just outside the rectangle is the page, not the picture (a black border would be
  // a picture shifted or scaled off the device pixels).
  const background = rgbAt(x0 - 1, y0 + 5).join();
  if (background === rgbAt(x0, y0 + 5).join()) fail(`ratio ${ratio}: the picture spills left`);
  const right = rgbAt(x0 + kWidth * k, y0 + 5).join();
  if (right !== background) fail(`ratio ${ratio}: the picture spills right (${right})`);
}

// ---- Two tabs, full storage, two copies of the site -------------------------------------------------
const kAddZed = '{Tab}{Enter}Zed{Tab}{Tab}Quill{Tab}555-0123' + '{Tab}'.repeat(6) + '{Enter}';
const kBusyLines = ['abook.csv is open in another address book', 'Hit any key to return to system'];

function compareCanvas(canvas, expected, what, fail) {
  const difference = firstDifference(canvas, expected);
  if (!difference) return;
  const stem = path.join(args.out, what.replace(/[^A-Za-z0-9]+/g, '_'));
  writeIndexedPng(stem + '_page.png', canvas);
  writeIndexedPng(stem + '_replay.png', expected);
  fail(`${what}: ${difference} (see ${stem}_page.png)`);
}

// A second tab of the address book is refused with the program's own message (as a second
// address book on the file is); it stores nothing, and "Start again" runs it once the first
// tab is closed.
async function checkSecondTabIsBusy(browser, site, fail) {
  const busy = await runReplay(args.replay, 'addressbook', '', { 'abook.csv': kThree },
                               { lockedFile: 'abook.csv' });
  const added = await runReplay(args.replay, 'addressbook', kAddZed, { 'abook.csv': kThree });
  const withZed = fs.readFileSync(path.join(added.dir, 'abook.csv'));
  const shown = await runReplay(args.replay, 'addressbook', '', { 'abook.csv': withZed });
  const { context, page: first } = await openProgram(browser, site.url, 'addressbook');
  try {
    await restartWithFiles(first, { 'abook.csv': kThree });
    const { page: second, problems } = await openTab(context, site.url, 'addressbook');
    let state = await settle(second);
    if (JSON.stringify(state.console) !== JSON.stringify(kBusyLines))
      fail(`second tab's console: ${JSON.stringify(state.console)}`);
    compareCanvas(await canvasIndices(second), busy.screen, 'second tab busy', fail);

    // The first tab saves a contact; the second, opened later, gets a key and a second of quiet.
    await first.bringToFront();
    await pressKeys(first, kAddZed);
    await settle(first);
    await second.bringToFront();
    await pressKeys(second, 'x');
    state = await settle(second);
    if (!state.ended || state.status !== 1) fail(`second tab after a key: ${JSON.stringify(state)}`);
    await second.waitForTimeout(1500);
    await second.click('#restart');
    await second.waitForFunction(() => window.panelkit.state().starts === 2, null, { timeout: kWaitMs });
    state = await settle(second);
    if (JSON.stringify(state.console) !== JSON.stringify(kBusyLines))
      fail(`second tab started again while the first runs: ${JSON.stringify(state.console)}`);
    const stored = await readPageFile(first, 'abook.csv');
    if (!stored || !stored.equals(withZed)) fail(`abook.csv in the first tab: ${stored}`);

    await first.close();
    await pressKeys(second, 'x');
    await settle(second);
    await second.click('#restart');
    await second.waitForFunction(() => window.panelkit.state().starts === 3, null, { timeout: kWaitMs });
    state = await settle(second);
    if (state.ended || state.console.length) fail(`second tab once alone: ${JSON.stringify(state)}`);
    compareCanvas(await canvasIndices(second), shown.screen, 'second tab once alone', fail);
    const kept = await readPageFile(second, 'abook.csv');
    if (!kept || !kept.equals(withZed)) fail(`abook.csv once alone: ${kept}`);
    for (const problem of problems) if (!problem.includes('could not be stored')) fail(problem);
  } finally {
    await context.close();
    for (const r of [busy, added, shown]) fs.rmSync(r.dir, { recursive: true, force: true });
  }
}

// A program without a file lock of its own is refused at its start in a second tab, through
// the fatal path; a key there ends it with status 1.
async function checkSecondTabRefusedAtStart(browser, site, fail) {
  const context = await browser.newContext();
  try {
    await openTab(context, site.url, 'widgetdemo');
    const { page: second } = await openTab(context, site.url, 'widgetdemo');
    let state = await settle(second);
    const want = ['widgetdemo is already running in another tab', 'Hit any key to return to system'];
    if (JSON.stringify(state.console) !== JSON.stringify(want))
      fail(`second tab's console: ${JSON.stringify(state.console)}`);
    await pressKeys(second, 'x');
    state = await settle(second);
    if (!state.ended || state.status !== 1) fail(`second tab after a key: ${JSON.stringify(state)}`);
  } finally {
    await context.close();
  }
}

// Each tab stores only what its own run changed: a tab whose program has ended, left open and
// then closed, keeps the page another tab wrote meanwhile.
async function checkTabsKeepEachOthersFiles(browser, site, fail) {
  const context = await browser.newContext();
  try {
    const { page: first } = await openTab(context, site.url, 'appletpage');
    await pressKeys(first, kFill('A.class', 'one.html', '300', '200', 'One') + '{Enter}');
    if (!(await settle(first)).ended) fail('the first appletpage did not end');
    const { page: second } = await openTab(context, site.url, 'appletpage');
    await pressKeys(second, kFill('B.class', 'two.html', '300', '200', 'Two') + '{Enter}');
    if (!(await settle(second)).ended) fail('the second appletpage did not end');
    await first.close({ runBeforeUnload: true });
    await second.reload();
    await settle(second);
    const names = await second.evaluate(() => window.panelkit.files.list());
    if (JSON.stringify(names) !== '["one.html","two.html"]') fail(`files after both: ${JSON.stringify(names)}`);
  } finally {
    await context.close();
  }
}

// Storage full (a quota of 1,000 bytes from the first visit on): the first contact's save fails
// with "Disk full" through the program's fatal path; the file keeps what it
// had, a restart answers, and an upload too large for the storage left is refused while the
// program runs on.
async function checkStorageFull(browser, site, fail) {
  const script = 'Cy{Tab}D{Tab}Nash{Tab}{Tab}{Tab}{Tab}Works{Tab}{Tab}{Tab}{Enter}';
  const first = await runReplay(args.replay, 'addressbook', '', { 'abook.csv': kEmpty });
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  try {
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push('page error: ' + error.message));
    // The quota holds from the first use of the origin's storage on.
    const cdp = await context.newCDPSession(page);
    await cdp.send('Storage.overrideQuotaForOrigin',
                   { origin: new URL(site.url).origin, quotaSize: 1000 });
    await page.goto(site.url + 'addressbook.html', { timeout: kWaitMs });
    await settle(page);
    await pressKeys(page, script);
    let state = await settle(page);
    const fatal = ['Disk full', 'Hit any key to return to system'];
    if (JSON.stringify(state.console) !== JSON.stringify(fatal))
      fail(`console after the save: ${JSON.stringify(state.console)}`);
    await pressKeys(page, 'x');
    state = await settle(page);
    if (!state.ended || state.status !== 1) fail(`after the key: ${JSON.stringify(state)}`);
    const answered = await Promise.race([
      page.evaluate(() => window.panelkit.restart().then(() => true)).catch(() => false),
      page.waitForTimeout(kWaitMs / 2).then(() => false),
    ]);
    if (!answered) fail('restart() did not answer');
    state = await settle(page);
    compareCanvas(await canvasIndices(page), first.screen, 'storage full, started again', fail);
    const kept = await readPageFile(page, 'abook.csv');
    if (!kept || kept.length !== 0) fail(`abook.csv after the failed save: ${kept}`);

    await page.setInputFiles('#upload-file', { name: 'big.csv', mimeType: 'text/csv',
                                               buffer: Buffer.alloc(5000, 0x41) });
    await page.waitForFunction(() => document.getElementById('status').textContent.includes('big.csv'),
                               null, { timeout: kWaitMs });
    const said = await page.textContent('#status');
    if (!said.startsWith('big.csv was not uploaded: '))
      fail(`the page says ${JSON.stringify(said)}`);
    const after = await settle(page);
    if (after.starts !== state.starts || after.ended) fail(`after the refused upload: ${JSON.stringify(after)}`);

    await page.reload();
    await settle(page);
    compareCanvas(await canvasIndices(page), first.screen, 'storage full, reloaded', fail);
    for (const problem of problems) fail(problem);
  } finally {
    await context.close();
    fs.rmSync(first.dir, { recursive: true, force: true });
  }
}

// The address book of an earlier page (its directory kept by Emscripten's IDBFS, in a database
// named after the directory) is taken over at the first start.
async function checkEarlierStoreTakenOver(browser, site, fail) {
  const shown = await runReplay(args.replay, 'addressbook', '', { 'abook.csv': kThree });
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  try {
    const page = await context.newPage();
    await page.goto(site.url + 'index.html', { timeout: kWaitMs });
    await page.evaluate((bytes) => new Promise((resolve, reject) => {
      const dir = '/home/web_user/addressbook';
      const request = indexedDB.open(dir, 21);
      request.onupgradeneeded = () => request.result.createObjectStore('FILE_DATA');
      request.onerror = () => reject(request.error);
      request.onsuccess = () => {
        const transaction = request.result.transaction('FILE_DATA', 'readwrite');
        const entries = transaction.objectStore('FILE_DATA');
        entries.put({ timestamp: new Date(), mode: 0o40777 }, dir);
        entries.put({ timestamp: new Date(), mode: 0o100666, contents: new Uint8Array(bytes) },
                    dir + '/abook.csv');
        transaction.oncomplete = () => { request.result.close(); resolve(); };
        transaction.onabort = () => reject(transaction.error);
      };
    }), [...kThree]);
    await page.goto(site.url + 'addressbook.html', { timeout: kWaitMs });
    await settle(page);
    compareCanvas(await canvasIndices(page), shown.screen, 'earlier store taken over', fail);
    const taken = await readPageFile(page, 'abook.csv');
    if (!taken || !taken.equals(kThree)) fail(`abook.csv: ${taken}`);
  } finally {
    await context.close();
    fs.rmSync(shown.dir, { recursive: true, force: true });
  }
}

// Two copies of the site on one origin keep their files apart (and run at the same time).
async function checkTwoCopies(browser, site, fail) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'panelkit-two-sites-'));
  for (const copy of ['one', 'two']) fs.cpSync(args.site, path.join(root, copy), { recursive: true });
  const both = await serveSite(root);
  const first = await runReplay(args.replay, 'addressbook', '', { 'abook.csv': kEmpty });
  const context = await browser.newContext();
  try {
    const { page: one } = await openTab(context, both.url + 'one/', 'addressbook');
    await restartWithFiles(one, { 'abook.csv': kThree });
    const { page: two } = await openTab(context, both.url + 'two/', 'addressbook');
    const state = await settle(two);
    if (state.ended || state.console.length) fail(`the second copy: ${JSON.stringify(state)}`);
    compareCanvas(await canvasIndices(two), first.screen, 'second copy, first visit', fail);
    const mine = await readPageFile(two, 'abook.csv');
    if (!mine || mine.length !== 0) fail(`the second copy's abook.csv: ${mine}`);
    const theirs = await readPageFile(one, 'abook.csv');
    if (!theirs || !theirs.equals(kThree)) fail(`the first copy's abook.csv: ${theirs}`);
  } finally {
    await context.close();
    await both.close();
    fs.rmSync(root, { recursive: true, force: true });
    fs.rmSync(first.dir, { recursive: true, force: true });
  }
}

// ---- Leaving the page ----------------------------------------------------------------------------------
const kHeldEdit = '{Space}{Tab}{Tab}{Enter}{Bksp}{Bksp}{Bksp}Rob' + kNineTabs + '{Enter}';

// Closing the tab with an edit not saved asks first (the browser's question), as the window's
// close box does; with nothing unsaved it closes at once.
async function checkLeavingAsks(browser, site, fail) {
  const { context, page } = await openProgram(browser, site.url, 'addressbook');
  try {
    await restartWithFiles(page, { 'abook.csv': kThree });
    const dialogs = [];
    page.on('dialog', (dialog) => {
      dialogs.push(dialog.type());
      dialog.dismiss();
    });
    await pressKeys(page, kHeldEdit);
    if (!(await settle(page)).closeQuestion) fail('an edit held: the page would not ask');
    await page.close({ runBeforeUnload: true });
    await page.waitForTimeout(500);
    if (JSON.stringify(dialogs) !== '["beforeunload"]') fail(`dialogs: ${JSON.stringify(dialogs)}`);
    if (page.isClosed()) fail('the page closed without asking');

    await pressKeys(page, '{Tab}{Tab}{Tab}{Enter}{Tab}{Enter}'); // "Save all Changes", Yes
    if ((await settle(page)).closeQuestion) fail('saved: the page would still ask');
    await page.close({ runBeforeUnload: true });
    await page.waitForEvent('close', { timeout: kWaitMs });
    if (dialogs.length !== 1) fail(`dialogs after the save: ${JSON.stringify(dialogs)}`);
  } finally {
    await context.close();
  }
}

// ---- Touch, text input and accessibility --------------------------------------------------------------
// The canvas against the replay of script, as a failure message or null.
async function canvasAgainstReplay(page, program, script, label) {
  const replay = await runReplay(args.replay, program, script);
  try {
    const canvas = await canvasIndices(page);
    const difference = firstDifference(canvas, replay.screen);
    if (!difference) return null;
    const stem = path.join(args.out, label.replace(/[^A-Za-z0-9]+/g, '_'));
    writeIndexedPng(stem + '_page.png', canvas);
    writeIndexedPng(stem + '_replay.png', replay.screen);
    return `${label}: ${difference} (see ${stem}_page.png)`;
  } finally {
    fs.rmSync(replay.dir, { recursive: true, force: true });
  }
}

const activeId = (page) => page.evaluate(() => document.activeElement && document.activeElement.id);

// On a phone: a tap on a text field gives the focus to the page's text input (the phone's own
// keyboard opens); what it inserts, an input method's committed text among it, becomes keys; the
// key bar's keys are the program's.
async function checkPhoneTyping(browser, site, fail) {
  const { context, page, problems } = await openProgram(browser, site.url, 'widgetdemo', kPhone);
  try {
    if (!(await page.isVisible('#keys'))) fail('no key bar on a touch screen');
    await pressKeys(page, '{Click 150,55}', { taps: true });
    await page.waitForFunction(() => document.activeElement.id === 'typing', null, { timeout: 15000 })
      .catch(() => fail('the tap on the field did not focus the text input'));
    await page.keyboard.insertText('Lee');
    const cdp = await context.newCDPSession(page);
    await cdp.send('Input.insertText', { text: '\u00eb' }); // an on-screen keyboard's ë
    await cdp.send('Input.imeSetComposition', { text: 'e', selectionStart: 1, selectionEnd: 1 });
    await cdp.send('Input.insertText', { text: '\u00e9' }); // an input method commits é
    await page.tap('#keys button[data-key="Backspace"]');
    await page.tap('#keys button[data-key="Tab"]');
    await settle(page);
    const message = await canvasAgainstReplay(page, 'widgetdemo', '{Click 150,55}Lee{#137}{#130}{Bksp}{Tab}',
                                              'phone typing');
    if (message) fail(message);
    if ((await activeId(page)) === 'typing') fail('the text input kept the focus on the check box');
    for (const problem of problems) fail(problem);
  } finally {
    await context.close();
  }
}

// On the desktop too, text inserted without key presses (an input method, dictation) reaches
// the field that has the keyboard.
async function checkDesktopInsertText(browser, site, fail) {
  const { context, page, problems } = await openProgram(browser, site.url, 'widgetdemo');
  try {
    if (await page.isVisible('#keys')) fail('a key bar without a touch screen');
    await page.keyboard.insertText('Ann');
    await pressKeys(page, '{Tab}');
    await page.keyboard.insertText('L\u00fc');
    await settle(page);
    const message = await canvasAgainstReplay(page, 'widgetdemo', 'Ann{Tab}L{#129}', 'insertText');
    if (message) fail(message);
    for (const problem of problems) fail(problem);
  } finally {
    await context.close();
  }
}

// ---- Served, not opened as a file -----------------------------------------------------------------------
// Opened from a file, the page says that it must be served and how.
async function checkOpenedFromFile(browser, site, fail) {
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    await page.goto(pathToFileURL(path.resolve(args.site, 'widgetdemo.html')).href, { timeout: kWaitMs });
    await page.waitForFunction(() => document.getElementById('status').textContent !== '', null,
                               { timeout: kWaitMs });
    const said = await page.textContent('#status');
    const want = 'widgetdemo cannot run from a file: the page must be served. ' +
                 'Run scripts/web.sh in the source tree and open the address it prints.';
    if (said !== want) fail(`the page says ${JSON.stringify(said)}`);
  } finally {
    await context.close();
  }
}

// ---- Scale to fit ---------------------------------------------------------------------------------------
// At a window size and a zoom (a device pixel ratio and the CSS pixels it leaves), the picture
// takes the window's rule within the space the header and the console leave: the largest whole
// scale that fits, pixel-exact; smaller than 1, the largest picture of the same shape.
async function checkScaleToFit(browser, site, width, height, zoom, fail) {
  const viewport = { width: Math.round(width / zoom), height: Math.round(height / zoom) };
  const { context, page } = await openProgram(browser, site.url, 'addressbook', {
    viewport, deviceScaleFactor: zoom,
  });
  try {
    await restartWithFiles(page, { 'abook.csv': kThree });
    const box = await page.evaluate(() => {
      const rect = (id) => document.getElementById(id).getBoundingClientRect();
      const r = rect('screen'), s = rect('stage'), c = rect('console'), h = document.querySelector('header').getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, stage: [s.left, s.top, s.right, s.bottom],
               consoleTop: c.top, headerBottom: h.bottom };
    });
    const device = (v) => Math.round(v * zoom);
    const [sl, st, sr, sb] = box.stage.map(device);
    const wide = sr - sl, high = sb - st;
    const whole = Math.min(Math.floor(wide / kWidth), Math.floor(high / kHeight));
    const want = whole >= 1 ? kWidth * whole : Math.min(wide, Math.floor((high * kWidth) / kHeight));
    const got = device(box.right) - device(box.left);
    const gotHigh = device(box.bottom) - device(box.top);
    if (Math.abs(got - want) > 1) fail(`picture ${got} device pixels wide, the rule's ${want} (stage ${wide} x ${high})`);
    if (Math.abs(gotHigh * kWidth - got * kHeight) > kWidth) fail(`picture ${got} x ${gotHigh}: not 4:3`);
    if (box.top < box.headerBottom - 0.5 || box.bottom > box.consoleTop + 0.5 || box.left < -0.5 ||
        box.right > viewport.width + 0.5)
      fail(`picture (${box.left}, ${box.top})-(${box.right}, ${box.bottom}) leaves the stage`);
    if (whole >= 1) await checkPictureOnScreen(page, zoom, fail);
  } finally {
    await context.close();
  }
}

// The accessibility tree: a named picture, the widget that has the keyboard in an assertive live
// region, the console as a polite log; Ctrl+F6 takes the keyboard to the page's buttons, where
// Tab stays the page's, and back.
async function checkAccessibility(browser, site, fail) {
  const { context, page, problems } = await openProgram(browser, site.url, 'widgetdemo');
  try {
    const cdp = await context.newCDPSession(page);
    const tree = async () => (await cdp.send('Accessibility.getFullAXTree')).nodes;
    const property = (node, name) => {
      const p = (node.properties || []).find((q) => q.name === name);
      return p && p.value.value;
    };
    const spoken = async () => {
      const nodes = await tree();
      const live = nodes.filter((n) => property(n, 'live') === 'assertive' && !n.ignored);
      return live.map((n) => (n.name && n.name.value) || '').join('|');
    };
    // The live region's text, once the program has told it.
    const hears = async (text) => {
      await settle(page);
      await page.waitForFunction((t) => document.getElementById('focused').textContent === t, text,
                                 { timeout: 15000 }).catch(() => {});
      const nodes = await tree();
      const region = nodes.find((n) => property(n, 'live') === 'assertive' && !n.ignored &&
                                       n.role && n.role.value !== 'StaticText' && n.role.value !== 'InlineTextBox');
      if (!region) return fail('no assertive live region in the accessibility tree');
      const words = await page.evaluate(() => document.getElementById('focused').textContent);
      if (words !== text) fail(`the live region says ${JSON.stringify(words)}, expected ${JSON.stringify(text)} (${await spoken()})`);
    };
    const nodes = await tree();
    const picture = nodes.find((n) => n.role && n.role.value === 'image' && n.name &&
                                      /widgetdemo/.test(n.name.value));
    if (!picture) fail('the canvas is no named image in the accessibility tree');
    const log = nodes.find((n) => n.role && n.role.value === 'log');
    if (!log || property(log, 'live') !== 'polite') fail('the console is no polite log');

    await hears('Text field: empty');
    await pressKeys(page, 'Ann{Tab}{Tab}');
    await hears('Check box: not checked');
    await pressKeys(page, '{Space}');
    await hears('Check box: checked');
    await pressKeys(page, '{Tab}{Down}');
    await hears('Option group: option 2 of 3');
    await pressKeys(page, '{Tab}');
    await hears('Button: Create Person');

    await page.keyboard.press('Control+F6');
    if ((await activeId(page)) !== 'download') fail(`Ctrl+F6 focused #${await activeId(page)}, not #download`);
    await page.keyboard.press('Tab');
    if ((await activeId(page)) !== 'upload') fail(`Tab on the page's buttons focused #${await activeId(page)}`);
    await settle(page);
    const stayed = await canvasAgainstReplay(page, 'widgetdemo', 'Ann{Tab}{Tab}{Space}{Tab}{Down}{Tab}',
                                             'keys on the page buttons');
    if (stayed) fail('Tab on the page\'s buttons reached the program: ' + stayed);
    await page.keyboard.press('Control+F6');
    if ((await activeId(page)) !== 'screen') fail(`Ctrl+F6 back focused #${await activeId(page)}`);
    await pressKeys(page, '{Enter}');
    const state = await settle(page);
    if (!state.ended || state.status !== 0) fail(`Enter after Ctrl+F6 did not press the button: ${JSON.stringify(state)}`);
    const consoleText = await page.evaluate(() => document.getElementById('console').textContent);
    if (!consoleText.includes('Check Status:1')) fail(`the console log holds ${JSON.stringify(consoleText)}`);
    for (const problem of problems) fail(problem);
  } finally {
    await context.close();
  }
}

// ---- Running ----------------------------------------------------------------------------------------------
const groups = [];
for (const c of kCases) groups.push({ name: c.name, run: (b, s, fail) => checkCase(b, s, c, fail) });
groups.push({ name: 'persistence: a contact added is there after a reload', run: checkReloadKeepsContact });
groups.push({ name: 'persistence: an uploaded abook.csv is listed and downloads unchanged',
              run: checkUploadAndDownload });
groups.push({ name: 'the page after the end: says so, "Start again" restarts',
              run: checkEndAndStartAgain });
groups.push({ name: 'the page without the program\'s code: says so', run: checkMissingCode });
groups.push({ name: 'served compressed to a browser that takes it', run: checkServedCompressed });
// At 1 the picture fits once (and is the README's picture); at 1.5 and 2 twice, 1280 x 960
// device pixels: 853.33 x 640 CSS pixels at 1.5.
for (const [ratio, width, height] of [[1, 720, 680], [1.5, 1000, 860], [2, 1000, 860]]) {
  const shot = ratio === 1 ? path.join(args.out, 'addressbook_in_chromium.png') : null;
  groups.push({ name: `on screen: device pixel ratio ${ratio}`, run: (b, s, fail) =>
    checkDevicePixelRatio(b, s, ratio, { width, height }, fail, shot) });
}
groups.push({ name: 'on screen: zoomed to 200 % while the page is open', run: checkZoom });
// The window's rule at sizes and zooms that used to cover the console, cut the picture off or
// keep it at 1 (width and height in device pixels, the zoom as the device pixel ratio).
for (const [width, height, zoom] of [[800, 600, 1], [1280, 900, 1.75], [1280, 900, 3], [1920, 1080, 1],
                                     [1920, 1080, 2], [640, 400, 1.25]]) {
  groups.push({ name: `on screen: fits ${width} x ${height} device pixels at ${zoom * 100} %`,
                run: (b, s, fail) => checkScaleToFit(b, s, width, height, zoom, fail) });
}
groups.push({ name: 'two tabs: the second says the address book is busy, runs once alone',
              run: checkSecondTabIsBusy });
groups.push({ name: 'two tabs: a program without a file lock is refused at its start',
              run: checkSecondTabRefusedAtStart });
groups.push({ name: 'two tabs: each stores only what it changed', run: checkTabsKeepEachOthersFiles });
groups.push({ name: 'storage full: "Disk full", the old file kept; a large upload refused',
              run: checkStorageFull });
groups.push({ name: 'two copies of the site on one origin keep their files apart', run: checkTwoCopies });
groups.push({ name: 'persistence: the files of an earlier page\'s store are taken over',
              run: checkEarlierStoreTakenOver });
groups.push({ name: 'leaving with an edit not saved asks first', run: checkLeavingAsks });
groups.push({ name: 'opened from a file: says it must be served', run: checkOpenedFromFile });
groups.push({ name: 'touch: a tap on a field opens the phone\'s keyboard, its text and the key bar are keys',
              run: checkPhoneTyping });
groups.push({ name: 'text input: inserted text reaches the field on the desktop', run: checkDesktopInsertText });
groups.push({ name: 'accessibility: named picture, live focus and console, Ctrl+F6 to the page\'s buttons',
              run: checkAccessibility });

const site = await serveSite(args.site);
const browser = await launchChromium();
let failures = 0;
try {
  for (const group of groups) {
    if (args.only && !group.name.includes(args.only)) continue;
    const messages = [];
    const started = Date.now();
    try {
      await group.run(browser, site, (message) => messages.push(message));
    } catch (error) {
      messages.push(String(error && error.stack || error));
    }
    const time = `(${Date.now() - started} ms)`;
    if (messages.length === 0) {
      console.log(`ok    ${group.name} ${time}`);
    } else {
      failures++;
      console.log(`FAIL  ${group.name} ${time}`);
      for (const m of messages) console.log('      ' + m);
    }
  }
} finally {
  await browser.close();
  await site.close();
}
console.log(failures ? `${failures} browser test(s) failed` : 'All browser tests passed.');
process.exit(failures ? 1 : 0);
