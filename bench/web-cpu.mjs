#!/usr/bin/env node
// Keeps kelvaro.html open in Debian's chromium, headless, at its starting
// rate of 20 ticks a second and reports, over SECONDS (20 by default):
//  - the page's CPU time as a share of one core, from the browser's own
//    performance metrics (ProcessTime: the renderer process that runs the
//    page, its compositor and raster threads included), against the same
//    page stopped ("0    sec") for the same time; and, for the whole cost
//    to the machine, the CPU time of all of chromium's processes from /proc;
//  - the ticks seen against 20 a second, read from the chart: each tick
//    scrolls it one pixel left, so the traces' left end, which starts at the
//    right edge, moves left by the number of ticks between two looks;
//  - the size of kelvaro.html and how long after the navigation began the
//    first picture was on the canvas.
// Goals: under 1 per cent of a core, the ticks within 1 per cent, under
// 1.5 MiB, the first picture within 500 ms. Exits 0 when all are met, 1 when
// one is missed, 2 when the measurement itself fails.
//
//   bench/web-cpu.mjs [KELVARO.HTML [SECONDS]]
//
// Needs tests/web's playwright-core: (cd tests/web && npm ci).
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { cpus } from 'node:os';
import { dirname, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

function fail(message) {
  process.stderr.write(`web-cpu: ${message}\n`);
  process.exit(2);
}

const html = resolve(process.argv[2] ?? resolve(here, '../build/web/kelvaro.html'));
const seconds = Number(process.argv[3] ?? 20);
// The ticks must stay below the chart's width (790) by the second look.
if (!Number.isInteger(seconds) || seconds < 2 || seconds > 35)
  fail('SECONDS must be a whole number from 2 to 35');
let size;
try {
  size = statSync(html).size;
} catch (error) {
  fail(`no page at ${html} (build it first: cmake --build --preset web): ${error.code ?? error.message}`);
}

let browserTools;
try {
  browserTools = await import('../tests/web/browser.mjs');
} catch (error) {
  fail(`cannot load the browser driver (run: cd tests/web && npm ci): ${error.message}`);
}
const { firstPicture, launchChromium } = browserTools;

const clockTicks = 100;  // USER_HZ, the unit of /proc/PID/stat's times on Linux

// utime + stime in seconds of each descendant of a process, by pid.
function descendantsCpu(pid, into = new Map()) {
  let threads = [];
  try {
    threads = readdirSync(`/proc/${pid}/task`);
  } catch {
    return into;  // gone meanwhile
  }
  for (const thread of threads) {
    let children = [];
    try {
      children = readFileSync(`/proc/${pid}/task/${thread}/children`, 'utf8').split(/\s+/).filter(Boolean);
    } catch {
      continue;
    }
    for (const child of children) {
      try {
        const stat = readFileSync(`/proc/${child}/stat`, 'utf8');
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        into.set(child, (Number(fields[11]) + Number(fields[12])) / clockTicks);
      } catch {
        continue;
      }
      descendantsCpu(child, into);
    }
  }
  return into;
}

// The CPU seconds the processes alive at the end spent since the start; a
// process that ended meanwhile is left out, one that began counts whole.
function cpuSince(start, end) {
  let total = 0;
  for (const [pid, seconds] of end)
    total += seconds - (start.get(pid) ?? 0);
  return total;
}

// The traces' left end on the canvas and the page's clock, at one moment.
async function look(page) {
  return page.evaluate(() => {
    const chart = document.querySelector('canvas').getContext('2d').getImageData(0, 321, 791, 251);
    const now = performance.now();
    for (let x = 0; x < 791; ++x) {
      for (let y = 0; y < 251; ++y) {
        const i = (y * 791 + x) * 4;
        if (chart.data[i] || chart.data[i + 1] || chart.data[i + 2])
          return { left: x, now };
      }
    }
    return { left: 791, now };
  });
}

async function metrics(session) {
  const { metrics: list } = await session.send('Performance.getMetrics');
  return Object.fromEntries(list.map(({ name, value }) => [name, value]));
}

// CPU seconds of the page and of the whole browser over `span` seconds.
async function measure(page, session, browserPid, span) {
  const m0 = await metrics(session);
  const tree0 = descendantsCpu(browserPid);
  await page.waitForTimeout(span * 1000);
  const m1 = await metrics(session);
  const tree1 = descendantsCpu(browserPid);
  const wall = m1.Timestamp - m0.Timestamp;
  return {
    wall,
    page: (m1.ProcessTime - m0.ProcessTime) / wall,
    thread: (m1.ThreadTime - m0.ThreadTime) / wall,
    tasks: (m1.TaskDuration - m0.TaskDuration) / wall,
    browser: cpuSince(tree0, tree1) / wall,
  };
}

const percent = (share) => `${(100 * share).toFixed(2)} %`;

let browser;
let status = 0;
try {
  browser = await launchChromium();
  // Chromium runs as this script's child, its helpers as its descendants.
  const browserPid = process.pid;
  const context = await browser.newContext({ viewport: { width: 1000, height: 705 } });
  const page = await context.newPage();
  await page.goto(pathToFileURL(html).href);
  const picture = await firstPicture(page);
  const loaded = await page.evaluate(() => performance.getEntriesByType('navigation')[0]?.loadEventEnd ?? 0);
  const session = await context.newCDPSession(page);
  await session.send('Performance.enable');
  // Let the traces grow a little first.
  await page.waitForTimeout(1000);
  const first = await look(page);
  if (!(first.left > 0 && first.left < 790))
    fail(`no trace end on the chart at the first look (left column ${first.left})`);
  const running = await measure(page, session, browserPid, seconds);
  const second = await look(page);
  if (second.left <= 0)
    fail("the traces' left end scrolled out of the chart");
  const ticks = first.left - second.left;
  const expected = (20 * (second.now - first.now)) / 1000;
  const deviation = Math.abs(ticks / expected - 1);

  // The same page stopped: what it costs while nothing changes.
  const box = await page.locator('canvas').boundingBox();
  await page.mouse.click(box.x + 740.5, box.y + 90.5);
  const stopped = await measure(page, session, browserPid, seconds);

  await page.close();

  // The least a page costs that changes what it shows 20 times a second:
  // five by five pixels of a canvas of the same size, put from a timer.
  const floorPage = await context.newPage();
  await floorPage.setContent(`<!doctype html><body style="margin:0;background:#1b1d20">
    <canvas width="794" height="575" style="display:block;margin:65px auto"></canvas><script>
    const context = document.querySelector('canvas').getContext('2d', { alpha: false });
    const image = new ImageData(794, 575);
    image.data.fill(255);
    let n = 0;
    setInterval(() => {
      image.data[0] = n++ & 255;
      context.putImageData(image, 0, 0, 0, 0, 5, 5);
    }, 50);
    </script>`);
  const floorSession = await context.newCDPSession(floorPage);
  await floorSession.send('Performance.enable');
  await floorPage.waitForTimeout(1000);
  const floor = await measure(floorPage, floorSession, browserPid, seconds);

  const model = cpus()[0]?.model ?? 'unknown';
  console.log(`machine: ${cpus().length} cores, ${model}; ${await browser.version()}, headless, --disable-gpu`);
  console.log(`page ${html}: ${size} bytes (${(size / 1048576).toFixed(2)} MiB)`);
  console.log(`first picture ${picture.toFixed(0)} ms after the navigation began (load event at ${loaded.toFixed(0)} ms)`);
  console.log(`running ${running.wall.toFixed(2)} s at 20 ticks a second:`);
  console.log(`  page (renderer process) ${percent(running.page)} of one core; its main thread ` +
              `${percent(running.thread)}, its tasks ${percent(running.tasks)} of the time`);
  console.log(`  all of chromium's processes ${percent(running.browser)} of one core`);
  console.log(`stopped ("0    sec") ${stopped.wall.toFixed(2)} s: page ${percent(stopped.page)}, ` +
              `all of chromium ${percent(stopped.browser)}`);
  console.log(`baseline, a 5 by 5 patch of a canvas put 20 times a second, ${floor.wall.toFixed(2)} s: page ` +
              `${percent(floor.page)}, all of chromium ${percent(floor.browser)}; kelvaro ` +
              `${(running.page / floor.page).toFixed(2)} times the page's and ${(running.browser / floor.browser).toFixed(2)} ` +
              `times all of chromium's`);
  console.log(`ticks seen: ${ticks} against ${expected.toFixed(2)} expected (20 x ` +
              `${((second.now - first.now) / 1000).toFixed(2)} s between the looks), off by ${percent(deviation)}`);
  const goals = [
    ['CPU goal (page under 1 % of a core)', running.page < 0.01],
    ['tick goal (within 1 %)', deviation <= 0.01],
    ['size goal (under 1.5 MiB)', size < 1.5 * 1048576],
    ['first picture goal (within 500 ms)', picture <= 500],
  ];
  for (const [name, met] of goals) {
    console.log(`${name}: ${met ? 'met' : 'missed'}`);
    if (!met)
      status = 1;
  }
} catch (error) {
  await browser?.close();
  fail(error.message);
}
await browser.close();
process.exit(status);
