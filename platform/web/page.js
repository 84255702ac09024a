// The page's side of the browser presenter (platform/web/presenter.cpp):
// one canvas per top-level window, the title and the favicon, the
// clipboard, and a queue of the page's input events. The presenter takes
// the events when the window system polls or waits; while the program
// sleeps in kelvaroWebSleep, a new event wakes it at once, inside the
// event's own handler, so that what the program does with a key (a copy)
// is done before the browser's own handling of it (its copy event).
mergeInto(LibraryManager.library, {
  $kelvaroPage: {
    stage: null,
    windows: {},
    shown: [],  // ids of the shown windows, the last shown last
    events: [],
    scale: 1,
    resume: null,  // set while the program sleeps
    timer: 0,
    pictured: false,
    // Ctrl on the Apple keyboards' side is Command.
    apple: false,
    held: null,  // the virtual keys down, a Set
    clipboard: '',
    clipboardFresh: false,  // set by the program, not yet handed on
    pasteKey: 0,  // the key of a paste waiting for its paste event
    pasteRepeat: 0,

    // Whole device pixels per client pixel: a fractional ratio (a zoom of
    // 110 %) leaves the browser to stretch the picture.
    scaleNow: function() {
      return Math.max(1, Math.min(4, Math.floor(window.devicePixelRatio || 1)));
    },

    // A move to another display tells through the media query, a zoom
    // through a resize as well.
    watchScale: function() {
      var query = window.matchMedia('(resolution: ' + (window.devicePixelRatio || 1) + 'dppx)');
      query.addEventListener('change', function() {
        kelvaroPage.rescale();
        kelvaroPage.watchScale();
      }, {once: true});
    },

    rescale: function() {
      var scale = kelvaroPage.scaleNow();
      if (scale === kelvaroPage.scale)
        return;
      kelvaroPage.scale = scale;
      kelvaroPage.push([6, scale, 0, 0, 0, 0]);
      kelvaroPage.wake();
    },

    latin1: function(pointer) {
      var text = '';
      for (var p = pointer; HEAPU8[p] !== 0; ++p)
        text += String.fromCharCode(HEAPU8[p]);
      return text;
    },

    // Text from the page as Latin-1: '?' for what it cannot hold.
    toLatin1: function(text) {
      var out = '';
      for (var c of text)
        out += c.codePointAt(0) < 0x100 ? c : '?';
      return out;
    },

    push: function(event) {
      var events = kelvaroPage.events;
      var last = events[events.length - 1];
      // Moves that the program has not yet seen collapse into the newest.
      if (event[0] === 2 && last && last[0] === 2 && last[1] === event[1])
        events[events.length - 1] = event;
      else
        events.push(event);
    },

    // For the page's other parts: a message to a window of the program
    // (its handle, which the program handed them), as PostMessageA from
    // outside, which wakes the program as input does.
    post: function(window, message, wParam, lParam) {
      kelvaroPage.events.push([7, window, message, wParam, lParam, 0]);
      kelvaroPage.wake();
    },

    // Lets the sleeping program run until it sleeps again, told that an
    // event came. Never from inside the program: a handler the program's
    // own call fires (focus()) finds it awake and only queues.
    wake: function() {
      var resume = kelvaroPage.resume;
      if (!resume)
        return;
      kelvaroPage.resume = null;
      clearTimeout(kelvaroPage.timer);
      resume(1);
    },

    // The same when the sleep's time ran out.
    timeUp: function() {
      var resume = kelvaroPage.resume;
      if (!resume)
        return;
      kelvaroPage.resume = null;
      resume(0);
    },

    // The virtual-key code of a key event, or 0 for a key the program does
    // not know: named keys by their meaning, letters by the layout's
    // letter, the rest by where they sit on the keyboard.
    virtualKey: function(event) {
      var named = {
        Enter: 0x0D, Backspace: 0x08, Tab: 0x09, Escape: 0x1B, ArrowLeft: 0x25, ArrowUp: 0x26,
        ArrowRight: 0x27, ArrowDown: 0x28, Home: 0x24, End: 0x23, Delete: 0x2E, Insert: 0x2D,
        Shift: 0x10, Control: 0x11
      };
      if (named[event.key] !== undefined)
        return named[event.key];
      if (event.key === 'Meta' && kelvaroPage.apple)
        return 0x11;
      if (/^[a-zA-Z]$/.test(event.key))
        return event.key.toUpperCase().charCodeAt(0);
      var code = event.code || '';
      var match;
      if ((match = /^Key([A-Z])$/.exec(code)))
        return match[1].charCodeAt(0);
      if ((match = /^Digit([0-9])$/.exec(code)))
        return 0x30 + Number(match[1]);
      if ((match = /^Numpad([0-9])$/.exec(code)))
        return 0x60 + Number(match[1]);
      var placed = {
        Space: 0x20, NumpadMultiply: 0x6A, NumpadAdd: 0x6B, NumpadSubtract: 0x6D, NumpadDecimal: 0x6E,
        NumpadDivide: 0x6F, Semicolon: 0xBA, Equal: 0xBB, Comma: 0xBC, Minus: 0xBD, Period: 0xBE,
        Slash: 0xBF, Backquote: 0xC0, BracketLeft: 0xDB, Backslash: 0xDC, BracketRight: 0xDD, Quote: 0xDE
      };
      return placed[code] || 0;
    },

    // The Latin-1 character a key event types, or 0.
    typed: function(event, control) {
      var characters = Array.from(event.key || '');
      if (characters.length !== 1 || (control && !event.altKey) || event.metaKey)
        return 0;
      var code = characters[0].codePointAt(0);
      return code >= 0x20 && code !== 0x7F && code < 0x100 ? code : 0;
    },

    // 'copy', 'cut' or 'paste' for the keys whose clipboard work the
    // browser does through its clipboard events, as in any text field.
    clipboardWork: function(event, key, control) {
      if (control && !event.shiftKey && !event.altKey) {
        if (key === 0x43) return 'copy';
        if (key === 0x58) return 'cut';
        if (key === 0x56) return 'paste';
      }
      if (key === 0x2D && control && !event.shiftKey) return 'copy';
      if (key === 0x2D && event.shiftKey && !control) return 'paste';
      if (key === 0x2E && event.shiftKey && !control) return 'cut';
      return null;
    },

    // A point of a pointer event in the window's client pixels.
    point: function(win, event) {
      var box = win.canvas.getBoundingClientRect();
      return [Math.floor((event.clientX - box.left) * win.width / box.width),
              Math.floor((event.clientY - box.top) * win.height / box.height)];
    },

    listen: function(id, win) {
      var canvas = win.canvas;
      var pointer = function(event) {
        var at = kelvaroPage.point(win, event);
        if (event.type === 'pointerdown') {
          event.preventDefault();
          canvas.focus({preventScroll: true});
          canvas.setPointerCapture(event.pointerId);
        }
        if (event.type === 'pointermove')
          kelvaroPage.push([2, id, at[0], at[1], 0, 0]);
        // A second button pressed while the first is held comes as a
        // move, so each event's buttons are compared with the last ones.
        var buttons = event.type === 'pointercancel' ? 0 : event.buttons;
        [1, 2].forEach(function(bit, button) {
          if ((buttons & bit) !== (win.buttons & bit))
            kelvaroPage.push([1, id, at[0], at[1], button, (buttons & bit) ? 1 : 0]);
        });
        win.buttons = buttons & 3;
        kelvaroPage.wake();
      };
      ['pointerdown', 'pointermove', 'pointerup', 'pointercancel'].forEach(function(type) {
        canvas.addEventListener(type, pointer);
      });
      canvas.addEventListener('contextmenu', function(event) { event.preventDefault(); });

      canvas.addEventListener('keydown', function(event) {
        if (event.isComposing || event.keyCode === 229)
          return;
        var control = event.ctrlKey || (kelvaroPage.apple && event.metaKey);
        var key = kelvaroPage.virtualKey(event);
        var work = kelvaroPage.clipboardWork(event, key, control);
        if (work === 'paste') {
          // The key goes in once the paste event has brought the text.
          kelvaroPage.pasteKey = key;
          kelvaroPage.pasteRepeat = event.repeat ? 1 : 0;
          return;
        }
        var character = kelvaroPage.typed(event, control);
        if (key) {
          kelvaroPage.held.add(key);
          kelvaroPage.push([3, key, 1, event.repeat ? 1 : 0, 0, 0]);
        }
        if (character)
          kelvaroPage.push([4, character, 0, 0, 0, 0]);
        kelvaroPage.wake();
        // Copy and cut go on to the browser's clipboard events; the
        // browser's own shortcuts keep working, but for Ctrl+A, which
        // would select the page.
        if (work || (control && key !== 0x41) || event.altKey || event.metaKey)
          return;
        if (key || character)
          event.preventDefault();
      });
      canvas.addEventListener('keyup', function(event) {
        var key = kelvaroPage.virtualKey(event);
        if (!key)
          return;
        if (key === kelvaroPage.pasteKey) {
          // No paste event came: the key pastes what the page keeps.
          kelvaroPage.push([3, key, 1, 0, 0, 0]);
          kelvaroPage.pasteKey = 0;
        }
        kelvaroPage.held.delete(key);
        kelvaroPage.push([3, key, 0, 0, 0, 0]);
        // macOS sends no key-up for a key released while Command is down.
        if (kelvaroPage.apple && event.key === 'Meta')
          kelvaroPage.releaseAll();
        kelvaroPage.wake();
      });
      // Keys held when the canvas loses the keyboard would stay down.
      canvas.addEventListener('blur', function() {
        kelvaroPage.releaseAll();
        kelvaroPage.pasteKey = 0;
        kelvaroPage.wake();
      });

      var give = function(event) {
        if (!kelvaroPage.clipboardFresh || !event.clipboardData)
          return;
        event.clipboardData.setData('text/plain', kelvaroPage.clipboard);
        event.preventDefault();
        kelvaroPage.clipboardFresh = false;
      };
      canvas.addEventListener('copy', give);
      canvas.addEventListener('cut', give);
      canvas.addEventListener('paste', function(event) {
        event.preventDefault();
        if (event.clipboardData)
          kelvaroPage.clipboard = kelvaroPage.toLatin1(event.clipboardData.getData('text/plain'));
        var key = kelvaroPage.pasteKey;
        if (key) {
          kelvaroPage.pasteKey = 0;
          kelvaroPage.held.add(key);
          kelvaroPage.push([3, key, 1, kelvaroPage.pasteRepeat, 0, 0]);
          kelvaroPage.wake();
        }
      });
      canvas.addEventListener('contextrestored', function() {
        kelvaroPage.push([5, id, 0, 0, 0, 0]);
        kelvaroPage.wake();
      });
    },

    releaseAll: function() {
      kelvaroPage.held.forEach(function(key) { kelvaroPage.push([3, key, 0, 0, 0, 0]); });
      kelvaroPage.held.clear();
    },

    retitle: function() {
      var shown = kelvaroPage.shown;
      if (shown.length > 0)
        document.title = kelvaroPage.windows[shown[shown.length - 1]].title;
    }
  },

  kelvaroWebStart__deps: ['$kelvaroPage'],
  kelvaroWebStart: function(reason, count) {
    var stage = document.getElementById('kelvaro');
    var why = null;
    if (!stage)
      why = 'the page has no element with the id "kelvaro" to hold the windows';
    else if (!document.createElement('canvas').getContext('2d'))
      why = 'the browser has no 2D canvas';
    if (why) {
      stringToUTF8(why, reason, count);
      return 1;
    }
    kelvaroPage.stage = stage;
    kelvaroPage.held = new Set();
    kelvaroPage.apple = /Mac|iPhone|iPad/.test(navigator.platform || '');
    kelvaroPage.scale = kelvaroPage.scaleNow();
    kelvaroPage.watchScale();
    window.addEventListener('resize', kelvaroPage.rescale);
    return 0;
  },

  kelvaroWebScale__deps: ['$kelvaroPage'],
  kelvaroWebScale: function() {
    return kelvaroPage.scale;
  },

  kelvaroWebScreenWidth: function() {
    return window.screen.width | 0;
  },

  kelvaroWebScreenHeight: function() {
    return window.screen.height | 0;
  },

  kelvaroWebCreateWindow__deps: ['$kelvaroPage'],
  kelvaroWebCreateWindow: function(id, width, height, scale, title) {
    var canvas = document.createElement('canvas');
    canvas.width = width * scale;
    canvas.height = height * scale;
    canvas.style.width = width + 'px';
    canvas.style.height = height + 'px';
    canvas.tabIndex = 0;
    canvas.hidden = true;
    var win = {
      canvas: canvas, context: canvas.getContext('2d', {alpha: false}), width: width, height: height,
      title: kelvaroPage.latin1(title), image: null, imagePointer: 0, buttons: 0
    };
    kelvaroPage.windows[id] = win;
    kelvaroPage.stage.appendChild(canvas);
    kelvaroPage.listen(id, win);
  },

  kelvaroWebDestroyWindow__deps: ['$kelvaroPage'],
  kelvaroWebDestroyWindow: function(id) {
    var win = kelvaroPage.windows[id];
    if (!win)
      return;
    win.canvas.remove();
    delete kelvaroPage.windows[id];
    kelvaroPage.shown = kelvaroPage.shown.filter(function(shown) { return shown !== id; });
    kelvaroPage.retitle();
  },

  kelvaroWebShowWindow__deps: ['$kelvaroPage'],
  kelvaroWebShowWindow: function(id, shown) {
    var win = kelvaroPage.windows[id];
    win.canvas.hidden = !shown;
    kelvaroPage.shown = kelvaroPage.shown.filter(function(other) { return other !== id; });
    if (shown) {
      kelvaroPage.shown.push(id);
      // The keyboard goes to the window from the start.
      win.canvas.focus({preventScroll: true});
    }
    kelvaroPage.retitle();
  },

  kelvaroWebTitle__deps: ['$kelvaroPage'],
  kelvaroWebTitle: function(id, title) {
    kelvaroPage.windows[id].title = kelvaroPage.latin1(title);
    kelvaroPage.retitle();
  },

  // One size of the page's icon. Made into a PNG once the first picture is
  // out.
  kelvaroWebIcon: function(pixels, width, height) {
    var bytes = new Uint8ClampedArray(HEAPU8.subarray(pixels, pixels + width * height * 4));
    setTimeout(function() {
      var canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      canvas.getContext('2d').putImageData(new ImageData(bytes, width, height), 0, 0);
      var link = document.createElement('link');
      link.rel = 'icon';
      link.type = 'image/png';
      link.sizes = width + 'x' + height;
      link.href = canvas.toDataURL('image/png');
      document.head.appendChild(link);
    }, 0);
  },

  kelvaroWebResize__deps: ['$kelvaroPage'],
  kelvaroWebResize: function(id, width, height, scale) {
    var win = kelvaroPage.windows[id];
    win.canvas.width = width * scale;
    win.canvas.height = height * scale;
    win.image = null;
  },

  kelvaroWebPut__deps: ['$kelvaroPage'],
  kelvaroWebPut: function(id, pixels, storeWidth, storeHeight, x, y, width, height) {
    var win = kelvaroPage.windows[id];
    // The image is a view of the backing store in the program's memory,
    // made again when the store moved or the memory grew.
    if (!win.image || win.imagePointer !== pixels || win.image.data.buffer !== HEAPU8.buffer) {
      win.image = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, pixels, storeWidth * storeHeight * 4),
                                storeWidth, storeHeight);
      win.imagePointer = pixels;
    }
    win.context.putImageData(win.image, 0, 0, x, y, width, height);
    if (!kelvaroPage.pictured) {
      kelvaroPage.pictured = true;
      performance.mark('kelvaro-first-picture');
    }
  },

  kelvaroWebCursor__deps: ['$kelvaroPage'],
  kelvaroWebCursor: function(textBeam) {
    for (var id in kelvaroPage.windows)
      kelvaroPage.windows[id].canvas.style.cursor = textBeam ? 'text' : 'default';
  },

  kelvaroWebTakeEvent__deps: ['$kelvaroPage'],
  kelvaroWebTakeEvent: function(record) {
    var event = kelvaroPage.events.shift();
    if (!event)
      return 0;
    for (var i = 0; i < 6; ++i)
      HEAP32[(record >> 2) + i] = event[i];
    return 1;
  },

  kelvaroWebEventsQueued__deps: ['$kelvaroPage'],
  kelvaroWebEventsQueued: function() {
    return kelvaroPage.events.length;
  },

  kelvaroWebSleep__deps: ['$kelvaroPage'],
  kelvaroWebSleep: function(timeout) {
    return Asyncify.handleSleep(function(wakeUp) {
      kelvaroPage.resume = wakeUp;
      // Longer than a timer can wait, setTimeout would fire at once.
      if (timeout >= 0)
        kelvaroPage.timer = setTimeout(kelvaroPage.timeUp, Math.min(Math.ceil(timeout), 0x7FFFFFFF));
    });
  },

  kelvaroWebClipboardSet__deps: ['$kelvaroPage'],
  kelvaroWebClipboardSet: function(text) {
    kelvaroPage.clipboard = kelvaroPage.latin1(text);
    kelvaroPage.clipboardFresh = true;
    // A copy or cut event hands the text on from the key's own handler;
    // without one (the program copied for another reason) the text goes
    // to the desktop asynchronously, where the browser allows it.
    setTimeout(function() {
      if (!kelvaroPage.clipboardFresh)
        return;
      kelvaroPage.clipboardFresh = false;
      if (navigator.clipboard && navigator.clipboard.writeText)
        navigator.clipboard.writeText(kelvaroPage.clipboard).catch(function() {});
    }, 0);
  },

  kelvaroWebClipboardGet__deps: ['$kelvaroPage'],
  kelvaroWebClipboardGet: function(text, count) {
    var clipboard = kelvaroPage.clipboard;
    var n = Math.min(clipboard.length, count - 1);
    for (var i = 0; i < n; ++i)
      HEAPU8[text + i] = clipboard.charCodeAt(i);
    HEAPU8[text + n] = 0;
    return n;
  }
});
