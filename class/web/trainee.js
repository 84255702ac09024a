// The trainee's page: the class code and a name, then the seat. The link to
// the server (the WebSocket /ws/trainee, docs/class/protocol.md) keeps the
// seat's secret in this tab's session storage, so that a reload or a lost
// connection comes back to the same seat; every input is kept until the
// server acknowledges it, and sent again after a reconnection.
//
// The station itself is not on this page yet. When it is, it reports each
// input it applied through link.input() and a digest of the tags every
// second through link.digest(), and it applies the instructor's commands
// that link.onCommand hands it.
import { fill, make, show, socketUrl } from '/static/common.js';

const storageKey = 'kelvaro-class-seat';
const $ = (id) => document.getElementById(id);

// Reasons the server closes with after which coming back is pointless.
const finalReasons = ['that seat or its secret is not right', 'this seat was opened in another page'];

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
  onCommand: null,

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
    const socket = new WebSocket(socketUrl('/ws/trainee'));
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
      page.connected(false);
      if (finalReasons.includes(event.reason)) {
        if (event.reason === finalReasons[0])
          this.forget();
        page.closedFor(event.reason);
        return;
      }
      setTimeout(() => this.connect(), this.retry);
      this.retry = Math.min(this.retry * 2, 5000);
    };
  },

  send(message) {
    if (this.socket && this.socket.readyState === WebSocket.OPEN) {
      this.socket.send(JSON.stringify(message));
      return true;
    }
    return false;
  },

  join(code, name) {
    return this.send({ type: 'join', code, name });
  },

  // An input the station applied: the number of ticks run before it took
  // effect and the exercise time, with the kind's own fields.
  input(kind, fields, tick, time) {
    const message = { type: 'input', seq: this.nextSeq++, tick, time, kind, ...fields };
    this.unacked.push(message);
    this.save();
    this.send(message);
    this.lastSent = Date.now();
  },

  digest(tick, time, tags) {
    this.send({ type: 'digest', tick, time, tags });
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
      break;
    case 'ack':
      this.acked = Math.max(this.acked, message.seq);
      this.unacked = this.unacked.filter((input) => input.seq > this.acked);
      this.save();
      break;
    case 'start':
      this.joinedClass.state = 'running';
      this.joinedClass.started = message.started;
      page.status();
      break;
    case 'end':
      this.joinedClass.state = 'ended';
      page.status();
      break;
    case 'command':
      // Sent again after a reconnection until the station reports it
      // applied; each is handled once.
      if (this.handled.has(message.id))
        break;
      this.handled.add(message.id);
      this.save();
      page.command(message);
      if (this.onCommand)
        this.onCommand(message);
      break;
    case 'error':
      page.error(message.reason);
      break;
    }
  },
};

const page = {
  connected(on) {
    fill($('connection'), on ? '' : make('span', { className: 'offline' }, 'offline: reconnecting…'));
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
  },

  status() {
    const state = link.joinedClass ? link.joinedClass.state : '';
    const text = { open: 'waiting for the instructor to start', running: 'running', ended: 'ended' }[state] || '';
    fill($('status'), text);
  },

  command(message) {
    const what = {
      tell: () => message.text,
      freeze: () => 'The instructor froze the exercise.',
      thaw: () => 'The instructor thawed the exercise.',
      trigger: () => `The instructor triggered ${message.name}.`,
    }[message.command];
    if (what)
      $('words').append(make('li', {}, `${new Date().toLocaleTimeString()}  ${what()}`));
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
// For the station and for tests: the one link of this page.
window.kelvaroClass = link;
