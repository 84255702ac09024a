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
  looking: null,
  oldest: null,
};

// Colours of the objectives' pens in the tiles' trends, told apart by
// readers who do not see red from green.
const penColours = ['#0072b2', '#e69f00', '#009e73', '#cc79a7', '#56b4e9', '#d55e00'];
// The trend's span in a tile, in ms of exercise time.
const trendSpan = 120000;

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
    loadTrainees();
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

async function loadClasses(older) {
  const query = older && desk.oldest !== null ? `?before=${desk.oldest}` : '';
  const response = await request('GET', `/api/classes${query}`);
  if (response.status !== 200)
    return;
  const rows = response.body.classes.map((entry) => {
    const actions = make('td', {});
    if (entry.state !== 'ended' && entry.here) {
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
      make('td', { title: entry.here ? 'this server' : 'another server' }, entry.server + (entry.here ? ' (here)' : '')),
      actions);
  });
  if (older)
    $('classes').append(...rows);
  else
    fill($('classes'), ...rows);
  if (response.body.classes.length > 0)
    desk.oldest = response.body.classes[response.body.classes.length - 1].opened;
  show($('more-classes'), response.body.more);
}

$('more-classes').addEventListener('click', () => loadClasses(true));

function runText(run) {
  if (!run)
    return 'not ended';
  return { end: 'to its end', closed: 'ended by the instructor', server: 'ended by the server' }[run.how] || run.how;
}

function debriefLinks(seat, name) {
  const cell = make('td', {});
  const view = make('button', { type: 'button' }, 'Figures');
  view.addEventListener('click', () => showDebrief(seat, name));
  cell.append(view, ' ', make('a', { href: `/api/runs/${seat}/debrief.html`, target: '_blank', rel: 'noopener' }, 'Page'),
              ' ', make('a', { href: `/api/runs/${seat}/debrief.json`, download: 'debrief.json' }, 'debrief.json'));
  return cell;
}

async function classTable(id) {
  const response = await request('GET', `/api/classes/${id}`);
  if (response.status !== 200)
    return;
  const table = response.body;
  show($('table'), true);
  show($('debrief'), false);
  fill($('table-title'), `${table.class.title}: ${table.class.code}, ${table.class.state}`);
  fill($('table-rows'), ...table.seats.map((seat) => make('tr', {},
    make('td', {}, seat.name),
    make('td', {}, timeText(seat.joined)),
    make('td', {}, String(seat.inputs)),
    make('td', {}, seat.lastTime === null ? '—' : clockText(seat.lastTime)),
    make('td', {}, seat.lastAction),
    make('td', {}, runText(seat.run)),
    make('td', {}, seat.run && seat.run.score !== null ? String(seat.run.score) : '—'),
    make('td', {}, seat.run ? `${seat.run.met} of ${seat.run.objectives} met` : '—'),
    make('td', { className: seat.run && seat.run.digestsDisagreeing > 0 ? 'bad' : '' },
         seat.run ? (seat.run.digestsDisagreeing > 0 ? `${seat.run.digestsDisagreeing} differ` : 'agree') : '—'),
    seat.debrief ? debriefLinks(seat.seat, seat.name) : make('td', {}, '—'))));
}

function figure(value) {
  if (value === null || value === undefined)
    return '—';
  return typeof value === 'number' ? String(Math.round(value * 1000) / 1000) : String(value);
}

// A debrief as the store has it: its objectives' figures and its timeline.
async function showDebrief(seat, name) {
  const response = await request('GET', `/api/runs/${seat}/debrief.json`);
  if (response.status !== 200)
    return;
  const debrief = response.body;
  show($('debrief'), true);
  fill($('debrief-title'), `${name}: ${debrief.title}`);
  fill($('debrief-rows'), ...debrief.objectives.map((objective) => make('tr', {},
    make('td', {}, objective.name),
    make('td', { className: objective.met ? 'met' : 'missed' }, objective.met ? 'met' : 'not met'),
    make('td', {}, figure(objective.iae)),
    make('td', {}, figure(objective.max_deviation)),
    make('td', {}, figure(objective.seconds_outside)),
    make('td', {}, figure(objective.settled_at)))));
  fill($('debrief-timeline'), ...debrief.timeline.map((entry) =>
    make('li', { className: entry.kind }, make('span', { className: 'when' }, `${figure(entry.time)} s`), ' ',
         entry.text)));
}

// The trainees' histories across classes, on every server of the store.

async function loadTrainees() {
  const response = await request('GET', '/api/trainees');
  if (response.status !== 200)
    return;
  const picked = $('trainee-pick').value;
  fill($('trainee-pick'), make('option', { value: '' }, 'a trainee…'),
       ...response.body.trainees.map((trainee) =>
         make('option', { value: trainee.name }, `${trainee.name} (${trainee.runs})`)));
  $('trainee-pick').value = picked;
}

$('trainee-pick').addEventListener('change', () => showHistory($('trainee-pick').value));

async function showHistory(name) {
  show($('history'), !!name);
  show($('history-csv'), !!name);
  if (!name)
    return;
  $('history-csv').href = `/api/history.csv?name=${encodeURIComponent(name)}`;
  $('history-csv').download = `history-${name}.csv`;
  const response = await request('GET', `/api/history?name=${encodeURIComponent(name)}`);
  if (response.status !== 200)
    return;
  fill($('history-rows'), ...response.body.runs.map((run) => make('tr', {},
    make('td', {}, timeText(run.started)),
    make('td', {}, run.title),
    make('td', {}, run.code),
    make('td', {}, run.server),
    make('td', {}, runText(run)),
    make('td', {}, run.score === null ? '—' : String(run.score)),
    make('td', {}, `${run.met} of ${run.objectives} met`),
    debriefLinks(run.seat, run.trainee))));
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
  stopLooking();
  fill($('grid'));
  show($('class'), true);
  send({ type: 'watch', class: id });
}

function received(message) {
  switch (message.type) {
  case 'hello':
    if (desk.watching) {
      send({ type: 'watch', class: desk.watching });
      if (desk.looking)
        send({ type: 'look', class: desk.watching, seat: desk.looking });
    }
    break;
  case 'store':
    storeState(message);
    break;
  case 'class':
    if (message.class.id !== desk.watching)
      break;
    showClass(message.class);
    if (message.class.seats) {
      message.class.seats.forEach(tile);
    } else {
      loadClasses();
      loadTrainees();
    }
    break;
  case 'seats':
    if (message.class === desk.watching) {
      // A run that has just ended is in the trainees' histories now.
      const ended = message.seats.some((seat) => seat.run && seat.run.finished &&
        !(desk.tiles.get(seat.seat) && desk.tiles.get(seat.seat).seat.run && desk.tiles.get(seat.seat).seat.run.finished));
      message.seats.forEach(tile);
      if (ended)
        loadTrainees();
    }
    break;
  case 'picture':
    picture(message);
    break;
  case 'commanded': {
    const to = message.seats === 'all' ? 'every seat' : `${message.seats.length} seat(s)`;
    say('class-message', `${message.command} sent to ${to}.`, true);
    break;
  }
  case 'refused':
    // A seat's exercise refused a command: its event had run, it was
    // frozen already.
    say('class-message', `${message.name}: ${message.command} refused: ${message.reason}.`);
    break;
  case 'error':
    say('class-message', message.reason);
    break;
  }
}

function storeState(status) {
  const badge = $('store');
  if (status.behind) {
    badge.className = 'store behind';
    fill(badge, `Store behind since ${new Date(status.since).toLocaleTimeString()}: ${status.pending} ${status.pending === 1 ? 'write waits' : 'writes wait'}` +
                ` (${status.error})`);
  } else {
    badge.className = 'store ok';
    fill(badge, status.dropped > 0 ? `Store: ${status.dropped} writes lost, see the server's log` : 'Store up to date');
  }
}

function showClass(info) {
  // The objectives come with the class as a watch shows it.
  if (info.objectives === undefined && desk.shown && desk.shown.id === info.id)
    info.objectives = desk.shown.objectives;
  if (info.events === undefined && desk.shown && desk.shown.id === info.id)
    info.events = desk.shown.events;
  desk.shown = info;
  fill($('class-title'), info.title);
  fill($('class-code'), info.code);
  const states = { open: 'open: trainees may join', running: 'running', ended: 'ended' };
  fill($('class-state'), states[info.state] || info.state);
  $('start').disabled = info.state !== 'open';
  $('end').disabled = info.state === 'ended';
  // The exercise's named events, to trigger by name: those whose name a
  // trigger can carry (4096 bytes), which is every name a person would give.
  const events = (info.events || []).filter((name) => new TextEncoder().encode(name).length <= 4096);
  const chosen = $('trigger-name').value;
  fill($('trigger-name'), ...events.map((name) => make('option', { value: name }, name)));
  if (events.includes(chosen))
    $('trigger-name').value = chosen;
  for (const id of ['freeze', 'thaw', 'trigger', 'tell'])
    $(id).disabled = info.state !== 'running';
  $('trigger').disabled = $('trigger').disabled || events.length === 0;
  $('trigger-name').disabled = events.length === 0;
  targets();
}

function targets() {
  fill($('targets'), desk.selected.size === 0 ? 'To every seat:' : `To ${desk.selected.size} selected seat(s):`);
}

// One tile a seat: its name, connection and clock, whether frozen, its
// score so far and each objective in its band or not, the warnings, its
// last action, whether the page's digests agree with the server's replay,
// and a small trend of the objectives' tags. A click shows the seat's
// station, live; the box chooses the seat for the commands.
function tile(seat) {
  let entry = desk.tiles.get(seat.seat);
  if (!entry) {
    const element = make('div', { className: 'tile', dataset: { seat: seat.seat } });
    const choose = make('input', { type: 'checkbox', className: 'choose', title: 'Send the commands to this seat' });
    choose.addEventListener('click', (event) => event.stopPropagation());
    choose.addEventListener('change', () => {
      if (choose.checked)
        desk.selected.add(seat.seat);
      else
        desk.selected.delete(seat.seat);
      element.classList.toggle('selected', choose.checked);
      targets();
    });
    element.addEventListener('click', () => lookAt(seat.seat));
    const body = make('div', { className: 'body' });
    const trend = make('canvas', { className: 'trend', width: 200, height: 44 });
    element.append(make('div', { className: 'head' }, choose, make('span', { className: 'name' })), body, trend);
    entry = { element, choose, body, trend, points: [], seat: null };
    desk.tiles.set(seat.seat, entry);
    $('grid').append(element);
  }
  entry.seat = seat;
  entry.element.querySelector('.name').textContent = seat.name;
  // A watch sends the trend kept; an update its new points.
  if (seat.trend.length > 0 && entry.points.length > 0 && seat.trend[0].t <= entry.points[entry.points.length - 1].t)
    entry.points = [];
  entry.points.push(...seat.trend);
  if (entry.points.length > 240)
    entry.points.splice(0, entry.points.length - 240);
  const objectives = (desk.shown && desk.shown.objectives) || [];
  const run = seat.run;
  const rows = [
    make('div', { className: 'row' },
      make('span', {}, make('span', { className: seat.connected && !seat.silent ? 'dot on' : 'dot' }),
        seat.connected ? (seat.silent ? 'online, its station silent' : 'online') : 'offline'),
      make('span', { className: 'time' }, `clock ${clockText(seat.clock)}`)),
    make('div', { className: 'row' },
      make('span', { className: 'score' }, seat.score === null ? 'score —' : `score ${seat.score}`),
      seat.frozen ? make('span', { className: 'frozen' }, 'FROZEN')
        : make('span', { className: 'rate' }, run && run.finished ? runText(run)
          : run ? `${run.stepsPerSecond} steps/s` : 'not started')),
  ];
  if (seat.objectives) {
    rows.push(make('ul', { className: 'objectives' }, ...seat.objectives.map((objective, i) => {
      const state = objective.met !== undefined ? (objective.met ? 'met' : 'missed')
        : objective.inBand === null ? 'unjudged' : objective.inBand ? 'in' : 'out';
      const said = { met: 'met', missed: 'not met', unjudged: 'not judged now', in: 'in band', out: 'out of band' }[state];
      return make('li', { className: state },
        make('span', { className: `pen pen-${i % penColours.length}` }),
        `${objectives[i] ? objectives[i].name : `objective ${i + 1}`}: ${said}` +
          (objective.onTrack || objective.met !== undefined ? '' : ' (missed already)'));
    })));
  }
  if (seat.warnings && seat.warnings.length > 0)
    rows.push(make('div', { className: 'warning' }, seat.warnings.join(', ')));
  rows.push(make('div', { className: 'action' }, seat.lastAction));
  if (seat.digestAgrees === false)
    rows.push(make('div', { className: 'differs', title: seat.disagreement }, 'DIFFERS from the server\'s run'));
  fill(entry.body, ...rows);
  entry.element.classList.toggle('differs', seat.digestAgrees === false);
  drawTrend(entry, objectives);
  if (desk.looking === seat.seat)
    lookState();
}

// The objectives' tags over the last two minutes, each on its own tag's
// range, with its band shaded where it is held to a fixed value.
function drawTrend(entry, objectives) {
  const canvas = entry.trend;
  const context = canvas.getContext('2d');
  const { width, height } = canvas;
  context.clearRect(0, 0, width, height);
  context.fillStyle = '#f6f8fa';
  context.fillRect(0, 0, width, height);
  const points = entry.points;
  if (points.length === 0 || objectives.length === 0)
    return;
  // Two minutes at most, or the whole of a shorter exercise.
  const span = Math.min(trendSpan, (desk.shown && desk.shown.end) || trendSpan);
  const last = points[points.length - 1].t;
  const x = (t) => width - 1 - ((last - t) / span) * (width - 1);
  objectives.forEach((objective, i) => {
    const y = (value) => height - 1 - ((value - objective.low) / (objective.high - objective.low)) * (height - 1);
    const colour = penColours[i % penColours.length];
    if (typeof objective.reference === 'number') {
      context.fillStyle = `${colour}22`;
      const top = y(Math.min(objective.high, objective.reference + objective.band));
      const bottom = y(Math.max(objective.low, objective.reference - objective.band));
      context.fillRect(0, top, width, Math.max(1, bottom - top));
    }
    context.strokeStyle = colour;
    context.lineWidth = 1.5;
    context.beginPath();
    points.forEach((point, k) => {
      if (point.t < last - span)
        return;
      const at = [x(point.t), y(point.v[i])];
      if (k === 0 || points[k - 1].t < last - span)
        context.moveTo(...at);
      else
        context.lineTo(...at);
    });
    context.stroke();
  });
}

// The station's picture of the seat clicked, live: the page sends the
// bands that changed, four times a second, the whole picture first.
function lookAt(seat) {
  if (desk.looking === seat)
    return;
  desk.looking = seat;
  const canvas = $('look-picture');
  canvas.getContext('2d').clearRect(0, 0, canvas.width, canvas.height);
  desk.lookedAt = null;
  show($('look'), true);
  lookState();
  send({ type: 'look', class: desk.watching, seat });
}

function stopLooking() {
  if (desk.looking !== null && desk.socket && desk.socket.readyState === WebSocket.OPEN)
    desk.socket.send(JSON.stringify({ type: 'look', class: desk.watching, seat: null }));
  desk.looking = null;
  show($('look'), false);
}

$('look-close').addEventListener('click', stopLooking);

function lookState() {
  const entry = desk.tiles.get(desk.looking);
  const seat = entry && entry.seat;
  fill($('look-name'), seat ? `${seat.name}'s station` : '');
  const state = !seat || !seat.connected ? 'offline: the last picture it sent'
    : desk.lookedAt ? `live, ${new Date(desk.lookedAt).toLocaleTimeString()}` : 'waiting for its picture…';
  fill($('look-state'), state);
}

function picture(message) {
  if (message.seat !== desk.looking)
    return;
  const canvas = $('look-picture');
  if (canvas.width !== message.width || canvas.height !== message.height) {
    canvas.width = message.width;
    canvas.height = message.height;
  }
  const context = canvas.getContext('2d');
  for (const band of message.bands) {
    const bytes = Uint8Array.from(atob(band.png), (c) => c.charCodeAt(0));
    createImageBitmap(new Blob([bytes], { type: 'image/png' })).then((bitmap) => {
      if (message.seat === desk.looking)
        context.drawImage(bitmap, 0, band.y);
      bitmap.close();
    });
  }
  desk.lookedAt = Date.now();
  lookState();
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
  stopLooking();
  desk.watching = null;
  show($('class'), false);
  loadClasses();
});
$('freeze').addEventListener('click', () => send({ type: 'freeze', class: desk.watching, seats: chosenSeats() }));
$('thaw').addEventListener('click', () => send({ type: 'thaw', class: desk.watching, seats: chosenSeats() }));
$('trigger').addEventListener('click', () => {
  const name = $('trigger-name').value;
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
