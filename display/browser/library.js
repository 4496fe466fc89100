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

  // Stores the working directory in IndexedDB; resumes with 0, or 1 when storage is full,
  // 2 on any other failure.
  panelkit_sync_files: function () {
    return Asyncify.handleSleep(function (wakeUp) {
      Module['page'].syncFiles(wakeUp);
    });
  },
});
