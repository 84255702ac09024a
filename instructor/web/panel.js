// The page's side of the exercise panel (instructor/web/main.cpp): beside
// the station's canvas, an "Open exercise..." button over a hidden file
// input, the errors of a bad file, the exercise's title, brief and clock
// (red while frozen), the warnings that hold and the words told to the
// trainee, newest first; the instructor's controls (Freeze or Thaw, a text
// and Tell, a button for each event not yet run); and at the end the
// results and the debrief's files, to open and to save.
//
// The handlers here keep what the instructor did (a file read) and post the
// program a message that wakes it (kelvaroPage.post, as input does): the
// program may be asleep in a wait that has yielded to the browser, so it is
// never called from here. What the panel shows, the clock among it, the
// program tells it as it changes. While a run goes, "Open exercise..." is
// off, as opening one would restart the page. The panel's controls never
// take the keyboard from the canvas.
mergeInto(LibraryManager.library, {
  $kelvaroPanel__deps: ['$kelvaroPage'],
  $kelvaroPanel: {
    // Where a file waits for the restarted page, for this tab only: its
    // name, and its bytes as characters 0 to 255, one a byte, so that every
    // file the program reads fits in what a browser keeps for a page.
    storageKey: 'kelvaro-exercise',
    parts: null,
    largest: 0,
    // The station's window, and the message for a file waiting; the one
    // after it asks to end the run, the next says a command waits.
    window: 0,
    message: 0,
    running: false,
    // {kind, name, bytes} or {kind, name, reason}, kind 1 for a file opened
    // and 2 for the one the page was restarted with; once the program has
    // taken it, it is kept as the one to restart with.
    waiting: null,
    taken: null,
    files: {},
    // The instructor's commands, oldest first, until the program takes them:
    // {kind, argument, bytes}, as kelvaroPanelCommand hands them on.
    commands: [],
    text: null,
    freezing: false,

    style: [
      // The canvas keeps the place and size it has with an empty panel:
      // the panel is as tall as the canvas, and scrolls when it holds more.
      '#kelvaro { display: flex; align-items: stretch; gap: 16px; }',
      '#kelvaro-exercise { order: 1; position: relative; width: 320px; flex: none; }',
      '#kelvaro-exercise > div { position: absolute; inset: 0; overflow-y: auto; color: #d5d8dc;',
      '  font: 14px/1.45 system-ui, sans-serif; }',
      '#kelvaro-exercise button { font: inherit; color: #e8eaed; background: #2d3035; cursor: pointer;',
      '  border: 1px solid #4b4f56; border-radius: 4px; padding: 5px 14px; }',
      '#kelvaro-exercise button:hover { background: #383c42; border-color: #5e636b; }',
      '#kelvaro-exercise button:active { background: #25282c; }',
      '#kelvaro-exercise button:disabled { color: #80868b; cursor: default; }',
      '#kelvaro-exercise h2 { font-size: 16px; margin: 16px 0 6px; color: #f1f3f4; }',
      '#kelvaro-exercise p, #kelvaro-exercise ul { margin: 0 0 8px; }',
      '#kelvaro-exercise ul { padding: 0; list-style: none; }',
      '#kelvaro-exercise .clock { margin: 12px 0; padding: 6px 10px; border: 1px solid #3a3e44;',
      '  border-radius: 4px; background: #222529; font-variant-numeric: tabular-nums; }',
      '#kelvaro-exercise .errors { margin-top: 12px; color: #f28b82; white-space: pre-wrap;',
      '  overflow-wrap: anywhere; font: 12px/1.4 ui-monospace, monospace; }',
      '#kelvaro-exercise .met { color: #81c995; display: inline-block; width: 4.5em; }',
      '#kelvaro-exercise .missed { color: #f28b82; display: inline-block; width: 4.5em; }',
      '#kelvaro-exercise a { color: #8ab4f8; margin-right: 10px; }',
      '#kelvaro-exercise .clock.frozen { color: #f28b82; font-weight: bold; border-color: #f28b82; }',
      '#kelvaro-exercise .warnings p { color: #f28b82; font-weight: bold; }',
      '#kelvaro-exercise .tells p { margin: 0 0 4px; }',
      '#kelvaro-exercise .tells p.newest { background: #fff3c4; color: #202124; padding: 4px 6px; border-radius: 4px;',
      '  font-weight: bold; }',
      '#kelvaro-exercise .instructor { margin-top: 12px; border-top: 1px solid #3a3e44; padding-top: 8px; }',
      '#kelvaro-exercise .instructor button { margin: 0 6px 6px 0; }',
      '#kelvaro-exercise .instructor input { font: inherit; width: 200px; margin: 0 6px 6px 0; padding: 4px 6px;',
      '  color: #e8eaed; background: #222529; border: 1px solid #4b4f56; border-radius: 4px; }',
      '#kelvaro-exercise [hidden] { display: none; }'
    ].join('\n'),

    add: function(parent, tag, className, text) {
      var element = document.createElement(tag);
      if (className)
        element.className = className;
      if (text !== undefined)
        element.textContent = text;
      parent.appendChild(element);
      return element;
    },

    // A click on a control of the panel leaves the keyboard where it was.
    keepFocus: function(control) {
      control.addEventListener('mousedown', function(event) { event.preventDefault(); });
    },

    // Leaving the page loses the run: the browser asks first.
    guard: function(event) {
      event.preventDefault();
      event.returnValue = '';
    },

    // Bytes as a string of the characters 0 to 255, and back, for the
    // session's storage, which keeps strings.
    byteString: function(bytes) {
      var text = '';
      for (var at = 0; at < bytes.length; at += 0x8000)
        text += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
      return text;
    },
    stringBytes: function(text) {
      var bytes = new Uint8Array(text.length);
      for (var i = 0; i < text.length; ++i)
        bytes[i] = text.charCodeAt(i) & 0xFF;
      return bytes;
    },

    build: function() {
      var panel = kelvaroPanel;
      var style = document.createElement('style');
      style.textContent = panel.style;
      document.head.appendChild(style);
      var aside = document.createElement('aside');
      aside.id = 'kelvaro-exercise';
      var inner = panel.add(aside, 'div');
      var parts = {};
      parts.open = panel.add(inner, 'button', '', 'Open exercise\u2026');
      parts.open.type = 'button';
      parts.input = panel.add(inner, 'input');
      parts.input.type = 'file';
      parts.input.hidden = true;
      parts.errors = panel.add(inner, 'div', 'errors');
      parts.title = panel.add(inner, 'h2');
      parts.brief = panel.add(inner, 'div', 'brief');
      parts.clock = panel.add(inner, 'div', 'clock');
      parts.end = panel.add(inner, 'button', '', 'End the exercise now');
      parts.end.type = 'button';
      parts.warnings = panel.add(inner, 'div', 'warnings');
      parts.tells = panel.add(inner, 'div', 'tells');
      parts.instructor = panel.add(inner, 'div', 'instructor');
      parts.freeze = panel.add(parts.instructor, 'button', 'freeze', 'Freeze');
      parts.freeze.type = 'button';
      panel.add(parts.instructor, 'br');
      parts.tellText = panel.add(parts.instructor, 'input', 'tell');
      parts.tellText.type = 'text';
      parts.tellText.placeholder = 'Words for the trainee';
      parts.tell = panel.add(parts.instructor, 'button', '', 'Tell');
      parts.tell.type = 'button';
      parts.events = panel.add(parts.instructor, 'div', 'events');
      parts.results = panel.add(inner, 'ul', 'results');
      parts.links = panel.add(inner, 'p', 'links');
      parts.saves = panel.add(inner, 'p', 'saves');
      parts.note = panel.add(inner, 'p', 'note');
      ['errors', 'title', 'brief', 'clock', 'end', 'warnings', 'tells', 'instructor', 'results', 'links', 'saves',
       'note'].forEach(function(name) {
        parts[name].hidden = true;
      });
      panel.keepFocus(parts.open);
      panel.keepFocus(parts.end);
      panel.keepFocus(parts.freeze);
      panel.keepFocus(parts.tell);
      // The panel keeps the keyboard from itself, but for the tell's text.
      aside.addEventListener('mousedown', function(event) {
        if (event.target !== parts.tellText)
          event.preventDefault();
      });
      // The text takes the keyboard while the instructor types; Enter or Tell
      // sends it and gives the keyboard back to the canvas.
      parts.freeze.addEventListener('click', function() {
        panel.command({kind: panel.freezing ? 3 : 2, argument: 0});
      });
      var tell = function() {
        var text = parts.tellText.value;
        parts.tellText.value = '';
        var canvas = document.querySelector('canvas');
        if (canvas)
          canvas.focus({preventScroll: true});
        if (text === '')
          return;
        // The station's texts are Latin-1; what it has no character for is "?".
        var bytes = new Uint8Array(text.length);
        for (var i = 0; i < text.length; ++i)
          bytes[i] = text.charCodeAt(i) < 256 ? text.charCodeAt(i) : 0x3F;
        panel.command({kind: 4, argument: bytes.length, bytes: bytes});
      };
      parts.tell.addEventListener('click', tell);
      parts.tellText.addEventListener('keydown', function(event) {
        event.stopPropagation();
        if (event.key === 'Enter')
          tell();
      });
      ['keyup', 'keypress'].forEach(function(type) {
        parts.tellText.addEventListener(type, function(event) { event.stopPropagation(); });
      });
      parts.open.addEventListener('click', function() { parts.input.click(); });
      parts.input.addEventListener('change', function() {
        var file = parts.input.files[0];
        parts.input.value = '';
        // The run goes on: a file would restart the page and lose it.
        if (file && !panel.running)
          panel.read(file);
      });
      parts.end.addEventListener('click', function() {
        parts.end.disabled = true;
        kelvaroPage.post(panel.window, panel.message + 1, 0, 0);
      });
      panel.parts = parts;
      document.getElementById('kelvaro').appendChild(aside);
    },

    // Keeps an instructor's command until the program takes it, and wakes
    // the program with the message two after the file's.
    command: function(command) {
      var panel = kelvaroPanel;
      panel.commands.push(command);
      kelvaroPage.post(panel.window, panel.message + 2, 0, 0);
    },

    // What the program may read of the file, one byte more than it reads,
    // so that it can tell a file too large.
    read: function(file) {
      var panel = kelvaroPanel;
      file.slice(0, panel.largest + 1).arrayBuffer().then(function(buffer) {
        panel.waiting = {kind: 1, name: file.name, bytes: new Uint8Array(buffer)};
        kelvaroPage.post(panel.window, panel.message, 0, 0);
      }, function(error) {
        panel.waiting = {kind: 1, name: file.name, reason: error && error.message ? error.message : String(error)};
        kelvaroPage.post(panel.window, panel.message, 0, 0);
      });
    },

    show: function(name, shown) {
      kelvaroPanel.parts[name].hidden = !shown;
    }
  },

  kelvaroPanelStart__deps: ['$kelvaroPanel'],
  kelvaroPanelStart: function(largest, station, message) {
    var panel = kelvaroPanel;
    panel.largest = largest;
    panel.window = station;
    panel.message = message;
    panel.build();
    var name = null;
    var bytes = null;
    try {
      name = sessionStorage.getItem(panel.storageKey + ':name');
      bytes = sessionStorage.getItem(panel.storageKey + ':bytes');
      sessionStorage.removeItem(panel.storageKey + ':name');
      sessionStorage.removeItem(panel.storageKey + ':bytes');
    } catch (error) {
      name = null;
    }
    if (name !== null && bytes !== null)
      panel.waiting = {kind: 2, name: name, bytes: panel.stringBytes(bytes)};
  },

  kelvaroPanelWaiting__deps: ['$kelvaroPanel'],
  kelvaroPanelWaiting: function(nameSize, size, readable) {
    var waiting = kelvaroPanel.waiting;
    if (!waiting)
      return 0;
    var encoder = new TextEncoder();
    waiting.nameBytes = waiting.nameBytes || encoder.encode(waiting.name);
    waiting.content = waiting.bytes || encoder.encode(waiting.reason);
    HEAP32[nameSize >> 2] = waiting.nameBytes.length;
    HEAP32[size >> 2] = waiting.content.length;
    HEAP32[readable >> 2] = waiting.bytes ? 1 : 0;
    return waiting.kind;
  },

  kelvaroPanelTake__deps: ['$kelvaroPanel'],
  kelvaroPanelTake: function(name, bytes) {
    var waiting = kelvaroPanel.waiting;
    HEAPU8.set(waiting.nameBytes, name);
    HEAPU8.set(waiting.content, bytes);
    kelvaroPanel.taken = waiting;
    kelvaroPanel.waiting = null;
  },

  kelvaroPanelRestart__deps: ['$kelvaroPanel'],
  kelvaroPanelRestart: function() {
    var panel = kelvaroPanel;
    var waiting = panel.taken;
    panel.taken = null;
    try {
      sessionStorage.setItem(panel.storageKey + ':name', waiting.name);
      sessionStorage.setItem(panel.storageKey + ':bytes', panel.byteString(waiting.bytes));
    } catch (error) {
      try {
        sessionStorage.removeItem(panel.storageKey + ':name');
      } catch (ignored) {
      }
      // Full, or refused altogether (storage turned off for the page).
      var full = error && (error.name === 'QuotaExceededError' || error.code === 22);
      var kib = Math.ceil(waiting.bytes.length / 1024);
      panel.parts.errors.textContent = waiting.name + ': cannot start it: ' +
        (full ? 'at ' + kib + ' KiB the file is too large for what the browser keeps for this page across ' +
                'its restart (files up to the page\'s limit of ' + (panel.largest >> 10) + ' KiB take twice ' +
                'that of its storage)'
              : 'the browser keeps nothing for this page') + ' (' + error.message + ')';
      panel.show('errors', true);
      return;
    }
    window.removeEventListener('beforeunload', panel.guard);
    location.reload();
  },

  kelvaroPanelErrors__deps: ['$kelvaroPanel'],
  kelvaroPanelErrors: function(lines) {
    var text = UTF8ToString(lines);
    kelvaroPanel.parts.errors.textContent = text;
    kelvaroPanel.show('errors', text !== '');
  },

  kelvaroPanelExercise__deps: ['$kelvaroPanel'],
  kelvaroPanelExercise: function(title, brief) {
    var panel = kelvaroPanel;
    var parts = panel.parts;
    parts.title.textContent = UTF8ToString(title);
    // One paragraph a line, as the program made them.
    parts.brief.textContent = '';
    UTF8ToString(brief).split('\n').forEach(function(paragraph) {
      if (paragraph !== '')
        panel.add(parts.brief, 'p', '', paragraph);
    });
    ['title', 'brief', 'clock', 'end', 'instructor'].forEach(function(name) { panel.show(name, true); });
    window.addEventListener('beforeunload', panel.guard);
    panel.running = true;
    parts.open.disabled = true;
    parts.open.title = 'The exercise runs: end it first';
  },

  kelvaroPanelRun__deps: ['$kelvaroPanel'],
  kelvaroPanelRun: function(events, warnings, tells, freezing, frozen) {
    var panel = kelvaroPanel;
    var parts = panel.parts;
    var lines = function(pointer) {
      return UTF8ToString(pointer).split('\n').filter(function(line) { return line !== ''; });
    };
    parts.warnings.textContent = '';
    lines(warnings).forEach(function(line) { panel.add(parts.warnings, 'p', '', 'Warning: ' + line); });
    panel.show('warnings', parts.warnings.childNodes.length > 0);
    // Newest first, the newest marked.
    parts.tells.textContent = '';
    lines(tells).reverse().forEach(function(line, i) {
      var tab = line.indexOf('\t');
      panel.add(parts.tells, 'p', i === 0 ? 'newest' : '', line.slice(0, tab) + '  ' + line.slice(tab + 1));
    });
    panel.show('tells', parts.tells.childNodes.length > 0);
    parts.events.textContent = '';
    // A file may name thousands: the first twenty left, and how many more.
    var left = lines(events);
    if (left.length > 20)
      panel.add(parts.events, 'p', 'more', '\u2026 and ' + (left.length - 20) + ' more events');
    left.slice(0, 20).forEach(function(line) {
      var tab = line.indexOf('\t');
      var index = Number(line.slice(0, tab));
      var button = panel.add(parts.events, 'button', 'event', line.slice(tab + 1));
      button.type = 'button';
      panel.keepFocus(button);
      button.addEventListener('click', function() {
        button.disabled = true;
        panel.command({kind: 1, argument: index});
      });
    });
    panel.freezing = freezing !== 0;
    parts.freeze.textContent = panel.freezing ? 'Thaw' : 'Freeze';
    parts.clock.classList.toggle('frozen', frozen !== 0);
  },

  kelvaroPanelCommand__deps: ['$kelvaroPanel'],
  kelvaroPanelCommand: function(argument) {
    var command = kelvaroPanel.commands.shift();
    if (!command)
      return 0;
    HEAP32[argument >> 2] = command.argument;
    kelvaroPanel.text = command.bytes || null;
    return command.kind;
  },

  kelvaroPanelTakeText__deps: ['$kelvaroPanel'],
  kelvaroPanelTakeText: function(bytes) {
    if (kelvaroPanel.text)
      HEAPU8.set(kelvaroPanel.text, bytes);
    kelvaroPanel.text = null;
  },

  kelvaroPanelClock__deps: ['$kelvaroPanel'],
  kelvaroPanelClock: function(line) {
    kelvaroPanel.parts.clock.textContent = UTF8ToString(line);
  },

  kelvaroPanelFile__deps: ['$kelvaroPanel'],
  kelvaroPanelFile: function(name, bytes, size) {
    var types = {html: 'text/html;charset=utf-8', json: 'application/json', csv: 'text/csv', png: 'image/png'};
    var fileName = UTF8ToString(name);
    var blob = new Blob([HEAPU8.slice(bytes, bytes + size)], {type: types[fileName.split('.').pop()] || ''});
    kelvaroPanel.files[fileName] = URL.createObjectURL(blob);
  },

  kelvaroPanelDebrief__deps: ['$kelvaroPanel'],
  kelvaroPanelDebrief: function(json, problem) {
    var panel = kelvaroPanel;
    var parts = panel.parts;
    window.removeEventListener('beforeunload', panel.guard);
    panel.running = false;
    parts.open.disabled = false;
    parts.open.title = '';
    panel.show('end', false);
    panel.show('instructor', false);
    panel.show('warnings', false);
    parts.clock.classList.remove('frozen');
    JSON.parse(UTF8ToString(json)).objectives.forEach(function(objective) {
      var item = panel.add(parts.results, 'li');
      panel.add(item, 'span', objective.met ? 'met' : 'missed', objective.met ? 'met' : 'not met');
      item.appendChild(document.createTextNode(objective.name));
    });
    // The page is the one file the browser opens as a page.
    var page = panel.files[Object.keys(panel.files).find(function(name) { return /\.html$/.test(name); })];
    if (page) {
      var open = panel.add(parts.links, 'a', '', 'Open the debrief');
      open.href = page;
      open.target = '_blank';
    }
    parts.saves.appendChild(document.createTextNode('Save: '));
    // In the order the program handed them.
    Object.keys(panel.files).forEach(function(name) {
      var link = panel.add(parts.saves, 'a', '', name);
      link.href = panel.files[name];
      link.download = name;
    });
    var note = UTF8ToString(problem);
    parts.note.textContent = note;
    ['results', 'links', 'saves'].forEach(function(name) { panel.show(name, true); });
    panel.show('note', note !== '');
    // Last, with the panel complete: the browser may handle other tasks
    // while it opens the tab. Outside a click of the user's it may refuse
    // the tab, and the link is there for that.
    if (page && !window.open(page, '_blank')) {
      parts.note.textContent = (note ? note + ' ' : '') + 'The browser did not let the page open the debrief ' +
                               'in a new tab; the link opens it.';
      panel.show('note', true);
    }
  }
});
