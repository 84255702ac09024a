// The trainee's page: the class code and a name, then the seat: the station
// (class/station/, the same WebAssembly station as kelvaro.html) with the
// exercise's title, brief and clock and the instructor's words beside it.
// The link to the server (the WebSocket /ws/trainee, docs/class/protocol.md)
// keeps the seat's secret in this tab's session storage, so that a reload
// or a lost connection comes back to the same seat; every input is kept
// until the server acknowledges it, and sent again after a reconnection.
// Offline, the station runs on and the page says so.
import { fill, make, show, socketUrl } from '/static/common.js';

const storageKey = 'kelvaro-class-seat';
const $ = (id) => document.getElementById(id);

// Reasons the server closes with after which coming back is pointless.
const finalReasons = ['that seat or its secret is not right', 'this seat was opened in another page'];

// The instructor's commands as the station numbers them.
const commandKinds = { freeze: 1, thaw: 2, trigger: 3, tell: 4, end: 5 };

const link = {
  socket: null,
  seat: null,
  nextSeq: 1,
  acked: 0,
  unacked: [],
  lastSent: 0,
  retry: 500,
  handled: new Set(),
  joinedClass: null,

  load() {
    try {
      const kept = JSON.parse(sessionStorage.getItem(storageKey) || 'null');
      if (kept && kept.seat && kept.secret) {
        this.seat = kept;
        this.nextSeq = kept.nextSeq || 1;
        this.unacked = kept.unacked || [];
        this.handled = new Set(kept.handled || []);
      }
    } catch (error) {
      sessionStorage.removeItem(storageKey);
    }
  },

  save() {
    if (!this.seat)
      return sessionStorage.removeItem(storageKey);
    sessionStorage.setItem(storageKey, JSON.stringify({ ...this.seat, nextSeq: this.nextSeq, unacked: this.unacked,
                                                        handled: [...this.handled] }));
  },

  forget() {
    this.seat = null;
    this.nextSeq = 1;
    this.acked = 0;
    this.unacked = [];
    this.handled = new Set();
    this.save();
  },

  connect() {
    if (this.socket)
      return;
    let socket;
    try {
      socket = new WebSocket(socketUrl('/ws/trainee'));
    } catch (error) {
      this.reconnect();
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      this.retry = 500;
      if (this.seat)
        this.send({ type: 'resume', seat: this.seat.seat, secret: this.seat.secret });
      page.connected(true);
    };
    socket.onmessage = (event) => this.received(JSON.parse(event.data));
    socket.onclose = (event) => {
      if (this.socket !== socket)
        return;
      this.socket = null;
      picture.stop();
      page.connected(false);
      if (finalReasons.includes(event.reason)) {
        if (event.reason === finalReasons[0])
          this.forget();
        page.closedFor(event.reason);
        return;
      }
      this.reconnect();
    };
  },

  reconnect() {
    setTimeout(() => this.connect(), this.retry);
    this.retry = Math.min(this.retry * 2, 5000);
  },

  open() {
    return this.socket && this.socket.readyState === WebSocket.OPEN;
  },

  send(message) {
    if (!this.open())
      return false;
    this.socket.send(JSON.stringify(message));
    return true;
  },

  join(code, name) {
    return this.send({ type: 'join', code, name });
  },

  // An input the station applied, as it reports it: its kind and fields,
  // the ticks run, the station's clock and the exercise time then.
  input(taken) {
    const message = { type: 'input', seq: this.nextSeq++, ...taken };
    this.unacked.push(message);
    this.save();
    this.send(message);
    this.lastSent = Date.now();
  },

  // A digest goes with the last input sent before it, which it follows;
  // offline it is not kept.
  digest(taken) {
    this.send({ type: 'digest', tick: taken.tick, clock: taken.clock, time: taken.time, seq: this.nextSeq - 1,
                tags: taken.tags, ...(taken.final ? { final: true } : {}) });
  },

  resendUnacked() {
    for (const message of this.unacked)
      this.send(message);
    this.lastSent = Date.now();
  },

  received(message) {
    switch (message.type) {
    case 'joined':
      if (message.secret)
        this.seat = { seat: message.seat, secret: message.secret };
      this.acked = message.acked;
      this.nextSeq = Math.max(this.nextSeq, message.received + 1);
      this.unacked = this.unacked.filter((input) => input.seq > this.acked);
      this.joinedClass = message.class;
      this.save();
      this.resendUnacked();
      page.seated(message);
      // A page that was away at the start or at the end learns it here.
      if (message.class.state === 'running')
        station.release();
      if (message.class.state === 'ended')
        station.command({ id: 0, kind: commandKinds.end });
      break;
    case 'ack':
      this.acked = Math.max(this.acked, message.seq);
      this.unacked = this.unacked.filter((input) => input.seq > this.acked);
      this.save();
      break;
    case 'start':
      this.joinedClass.state = 'running';
      this.joinedClass.started = message.started;
      station.release();
      page.status();
      break;
    case 'end':
      this.joinedClass.state = 'ended';
      station.command({ id: 0, kind: commandKinds.end });
      page.status();
      break;
    case 'command':
      // Sent again after a reconnection until the station reports it
      // applied; each is handled once.
      if (this.handled.has(message.id))
        break;
      this.handled.add(message.id);
      this.save();
      station.command({ id: message.id, kind: commandKinds[message.command], text: message.text || message.name });
      break;
    case 'picture':
      if (message.on)
        picture.start();
      else
        picture.stop();
      break;
    case 'error':
      page.error(message.reason);
      break;
    }
  },
};

// The station: started once the seat is known, its clock held until the
// instructor's start (or released at once for a seat that joins a running
// class).
const station = {
  state: null,  // Module.kelvaroClass once loaded
  started: false,

  load(exerciseText, held) {
    if (this.state)
      return;
    if (window.kelvaroStationMissing || typeof window.kelvaroStation !== 'function') {
      page.note(`The station cannot run here: ${window.kelvaroStationMissing || 'its script did not load'}.`);
      return;
    }
    this.state = {
      exercise: new TextEncoder().encode(exerciseText),
      held,
      commands: [],
      wake: null,
      clock: (line) => page.clock(line),
      input: (taken) => link.input(taken),
      digest: (taken) => link.digest(taken),
      shown: (run) => page.shown(run),
      finished: (debrief) => page.finished(debrief),
      failed: (why) => page.note(`The station cannot run this exercise: ${why}`),
    };
    page.cover(held ? 'Waiting for the instructor to start' : null);
    window.kelvaroStation({
      kelvaroClass: this.state,
      locateFile: (path) => `/static/${path}`,
      print: () => {},
      printErr: (text) => console.warn(text),
    }).catch((error) => page.note(`The station did not start: ${error.message || error}`));
  },

  release() {
    if (!this.state || !this.state.held)
      return;
    this.state.held = false;
    page.cover(null);
    if (this.state.wake)
      this.state.wake();
  },

  command(command) {
    if (!this.state || !command.kind)
      return;
    this.state.commands.push(command);
  },
};

// The station's picture, sent while the instructor looks at it: the bands
// of rows that changed since the last picture sent, as PNG, four times a
// second; the whole of it when a look begins.
const picture = {
  timer: 0,
  key: true,
  last: null,
  busy: false,
  scratch: null,
  bandRows: 20,

  start() {
    this.key = true;
    if (!this.timer)
      this.timer = setInterval(() => this.frame(), 250);
  },

  stop() {
    clearInterval(this.timer);
    this.timer = 0;
    this.last = null;
  },

  async frame() {
    const canvas = document.querySelector('#kelvaro canvas:not([hidden])');
    if (this.busy || !canvas || !link.open())
      return;
    this.busy = true;
    try {
      // The client's pixels, whatever the display's scale.
      const width = parseInt(canvas.style.width, 10) || canvas.width;
      const height = parseInt(canvas.style.height, 10) || canvas.height;
      if (!this.scratch || this.scratch.width !== width || this.scratch.height !== height) {
        this.scratch = new OffscreenCanvas(width, height);
        this.last = null;
      }
      const context = this.scratch.getContext('2d', { willReadFrequently: true });
      context.imageSmoothingEnabled = false;
      context.drawImage(canvas, 0, 0, width, height);
      const pixels = context.getImageData(0, 0, width, height).data;
      const key = this.key || !this.last;
      const bands = [];
      for (let y = 0; y < height; y += this.bandRows) {
        const rows = Math.min(this.bandRows, height - y);
        if (!key && sameRows(pixels, this.last, y * width * 4, (y + rows) * width * 4))
          continue;
        const previous = bands[bands.length - 1];
        if (previous && previous.y + previous.h === y)
          previous.h += rows;
        else
          bands.push({ y, h: rows });
      }
      this.last = pixels;
      this.key = false;
      if (bands.length === 0)
        return;
      const message = { type: 'picture', width, height, key, bands: [] };
      let size = 0;
      for (const band of bands) {
        const piece = new OffscreenCanvas(width, band.h);
        piece.getContext('2d').drawImage(this.scratch, 0, band.y, width, band.h, 0, 0, width, band.h);
        const png = base64(await (await piece.convertToBlob({ type: 'image/png' })).arrayBuffer());
        // A message of its own once this one is full.
        if (size + png.length > 96 * 1024 && message.bands.length > 0) {
          link.send(message);
          message.bands = [];
          message.key = false;
          size = 0;
        }
        message.bands.push({ y: band.y, h: band.h, png });
        size += png.length;
      }
      link.send(message);
    } catch (error) {
      console.warn(`the station's picture: ${error.message}`);
    } finally {
      this.busy = false;
    }
  },
};

function sameRows(a, b, from, to) {
  for (let i = from; i < to; ++i) {
    if (a[i] !== b[i])
      return false;
  }
  return true;
}

function base64(buffer) {
  const bytes = new Uint8Array(buffer);
  let text = '';
  for (let at = 0; at < bytes.length; at += 0x8000)
    text += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
  return btoa(text);
}

const page = {
  connected(on) {
    fill($('connection'), on ? '' : make('span', { className: 'offline' },
      station.state ? 'Offline: the station runs on; what you do reaches the server when the connection is back'
                    : 'Offline: reconnecting…'));
  },

  closedFor(reason) {
    show($('seat'), false);
    show($('join'), true);
    fill($('join-message'), reason === finalReasons[1]
      ? 'This seat is open in another page; carry on there, or reload this page to take it back.'
      : 'The server does not know this seat any more; join again.');
  },

  error(reason) {
    fill($('join-message'), reason);
  },

  note(text) {
    fill($('note'), text || '');
    show($('note'), !!text);
  },

  cover(text) {
    fill($('cover'), text || '');
    show($('cover'), !!text);
  },

  clock(line) {
    fill($('clock'), line);
    show($('clock'), true);
  },

  seated(message) {
    show($('join'), false);
    show($('seat'), true);
    fill($('join-message'));
    fill($('title'), message.class.title);
    fill($('trainee'), message.name);
    const paragraphs = [];
    let lines = [];
    for (const line of message.class.brief.concat([''])) {
      if (line === '') {
        if (lines.length > 0)
          paragraphs.push(make('p', {}, lines.join(' ')));
        lines = [];
      } else {
        lines.push(line);
      }
    }
    fill($('brief'), ...paragraphs);
    this.status();
    const state = message.class.state;
    if (station.state || state === 'ended')
      return;
    // A page opened again while its seat's run went on cannot take the run
    // up again: the server keeps it as far as it went, and runs it on.
    if (state === 'running' && (message.runClock > 0 || message.received > 0)) {
      this.note('This page was opened again during the run. The server keeps your run as far as it went and ' +
                'finishes it; the station here cannot take it up again.');
      return;
    }
    station.load(message.exercise.text, state === 'open');
  },

  status() {
    const state = link.joinedClass ? link.joinedClass.state : '';
    const text = { open: 'waiting for the instructor to start', running: 'running', ended: 'ended' }[state] || '';
    fill($('status'), text);
  },

  // What the station's run shows beside it: the freeze, the warnings that
  // hold, and the words told, the exercise's and the instructor's, the
  // newest first.
  shown(run) {
    $('clock').classList.toggle('frozen', run.frozen);
    show($('warnings-title'), run.warnings.length > 0);
    fill($('warnings'), ...run.warnings.map((name) => make('li', {}, name)));
    fill($('words'), ...run.tells.slice().reverse().map((told) =>
      make('li', {}, make('span', { className: 'when' }, told.time), ' ', told.text)));
  },

  finished(debrief) {
    show($('results'), true);
    fill($('objectives'), ...debrief.objectives.map((objective) =>
      make('li', {}, make('span', { className: objective.met ? 'met' : 'missed' }, objective.met ? 'met' : 'not met'),
           ' ', objective.name)));
  },
};

setInterval(() => {
  if (link.unacked.length > 0 && Date.now() - link.lastSent > 5000)
    link.resendUnacked();
}, 1000);

$('join-form').addEventListener('submit', (event) => {
  event.preventDefault();
  const code = $('code').value.trim().toUpperCase();
  const name = $('name').value.trim();
  if (!link.join(code, name))
    fill($('join-message'), 'Not connected to the server; try again in a moment.');
});

link.load();
show($('join'), !link.seat);
page.connected(false);
link.connect();
// For tests: the one link of this page, and its station.
window.kelvaroClass = link;
window.kelvaroClassStation = station;
