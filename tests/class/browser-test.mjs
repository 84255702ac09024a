#!/usr/bin/env node
// The class in Debian's chromium, headless: the real kelvaro-class on a free
// port of 127.0.0.1 with a store of its own (SQLite, or the PostgreSQL
// cluster that tests/class/with-postgres makes), the instructor's page and
// three trainees' pages in one browser. The instructor sets the first
// password with the printed token, uploads a bad and a good exercise, opens
// a class; the trainees join, one of them named as markup would be; the
// instructor starts the class for everyone at once, tells, triggers the
// exercise's event, freezes (a trainee's Enter refused while frozen) and
// thaws, for every seat; the trainees act on their stations, one of
// them offline for a while, one reloading its page; the instructor looks
// at a station's picture live; the runs end, and each debrief the store
// holds equals kelvaro-sim's for the same exercise and the inputs the store
// holds. No page may run what a trainee wrote, and none may break its
// Content-Security-Policy.
//
//   browser-test.mjs KELVARO-CLASS KELVARO-SIM OUT-DIR [STORE-NAME]
//
// With KELVARO_TEST_POSTGRES set the store is that cluster's database
// "postgres", else a SQLite file. Prints "ok   WHAT" or "FAIL WHAT: WHY" per
// check (each named after STORE-NAME when given), keeps the instructor's
// page during the class (instructor.png) and a trainee's (trainee.png) in
// OUT-DIR. Exit code 0 when every check holds, 1 when one fails, 2 when the
// test cannot run.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { sameDebrief, simScript } from './debriefs.mjs';
import { fieldBoxes, launchChromium } from '../web/browser.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const exercise = join(here, 'drill.txt');
const markupName = '<img src=x onerror=alert(1)>';
const password = 'correct horse battery staple';

let failed = 0;
let storeName = '';

// Runs a check; it throws to fail, with the reason as its message, and may
// return a detail for its line.
async function check(what, body) {
  const named = storeName ? `${storeName}: ${what}` : what;
  try {
    const detail = await body();
    console.log(`ok   ${detail ? `${named} (${detail})` : named}`);
  } catch (error) {
    failed += 1;
    console.log(`FAIL ${named}: ${error.message}`);
  }
}

// Starts the server; resolves to { process, base, token } once it has
// printed its addresses.
function startServer(program, store) {
  return new Promise((done, failedToStart) => {
    const server = spawn(program, ['--listen', '127.0.0.1:0', '--store', store, '--name', 'room 1'],
                         { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    const timer = setTimeout(() => failedToStart(new Error(`no address after 30 s: ${err}`)), 30000);
    server.stdout.on('data', (chunk) => {
      out += chunk;
      const found = /instructor: (http:\/\/[^ /]+)\/instructor#token=([A-Za-z0-9_-]+)/.exec(out);
      if (found) {
        clearTimeout(timer);
        done({ process: server, base: found[1], token: found[2], log: () => err });
      }
    });
    server.stderr.on('data', (chunk) => { err += chunk; });
    server.on('exit', (code) => failedToStart(new Error(`kelvaro-class ended with ${code}: ${err}`)));
  });
}

// A page that counts what must never happen on it: a dialog (alert), an
// error thrown by its scripts, a policy violation in its console.
async function watchedPage(context, faults) {
  const page = await context.newPage();
  page.on('dialog', async (dialog) => {
    // The one dialog the pages show: the desk's question before ending a class.
    if (dialog.type() === 'confirm' && dialog.message() === 'End the class for every trainee?')
      return dialog.accept();
    faults.push(`a dialog: ${dialog.message()}`);
    await dialog.dismiss();
  });
  page.on('pageerror', (error) => faults.push(`a script error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error' && /Content Security Policy|Refused to/.test(message.text()))
      faults.push(`the policy refused something: ${message.text()}`);
  });
  return page;
}

// Milliseconds of the class since its start, on the test's clock.
function since(started) {
  return Date.now() - started;
}

async function until(started, millis) {
  const left = millis - since(started);
  if (left > 0)
    await new Promise((done) => setTimeout(done, left));
}

// Clicks a field of the station and types a text into it with Enter, as a
// trainee does.
async function typeInto(page, tag, text) {
  const box = fieldBoxes()[tag - 1];
  const place = await page.locator('#kelvaro canvas').boundingBox();
  await page.mouse.click(place.x + (box.left + box.right + 1) / 2, place.y + (box.top + box.bottom + 1) / 2);
  await page.keyboard.press('Control+A');
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}

// The middles of the station's buttons, in client pixels: the rate buttons
// at the top right, the mode buttons beside the loops' valves, a group's.
const buttons = {
  rate20: [740, 15], rate10: [740, 40], rate2: [740, 65], stop: [740, 90], mode1: [140, 25], mode2: [465, 215],
  group4: [145, 300],
};
async function clickButton(page, name) {
  const place = await page.locator('#kelvaro canvas').boundingBox();
  await page.mouse.click(place.x + buttons[name][0], place.y + buttons[name][1]);
}

// A canvas's size and the SHA-256 of its pixels.
async function pixels(page, selector) {
  return page.evaluate(async (chosen) => {
    const canvas = document.querySelector(chosen);
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', data));
    return { width: canvas.width, height: canvas.height, sha: Array.from(digest).join(',') };
  }, selector);
}

async function request(page, path) {
  return page.evaluate(async (target) => {
    const response = await fetch(target, { credentials: 'same-origin' });
    return { status: response.status, type: response.headers.get('Content-Type'), text: await response.text() };
  }, path);
}

async function main(args) {
  if (args.length !== 3 && args.length !== 4) {
    process.stderr.write('usage: browser-test.mjs KELVARO-CLASS KELVARO-SIM OUT-DIR [STORE-NAME]\n');
    return 2;
  }
  const [program, sim, out] = args;
  storeName = args[3] || '';
  mkdirSync(out, { recursive: true });
  const folder = mkdtempSync(join(tmpdir(), 'kelvaro-class-browser-'));
  const cluster = process.env.KELVARO_TEST_POSTGRES;
  const store = cluster ? `${cluster}/postgres` : `sqlite:${join(folder, 'class.sqlite')}`;
  let server;
  let browser;
  let broke = false;
  try {
    server = await startServer(resolve(program), store);
    browser = await launchChromium();
    const faults = [];
    const desk = await watchedPage(await browser.newContext({ viewport: { width: 1280, height: 1000 } }), faults);
    let code = '';
    let classId = '';

    await check('the first password is set with the printed token', async () => {
      await desk.goto(`${server.base}/instructor#token=${server.token}`);
      await desk.waitForSelector('#first-password:not([hidden])');
      if (await desk.inputValue('#first-token') !== server.token)
        throw new Error('the token from the address is not in its field');
      if (desk.url().includes('token='))
        throw new Error('the token stayed in the address bar');
      await desk.fill('#first-name', 'Ada Lovelace');
      await desk.fill('#first-password-1', password);
      await desk.fill('#first-password-2', password);
      await desk.click('#first-form button');
      await desk.waitForSelector('#desk:not([hidden])');
      return await desk.textContent('#who');
    });

    await check('a bad exercise is refused with the parser\'s messages', async () => {
      const bad = join(folder, 'bad.txt');
      writeFileSync(bad, 'title Bad\nend 1:00\nat 0:10 set 21 5\n');
      await desk.setInputFiles('#upload', bad);
      await desk.waitForSelector('#upload-errors li');
      const errors = await desk.$$eval('#upload-errors li', (items) => items.map((item) => item.textContent));
      if (!errors.some((line) => line.startsWith('bad.txt: line 3: ')))
        throw new Error(`the errors shown: ${JSON.stringify(errors)}`);
      return errors[0];
    });

    await check('a good exercise joins the library and opens a class', async () => {
      await desk.setInputFiles('#upload', exercise);
      await desk.waitForSelector('#exercises tr button');
      await desk.click('#exercises tr button');
      await desk.waitForSelector('#class:not([hidden])');
      await desk.waitForFunction(() => /^[A-Z2-9]{6}$/.test(document.getElementById('class-code').textContent));
      code = await desk.textContent('#class-code');
      return `code ${code}`;
    });

    const seats = [];
    for (const name of ['Grace', 'Alan', markupName]) {
      const context = await browser.newContext({ viewport: { width: 1240, height: 760 } });
      seats.push({ name, page: await watchedPage(context, faults) });
    }
    const [grace, alan, mallory] = seats;
    await check('three trainees join with the code and their stations wait for the start', async () => {
      for (const seat of seats) {
        await seat.page.goto(`${server.base}/`);
        await seat.page.waitForSelector('#join:not([hidden])');
        await seat.page.fill('#code', code.toLowerCase());
        await seat.page.fill('#name', seat.name);
        await seat.page.click('#join-form button');
        await seat.page.waitForSelector('#seat:not([hidden])');
        await seat.page.waitForSelector('#kelvaro canvas:not([hidden])', { timeout: 15000 });
        const cover = await seat.page.textContent('#cover');
        if (cover !== 'Waiting for the instructor to start')
          throw new Error(`${seat.name}'s station says "${cover}"`);
        seat.id = await seat.page.evaluate(() => window.kelvaroClass.seat.seat);
      }
      await desk.waitForFunction((count) => document.querySelectorAll('#grid .tile').length === count, seats.length);
      classId = await desk.evaluate(() => {
        const found = [...document.querySelectorAll('#classes a')].find((a) => /\/api\/classes\/[0-9a-f]{32}\/csv$/
          .test(a.getAttribute('href')));
        return found ? found.getAttribute('href').split('/')[3] : '';
      });
    });

    await check('what a trainee wrote is shown as text and runs nothing', async () => {
      const names = await desk.$$eval('#grid .tile .name', (items) => items.map((item) => item.textContent));
      if (!names.includes(markupName))
        throw new Error(`the tiles' names: ${JSON.stringify(names)}`);
      if (await desk.$('#grid img') !== null)
        throw new Error('the name became an image in the grid');
      const own = await mallory.page.textContent('#trainee');
      if (own !== markupName)
        throw new Error(`the trainee's own page shows ${own}`);
    });

    let started = 0;
    await check('start for everyone: every station starts its clock at once', async () => {
      await desk.click('#start');
      started = Date.now();
      for (const seat of seats)
        await seat.page.waitForFunction(() => document.getElementById('cover').hidden);
      const gap = Date.now() - started;
      for (const seat of seats)
        await seat.page.waitForFunction(() => /^Exercise time 0:0[1-9] of 0:30$/.test(
          document.getElementById('clock').textContent));
      return `released within ${gap} ms`;
    });

    await check('the trainees act; the instructor tells, triggers, freezes and thaws, for all and for one; one page goes offline', async () => {
      await until(started, 2500);
      await typeInto(grace.page, 11, '60');
      // Alan's page loses the server: it says so, runs on, and keeps what
      // it does until it is back.
      await alan.page.evaluate(() => {
        window.savedWebSocket = window.WebSocket;
        window.WebSocket = function() { throw new Error('the test cut the connection'); };
        window.kelvaroClass.socket.close();
      });
      await alan.page.waitForFunction(() => /^Offline/.test(document.getElementById('connection').textContent));
      await desk.fill('#tell-text', 'Watch the level');
      await desk.click('#tell');
      await grace.page.waitForFunction(() => /Watch the level$/.test(document.getElementById('words').textContent));
      await desk.selectOption('#trigger-name', 'Open the outflow wide');
      await desk.click('#trigger');
      // Frozen, the station refuses Enter; the grid shows the seat frozen.
      await desk.click('#freeze');
      await grace.page.waitForFunction(() => /^FROZEN at /.test(document.getElementById('clock').textContent));
      await desk.waitForFunction((seat) => /FROZEN/.test(document.querySelector(`#grid .tile[data-seat="${seat}"]`)
        .textContent), grace.id);
      await typeInto(grace.page, 12, '45');
      await desk.click('#thaw');
      await grace.page.waitForFunction(() => /^Exercise time /.test(document.getElementById('clock').textContent));
      // Words for one seat alone, which is offline: they reach it when it
      // is back.
      await desk.check(`#grid .tile[data-seat="${alan.id}"] input.choose`);
      await desk.fill('#tell-text', 'Alan, mind the trend');
      await desk.click('#tell');
      await desk.uncheck(`#grid .tile[data-seat="${alan.id}"] input.choose`);
      await until(started, 5000);
      await typeInto(alan.page, 11, '60');
      await clickButton(alan.page, 'group4');
      // Mallory's page is opened again: the seat comes back, its run goes
      // on in the server.
      await mallory.page.reload();
      await mallory.page.waitForSelector('#seat:not([hidden])');
      await mallory.page.waitForFunction(() => !document.getElementById('note').hidden);
      await until(started, 7000);
      await clickButton(grace.page, 'rate10');
      await typeInto(grace.page, 19, 'abc');
      const unsent = await alan.page.evaluate(() => window.kelvaroClass.unacked.length);
      await alan.page.evaluate(() => {
        window.WebSocket = window.savedWebSocket;
        window.kelvaroClass.connect();
      });
      await alan.page.waitForFunction(() => window.kelvaroClass.unacked.length === 0 &&
        document.getElementById('connection').textContent === '');
      await alan.page.waitForFunction(() => document.getElementById('words').textContent
        .includes('Alan, mind the trend'));
      if (/Alan, mind the trend/.test(await grace.page.textContent('#words')))
        throw new Error('the words for Alan reached Grace');
      await until(started, 9500);
      await clickButton(grace.page, 'mode2');
      await typeInto(grace.page, 12, '40');
      await until(started, 11000);
      await clickButton(grace.page, 'mode2');
      await clickButton(grace.page, 'rate20');
      return `${unsent} inputs kept offline, then acknowledged`;
    });

    await check('a click on a tile shows that station live, within a second, pixel for pixel', async () => {
      const tile = desk.locator(`#grid .tile[data-seat="${grace.id}"]`);
      const clicked = Date.now();
      await tile.click({ position: { x: 120, y: 60 } });
      await desk.waitForFunction(() => /^live/.test(document.getElementById('look-state').textContent));
      const first = Date.now() - clicked;
      if (first > 1000)
        throw new Error(`the first picture came after ${first} ms`);
      // Stopped, the station's picture changes only with the caret: both
      // canvases agree within a few pictures.
      await clickButton(grace.page, 'stop');
      let same = false;
      let tries = 0;
      for (; tries < 30 && !same; ++tries) {
        await desk.waitForTimeout(100);
        const [seen, shown] = await Promise.all([pixels(grace.page, '#kelvaro canvas'), pixels(desk, '#look-picture')]);
        if (seen.width !== shown.width || seen.height !== shown.height)
          throw new Error(`the picture is ${shown.width}x${shown.height}, the station ${seen.width}x${seen.height}`);
        same = seen.sha === shown.sha;
      }
      await clickButton(grace.page, 'rate20');
      await desk.locator('#look').screenshot({ path: join(out, 'picture.png') });
      await desk.click('#look-close');
      if (!same)
        throw new Error('the picture never showed the station\'s pixels in 3 s');
      return `first picture after ${first} ms, the same pixels after ${tries} looks`;
    });

    await check('the seat grid as the instructor sees it during the class, and a seat as its trainee does', async () => {
      await until(started, 18000);
      await desk.waitForFunction(() => [...document.querySelectorAll('#grid .tile .score')]
        .every((score) => /^score \d+$/.test(score.textContent)));
      await desk.locator('#class').screenshot({ path: join(out, 'instructor.png') });
      await grace.page.screenshot({ path: join(out, 'trainee.png') });
      const tiles = await desk.$$eval('#grid .tile', (items) => items.map((item) => item.textContent));
      if (!tiles.slice(0, 2).every((text) => /online.*clock 0:(1\d|2[0-5])/.test(text)) ||
          !/its station silent.*clock 0:0\d/.test(tiles[2]))
        throw new Error(`the tiles read ${JSON.stringify(tiles)}`);
      return `${join(out, 'instructor.png')}, ${join(out, 'trainee.png')}`;
    });

    await check('every run ends with its exercise; the pages show their results', async () => {
      for (const seat of [grace, alan])
        await seat.page.waitForSelector('#results:not([hidden])', { timeout: 20000 });
      await desk.waitForFunction(() => [...document.querySelectorAll('#grid .tile')]
        .every((tile) => /to its end|ended by the server/.test(tile.textContent)), null, { timeout: 20000 });
    });

    await check('end the class for every trainee', async () => {
      await desk.click('#end');
      for (const seat of seats)
        await seat.page.waitForFunction(() => document.getElementById('status').textContent === 'ended');
    });

    let table = null;
    await check('the class table comes from the store: every run, its score, its digests agreeing', async () => {
      const reply = await request(desk, `/api/classes/${classId}`);
      if (reply.status !== 200)
        throw new Error(`/api/classes/${classId} answered ${reply.status}: ${reply.text}`);
      table = JSON.parse(reply.text);
      const runs = table.seats.map((seat) => seat.run);
      if (runs.some((run) => run === null))
        throw new Error(`not every seat has its run: ${JSON.stringify(table.seats)}`);
      const how = Object.fromEntries(table.seats.map((seat) => [seat.name, seat.run.how]));
      if (how.Grace !== 'end' || how.Alan !== 'end' || how[markupName] !== 'server')
        throw new Error(`the runs ended ${JSON.stringify(how)}`);
      const differing = table.seats.filter((seat) => seat.run.digestsDisagreeing !== 0);
      if (differing.length > 0)
        throw new Error(`the digests of ${differing.map((seat) => seat.name).join(', ')} disagree`);
      return table.seats.map((seat) => `${seat.name} ${seat.run.score}`).join(', ');
    });

    await check('each stored debrief equals kelvaro-sim\'s for the same exercise and inputs', async () => {
      const compared = [];
      for (const seat of table.seats) {
        const inputs = JSON.parse((await request(desk, `/api/runs/${seat.seat}/inputs`)).text).inputs;
        const stored = (await request(desk, `/api/runs/${seat.seat}/debrief.json`)).text;
        const work = join(folder, seat.seat);
        mkdirSync(work, { recursive: true });
        writeFileSync(join(work, 'actions.sim'), simScript(inputs, { 1: 'tell Watch the level', 2: 'trigger Open the outflow wide',
                                                                 5: 'tell Alan, mind the trend' }));
        const result = spawnSync(resolve(sim), ['--exercise', exercise, '--out', join(work, 'sim'), '--trainee', seat.name,
                                                join(work, 'actions.sim')], { encoding: 'utf8' });
        if (result.status !== 0)
          throw new Error(`kelvaro-sim failed for ${seat.name}: ${result.stderr}`);
        const simDebrief = readFileSync(join(work, 'sim', 'debrief.json'), 'utf8');
        if (!sameDebrief(stored, simDebrief)) {
          writeFileSync(join(out, `stored-${compared.length}.json`), stored);
          writeFileSync(join(out, `sim-${compared.length}.json`), simDebrief);
          throw new Error(`${seat.name}'s debrief differs from kelvaro-sim's (both kept in ${out})`);
        }
        if (seat.name === 'Grace' && !stored.includes('enter LRC2.MV \\"45\\": refused: frozen'))
          throw new Error('Grace\'s Enter while frozen is not in her debrief as refused');
        const commands = inputs.filter((input) => ['trigger', 'freeze', 'thaw', 'tell'].includes(input.kind));
        const given = seat.name === 'Alan' ? 5 : 4;
        if (seat.name !== markupName && commands.length !== given)
          throw new Error(`${seat.name}'s page applied ${commands.length} of the instructor's ${given} commands`);
        compared.push(`${seat.name}: ${inputs.length} inputs`);
      }
      return compared.join(', ');
    });

    await check('the debriefs and the trainee\'s history on the instructor\'s page', async () => {
      await desk.click('#classes tr button >> text=Table');
      await desk.waitForSelector('#table-rows tr td button');
      await desk.click('#table-rows tr >> nth=0 >> button');
      await desk.waitForSelector('#debrief:not([hidden]) #debrief-rows tr');
      const page = await request(desk, `/api/runs/${grace.id}/debrief.html`);
      if (page.status !== 200 || !page.text.includes('<svg'))
        throw new Error(`the debrief's page answered ${page.status}`);
      await desk.waitForFunction(() => [...document.querySelectorAll('#trainee-pick option')]
        .some((option) => option.value === 'Grace'));
      await desk.selectOption('#trainee-pick', 'Grace');
      await desk.waitForSelector('#history-rows tr');
      const rows = await desk.$$eval('#history-rows tr', (items) => items.map((item) => item.textContent));
      const csv = await request(desk, `/api/classes/${classId}/csv`);
      if (!csv.text.startsWith('class,code,exercise,trainee,') || csv.text.split('\r\n').length !== 5)
        throw new Error(`the class's CSV: ${csv.text.slice(0, 200)}`);
      return `${rows.length} run(s) in Grace's history`;
    });

    await check('no page ran what it was sent or broke its policy', async () => {
      if (faults.length > 0)
        throw new Error(faults.join('; '));
    });
  } catch (error) {
    process.stderr.write(`browser-test: ${error.message}\n${server ? server.log() : ''}\n`);
    broke = true;
  } finally {
    await browser?.close();
    server?.process.kill('SIGTERM');
    rmSync(folder, { recursive: true, force: true });
  }
  if (broke)
    return 2;
  return failed === 0 ? 0 : 1;
}

process.exitCode = await main(process.argv.slice(2));
