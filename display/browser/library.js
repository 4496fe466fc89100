// library.js: the browser backend's imports (display/browser.cpp), linked into each program
// with --js-library. Every call goes to the page controller (page.js), given as Module.page.
mergeInto(LibraryManager.library, {
  // 640x480 pixels of R, G, B, A bytes at rgba.
  panelkit_paint: function (rgba) {
    Module['page'].paint(new Uint8ClampedArray(HEAPU8.buffer, rgba, 640 * 480 * 4));
  },

  // Copies the next queued key's bytes to key (one or two; a press: the press key, then its
  // point as "x,y", at most 16 in all); returns their count, 0 if none.
  panelkit_take_key: function (key) {
    var bytes = Module['page'].takeKey();
    if (!bytes || bytes.length > 16) return 0;
    for (var i = 0; i < bytes.length; i++) HEAPU8[key + i] = bytes[i];
    return bytes.length;
  },

  // Sleeps until a key is queued or the milliseconds have passed.
  panelkit_wait_for_key: function (milliseconds) {
    return Asyncify.handleSleep(function (wakeUp) {
      Module['page'].waitForKey(milliseconds, function () { wakeUp(0); });
    });
  },

  panelkit_console_line: function (text, length) {
    Module['page'].consoleLine(HEAPU8.slice(text, text + length));
  },

  panelkit_beep: function () {
    Module['page'].beep();
  },

  // Which widget has the keyboard: its kind and its label or text, code page 437 bytes each.
  panelkit_focus: function (kind, kindLength, text, textLength) {
    Module['page'].focus(HEAPU8.slice(kind, kind + kindLength), HEAPU8.slice(text, text + textLength));
  },

  // Stores the files of the working directory that changed in IndexedDB; resumes with 0,
  // or 1 when the store failed (storage full, a file too large), 2 when this tab may not
  // store them (another runs the program).
  panelkit_sync_files: function () {
    return Asyncify.handleSleep(function (wakeUp) {
      Module['page'].syncFiles(wakeUp);
    });
  },

  // 1 while closing the program would ask its question (edits not saved), else 0.
  panelkit_close_question: function (asks) {
    Module['page'].closeQuestion(asks !== 0);
  },

  // 0 when this tab holds the program's lock; 1 or 2 when another tab runs the program
  // (1: the program's file locks are refused, 2: the program is refused at its start).
  panelkit_program_busy: function () {
    return Module['page'].busy();
  },
});
