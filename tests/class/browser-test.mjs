#!/usr/bin/env node
// The class in Debian's chromium, headless: the real kelvaro-class on a free
// port of 127.0.0.1 with a store of its own, the instructor's page and three
// trainees' pages in one browser. The instructor sets the first password
// with the printed token, uploads a bad and a good exercise, opens a class;
// the trainees join, one of them named as markup would be; the instructor
// starts the class, tells every seat something, and ends it; a trainee's
// page reloaded comes back to its seat. No page may run what a trainee
// wrote, and none may break its Content-Security-Policy.
//
//   browser-test.mjs KELVARO-CLASS OUT-DIR
//
// Prints "ok   WHAT" or "FAIL WHAT: WHY" per check, keeps the instructor's
// page and a trainee's as instructor.png and trainee.png in OUT-DIR. Exit code 0 when every check holds, 1
// when one fails, 2 when the test cannot run.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { launchChromium } from '../web/browser.mjs';

const tree = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const exercise = join(tree, 'docs/exercises/level-set-point.txt');
const markupName = '<img src=x onerror=alert(1)>';
const trainees = ['Grace', 'Alan', markupName];

let failed = 0;

// Runs a check; it throws to fail, with the reason as its message, and may
// return a detail for its line.
async function check(what, body) {
  try {
    const detail = await body();
    console.log(`ok   ${detail ? `${what} (${detail})` : what}`);
  } catch (error) {
    failed += 1;
    console.log(`FAIL ${what}: ${error.message}`);
  }
}

// Starts the server; resolves to { process, base, token } once it has
// printed its addresses.
function startServer(program, store) {
  return new Promise((done, failed) => {
    const server = spawn(program, ['--listen', '127.0.0.1:0', '--store', `sqlite:${store}`],
                         { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    const timer = setTimeout(() => failed(new Error(`no address after 30 s: ${err}`)), 30000);
    server.stdout.on('data', (chunk) => {
      out += chunk;
      const found = /instructor: (http:\/\/[^ /]+)\/instructor#token=([A-Za-z0-9_-]+)/.exec(out);
      if (found) {
        clearTimeout(timer);
        done({ process: server, base: found[1], token: found[2] });
      }
    });
    server.stderr.on('data', (chunk) => { err += chunk; });
    server.on('exit', (code) => failed(new Error(`kelvaro-class ended with ${code}: ${err}`)));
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

async function main(args) {
  if (args.length !== 2) {
    process.stderr.write('usage: browser-test.mjs KELVARO-CLASS OUT-DIR\n');
    return 2;
  }
  const [program, out] = args;
  mkdirSync(out, { recursive: true });
  const folder = mkdtempSync(join(tmpdir(), 'kelvaro-class-browser-'));
  let server;
  let browser;
  let broke = false;
  try {
    server = await startServer(resolve(program), join(folder, 'class.sqlite'));
    browser = await launchChromium();
    const faults = [];
    const desk = await watchedPage(await browser.newContext({ viewport: { width: 1280, height: 900 } }), faults);
    let code = '';

    await check('the first password is set with the printed token', async () => {
      await desk.goto(`${server.base}/instructor#token=${server.token}`);
      await desk.waitForSelector('#first-password:not([hidden])');
      if (await desk.inputValue('#first-token') !== server.token)
        throw new Error('the token from the address is not in its field');
      if (desk.url().includes('token='))
        throw new Error('the token stayed in the address bar');
      await desk.fill('#first-name', 'Ada Lovelace');
      await desk.fill('#first-password-1', 'correct horse battery staple');
      await desk.fill('#first-password-2', 'correct horse battery staple');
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
    for (const name of trainees) {
      const context = await browser.newContext({ viewport: { width: 1100, height: 800 } });
      const page = await watchedPage(context, faults);
      seats.push({ name, page });
    }
    await check('three trainees join with the code', async () => {
      for (const seat of seats) {
        await seat.page.goto(`${server.base}/`);
        await seat.page.waitForSelector('#join:not([hidden])');
        await seat.page.fill('#code', code.toLowerCase());
        await seat.page.fill('#name', seat.name);
        await seat.page.click('#join-form button');
        await seat.page.waitForSelector('#seat:not([hidden])');
        const title = await seat.page.textContent('#title');
        if (!title)
          throw new Error(`${seat.name} sees no title`);
      }
      await desk.waitForFunction((count) => document.querySelectorAll('#grid .tile').length === count, seats.length);
    });

    await check('what a trainee wrote is shown as text and runs nothing', async () => {
      const names = await desk.$$eval('#grid .tile .name', (items) => items.map((item) => item.textContent));
      if (!names.includes(markupName))
        throw new Error(`the tiles' names: ${JSON.stringify(names)}`);
      if (await desk.$('#grid img') !== null)
        throw new Error('the name became an image in the grid');
      const own = await seats[2].page.textContent('#trainee');
      if (own !== markupName)
        throw new Error(`the trainee's own page shows ${own}`);
    });

    await check('start for everyone, then words to every seat', async () => {
      await desk.click('#start');
      for (const seat of seats)
        await seat.page.waitForFunction(() => document.getElementById('status').textContent === 'running');
      await desk.fill('#tell-text', 'Watch the level');
      await desk.click('#tell');
      for (const seat of seats)
        await seat.page.waitForFunction(() => /Watch the level$/.test(document.getElementById('words').textContent));
    });

    await check('a reloaded trainee page comes back to its seat', async () => {
      const page = seats[0].page;
      await page.reload();
      await page.waitForSelector('#seat:not([hidden])');
      await page.waitForFunction(() => document.getElementById('status').textContent === 'running');
      if (!(await page.$eval('#join', (element) => element.hidden)))
        throw new Error('the join form is shown again');
      await desk.waitForFunction(() => document.querySelectorAll('#grid .dot.on').length === 3);
    });

    await check('the seat grid as the instructor sees it, and a seat as its trainee does', async () => {
      await desk.screenshot({ path: join(out, 'instructor.png'), fullPage: true });
      await seats[1].page.screenshot({ path: join(out, 'trainee.png'), fullPage: true });
      return `${join(out, 'instructor.png')}, ${join(out, 'trainee.png')}`;
    });

    await check('end the class for every trainee', async () => {
      await desk.click('#end');
      for (const seat of seats)
        await seat.page.waitForFunction(() => document.getElementById('status').textContent === 'ended');
    });

    await check('no page ran what it was sent or broke its policy', async () => {
      if (faults.length > 0)
        throw new Error(faults.join('; '));
    });
  } catch (error) {
    process.stderr.write(`browser-test: ${error.message}\n`);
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
