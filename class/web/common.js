// Shared by the trainee's and the instructor's pages. Everything a trainee,
// an instructor or an exercise file wrote reaches the page as text: element
// trees are built with textContent, never from markup, so a name such as
// <img src=x onerror=alert(1)> shows as those characters and runs nothing.
// The server's Content-Security-Policy forbids inline script besides.

// make('div', {className: 'tile'}, child, 'text', ...): an element with its
// properties and children; strings become text nodes.
export function make(tag, properties, ...children) {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(properties || {})) {
    if (name === 'dataset')
      Object.assign(element.dataset, value);
    else
      element[name] = value;
  }
  for (const child of children) {
    if (child === null || child === undefined)
      continue;
    element.append(typeof child === 'string' ? document.createTextNode(child) : child);
  }
  return element;
}

// Empties an element and puts the children in.
export function fill(element, ...children) {
  element.replaceChildren();
  for (const child of children) {
    if (child !== null && child !== undefined)
      element.append(typeof child === 'string' ? document.createTextNode(child) : child);
  }
}

export function show(element, visible) {
  element.hidden = !visible;
}

// "1:05" for 65 000 ms of exercise time.
export function clockText(millis) {
  if (millis === null || millis === undefined)
    return '—';
  const seconds = Math.floor(millis / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

// A wall-clock time, in the reader's own time zone.
export function timeText(millis) {
  if (millis === null || millis === undefined)
    return '—';
  return new Date(millis).toLocaleString();
}

// The WebSocket address of this page's own server.
export function socketUrl(path) {
  return `${location.protocol === 'https:' ? 'wss:' : 'ws:'}//${location.host}${path}`;
}

// A request to the server's API; resolves to {status, body} with the body
// parsed when it is JSON. State-changing requests carry the page's token.
export async function request(method, path, { body, csrf, contentType } = {}) {
  const headers = {};
  if (csrf)
    headers['X-CSRF-Token'] = csrf;
  let sent = body;
  if (body !== undefined && !contentType) {
    headers['Content-Type'] = 'application/json';
    sent = JSON.stringify(body);
  } else if (contentType) {
    headers['Content-Type'] = contentType;
  }
  let response;
  try {
    response = await fetch(path, { method, headers, body: sent, credentials: 'same-origin' });
  } catch {
    // The server is away (restarting, the network gone): an answer like
    // any refusal, which the page shows, rather than an error thrown.
    return { status: 0, body: { error: 'the server cannot be reached; try again in a moment' } };
  }
  const type = response.headers.get('Content-Type') || '';
  const parsed = type.startsWith('application/json') ? await response.json() : await response.text();
  return { status: response.status, body: parsed };
}
