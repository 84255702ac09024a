#!/usr/bin/env node
// What kelvaro's window and kelvaro.html cost against the least that their
// work can cost, measured side by side: each run measures every case below
// in turn for SECONDS, the runs interleave them, and the tables give the
// medians of the runs and the ratios the goals are about.
//
//   desktop, each on a private Xvfb of its own:
//     wake      bench/kelvaro-wake-floor: a program that only wakes 20
//               times a second
//     memmove   bench/kelvaro-scroll-floor memmove: the chart block moved
//               by memmove in shared memory and put, 20 times a second
//     server    bench/kelvaro-scroll-floor server: the block scrolled on
//               the server (XCopyArea), only the new column put
//     kelvaro   the window at 20 ticks a second, and stopped ("0    sec")
//   browser, each in a fresh headless Chromium (as the browser tests run it):
//     blank     bench/floor-blank.html: a page with a 20 Hz timer
//     sleep     kelvaro-sleep-floor.html (bench/web/, built by the web
//               preset beside kelvaro.html): a WebAssembly loop that only
//               sleeps through Asyncify 20 times a second, as kelvaro.html's
//               message loop waits
//     put       bench/floor-put.html: the block scrolled in the page's
//               pixels and put with putImageData 20 times a second
//     page      kelvaro.html at 20 ticks a second, and stopped
//
// A share is run time (nanoseconds from /proc/PID/task/*/schedstat, summed
// over every thread) over wall time, as a per cent of one core: of the
// program and of its X server; of all of Chromium's processes, of its
// renderers and of its GPU process. The ticks kelvaro ran are read from its
// chart, which scrolls one pixel a tick, and checked against 20 a second.
//
//   bench/floors.mjs [--runs N] [--seconds S] [--only desktop|web]
//                    [--kelvaro PATH] [--page PATH]
//                    [--before-kelvaro PATH] [--before-page PATH]
//
// PATH defaults: build/default/ui/kelvaro and build/web/kelvaro.html; the
// floor programs are looked for in bench/ beside kelvaro's build. The
// --before- ones add the same cases for another build (the tree before a
// change) to every run, and the tables give after against before. The
// browser cases need tests/web's playwright-core: (cd tests/web && npm ci).
// Exits 0 when every goal is met, 1 when one is missed, 2 when the
// measurement itself fails.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { dirname, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const tree = resolve(here, '..');
// The processes this command started, ended by fail() too.
const children = new Set();

function fail(message) {
  process.stderr.write(`floors: ${message}\n`);
  stopAll();
  process.exit(2);
}

// ---- options

const options = {
  runs: 5, seconds: 20, only: null,
  kelvaro: resolve(tree, 'build/default/ui/kelvaro'), page: resolve(tree, 'build/web/kelvaro.html'),
  beforeKelvaro: null, beforePage: null,
};
for (let i = 2; i < process.argv.length; ++i) {
  const name = process.argv[i];
  const value = process.argv[i + 1];
  const take = () => {
    if (value === undefined)
      fail(`${name} wants a value`);
    ++i;
    return value;
  };
  switch (name) {
  case '--runs': options.runs = Number(take()); break;
  case '--seconds': options.seconds = Number(take()); break;
  case '--only': options.only = take(); break;
  case '--kelvaro': options.kelvaro = resolve(take()); break;
  case '--page': options.page = resolve(take()); break;
  case '--before-kelvaro': options.beforeKelvaro = resolve(take()); break;
  case '--before-page': options.beforePage = resolve(take()); break;
  default: fail(`unknown option ${name}; see the head of bench/floors.mjs`);
  }
}
if (!Number.isInteger(options.runs) || options.runs < 1 || options.runs > 100)
  fail('--runs must be a whole number from 1 to 100');
// The ticks must stay below the chart's width (790) by the second look.
if (!Number.isInteger(options.seconds) || options.seconds < 2 || options.seconds > 35)
  fail('--seconds must be a whole number from 2 to 35');
if (options.only !== null && options.only !== 'desktop' && options.only !== 'web')
  fail('--only must be desktop or web');
const desktop = options.only !== 'web';
const web = options.only !== 'desktop';

// The tick period and the chart's place, from the one header that holds them.
function uiConstant(name) {
  const files = ['ui/commands.h', 'ui/ui.h', 'ui/station.h'].map((file) => readFileSync(resolve(tree, file), 'utf8')).join('\n');
  const match = new RegExp(`constexpr [A-Za-z_]+ ${name} = ([0-9]+);`).exec(files);
  if (!match)
    fail(`cannot read ${name} from ui/`);
  return Number(match[1]);
}
const period = uiConstant('periodRate20');
const plotTop = uiConstant('plotTop');
const plotBottom = uiConstant('plotBottom');
const plotRight = uiConstant('plotRight');
const perSecond = 1000 / period;

// ---- processes

function start(command, args, spawnOptions = {}) {
  const child = spawn(command, args, { stdio: ['ignore', 'ignore', 'pipe'], ...spawnOptions });
  child.stderrText = '';
  child.stderr?.on('data', (data) => { child.stderrText = (child.stderrText + data).slice(-2000); });
  child.ended = new Promise((done) => child.on('exit', (code, signal) => done({ code, signal })));
  child.on('error', (error) => { child.failure = error; });
  children.add(child);
  child.ended.then(() => children.delete(child));
  return child;
}
async function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null)
    return;
  child.kill('SIGTERM');
  const late = setTimeout(() => child.kill('SIGKILL'), 3000);
  await child.ended;
  clearTimeout(late);
}
function stopAll() {
  for (const child of children)
    child.kill('SIGKILL');
}
process.on('SIGINT', () => fail('interrupted'));
process.on('SIGTERM', () => fail('terminated'));

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// Nanoseconds the threads of a process have run, summed; null when it is gone.
function runNs(pid) {
  let threads;
  try {
    threads = readdirSync(`/proc/${pid}/task`);
  } catch {
    return null;
  }
  let sum = 0;
  for (const thread of threads) {
    try {
      sum += Number(readFileSync(`/proc/${pid}/task/${thread}/schedstat`, 'utf8').split(' ')[0]);
    } catch {
      // a thread that ended meanwhile
    }
  }
  return sum;
}

// Every descendant of a process: pid, run time and what Chromium calls it.
function descendants(pid, into = new Map()) {
  let threads = [];
  try {
    threads = readdirSync(`/proc/${pid}/task`);
  } catch {
    return into;
  }
  for (const thread of threads) {
    let list = [];
    try {
      list = readFileSync(`/proc/${pid}/task/${thread}/children`, 'utf8').split(/\s+/).filter(Boolean);
    } catch {
      continue;
    }
    for (const child of list) {
      const ns = runNs(child);
      if (ns === null)
        continue;
      let type = 'browser';
      try {
        const match = /--type=([a-z-]+)/.exec(readFileSync(`/proc/${child}/cmdline`, 'utf8'));
        if (match)
          type = match[1];
      } catch {
        // gone meanwhile
      }
      into.set(child, { ns, type });
      descendants(child, into);
    }
  }
  return into;
}

const nowNs = () => process.hrtime.bigint();

// ---- desktop

async function startXvfb() {
  const xvfb = start('Xvfb', ['-displayfd', '3', '-screen', '0', '1024x768x24', '-nolisten', 'tcp', '-noreset'],
                     { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  const display = await new Promise((done) => {
    let text = '';
    xvfb.stdio[3].on('data', (data) => {
      text += data;
      if (text.includes('\n'))
        done(text.trim());
    });
    xvfb.ended.then(() => done(null));
    setTimeout(() => done(null), 10000);
  });
  if (display === null) {
    await stop(xvfb);
    fail(`cannot start Xvfb: ${xvfb.failure?.message ?? xvfb.stderrText.split('\n').slice(-3).join(' ')}`);
  }
  const env = { ...process.env, DISPLAY: `:${display}` };
  delete env.WAYLAND_DISPLAY;
  return { xvfb, env };
}

function run(command, args, env) {
  const result = spawnSync(command, args, { env, encoding: 'buffer', maxBuffer: 64 << 20 });
  if (result.error)
    fail(`${command}: ${result.error.message}`);
  return result;
}

async function kelvaroWindow(env, program) {
  for (let i = 0; i < 100; ++i) {
    const found = run('xdotool', ['search', '--name', '^KELVARO$'], env).stdout.toString().trim().split('\n')[0];
    if (found)
      return found;
    if (program.exitCode !== null)
      fail(`kelvaro ended before its window appeared: ${program.stderrText}`);
    await sleep(100);
  }
  fail('no window named KELVARO appeared');
}

// The client area's place on the screen: the frame, if any, lies around
// a client of 794 by 575, as the end-to-end tests find it.
function clientPlace(env, window) {
  const info = run('xwininfo', ['-id', window], env).stdout.toString();
  const field = (name) => Number(new RegExp(`${name}: *(-?[0-9]+)`).exec(info)?.[1]);
  const border = (field('Width') - 794) / 2;
  return { x: field('Absolute upper-left X') + border, y: field('Absolute upper-left Y') + field('Height') - 575 - border };
}

// The leftmost column of the chart with a pixel that is not black, and the
// wall time in the middle of the screenshot that showed it.
function chartLeft(env, client) {
  const width = plotRight + 1;
  const height = plotBottom - plotTop + 1;
  const before = Date.now();
  const shot = run('import', ['-window', 'root', '-crop', `${width}x${height}+${client.x}+${client.y + plotTop}`,
                              '+repage', '-depth', '8', 'rgb:-'], env);
  const after = Date.now();
  if (shot.status !== 0 || shot.stdout.length !== width * height * 3)
    fail(`screenshot failed: ${shot.stderr.toString().trim()}`);
  let left = width;
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < left; ++x) {
      const i = (y * width + x) * 3;
      if (shot.stdout[i] || shot.stdout[i + 1] || shot.stdout[i + 2]) {
        left = x;
        break;
      }
    }
  }
  return { left, time: (before + after) / 2 };
}

// Measures the programs' and the X server's run time over the seconds.
async function measureDesktop(pids, xvfbPid) {
  const programs0 = pids.map(runNs);
  const server0 = runNs(xvfbPid);
  const wall0 = nowNs();
  await sleep(options.seconds * 1000);
  const programs1 = pids.map(runNs);
  const server1 = runNs(xvfbPid);
  const wall1 = nowNs();
  if (programs1.some((ns) => ns === null) || server1 === null)
    return null;
  const wall = Number(wall1 - wall0);
  return {
    program: programs1.reduce((sum, ns, i) => sum + ns - programs0[i], 0) / wall,
    server: (server1 - server0) / wall,
  };
}

async function floorProgram(args) {
  const { xvfb, env } = await startXvfb();
  const program = start(args[0], args.slice(1), { env });
  await sleep(1500);
  if (program.exitCode !== null)
    fail(`${args.join(' ')} ended: ${program.stderrText.trim()}`);
  const shares = await measureDesktop([program.pid], xvfb.pid);
  await stop(program);
  await stop(xvfb);
  if (!shares)
    fail(`${args.join(' ')} ended during the run: ${program.stderrText.trim()}`);
  return shares;
}

async function kelvaroCase(path, stopped) {
  const { xvfb, env } = await startXvfb();
  const program = start(path, [], { env });
  const window = await kelvaroWindow(env, program);
  const client = clientPlace(env, window);
  // Let the traces grow a little first.
  await sleep(1000);
  if (stopped) {
    run('xdotool', ['mousemove', '--sync', String(client.x + 740), String(client.y + 88), 'click', '1'], env);
    await sleep(1000);
  }
  await sleep(500);
  const first = chartLeft(env, client);
  if (!(first.left > 0 && first.left < plotRight))
    fail(`no trace end on kelvaro's chart at the first look (left column ${first.left})`);
  const shares = await measureDesktop([program.pid], xvfb.pid);
  const second = chartLeft(env, client);
  await stop(program);
  await stop(xvfb);
  if (!shares)
    fail(`kelvaro ended during the run: ${program.stderrText.trim()}`);
  if (second.left <= 0)
    fail("the traces' left end scrolled out of kelvaro's chart");
  const ticks = first.left - second.left;
  const expected = stopped ? 0 : (perSecond * (second.time - first.time)) / 1000;
  return { ...shares, ticks, expected };
}

// ---- browser

let browserTools = null;
async function loadBrowserTools() {
  if (browserTools)
    return browserTools;
  try {
    browserTools = await import(pathToFileURL(resolve(tree, 'tests/web/browser.mjs')).href);
  } catch (error) {
    fail(`cannot load the browser driver (run: cd tests/web && npm ci): ${error.message}`);
  }
  return browserTools;
}

async function measureBrowser(browserPid) {
  const sum = (map, type) => {
    let total = 0;
    for (const entry of map.values()) {
      if (type === null || entry.type === type)
        total += entry.ns;
    }
    return total;
  };
  const start0 = descendants(browserPid);
  const wall0 = nowNs();
  await sleep(options.seconds * 1000);
  const end = descendants(browserPid);
  const wall = Number(nowNs() - wall0);
  // A process that ended meanwhile is left out, one that began counts whole.
  const since = new Map();
  for (const [pid, entry] of end)
    since.set(pid, { ns: entry.ns - (start0.get(pid)?.ns ?? 0), type: entry.type });
  return { total: sum(since, null) / wall, renderer: sum(since, 'renderer') / wall, gpu: sum(since, 'gpu-process') / wall };
}

// The traces' left end on kelvaro.html's chart and the page's clock.
async function pageChartLeft(page) {
  return page.evaluate(([top, width, height]) => {
    const chart = document.querySelector('canvas').getContext('2d').getImageData(0, top, width, height);
    const now = performance.now();
    for (let x = 0; x < width; ++x) {
      for (let y = 0; y < height; ++y) {
        const i = (y * width + x) * 4;
        if (chart.data[i] || chart.data[i + 1] || chart.data[i + 2])
          return { left: x, time: now };
      }
    }
    return { left: width, time: now };
  }, [plotTop, plotRight + 1, plotBottom - plotTop + 1]);
}

async function pageCase(html, kind) {
  const { launchChromium, firstPicture } = await loadBrowserTools();
  const browser = await launchChromium();
  try {
    const context = await browser.newContext({ viewport: { width: 1000, height: 705 } });
    const page = await context.newPage();
    await page.goto(pathToFileURL(html).href);
    const isKelvaro = kind === 'running' || kind === 'stopped';
    if (isKelvaro)
      await firstPicture(page);
    await page.waitForTimeout(1000);
    if (kind === 'stopped') {
      const box = await page.locator('canvas').boundingBox();
      await page.mouse.click(box.x + 740.5, box.y + 90.5);
      await page.waitForTimeout(1000);
    }
    await page.waitForTimeout(500);
    // A floor page counts its ticks itself; kelvaro's are read from its chart.
    const look = isKelvaro ? () => pageChartLeft(page)
                           : () => page.evaluate(() => ({
                             left: -(window.floorTicks ? window.floorTicks() : window.floorWakes ?? 0),
                             time: performance.now(),
                           }));
    const first = await look();
    if (isKelvaro && !(first.left > 0 && first.left < plotRight))
      fail(`no trace end on the page's chart at the first look (left column ${first.left})`);
    const shares = await measureBrowser(process.pid);
    const second = await look();
    if (isKelvaro && second.left <= 0)
      fail("the traces' left end scrolled out of the page's chart");
    const expected = kind === 'stopped' ? 0 : (perSecond * (second.time - first.time)) / 1000;
    return { ...shares, ticks: first.left - second.left, expected };
  } finally {
    await browser.close();
  }
}

// ---- the cases

const floorDir = resolve(dirname(options.kelvaro), '../bench');
const wakeFloor = resolve(floorDir, 'kelvaro-wake-floor');
const scrollFloor = resolve(floorDir, 'kelvaro-scroll-floor');
const cases = [];
if (desktop) {
  for (const [path, what] of [[options.kelvaro, 'kelvaro'], [wakeFloor, 'the wake floor'], [scrollFloor, 'the scroll floor']]) {
    if (!existsSync(path) || !statSync(path).isFile())
      fail(`no ${what} at ${path} (cmake --build --preset default)`);
  }
  for (const tool of ['Xvfb', 'xdotool', 'xwininfo', 'import']) {
    if (run('sh', ['-c', `command -v ${tool}`]).status !== 0)
      fail(`${tool} is not installed`);
  }
  if (options.beforeKelvaro && !existsSync(options.beforeKelvaro))
    fail(`no kelvaro at ${options.beforeKelvaro}`);
  cases.push(
    { key: 'wake', side: 'desktop', name: 'a: a program that only wakes 20 times a second',
      measure: () => floorProgram([wakeFloor, String(period)]) },
    { key: 'memmove', side: 'desktop',
      name: 'b: Xlib+XShm, the 790x251 block moved by memmove, one column written, the changed box put',
      measure: () => floorProgram([scrollFloor, 'memmove', String(period)]) },
    { key: 'server', side: 'desktop', name: 'c: the same scrolled on the server (XCopyArea), only the new column put',
      measure: () => floorProgram([scrollFloor, 'server', String(period)]) },
    { key: 'running', side: 'desktop', name: `kelvaro at ${perSecond} ticks a second`,
      measure: () => kelvaroCase(options.kelvaro, false) },
    { key: 'stopped', side: 'desktop', name: 'kelvaro stopped', measure: () => kelvaroCase(options.kelvaro, true) });
  if (options.beforeKelvaro) {
    cases.push(
      { key: 'beforeRunning', side: 'desktop', name: `kelvaro before, at ${perSecond} ticks a second`,
        measure: () => kelvaroCase(options.beforeKelvaro, false) },
      { key: 'beforeStopped', side: 'desktop', name: 'kelvaro before, stopped',
        measure: () => kelvaroCase(options.beforeKelvaro, true) });
  }
}
const sleepFloor = resolve(dirname(options.page), 'bench/kelvaro-sleep-floor.html');
if (web) {
  for (const path of [options.page, options.beforePage, sleepFloor].filter(Boolean)) {
    let page = null;
    try {
      page = statSync(path);
    } catch {
      // told below
    }
    if (!page?.isFile())
      fail(`no page at ${path} (cmake --build --preset web)`);
  }
  await loadBrowserTools();
  cases.push(
    { key: 'blank', side: 'web', name: 'a blank page with a 20 Hz timer',
      measure: () => pageCase(resolve(here, 'floor-blank.html'), 'floor') },
    { key: 'sleep', side: 'web', name: 'a WebAssembly loop sleeping through Asyncify 20 times a second',
      measure: () => pageCase(sleepFloor, 'floor') },
    { key: 'put', side: 'web', name: 'a canvas putting the 790x251 box with putImageData each tick',
      measure: () => pageCase(resolve(here, 'floor-put.html'), 'floor') },
    { key: 'pageRunning', side: 'web', name: `kelvaro.html at ${perSecond} ticks a second`,
      measure: () => pageCase(options.page, 'running') },
    { key: 'pageStopped', side: 'web', name: 'kelvaro.html stopped', measure: () => pageCase(options.page, 'stopped') });
  if (options.beforePage) {
    cases.push(
      { key: 'beforePageRunning', side: 'web', name: `kelvaro.html before, at ${perSecond} ticks a second`,
        measure: () => pageCase(options.beforePage, 'running') },
      { key: 'beforePageStopped', side: 'web', name: 'kelvaro.html before, stopped',
        measure: () => pageCase(options.beforePage, 'stopped') });
  }
}

// ---- the runs

const percent = (share) => (share === undefined || Number.isNaN(share) ? '-' : `${(100 * share).toFixed(3)} %`);
const times = (a, b) => (a === undefined || b === undefined || !(b > 0) ? '-' : (a / b).toFixed(2));
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const n = sorted.length;
  return n === 0 ? undefined : n % 2 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
};

console.log(`machine: ${cpus().length} cores, ${cpus()[0]?.model ?? 'unknown'}; load average ` +
            `${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
console.log(`${options.runs} runs of ${cases.length} cases, ${options.seconds} s each, in turn; run time from schedstat`);
const results = Object.fromEntries(cases.map((c) => [c.key, []]));
for (let runIndex = 0; runIndex < options.runs; ++runIndex) {
  // Each run starts one case further on, so that no case always follows
  // the same one.
  for (let k = 0; k < cases.length; ++k) {
    const c = cases[(k + runIndex) % cases.length];
    const figures = await c.measure();
    results[c.key].push(figures);
    let line = `run ${runIndex + 1}, ${c.name}: `;
    if (c.side === 'desktop')
      line += `program ${percent(figures.program)}, X server ${percent(figures.server)}`;
    else
      line += `all of Chromium ${percent(figures.total)}, renderer ${percent(figures.renderer)}, GPU process ${percent(figures.gpu)}`;
    if (figures.ticks !== undefined)
      line += `; ticks seen ${figures.ticks} against ${figures.expected.toFixed(1)}`;
    console.log(line);
  }
}

// ---- the tables

const med = (key, field) => (results[key]?.length ? median(results[key].map((r) => r[field])) : undefined);
const together = (key) => (results[key]?.length ? median(results[key].map((r) => r.program + r.server)) : undefined);
let status = 0;
const verdicts = [];
// A goal is judged on the ratio within each run, where the case and its
// floor were measured minutes apart, and then on the median of those: the
// machine's load moves the cases of different runs far more than that.
// Each side is a case's key and a field, or a list of keys whose least
// value in the run counts (the best of two floors).
const value = (r, field) => (field === 'together' ? r.program + r.server : r[field]);
const runRatios = (keys, field, floorKeys, floorField) => {
  const ratios = [];
  for (let i = 0; i < options.runs; ++i) {
    const mine = results[keys]?.[i];
    const floors = [floorKeys].flat().map((key) => results[key]?.[i]).filter(Boolean);
    if (!mine || floors.length === 0)
      continue;
    const floor = Math.min(...floors.map((r) => value(r, floorField)));
    if (floor > 0)
      ratios.push(value(mine, field) / floor);
  }
  return ratios;
};
const goal = (name, ratios, ofMedians, limit) => {
  if (ratios.length === 0)
    return;
  const ratio = median(ratios);
  const met = ratio <= limit;
  if (!met)
    status = Math.max(status, 1);
  const range = ratios.length > 1 ? `, runs from ${Math.min(...ratios).toFixed(3)} to ${Math.max(...ratios).toFixed(3)}` : '';
  verdicts.push(`${name}: ${ratio.toFixed(3)} (the median of the runs' ratios${range}; ` +
                `the medians' ratio ${ofMedians.toFixed(3)}), at most ${limit}: ${met ? 'met' : 'missed'}`);
};
// Ticks off by more than 1 % (or any while stopped) make the figures
// meaningless; a short run counts whole ticks, so one more or less is
// allowed too.
for (const [key, list] of Object.entries(results)) {
  for (const r of list) {
    if (r.ticks === undefined)
      continue;
    const off = r.expected === 0 ? r.ticks !== 0 : Math.abs(r.ticks - r.expected) > Math.max(0.01 * r.expected, 1);
    if (off) {
      status = Math.max(status, 1);
      verdicts.push(`${key}: ${r.ticks} ticks seen against ${r.expected.toFixed(1)} expected: missed`);
    }
  }
}

console.log(`\nmedians of ${options.runs} interleaved runs of ${options.seconds} s, ${perSecond} ticks a second; ` +
            `load average now ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
if (desktop) {
  const best = Math.min(together('memmove'), together('server'));
  console.log('\n| work | program | X server | together | together against the best floor | program against b |');
  console.log('|---|---|---|---|---|---|');
  for (const c of cases.filter((c) => c.side === 'desktop')) {
    const wakeRatio = c.key.endsWith('topped') ? `${times(together(c.key), together('wake'))} of a` : '';
    const bestRatio = c.key === 'wake' || c.key.endsWith('topped') ? wakeRatio : times(together(c.key), best);
    const ownRatio = c.key.endsWith('topped') ? `${times(med(c.key, 'program'), med('wake', 'program'))} of a`
                                               : times(med(c.key, 'program'), med('memmove', 'program'));
    console.log(`| ${c.name} | ${percent(med(c.key, 'program'))} | ${percent(med(c.key, 'server'))} | ` +
                `${percent(together(c.key))} | ${bestRatio} | ${c.key === 'wake' ? '' : ownRatio} |`);
  }
  goal('running window, program and X server, against the best desktop floor',
       runRatios('running', 'together', ['memmove', 'server'], 'together'), together('running') / best, 1.1);
  goal('running window, its own process, against the memmove floor',
       runRatios('running', 'program', 'memmove', 'program'), med('running', 'program') / med('memmove', 'program'),
       1.3);
  goal('stopped window against the wake floor', runRatios('stopped', 'together', 'wake', 'together'),
       together('stopped') / together('wake'), 1.2);
  if (options.beforeKelvaro) {
    const within = (key, field, other) => median(runRatios(key, field, other, field))?.toFixed(2) ?? '-';
    console.log(`\nafter against before, the median of the runs' ratios: running ` +
                `${within('running', 'together', 'beforeRunning')} (program ` +
                `${within('running', 'program', 'beforeRunning')}, X server ${within('running', 'server', 'beforeRunning')}` +
                `); stopped ${within('stopped', 'together', 'beforeStopped')}`);
  }
}
if (web) {
  console.log('\n| browser, all of Chromium\'s processes | total | renderer | GPU process | against the floor |');
  console.log('|---|---|---|---|---|');
  for (const c of cases.filter((c) => c.side === 'web')) {
    let ratio = '';
    if (c.key === 'pageRunning' || c.key === 'beforePageRunning')
      ratio = `${times(med(c.key, 'total'), med('put', 'total'))} of the put page`;
    else if (c.key.endsWith('Stopped') || c.key === 'sleep')
      ratio = `${times(med(c.key, 'total'), med('blank', 'total'))} of the blank page`;
    if (c.key.endsWith('Stopped'))
      ratio += `, ${times(med(c.key, 'total'), med('sleep', 'total'))} of the sleeping loop`;
    console.log(`| ${c.name} | ${percent(med(c.key, 'total'))} | ${percent(med(c.key, 'renderer'))} | ` +
                `${percent(med(c.key, 'gpu'))} | ${ratio} |`);
  }
  goal('page at 20 ticks a second against the putImageData floor', runRatios('pageRunning', 'total', 'put', 'total'),
       med('pageRunning', 'total') / med('put', 'total'), 1.05);
  goal('page stopped against the blank page', runRatios('pageStopped', 'total', 'blank', 'total'),
       med('pageStopped', 'total') / med('blank', 'total'), 1.2);
  if (options.beforePage) {
    const within = (key, other) => median(runRatios(key, 'total', other, 'total'))?.toFixed(2) ?? '-';
    console.log(`\nafter against before, the median of the runs' ratios: running ` +
                `${within('pageRunning', 'beforePageRunning')}, stopped ${within('pageStopped', 'beforePageStopped')}`);
  }
}
console.log('');
for (const verdict of verdicts)
  console.log(verdict);
process.exit(status);
