// The instructor's page: the first password or the log-in, then the desk:
// the exercise library, the classes, and the class on screen with its seat
// grid, fed by the WebSocket /ws/instructor (docs/class/protocol.md).
import { clockText, fill, make, request, show, socketUrl, timeText } from '/static/common.js';

const $ = (id) => document.getElementById(id);

const desk = {
  csrf: '',
  name: '',
  socket: null,
  retry: 500,
  loggedIn: false,
  watching: null,
  shown: null,
  tiles: new Map(),
  selected: new Set(),
};

function say(id, text, good) {
  const element = $(id);
  element.className = good ? 'message good' : 'message';
  fill(element, text || '');
}

function refusal(response) {
  if (response.body && typeof response.body === 'object' && response.body.error)
    return response.body.error;
  return `the server answered ${response.status}`;
}

function took(session) {
  desk.csrf = session.csrf;
  desk.name = session.name;
  const state = session.state;
  show($('first-password'), state === 'first-password');
  show($('login'), state === 'log-in');
  show($('desk'), state === 'ready');
  show($('logout'), state === 'ready');
  fill($('who'), state === 'ready' ? desk.name : '');
  desk.loggedIn = state === 'ready';
  if (state === 'first-password') {
    // The token comes in the address's fragment, which no server sees; it
    // leaves the address bar at once.
    const token = new URLSearchParams(location.hash.slice(1)).get('token');
    if (token) {
      $('first-token').value = token;
      history.replaceState(null, '', location.pathname);
    }
  }
  if (desk.loggedIn) {
    loadExercises();
    loadClasses();
    if (!desk.socket)
      connect();
  } else if (desk.socket) {
    desk.socket.close();
  }
}

async function refreshSession() {
  const response = await request('GET', '/api/session');
  if (response.status === 200)
    took(response.body);
}

$('first-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  if ($('first-password-1').value !== $('first-password-2').value)
    return say('first-message', 'The two passwords differ.');
  const response = await request('POST', '/api/first-password', {
    csrf: desk.csrf,
    body: { token: $('first-token').value, name: $('first-name').value, password: $('first-password-1').value },
  });
  if (response.status !== 200)
    return say('first-message', refusal(response));
  took(response.body);
});

$('login-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  const response = await request('POST', '/api/login', {
    csrf: desk.csrf,
    body: { name: $('login-name').value, password: $('login-password').value },
  });
  $('login-password').value = '';
  if (response.status !== 200)
    return say('login-message', refusal(response));
  say('login-message', '');
  took(response.body);
});

$('logout').addEventListener('click', async () => {
  const response = await request('POST', '/api/logout', { csrf: desk.csrf, body: {} });
  desk.watching = null;
  show($('class'), false);
  if (response.status === 200)
    took(response.body);
  else
    refreshSession();
});

// The library.

$('upload').addEventListener('change', async () => {
  const file = $('upload').files[0];
  fill($('upload-errors'));
  say('upload-message', '');
  if (!file)
    return;
  const bytes = await file.arrayBuffer();
  const response = await request('POST', `/api/exercises?name=${encodeURIComponent(file.name)}`, {
    csrf: desk.csrf, body: bytes, contentType: 'application/octet-stream',
  });
  $('upload').value = '';
  if (response.status === 422) {
    say('upload-message', `${file.name} is not an exercise the station can run:`);
    fill($('upload-errors'), ...response.body.errors.map((error) => make('li', {}, error)));
    return;
  }
  if (response.status !== 200)
    return say('upload-message', refusal(response));
  say('upload-message', response.body.new ? `Added “${response.body.title}”.`
                                          : `“${response.body.title}” is in the library already.`, true);
  loadExercises();
});

async function loadExercises() {
  const response = await request('GET', '/api/exercises');
  if (response.status !== 200)
    return say('upload-message', refusal(response));
  fill($('exercises'), ...response.body.exercises.map((exercise) => {
    const open = make('button', { type: 'button' }, 'Open a class');
    open.addEventListener('click', () => openClass(exercise.sha256));
    return make('tr', {},
      make('td', {}, exercise.title),
      make('td', {}, exercise.fileName),
      make('td', { className: 'sha', title: exercise.sha256 }, exercise.sha256.slice(0, 12)),
      make('td', {}, timeText(exercise.uploaded)),
      make('td', {}, open));
  }));
}

async function openClass(sha256) {
  const response = await request('POST', '/api/classes', { csrf: desk.csrf, body: { exercise: sha256 } });
  if (response.status !== 200)
    return say('upload-message', refusal(response));
  watch(response.body.id);
  loadClasses();
}

async function loadClasses() {
  const response = await request('GET', '/api/classes');
  if (response.status !== 200)
    return;
  fill($('classes'), ...response.body.classes.map((entry) => {
    const actions = make('td', {});
    if (entry.state !== 'ended') {
      const watchButton = make('button', { type: 'button' }, 'Watch');
      watchButton.addEventListener('click', () => watch(entry.id));
      actions.append(watchButton, ' ');
    }
    const tableButton = make('button', { type: 'button' }, 'Table');
    tableButton.addEventListener('click', () => classTable(entry.id));
    actions.append(tableButton, ' ',
      make('a', { href: `/api/classes/${entry.id}/csv`, download: `class-${entry.code}.csv` }, 'CSV'));
    return make('tr', {},
      make('td', {}, timeText(entry.opened)),
      make('td', {}, entry.title),
      make('td', {}, entry.code),
      make('td', {}, entry.state),
      make('td', {}, String(entry.seats)),
      actions);
  }));
}

async function classTable(id) {
  const response = await request('GET', `/api/classes/${id}`);
  if (response.status !== 200)
    return;
  const table = response.body;
  show($('table'), true);
  fill($('table-title'), `${table.class.title}: ${table.class.code}, ${table.class.state}`);
  fill($('table-rows'), ...table.seats.map((seat) => make('tr', {},
    make('td', {}, seat.name),
    make('td', {}, timeText(seat.joined)),
    make('td', {}, String(seat.inputs)),
    make('td', {}, seat.lastTime === null ? '—' : clockText(seat.lastTime)),
    make('td', {}, seat.lastAction))));
}

// The class on screen and its grid.

function connect() {
  const socket = new WebSocket(socketUrl('/ws/instructor'));
  desk.socket = socket;
  socket.onopen = () => {
    desk.retry = 500;
    socket.send(JSON.stringify({ type: 'hello', csrf: desk.csrf }));
  };
  socket.onmessage = (event) => received(JSON.parse(event.data));
  socket.onclose = () => {
    if (desk.socket !== socket)
      return;
    desk.socket = null;
    fill($('store'), '');
    if (!desk.loggedIn)
      return;
    setTimeout(() => refreshSession().then(() => { if (desk.loggedIn && !desk.socket) connect(); }), desk.retry);
    desk.retry = Math.min(desk.retry * 2, 5000);
  };
}

function send(message) {
  if (desk.socket && desk.socket.readyState === WebSocket.OPEN)
    desk.socket.send(JSON.stringify(message));
  else
    say('class-message', 'Not connected to the server; try again in a moment.');
}

function watch(id) {
  desk.watching = id;
  desk.tiles = new Map();
  desk.selected = new Set();
  fill($('grid'));
  show($('class'), true);
  send({ type: 'watch', class: id });
}

function received(message) {
  switch (message.type) {
  case 'hello':
    if (desk.watching)
      send({ type: 'watch', class: desk.watching });
    break;
  case 'store':
    storeState(message);
    break;
  case 'class':
    if (message.class.id !== desk.watching)
      break;
    showClass(message.class);
    if (message.class.seats)
      message.class.seats.forEach(tile);
    else
      loadClasses();
    break;
  case 'seats':
    if (message.class === desk.watching)
      message.seats.forEach(tile);
    break;
  case 'commanded': {
    const to = message.seats === 'all' ? 'every seat' : `${message.seats.length} seat(s)`;
    say('class-message', `${message.command} sent to ${to}.`, true);
    break;
  }
  case 'error':
    say('class-message', message.reason);
    break;
  }
}

function storeState(status) {
  const badge = $('store');
  if (status.behind) {
    badge.className = 'store behind';
    fill(badge, `Store behind since ${new Date(status.since).toLocaleTimeString()}: ${status.pending} writes wait` +
                ` (${status.error})`);
  } else {
    badge.className = 'store ok';
    fill(badge, status.dropped > 0 ? `Store: ${status.dropped} writes lost, see the server's log` : 'Store up to date');
  }
}

function showClass(info) {
  desk.shown = info;
  fill($('class-title'), info.title);
  fill($('class-code'), info.code);
  const states = { open: 'open: trainees may join', running: 'running', ended: 'ended' };
  fill($('class-state'), states[info.state] || info.state);
  $('start').disabled = info.state !== 'open';
  $('end').disabled = info.state === 'ended';
  for (const id of ['freeze', 'thaw', 'trigger', 'tell'])
    $(id).disabled = info.state !== 'running';
  targets();
}

function targets() {
  fill($('targets'), desk.selected.size === 0 ? 'To every seat:' : `To ${desk.selected.size} selected seat(s):`);
}

// One tile a seat: its name, connection and clock, whether frozen, its last
// action, and the places of its score and objectives, which the server's
// own run of each trainee's inputs fills in.
function tile(seat) {
  let entry = desk.tiles.get(seat.seat);
  if (!entry) {
    const element = make('div', { className: 'tile', dataset: { seat: seat.seat } });
    element.addEventListener('click', () => {
      if (desk.selected.has(seat.seat))
        desk.selected.delete(seat.seat);
      else
        desk.selected.add(seat.seat);
      element.classList.toggle('selected', desk.selected.has(seat.seat));
      targets();
    });
    entry = { element };
    desk.tiles.set(seat.seat, entry);
    $('grid').append(element);
  }
  fill(entry.element,
    make('div', { className: 'name' }, seat.name),
    make('div', { className: 'row' },
      make('span', {}, make('span', { className: seat.connected ? 'dot on' : 'dot' }),
        seat.connected ? 'online' : 'offline'),
      make('span', {}, `clock ${clockText(seat.clock)}`)),
    make('div', { className: 'row' },
      make('span', { className: 'frozen' }, seat.frozen ? 'FROZEN' : ''),
      make('span', {}, `${seat.inputs} inputs`)),
    make('div', { className: 'action' }, seat.lastAction),
    make('div', { className: 'row' },
      make('span', {}, `score ${seat.score === null ? '—' : seat.score}`),
      make('span', {}, `objectives ${seat.objectives === null ? '—' : seat.objectives.length}`)));
}

function chosenSeats() {
  return desk.selected.size === 0 ? 'all' : [...desk.selected];
}

$('start').addEventListener('click', () => send({ type: 'start', class: desk.watching }));
$('end').addEventListener('click', () => {
  if (confirm('End the class for every trainee?'))
    send({ type: 'end', class: desk.watching });
});
$('leave').addEventListener('click', () => {
  desk.watching = null;
  show($('class'), false);
  loadClasses();
});
$('freeze').addEventListener('click', () => send({ type: 'freeze', class: desk.watching, seats: chosenSeats() }));
$('thaw').addEventListener('click', () => send({ type: 'thaw', class: desk.watching, seats: chosenSeats() }));
$('trigger').addEventListener('click', () => {
  const name = $('trigger-name').value.trim();
  if (name)
    send({ type: 'trigger', class: desk.watching, seats: chosenSeats(), name });
});
$('tell').addEventListener('click', () => {
  const text = $('tell-text').value.trim();
  if (!text)
    return;
  send({ type: 'tell', class: desk.watching, seats: chosenSeats(), text });
  $('tell-text').value = '';
});

refreshSession();
