// page.js: the page around one program built for the browser: the canvas at a whole-number scale
// of device pixels, keys, the console panel, the beep, files kept in IndexedDB, start and restart.
// Sections: code page 437, keys, the canvas, files, one run, the page's controls, window.panelkit.
(function () {
  'use strict';

  const program = document.body.dataset.program;
  // IndexedDB keeps the directory under its path: each program has a database of its own.
  const workDir = '/home/web_user/' + program;
  const canvas = document.getElementById('screen');
  const stage = document.getElementById('stage');
  const consolePanel = document.getElementById('console');
  const statusText = document.getElementById('status');
  const restartButton = document.getElementById('restart');
  const downloadButton = document.getElementById('download');
  const uploadButton = document.getElementById('upload');
  const uploadInput = document.getElementById('upload-file');
  const fileList = document.getElementById('files');
  const context = canvas.getContext('2d', { alpha: false });

  // ---- Code page 437 -------------------------------------------------------------------------
  // The characters of codes 128..255, in code order.
  const cp437High =
    'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐' +
    '└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0';

  // The code of a typed character, or -1 when code page 437 lacks it.
  function cp437FromCharacter(ch) {
    const cp = ch.codePointAt(0);
    if (cp >= 0x20 && cp < 0x7f) return cp;
    const i = cp437High.indexOf(ch);
    return i >= 0 ? 128 + i : -1;
  }

  // Console bytes as text for the panel (a Tab stays a Tab).
  function textFromCp437(bytes) {
    let text = '';
    for (const b of bytes) {
      if (b === 9 || (b >= 0x20 && b < 0x7f)) text += String.fromCharCode(b);
      else if (b >= 128) text += cp437High[b - 128];
      else text += '\uFFFD';
    }
    return text;
  }

  // ---- Keys ------------------------------------------------------------------------------------
  // Named keys, as the window backend maps them: one code, or [0, scan code] when extended.
  // The keypad's keys arrive as these names when Num Lock is off, and as digits when it is on.
  const namedKeys = {
    Tab: [9], Enter: [13], Backspace: [8], Escape: [27],
    ArrowUp: [0, 72], ArrowDown: [0, 80], ArrowLeft: [0, 75], ArrowRight: [0, 77],
    Home: [0, 71], End: [0, 79], PageUp: [0, 73], PageDown: [0, 81],
    Insert: [0, 82], Delete: [0, 83],
    F1: [0, 59], F2: [0, 60], F3: [0, 61], F4: [0, 62], F5: [0, 63],
    F6: [0, 64], F7: [0, 65], F8: [0, 66], F9: [0, 67], F10: [0, 68],
  };

  // The key's bytes for the program, null for keys that stay with the browser.
  function keyBytes(event) {
    if (event.isComposing) return null;
    const altGraph = event.getModifierState && event.getModifierState('AltGraph');
    // With Ctrl, Alt or Meta the browser's own shortcuts keep the key (reload, back, tabs).
    if ((event.ctrlKey || event.altKey || event.metaKey) && !altGraph) return null;
    const named = namedKeys[event.key];
    if (named) return named;
    if ([...event.key].length !== 1) return null; // Shift, Dead, Unidentified, ...
    const code = cp437FromCharacter(event.key);
    return code >= 0 ? [code] : [];
  }

  let keys = []; // queued for the program, oldest first

  window.addEventListener('keydown', (event) => {
    // Once the program has ended, the keys are the page's again ("Start again" has the focus).
    if (!current || current.ended) return;
    if (switchesKeyboard(event)) return;
    if (!keysGoToProgram(event)) return;
    keyboardInProgram = true;
    const bytes = keyBytes(event);
    if (bytes === null) return;
    // Tab, F5, Backspace, Space and the arrows belong to the program, not to the page.
    event.preventDefault();
    event.stopPropagation();
    if (bytes.length === 0) return;
    if (current.bench) current.bench.keyTimes.push(event.timeStamp);
    keys.push(bytes);
    current.wake();
  }, true);

  // A key for the program from the page's own controls (the key bar, the text input).
  function queueKey(bytes) {
    if (!current || current.ended) return;
    keys.push(bytes);
    current.wake();
  }

  // ---- Presses -----------------------------------------------------------------------------------
  // A press of the primary button, or a tap, on the picture: the press key (0, then 0xF0), then
  // the framebuffer pixel under it as "x,y", which the program's PollKey takes as one press.
  const typingField = 'text field';

  function pressBytes(clientX, clientY) {
    const box = canvas.getBoundingClientRect();
    if (box.width <= 0 || box.height <= 0) return null;
    const x = Math.floor(((clientX - box.left) * 640) / box.width);
    const y = Math.floor(((clientY - box.top) * 480) / box.height);
    if (x < 0 || x >= 640 || y < 0 || y >= 480) return null;
    return [0, 0xf0, ...Array.from(x + ',' + y, (c) => c.charCodeAt(0))];
  }

  canvas.addEventListener('pointerdown', (event) => {
    if (!current || current.ended || event.button !== 0 || !event.isPrimary) return;
    if (event.pointerType === 'touch') showKeyBar();
    const bytes = pressBytes(event.clientX, event.clientY);
    if (!bytes) return;
    // The keyboard is the program's again; the focus stays where the program wants it (the text
    // input for a field), not on the canvas that the press would focus.
    event.preventDefault();
    keyboardInProgram = true;
    if (document.activeElement !== typingInput) canvas.focus({ preventScroll: true });
    queueKey(bytes);
  });

  // ---- Typing through the system's keyboard ------------------------------------------------------
  // While a text field of the program has the keyboard, a hidden text input has the page's focus:
  // a phone then opens its own keyboard for a tap on the field, and what an on-screen keyboard,
  // an input method or dictation inserts there becomes keys. The input is kept empty. Keys from a
  // hardware keyboard never get there: the key-down handler above takes them first.
  const typingInput = document.getElementById('typing');

  function queueTypedText(text) {
    for (const ch of text || '') {
      if (ch === '\n' || ch === '\r') queueKey([13]);
      else if (ch === '\t') queueKey([9]);
      else {
        const code = cp437FromCharacter(ch);
        if (code >= 0) queueKey([code]);
      }
    }
  }

  typingInput.addEventListener('beforeinput', (event) => {
    // A composition is taken whole when it is committed (compositionend).
    if (event.isComposing || event.inputType === 'insertCompositionText') return;
    event.preventDefault();
    if (event.inputType === 'deleteContentBackward') queueKey([8]);
    else if (event.inputType === 'insertLineBreak' || event.inputType === 'insertParagraph') queueKey([13]);
    else if (event.inputType.startsWith('insert'))
      queueTypedText(event.data !== null ? event.data :
                     event.dataTransfer ? event.dataTransfer.getData('text/plain') : '');
  });

  typingInput.addEventListener('compositionend', (event) => {
    queueTypedText(event.data);
    typingInput.value = '';
  });

  // Whatever got into the input anyway (an input that ignored the cancel) is typed and cleared.
  typingInput.addEventListener('input', (event) => {
    if (event.isComposing || typingInput.value === '') return;
    queueTypedText(typingInput.value);
    typingInput.value = '';
  });

  // ---- The key bar ---------------------------------------------------------------------------------
  // On touch screens, under the picture: Tab, Enter, Backspace, Esc and the arrows, which a phone's
  // keyboard lacks. A touch on a key keeps the focus where it was, so the phone's keyboard stays.
  const keyBar = document.getElementById('keys');

  function showKeyBar() {
    if (!keyBar.hidden) return;
    keyBar.hidden = false;
    placeCanvas();
  }

  for (const button of keyBar.querySelectorAll('button')) {
    button.addEventListener('pointerdown', (event) => event.preventDefault());
    button.addEventListener('click', () => queueKey(namedKeys[button.dataset.key]));
  }

  // ---- The canvas --------------------------------------------------------------------------------
  // The window's rule, in device pixels: the largest whole number of device pixels per
  // framebuffer pixel that fits the stage (the space the header and the console leave),
  // placed on whole device pixels and centred; where not even one fits, the largest picture
  // of the same shape that does.
  function pictureSize(width, height) {
    const scale = Math.min(Math.floor(width / 640), Math.floor(height / 480));
    if (scale >= 1) return { width: 640 * scale, height: 480 * scale, scale: scale };
    const shrunk = Math.max(4, Math.min(width, Math.floor((height * 640) / 480)));
    return { width: shrunk, height: Math.floor((shrunk * 480) / 640), scale: shrunk / 640 };
  }

  function placeCanvas() {
    const ratio = window.devicePixelRatio || 1;
    const box = stage.getBoundingClientRect();
    const left = Math.round(box.left * ratio), top = Math.round(box.top * ratio);
    const width = Math.round(box.right * ratio) - left;
    const height = Math.round(box.bottom * ratio) - top;
    const picture = pictureSize(width, height);
    const scale = picture.scale;
    const x = left + Math.max(0, Math.floor((width - picture.width) / 2));
    const y = top + Math.max(0, Math.floor((height - picture.height) / 2));
    // Sized in CSS pixels, a picture of 640 * scale device pixels often falls between device
    // pixels (853.33 CSS pixels at a ratio of 1.5): size it in device pixels instead and let a
    // transform bring it to the ratio, which maps it onto whole device pixels exactly.
    canvas.style.width = picture.width + 'px';
    canvas.style.height = picture.height + 'px';
    canvas.style.transform =
      'translate(' + x / ratio + 'px, ' + y / ratio + 'px) scale(' + 1 / ratio + ')';
    canvas.dataset.scale = scale;
    watchRatio(ratio);
  }

  // A change of zoom or screen changes the ratio: place the canvas again when it does.
  let ratioWatch = null;

  function watchRatio(ratio) {
    if (ratioWatch && ratioWatch.ratio === ratio) return;
    if (ratioWatch) ratioWatch.query.removeEventListener('change', placeCanvas);
    ratioWatch = { ratio: ratio, query: matchMedia('(resolution: ' + ratio + 'dppx)') };
    ratioWatch.query.addEventListener('change', placeCanvas);
  }
  window.addEventListener('resize', placeCanvas);
  // The header wrapping, the file list shown: the stage changes size without a resize.
  if (window.ResizeObserver) new ResizeObserver(() => placeCanvas()).observe(stage);
  if (matchMedia('(pointer: coarse)').matches) keyBar.hidden = false;
  placeCanvas();

  function paint(rgba) {
    context.putImageData(new ImageData(rgba, 640, 480), 0, 0);
    const bench = current && current.bench;
    if (bench) requestAnimationFrame(() => bench.frames.push(performance.now()));
    if (firstPaint === null) firstPaint = performance.now();
  }

  let firstPaint = null;

  // ---- What has the keyboard ---------------------------------------------------------------------
  // The program tells which of its widgets has the keyboard, its kind and its label or text:
  // screen readers hear it from a live region, and the text input takes the page's focus for a
  // text field. Ctrl+F6 moves the keyboard from the program to the page's own buttons and back;
  // Tab then goes from button to button, and past the last one to the picture again.
  const focusedText = document.getElementById('focused');
  let keyboardInProgram = true;
  let focusedKind = '';

  function spokenFocus(kind, text) {
    const name = kind.charAt(0).toUpperCase() + kind.slice(1);
    return name + ': ' + (text.trim() === '' ? 'empty' : text);
  }

  function showFocus(kind, text) {
    const spoken = spokenFocus(kind, text);
    focusedText.textContent = spoken;
    typingInput.setAttribute('aria-label', spoken);
    focusedKind = kind;
    if (!keyboardInProgram) return;
    if (kind === typingField) {
      // Focused afresh, so that a phone whose keyboard was put away opens it again.
      if (document.activeElement === typingInput) typingInput.blur();
      typingInput.focus({ preventScroll: true });
    } else if (document.activeElement === typingInput) {
      canvas.focus({ preventScroll: true });
    }
  }

  // Keys typed on the page's own controls (its buttons and links) are the page's.
  function keysGoToProgram(event) {
    const t = event.target;
    return t === canvas || t === typingInput || t === stage || t === document.body ||
           t === document.documentElement || t === document || t === window;
  }

  function switchesKeyboard(event) {
    if (event.key !== 'F6' || !event.ctrlKey || event.altKey || event.metaKey) return false;
    event.preventDefault();
    event.stopPropagation();
    if (keysGoToProgram(event)) {
      keyboardInProgram = false;
      downloadButton.focus();
    } else {
      keyboardInProgram = true;
      if (focusedKind === typingField) typingInput.focus({ preventScroll: true });
      else canvas.focus({ preventScroll: true });
    }
    return true;
  }

  // The keyboard comes back to the program when the picture (or the text input) gets the focus.
  canvas.addEventListener('focus', () => { keyboardInProgram = true; });

  // ---- The beep ------------------------------------------------------------------------------------
  // An 800 Hz square wave of 200 ms, faded in and out. The audio context is made at the first
  // beep: made at a key press, it would hold that key up.
  let audio = null;
  let audioEnd = 0;

  function beep() {
    if (!audio) {
      try {
        audio = new AudioContext();
      } catch (e) {
        return;
      }
    }
    const now = audio.currentTime;
    if (audioEnd - now > 0.6) return; // beeps beyond this backlog are dropped
    const start = Math.max(now, audioEnd);
    const oscillator = audio.createOscillator();
    const gain = audio.createGain();
    oscillator.type = 'square';
    oscillator.frequency.value = 800;
    gain.gain.setValueAtTime(0, start);
    gain.gain.linearRampToValueAtTime(0.15, start + 0.005);
    gain.gain.setValueAtTime(0.15, start + 0.195);
    gain.gain.linearRampToValueAtTime(0, start + 0.2);
    oscillator.connect(gain).connect(audio.destination);
    oscillator.start(start);
    oscillator.stop(start + 0.2);
    audioEnd = start + 0.2;
  }

  // ---- The store -----------------------------------------------------------------------------------
  // The working directory lives in the program's memory; IndexedDB keeps its files, one record
  // per file name, in a database named after the page's own URL path and the directory: two
  // copies of the site on one origin keep theirs apart. A run stores only the files it changed
  // and removes only the files it had loaded itself: what another tab stored stays.
  const storeName = 'panelkit ' + location.pathname + ' ' + workDir;
  const kFiles = 'files'; // file name -> its bytes
  const kNotes = 'notes'; // 'imported' once the files of the earlier store were taken over

  function requestDone(request) {
    return new Promise((resolve, reject) => {
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
  }

  // Resolves once the transaction is committed; rejects with its error when a request fails
  // or the transaction is aborted for any reason (storage full, a value too large, the
  // browser's own abort): no failure goes unreported.
  function transactionDone(transaction) {
    return new Promise((resolve, reject) => {
      transaction.oncomplete = () => resolve();
      transaction.onerror = (event) =>
        reject(event.target.error || transaction.error || new DOMException('failed', 'UnknownError'));
      transaction.onabort = () =>
        reject(transaction.error || new DOMException('aborted', 'AbortError'));
    });
  }

  // Opened as soon as the page runs, while the program's code compiles.
  function openStore() {
    const request = indexedDB.open(storeName, 1);
    request.onupgradeneeded = () => {
      request.result.createObjectStore(kFiles);
      request.result.createObjectStore(kNotes);
    };
    return requestDone(request).then((db) => {
      db.onversionchange = () => db.close();
      return db;
    });
  }

  let store = null; // the promise of the open database
  let earlierStore = null; // the promise of whether the earlier store exists

  function theStore() {
    if (!store) {
      store = openStore();
      earlierStore = (indexedDB.databases ? indexedDB.databases() : Promise.resolve([]))
        .then((known) => known.some((d) => d.name === workDir), () => false);
    }
    return store;
  }

  // Every file of the store: a Map of name to bytes.
  async function loadStore() {
    const db = await theStore();
    let files = await readStore(db);
    if (!files.imported && (await earlierStore)) {
      try {
        await importEarlierStore(db);
        files = await readStore(db);
      } catch (error) {
        // Tried again at the next start; the store's own files are loaded meanwhile.
        console.warn(program + ': the files of the earlier store could not be taken over:', error);
      }
    }
    return files.files;
  }

  async function readStore(db) {
    const transaction = db.transaction([kFiles, kNotes], 'readonly');
    const done = transactionDone(transaction);
    const files = transaction.objectStore(kFiles);
    const [names, contents, imported] = await Promise.all([
      requestDone(files.getAllKeys()), requestDone(files.getAll()),
      requestDone(transaction.objectStore(kNotes).get('imported')),
    ]);
    await done;
    const map = new Map();
    names.forEach((name, i) => map.set(name, new Uint8Array(contents[i])));
    return { files: map, imported: imported === true };
  }

  // Earlier pages kept the directory through Emscripten's IDBFS, in a database named after the
  // directory alone (one for every copy of the site on the origin): its files are taken over
  // once, where the store has none of that name.
  async function importEarlierStore(db) {
    const found = new Map();
    const earlier = await requestDone(indexedDB.open(workDir));
    try {
      if (earlier.objectStoreNames.contains('FILE_DATA')) {
        const entries = earlier.transaction('FILE_DATA', 'readonly').objectStore('FILE_DATA');
        const [paths, values] = await Promise.all([requestDone(entries.getAllKeys()),
                                                   requestDone(entries.getAll())]);
        const prefix = workDir + '/';
        paths.forEach((key, i) => {
          const name = typeof key === 'string' && key.startsWith(prefix) ? key.slice(prefix.length) : '';
          const value = values[i];
          if (name && !name.includes('/') && value && value.contents)
            found.set(name, new Uint8Array(value.contents));
        });
      }
    } finally {
      earlier.close();
    }
    const transaction = db.transaction([kFiles, kNotes], 'readwrite');
    const done = transactionDone(transaction);
    const files = transaction.objectStore(kFiles);
    const have = new Set(await requestDone(files.getAllKeys()));
    for (const [name, bytes] of found) if (!have.has(name)) files.put(bytes, name);
    transaction.objectStore(kNotes).put(true, 'imported');
    await done;
  }

  // Writes and removes in one transaction: all of them, or none.
  async function storeChanges(writes, removals) {
    const db = await theStore();
    const transaction = db.transaction(kFiles, 'readwrite');
    const done = transactionDone(transaction);
    const files = transaction.objectStore(kFiles);
    try {
      for (const [name, bytes] of writes) files.put(bytes, name);
      for (const name of removals) files.delete(name);
    } catch (error) {
      done.catch(noop);
      try {
        transaction.abort();
      } catch (e) {
        // already finished
      }
      throw error;
    }
    await done;
  }

  // A copy of the file's bytes, read from its node: a file the program made for itself alone
  // (mode 0600, a save's new file) is stored too.
  function fileBytes(FS, path) {
    const node = FS.lookupPath(path).node;
    const contents = node.contents;
    if (!contents) return new Uint8Array(0);
    return Uint8Array.from(contents.subarray ? contents.subarray(0, node.usedBytes) : contents);
  }

  function sameBytes(a, b) {
    if (!a || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
  }

  // Refused when the run may not store: another tab runs the program.
  class NotThisTabsTurn extends Error {}

  // The run's files that differ from what the store holds for it, and the files it had
  // loaded or stored that are gone, stored as one transaction.
  async function storeRun(run) {
    if (!run.module || !run.stored) return;
    const FS = run.module.FS;
    const writes = [];
    const present = new Set();
    for (const name of listFiles(run.module)) {
      present.add(name);
      const bytes = fileBytes(FS, workDir + '/' + name);
      if (!sameBytes(run.stored.get(name), bytes)) writes.push([name, bytes]);
    }
    const removals = [...run.stored.keys()].filter((name) => !present.has(name));
    if (writes.length === 0 && removals.length === 0) return;
    if (!run.holdsLock) throw new NotThisTabsTurn(program + ' runs in another tab');
    await storeChanges(writes, removals);
    for (const [name, bytes] of writes) run.stored.set(name, bytes);
    for (const name of removals) run.stored.delete(name);
  }

  // Every store goes through one queue, in order; a request joins a store of the same run
  // that has not started yet. Resolves to null, or the error of the failed store.
  let syncChain = Promise.resolve();
  let pendingStore = null;

  function syncFiles(run) {
    if (pendingStore && pendingStore.run === run) return pendingStore.done;
    const job = { run: run };
    job.done = syncChain.then(() => {
      if (pendingStore === job) pendingStore = null;
      return storeRun(run).then(() => null, (error) => {
        console.error(program + ': the files could not be stored:', error);
        if (!(error instanceof NotThisTabsTurn)) {
          run.note = 'Its files could not be stored: ' + storeErrorText(error);
          if (run === current) showStatus(run);
        }
        return error;
      });
    });
    pendingStore = job;
    syncChain = job.done;
    return job.done;
  }

  // 0, or what panelkit_sync_files reports: 1 the store failed, 2 another tab's turn.
  function syncFailure(error) {
    if (!error) return 0;
    return error instanceof NotThisTabsTurn ? 2 : 1;
  }

  function checkName(name) {
    if (typeof name !== 'string' || name === '' || name === '.' || name === '..' ||
        name.includes('/') || name.includes('\0'))
      throw new Error('not a plain file name: ' + JSON.stringify(name));
    return workDir + '/' + name;
  }

  function listFiles(module) {
    const FS = module.FS;
    return FS.readdir(workDir)
      .filter((name) => name !== '.' && name !== '..' && FS.isFile(FS.stat(workDir + '/' + name).mode))
      .sort();
  }

  function readFile(module, name) {
    try {
      return module.FS.readFile(checkName(name));
    } catch (e) {
      if (e && e.errno !== undefined) return null; // no such file
      throw e;
    }
  }

  function asBytes(bytes) {
    if (typeof bytes === 'string') return Uint8Array.from(bytes, (c) => c.charCodeAt(0) & 0xff);
    return Uint8Array.from(bytes);
  }

  async function writeFile(run, name, bytes) {
    run.module.FS.writeFile(checkName(name), asBytes(bytes));
    const error = await syncFiles(run);
    if (error) throw error;
  }

  // ---- The program's lock ----------------------------------------------------------------------------
  // One run of a program at a time in this browser, as the window's file lock has it: the run
  // holds a Web Lock named after its store until it has ended and stored its files. In another
  // tab the program starts all the same and says that it is busy (through its fatal path).
  function takeLock(run) {
    if (!navigator.locks) return Promise.resolve(true);
    return new Promise((resolve, reject) => {
      navigator.locks.request(storeName, { ifAvailable: true }, (lock) => {
        if (!lock) {
          resolve(false);
          return undefined;
        }
        resolve(true);
        // A run that has finished meanwhile (its code did not load) lets go of it at once.
        if (run.lockReleased) return undefined;
        return new Promise((release) => { run.releaseLock = release; });
      }).catch(reject);
    });
  }

  // What panelkit_program_busy reports: 0 with the lock; without it, 1 for a program that
  // locks its file and says itself that it is busy, 2 for one refused at its start.
  const kLocksItsFile = { addressbook: true };

  function busyReport(run) {
    if (run.holdsLock) return 0;
    return kLocksItsFile[program] ? 1 : 2;
  }

  // Lets go of the lock once the run's last store is done.
  function releaseAfterStore(run) {
    return syncFiles(run).then((error) => {
      const release = run.releaseLock;
      run.releaseLock = noop;
      run.lockReleased = true;
      release();
      return error;
    });
  }

  // The room left for an upload, in bytes (Infinity where the browser does not say).
  async function roomInStorage() {
    if (!navigator.storage || !navigator.storage.estimate) return Infinity;
    const { quota, usage } = await navigator.storage.estimate();
    return typeof quota === 'number' && typeof usage === 'number' ? quota - usage : Infinity;
  }

  // ---- One run -----------------------------------------------------------------------------------------
  // Each start makes a new instance of the program: its own memory, its files loaded from IndexedDB.
  let current = null;
  let starts = 0;

  function consoleLine(run, bytes) {
    const line = String.fromCharCode(...bytes);
    run.console.push(line);
    consolePanel.textContent += textFromCp437(bytes) + '\n';
    consolePanel.scrollTop = consolePanel.scrollHeight;
  }

  // The status line: how the program ended, and what the page could not do (a note).
  function showStatus(run) {
    let said = '';
    if (run.ended) {
      said = program + ' has ended' + (run.status === null ? ' after an internal error' :
                                       ' (exit status ' + run.status + ')') + '.';
    }
    if (run.note) said += (said ? ' ' : '') + run.note;
    statusText.textContent = said;
    restartButton.hidden = !run.ended;
  }

  // The hooks library.js calls for one run; a run that was stopped gets no answers.
  function pageHooks(run) {
    return {
      paint: (rgba) => { if (!run.stopped) paint(rgba); },
      takeKey: () => {
        if (run.stopped) return null;
        const bytes = keys.shift() || null;
        run.waiting = bytes === null;
        if (bytes) run.keysSinceStore = true;
        return bytes;
      },
      waitForKey: (milliseconds, wakeUp) => {
        if (run.stopped) return;
        if (milliseconds >= 250 && run.keysSinceStore) {
          // A second of nothing after some keys: store what they may have written.
          run.keysSinceStore = false;
          syncFiles(run);
        }
        const timer = setTimeout(() => {
          run.wake = noop;
          if (!run.stopped) wakeUp();
        }, milliseconds);
        run.wake = () => { clearTimeout(timer); run.wake = noop; wakeUp(); };
      },
      consoleLine: (bytes) => { if (!run.stopped) consoleLine(run, bytes); },
      beep: () => {
        if (run.stopped) return;
        run.events.push('beep');
        beep();
      },
      focus: (kind, text) => { if (!run.stopped) showFocus(textFromCp437(kind), textFromCp437(text)); },
      syncFiles: (wakeUp) => {
        syncFiles(run).then((error) => {
          if (!run.stopped) wakeUp(syncFailure(error));
        });
      },
      closeQuestion: (asks) => { run.closeQuestion = asks; },
      busy: () => busyReport(run),
    };
  }

  function noop() {}

  function ended(run, status) {
    if (run.stopped || run.ended) return;
    run.ended = true;
    run.waiting = false;
    run.status = status;
    run.closeQuestion = false;
    keys = [];
    run.lastStore = releaseAfterStore(run);
    showStatus(run);
    restartButton.focus();
  }

  // The program's script (its module factory) comes after this one, so that the lock and the
  // files are asked for while it loads; resolves once the page's scripts have run.
  const programScript = new Promise((resolve, reject) => {
    const check = () => {
      if (window.createPanelkitProgram) resolve();
      else reject(new Error(program + '.js could not be loaded'));
    };
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', check);
    else check();
  });
  programScript.catch(noop);

  // The program's code, compiled once (the page's head started it), for every start.
  function instantiateProgram(imports, receive) {
    window.panelkitCode
      .then((code) => WebAssembly.instantiate(code, imports).then((instance) => receive(instance, code)))
      .catch((error) => {
        console.error(program + ': its code could not be loaded:', error);
        ended(current, null);
      });
    return {}; // the exports come later, through receive
  }

  // upload: { name, bytes } to put into the directory before the program starts, or null.
  async function start(upload = null) {
    const run = {
      stopped: false, ended: false, waiting: false, status: null, console: [], events: [],
      keysSinceStore: false, module: null, wake: noop, bench: null, note: '',
      holdsLock: false, releaseLock: noop, lockReleased: false, stored: null, closeQuestion: false,
      lastStore: Promise.resolve(null),
    };
    current = run;
    starts++;
    keys = [];
    showStatus(run);
    run.ready = (async () => {
      // The lock, then the files (another tab stores its last ones before it lets go of it),
      // while the code compiles and the instance is made.
      const filesLoaded = takeLock(run).then((held) => {
        run.holdsLock = held;
        return loadStore();
      });
      filesLoaded.catch(noop);
      await programScript;
      const module = await window.createPanelkitProgram({
        page: pageHooks(run),
        onAbort: () => ended(run, null),
        instantiateWasm: instantiateProgram,
      });
      run.module = module;
      const FS = module.FS;
      FS.mkdirTree(workDir);
      let files = new Map();
      try {
        files = await filesLoaded;
      } catch (error) {
        // The program runs on what it has; nothing is stored over files it never saw.
        console.error(program + ': the files could not be loaded from IndexedDB:', error);
        run.note = 'Its files could not be loaded from this browser\'s storage.';
        showStatus(run);
      }
      for (const [name, bytes] of files) FS.writeFile(workDir + '/' + name, bytes);
      run.stored = new Map(files);
      if (upload) await storeUpload(run, upload);
      // The address book reads its file at start: a first visit starts with an empty one
      // (stored with the first change, like any file).
      if (program === 'addressbook' && readFile(module, 'abook.csv') === null)
        FS.writeFile(workDir + '/abook.csv', new Uint8Array(0));
      FS.chdir(workDir);
    })();
    try {
      await run.ready;
    } catch (error) {
      console.error(program + ': could not be started:', error);
      ended(run, null);
      return;
    }
    if (run.stopped) return;
    // main(argc, argv) with the program's name alone, as a command line without options. Its
    // status comes from the call's completion: once the program has slept, main's own return
    // value is lost.
    const module = run.module;
    const argv = module._malloc(8 + program.length + 1);
    for (let i = 0; i < program.length; i++) module.HEAPU8[argv + 8 + i] = program.charCodeAt(i);
    module.HEAPU8[argv + 8 + program.length] = 0;
    module.HEAPU32[argv >> 2] = argv + 8;
    module.HEAPU32[(argv >> 2) + 1] = 0;
    module.ccall('main', 'number', ['number', 'number'], [1, argv], { async: true })
      .then((status) => ended(run, status), (error) => {
        console.error(program + ':', error);
        ended(run, null);
      });
  }

  // An uploaded file goes into the directory and the store before the program reads it; when
  // it cannot be stored, the program starts with the files as they were.
  async function storeUpload(run, upload) {
    const FS = run.module.FS;
    const path = workDir + '/' + upload.name;
    if (!run.holdsLock) {
      run.note = upload.name + ' was not uploaded: ' + program + ' is running in another tab.';
      showStatus(run);
      return;
    }
    FS.writeFile(path, upload.bytes);
    const error = await syncFiles(run);
    if (!error) return;
    const before = run.stored.get(upload.name);
    if (before) FS.writeFile(path, before);
    else FS.unlink(path);
    run.note = upload.name + ' was not uploaded: ' + storeErrorText(error);
    showStatus(run);
  }

  // Stores an uploaded file while the run goes on (in the queue of stores); once it is stored
  // the run's own copy is the same, so that its last store leaves it. Resolves to null or the
  // error.
  function storeUploadFirst(run, name, bytes) {
    const path = checkName(name);
    const job = syncChain.then(() => storeChanges([[name, bytes]], [])).then(() => {
      run.module.FS.writeFile(path, bytes);
      run.stored.set(name, bytes);
      return null;
    }, (error) => error);
    syncChain = job;
    return job;
  }

  function storeErrorText(error) {
    return error && error.name === 'QuotaExceededError' ? 'this browser\'s storage for the page is full.'
                                                         : 'this browser could not store it.';
  }

  // Stops the run (a program asleep in PollKey is never woken again), stores its files and
  // lets go of its lock.
  async function stop(run) {
    // A run that never got its code has nothing to wait for.
    if (!(run.ended && !run.module)) await run.ready.catch(noop);
    run.stopped = true;
    run.wake = noop;
    run.closeQuestion = false;
    if (run.ended) await run.lastStore;
    else await releaseAfterStore(run);
  }

  async function restart(upload = null) {
    await stop(current);
    consolePanel.textContent = '';
    await start(upload);
  }

  // ---- The page's controls -------------------------------------------------------------------------
  function blurAfter(action) {
    return (event) => {
      event.currentTarget.blur();
      action(event);
    };
  }

  restartButton.addEventListener('click', blurAfter(() => restart()));

  downloadButton.addEventListener('click', blurAfter(async () => {
    if (!fileList.hidden) {
      fileList.hidden = true;
      return;
    }
    await current.ready;
    await syncFiles(current);
    fileList.textContent = '';
    for (const name of listFiles(current.module)) {
      const button = document.createElement('button');
      button.textContent = name;
      button.addEventListener('click', blurAfter(() => {
        const bytes = readFile(current.module, name);
        if (!bytes) return;
        const link = document.createElement('a');
        link.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
        link.download = name;
        link.click();
        setTimeout(() => URL.revokeObjectURL(link.href), 1000);
        fileList.hidden = true;
      }));
      fileList.appendChild(button);
    }
    if (!fileList.firstChild) fileList.textContent = 'No files yet.';
    fileList.hidden = false;
  }));

  uploadButton.addEventListener('click', blurAfter(() => uploadInput.click()));

  // The programs read their files at start: an uploaded file restarts the program. One that
  // cannot fit in the storage left is refused while the program goes on.
  uploadInput.addEventListener('change', async () => {
    const file = uploadInput.files[0];
    uploadInput.value = '';
    if (!file) return;
    const room = await roomInStorage();
    if (file.size > room) {
      current.note = file.name + ' was not uploaded: it is larger than the ' +
                     Math.max(0, room) + ' bytes left in this browser\'s storage for the page.';
      showStatus(current);
      return;
    }
    const bytes = new Uint8Array(await file.arrayBuffer());
    const run = current;
    if (run.holdsLock && !run.lockReleased && run.stored) {
      // The program runs: the file is stored first, and the program stopped only once it is.
      const error = await storeUploadFirst(run, file.name, bytes);
      if (error) {
        run.note = file.name + ' was not uploaded: ' + storeErrorText(error);
        showStatus(run);
        return;
      }
      await restart();
    } else {
      await restart({ name: file.name, bytes: bytes });
    }
  });

  // Leaving the page stores what is not stored yet.
  window.addEventListener('pagehide', () => {
    if (current && current.module) syncFiles(current);
  });

  // Leaving or reloading the page while the program would ask before closing (an edit not
  // saved yet) asks the browser's question first.
  window.addEventListener('beforeunload', (event) => {
    if (!current || current.stopped || current.ended || !current.closeQuestion) return;
    event.preventDefault();
    event.returnValue = '';
  });

  // ---- window.panelkit ---------------------------------------------------------------------------------
  // For tests and the benchmark: the run's state, its files, a restart.
  window.panelkit = {
    state: () => ({
      waiting: current.waiting && keys.length === 0,
      ended: current.ended,
      status: current.status,
      console: current.console.slice(),
      events: current.events.slice(),
      starts: starts,
      closeQuestion: current.closeQuestion,
    }),
    files: {
      write: async (name, bytes) => { await current.ready; await writeFile(current, name, bytes); },
      read: async (name) => { await current.ready; return readFile(current.module, name); },
      list: async () => { await current.ready; return listFiles(current.module); },
    },
    restart: () => restart(),
    firstPaint: () => firstPaint,
    startBench: () => { current.bench = { keyTimes: [], frames: [] }; return true; },
    bench: () => current.bench,
  };

  // Opened from a file the page cannot keep files nor load its code: it says how to serve it.
  if (location.protocol === 'file:') {
    statusText.textContent = program + ' cannot run from a file: the page must be served. ' +
      'Run scripts/web.sh in the source tree and open the address it prints.';
    window.panelkit.state = () => ({ waiting: false, ended: true, status: null, console: [],
                                     events: [], starts: 0, closeQuestion: false });
    window.panelkitCode.catch(noop);
  } else {
    theStore().catch(noop); // opened while the code compiles
    start();
  }
})();
