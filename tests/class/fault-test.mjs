#!/usr/bin/env node
// The class when things fall over, in Debian's chromium, headless: the real
// kelvaro-class on 127.0.0.1 with a store of its own (SQLite, or the
// PostgreSQL cluster of tests/class/with-postgres), the instructor's page and
// two trainees' pages, in a class whose exercise runs long enough for:
//
//   - the server killed with SIGKILL mid-class and started again on the same
//     store and port: every page reconnects by itself within 5 s of the
//     server's being back, every input acknowledged before the kill is in
//     the store, what a page did meanwhile reaches it;
//   - a trainee's page offline for OFFLINE seconds (its connection cut, no
//     new one allowed), acting meanwhile, then back: it catches up;
//   - on PostgreSQL, the cluster stopped for STORE-DOWN seconds mid-class:
//     the stations run on, the instructor's page says the store is behind,
//     nothing is acknowledged meanwhile, and every input is acknowledged
//     and stored once the cluster is back;
//
// and then every run ends with its exercise, no digest disagrees, and each
// stored debrief equals kelvaro-sim's for the same exercise and the inputs
// the store holds: the run without the faults.
//
//   fault-test.mjs KELVARO-CLASS KELVARO-SIM OUT-DIR STORE-NAME
//
// OFFLINE and STORE-DOWN are seconds, KELVARO_FAULT_OFFLINE_SECONDS and
// KELVARO_FAULT_STORE_DOWN_SECONDS (60 and 30 by default; scripts/test
// gives shorter ones). Prints "ok   WHAT" or "FAIL WHAT: WHY" per check;
// exit code 0 when all hold, 1 when one fails, 2 when the test cannot run.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { sameDebrief, simScript } from './debriefs.mjs';
import { fieldBoxes, launchChromium } from '../web/browser.mjs';

const password = 'correct horse battery staple';
let failed = 0;
let storeName = '';

async function check(what, body) {
  const named = `${storeName}: ${what}`;
  try {
    const detail = await body();
    console.log(`ok   ${detail ? `${named} (${detail})` : named}`);
  } catch (error) {
    failed += 1;
    console.log(`FAIL ${named}: ${error.message}`);
  }
}

// Starts the server at the address; resolves to { process, base, token,
// log } once it has printed its addresses.
function startServer(program, store, listen) {
  return new Promise((done, failedToStart) => {
    const server = spawn(program, ['--listen', listen, '--store', store, '--name', 'room 1'],
                         { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    const timer = setTimeout(() => failedToStart(new Error(`no address after 30 s: ${err}`)), 30000);
    server.stdout.on('data', (chunk) => {
      out += chunk;
      const found = /instructor: (http:\/\/[^ /]+)\/instructor(?:#token=([A-Za-z0-9_-]+))?/.exec(out);
      if (found) {
        clearTimeout(timer);
        done({ process: server, base: found[1], token: found[2] || '', log: () => err });
      }
    });
    server.stderr.on('data', (chunk) => { err += chunk; });
    server.on('exit', (code, signal) => {
      clearTimeout(timer);
      failedToStart(new Error(`kelvaro-class ended with ${code ?? signal}: ${err}`));
    });
  });
}

function killed(server) {
  return new Promise((done) => {
    server.process.once('exit', () => done());
    server.process.kill('SIGKILL');
  });
}

// The pages' faults: a dialog, a script error, a policy refusal.
async function watchedPage(context, faults) {
  const page = await context.newPage();
  page.on('dialog', async (dialog) => {
    faults.push(`a dialog: ${dialog.message()}`);
    await dialog.dismiss();
  });
  page.on('pageerror', (error) => faults.push(`a script error: ${error.message}`));
  return page;
}

async function typeInto(page, tag, text) {
  const box = fieldBoxes()[tag - 1];
  const place = await page.locator('#kelvaro canvas').boundingBox();
  await page.mouse.click(place.x + (box.left + box.right + 1) / 2, place.y + (box.top + box.bottom + 1) / 2);
  await page.keyboard.press('Control+A');
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}

// The fourth trend group's button, in client pixels.
async function clickGroup4(page) {
  const place = await page.locator('#kelvaro canvas').boundingBox();
  await page.mouse.click(place.x + 145, place.y + 300);
}

async function request(page, path) {
  return page.evaluate(async (target) => {
    const response = await fetch(target, { credentials: 'same-origin' });
    return { status: response.status, text: await response.text() };
  }, path);
}

const link = (page, body) => page.evaluate(body);
const ackedOf = (page) => link(page, () => window.kelvaroClass.acked);
const unackedOf = (page) => link(page, () => window.kelvaroClass.unacked.length);
const online = (page) => link(page, () => document.getElementById('connection').textContent === '');
const exerciseSeconds = (page) => link(page, () => {
  const found = /^Exercise time (\d+):(\d\d)/.exec(document.getElementById('clock').textContent);
  return found ? Number(found[1]) * 60 + Number(found[2]) : -1;
});

async function storedInputs(desk, seat) {
  const reply = await request(desk, `/api/runs/${seat}/inputs`);
  if (reply.status !== 200)
    throw new Error(`/api/runs/${seat}/inputs answered ${reply.status}: ${reply.text}`);
  return JSON.parse(reply.text).inputs;
}

async function main(args) {
  if (args.length !== 4) {
    process.stderr.write('usage: fault-test.mjs KELVARO-CLASS KELVARO-SIM OUT-DIR STORE-NAME\n');
    return 2;
  }
  const [program, sim, out] = args;
  storeName = args[3];
  const offline = Number(process.env.KELVARO_FAULT_OFFLINE_SECONDS || 60);
  const storeDown = Number(process.env.KELVARO_FAULT_STORE_DOWN_SECONDS || 30);
  if (!(offline >= 1 && storeDown >= 1)) {
    process.stderr.write('fault-test: the offline and store-down seconds must be at least 1\n');
    return 2;
  }
  mkdirSync(out, { recursive: true });
  const folder = mkdtempSync(join(tmpdir(), 'kelvaro-class-faults-'));
  const cluster = process.env.KELVARO_TEST_POSTGRES;
  const store = cluster ? `${cluster}/postgres` : `sqlite:${join(folder, 'class.sqlite')}`;
  // Long enough for every fault and a margin: the runs end with it.
  const length = 20 + offline + (cluster ? storeDown : 0) + 20;
  const exercise = join(folder, 'faults.txt');
  writeFileSync(exercise, `title Fault drill\nbrief Bring the level to 60 and keep it there.\n` +
    `objective level: LRC2.PV within 25 of 70 from 3 to ${length}\nend ${length}\n`);
  let server;
  let browser;
  let broke = false;
  try {
    server = await startServer(resolve(program), store, '127.0.0.1:0');
    const listen = server.base.replace('http://', '');
    browser = await launchChromium();
    const faults = [];
    const desk = await watchedPage(await browser.newContext({ viewport: { width: 1280, height: 1000 } }), faults);
    await desk.goto(`${server.base}/instructor#token=${server.token}`);
    await desk.waitForSelector('#first-password:not([hidden])');
    await desk.fill('#first-name', 'Ada Lovelace');
    await desk.fill('#first-password-1', password);
    await desk.fill('#first-password-2', password);
    await desk.click('#first-form button');
    await desk.waitForSelector('#desk:not([hidden])');
    await desk.setInputFiles('#upload', exercise);
    await desk.waitForSelector('#exercises tr button');
    await desk.click('#exercises tr button');
    await desk.waitForFunction(() => /^[A-Z2-9]{6}$/.test(document.getElementById('class-code').textContent));
    const code = await desk.textContent('#class-code');

    const seats = [];
    for (const name of ['Grace', 'Alan']) {
      const page = await watchedPage(await browser.newContext({ viewport: { width: 1240, height: 760 } }), faults);
      await page.goto(`${server.base}/`);
      await page.waitForSelector('#join:not([hidden])');
      await page.fill('#code', code);
      await page.fill('#name', name);
      await page.click('#join-form button');
      await page.waitForSelector('#kelvaro canvas:not([hidden])', { timeout: 15000 });
      seats.push({ name, page, id: await link(page, () => window.kelvaroClass.seat.seat) });
    }
    const [grace, alan] = seats;
    await desk.waitForFunction(() => document.querySelectorAll('#grid .tile').length === 2);
    await desk.click('#start');
    for (const seat of seats)
      await seat.page.waitForFunction(() => document.getElementById('cover').hidden);

    await check('killed with SIGKILL mid-class and started again: every page is back within 5 s, nothing ' +
                'acknowledged is lost', async () => {
      await typeInto(grace.page, 11, '60');
      await clickGroup4(alan.page);
      await typeInto(alan.page, 11, '61');
      for (const seat of seats)
        await seat.page.waitForFunction(() => window.kelvaroClass.unacked.length === 0 && window.kelvaroClass.acked > 0);
      const acked = {};
      for (const seat of seats)
        acked[seat.name] = await ackedOf(seat.page);
      await killed(server);
      for (const seat of seats)
        await seat.page.waitForFunction(() => document.getElementById('connection').textContent !== '');
      // What a page does while the server is gone waits in the page.
      await typeInto(grace.page, 11, '59');
      await grace.page.waitForTimeout(1500);
      server = await startServer(resolve(program), store, listen);
      const back = Date.now();
      for (const seat of seats) {
        await seat.page.waitForFunction(() => document.getElementById('connection').textContent === '' &&
          window.kelvaroClass.unacked.length === 0, null, { timeout: 15000 });
      }
      const took = Date.now() - back;
      if (took > 5000)
        throw new Error(`the pages were back ${took} ms after the server`);
      for (const seat of seats) {
        const stored = await storedInputs(desk, seat.id);
        const seqs = new Set(stored.map((input) => input.seq));
        for (let seq = 1; seq <= acked[seat.name]; ++seq) {
          if (!seqs.has(seq))
            throw new Error(`${seat.name}'s input ${seq}, acknowledged before the kill, is not in the store`);
        }
        if (stored.length !== await ackedOf(seat.page))
          throw new Error(`${seat.name}'s page has ${await ackedOf(seat.page)} acknowledged, the store ${stored.length}`);
      }
      return `back after ${took} ms; acknowledged before the kill: Grace ${acked.Grace}, Alan ${acked.Alan}`;
    });

    await check(`a trainee offline for ${offline} s acts meanwhile and catches up`, async () => {
      await link(alan.page, () => {
        window.savedWebSocket = window.WebSocket;
        window.WebSocket = function() { throw new Error('the test cut the connection'); };
        window.kelvaroClass.socket.close();
      });
      await alan.page.waitForFunction(() => /^Offline/.test(document.getElementById('connection').textContent));
      const before = await exerciseSeconds(alan.page);
      const cut = Date.now();
      await typeInto(alan.page, 11, '62');
      await alan.page.waitForTimeout(Math.max(0, offline * 1000 / 2 - (Date.now() - cut)));
      await clickGroup4(alan.page);
      await typeInto(alan.page, 11, '60');
      await alan.page.waitForTimeout(Math.max(0, offline * 1000 - (Date.now() - cut)));
      const kept = await unackedOf(alan.page);
      const ran = await exerciseSeconds(alan.page) - before;
      if (kept !== 3)
        throw new Error(`the page kept ${kept} inputs offline, not 3`);
      if (ran < offline - 2)
        throw new Error(`the station ran ${ran} s of its exercise in ${offline} s offline`);
      await link(alan.page, () => {
        window.WebSocket = window.savedWebSocket;
        window.kelvaroClass.connect();
      });
      await alan.page.waitForFunction(() => window.kelvaroClass.unacked.length === 0 &&
        document.getElementById('connection').textContent === '', null, { timeout: 15000 });
      const stored = await storedInputs(desk, alan.id);
      if (stored.length !== await ackedOf(alan.page))
        throw new Error(`the store has ${stored.length} of Alan's inputs, the page ${await ackedOf(alan.page)}`);
      return `${kept} inputs kept, the station ran ${ran} s offline`;
    });

    if (cluster) {
      await check(`PostgreSQL stopped for ${storeDown} s mid-class: the class goes on, the instructor sees the store ` +
                  'behind, everything is written once it is back', async () => {
        const stop = spawnSync('bash', ['-c', process.env.KELVARO_TEST_POSTGRES_STOP], { encoding: 'utf8' });
        if (stop.status !== 0)
          throw new Error(`the cluster did not stop: ${stop.stderr}`);
        const stopped = Date.now();
        const before = await exerciseSeconds(grace.page);
        await typeInto(grace.page, 11, '61');
        await typeInto(alan.page, 11, '59');
        await desk.waitForFunction(() => /^Store behind/.test(document.getElementById('store').textContent),
                                   null, { timeout: 20000 });
        const badge = await desk.textContent('#store');
        await grace.page.waitForTimeout(Math.max(0, storeDown * 1000 - (Date.now() - stopped)));
        const waiting = await unackedOf(grace.page);
        const ran = await exerciseSeconds(grace.page) - before;
        const start = spawnSync('bash', ['-c', process.env.KELVARO_TEST_POSTGRES_START], { encoding: 'utf8' });
        if (start.status !== 0)
          throw new Error(`the cluster did not start again: ${start.stderr}`);
        if (waiting === 0)
          throw new Error('an input was acknowledged while the store was down');
        if (ran < storeDown - 2)
          throw new Error(`the station ran ${ran} s of its exercise in ${storeDown} s`);
        for (const seat of seats) {
          await seat.page.waitForFunction(() => window.kelvaroClass.unacked.length === 0, null, { timeout: 30000 });
          const stored = await storedInputs(desk, seat.id);
          if (stored.length !== await ackedOf(seat.page))
            throw new Error(`the store has ${stored.length} of ${seat.name}'s inputs, the page ${await ackedOf(seat.page)}`);
        }
        await desk.waitForFunction(() => !/^Store behind/.test(document.getElementById('store').textContent),
                                   null, { timeout: 20000 });
        return `the desk said "${badge}"; ${waiting} of Grace's inputs waited`;
      });
    }

    await check('every run ends with its exercise, its digests agreeing, its debrief kelvaro-sim\'s for the ' +
                'same inputs', async () => {
      for (const seat of seats)
        await seat.page.waitForSelector('#results:not([hidden])', { timeout: (length + 30) * 1000 });
      const classId = await desk.evaluate(() => {
        const found = [...document.querySelectorAll('#classes a')].find((a) => /\/csv$/.test(a.getAttribute('href')));
        return found ? found.getAttribute('href').split('/')[3] : '';
      });
      let table = null;
      for (let tries = 0; tries < 100; ++tries) {
        table = JSON.parse((await request(desk, `/api/classes/${classId}`)).text);
        if (table.seats.every((seat) => seat.run !== null && seat.debrief))
          break;
        await desk.waitForTimeout(200);
      }
      const compared = [];
      for (const seat of table.seats) {
        if (seat.run === null)
          throw new Error(`${seat.name} has no run in the store`);
        if (seat.run.digestsDisagreeing !== 0)
          throw new Error(`${seat.name}'s digests disagree ${seat.run.digestsDisagreeing} times`);
        const inputs = await storedInputs(desk, seat.seat);
        const stored = (await request(desk, `/api/runs/${seat.seat}/debrief.json`)).text;
        const work = join(folder, seat.seat);
        mkdirSync(work, { recursive: true });
        writeFileSync(join(work, 'actions.sim'), simScript(inputs));
        const result = spawnSync(resolve(sim), ['--exercise', exercise, '--out', join(work, 'sim'), '--trainee', seat.name,
                                                join(work, 'actions.sim')], { encoding: 'utf8' });
        if (result.status !== 0)
          throw new Error(`kelvaro-sim failed for ${seat.name}: ${result.stderr}`);
        if (!sameDebrief(stored, readFileSync(join(work, 'sim', 'debrief.json'), 'utf8'))) {
          writeFileSync(join(out, `stored-${seat.name}.json`), stored);
          throw new Error(`${seat.name}'s debrief differs from kelvaro-sim's (the stored one is in ${out})`);
        }
        compared.push(`${seat.name}: ${inputs.length} inputs, ${seat.run.how}`);
      }
      return compared.join(', ');
    });

    await check('no page ran a dialog or broke', async () => {
      if (faults.length > 0)
        throw new Error(faults.join('; '));
    });
  } catch (error) {
    process.stderr.write(`fault-test: ${error.message}\n${server ? server.log() : ''}\n`);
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
