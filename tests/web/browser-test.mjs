#!/usr/bin/env node
// The browser build in Debian's chromium, headless: kelvaro.html opened from
// a file URL, driven with the mouse and the keyboard as an operator would,
// its canvas read back through screenshots and compared with kelvaro-sim's
// picture of the same moment, pixel for pixel, text included. The moment is
// found by the field texts: after "0    sec" and "G 4" the picture stands
// still, and the tick whose twenty fields kelvaro-sim draws the same is the
// browser's.
//
//   browser-test.mjs KELVARO.HTML KELVARO-SIM OUT-DIR
//
// Prints "ok   WHAT" or "FAIL WHAT: WHY" per check and keeps the pictures
// in OUT-DIR. Exit code 0 when every check holds, 1 when one fails, 2 when
// the test cannot run.
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import {
  browserTest, check, describeDifferences, differences, fieldBoxes, firstPicture, pixelAt, readPng,
} from './browser.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const tree = resolve(here, '../..');
const picturePy = join(tree, 'tests/windows/picture.py');

const BLACK = 0x000000;
const YELLOW = 0xffff00;
const clientWidth = 794;
const clientHeight = 575;
// The plot area, inclusive, as tests/windows/picture.py has it.
const chart = { left: 0, top: 321, right: 790, bottom: 571 };
// Client points in the middle of the buttons and fields the test uses
// (ui/fields.cpp, ui/trend.cpp, core/tags.cpp).
const at = { rate20: [740, 15], stop: [740, 90], group4: [145, 300], tag11: [590, 154] };

const whole = [{ left: 0, top: 0, right: clientWidth - 1, bottom: clientHeight - 1 }];

// The leftmost column of the plot area with a pixel that is not black: the
// left end of the traces, one column further left with every tick.
function traceStart(picture) {
  for (let x = chart.left; x <= chart.right; ++x) {
    for (let y = chart.top; y <= chart.bottom; ++y) {
      if (pixelAt(picture, x, y) !== BLACK)
        return x;
    }
  }
  return chart.right + 1;
}

// The row of the yellow trace in the newest column that has it.
function yellowRow(picture) {
  for (let x = chart.right; x >= chart.left; --x) {
    for (let y = chart.top; y <= chart.bottom; ++y) {
      if (pixelAt(picture, x, y) === YELLOW)
        return y;
    }
  }
  throw new Error('no yellow trace in the chart');
}

class Run {
  constructor(html, sim, out) {
    this.url = pathToFileURL(resolve(html)).href;
    this.sim = sim;
    this.out = out;
    this.boxes = fieldBoxes();
    this.field11 = [this.boxes[10]];
  }

  // kelvaro-sim's picture after the script.
  simPicture(script, name) {
    const path = join(this.out, `${name}.png`);
    const result = spawnSync(this.sim, [], { input: `${script}shot ${path}\n`, encoding: 'latin1' });
    if (result.error || result.status !== 0)
      throw new Error(`kelvaro-sim failed: ${result.error?.message ?? result.stderr.trim()}`);
    return readPng(readFileSync(path));
  }

  // tests/windows/picture.py's look at a screenshot: the frame lines, the
  // pipes, the tank walls, a cyan level bar and the group's markers.
  pictureCheck(name, group) {
    const result = spawnSync('python3', [picturePy, 'check', join(this.out, `${name}.png`), '0', '0', `${group}`],
                             { encoding: 'utf8' });
    if (result.status !== 0)
      throw new Error((result.stdout + result.stderr).trim().replace(/\n/g, '; '));
    return result.stdout.trim();
  }

  // Finds the tick whose fields kelvaro-sim draws as the browser did, after
  // "0    sec" and "G 4", and compares the whole pictures. The traces' left
  // end in the picture taken before "G 4" (which draws the whole history,
  // the part not yet run along the bottom) gives the tick to start from.
  sameMoment(stopped, picture, name) {
    const reference = this.simPicture('tick 20\nbutton 0    sec\n', `${name}-sim-stopped-20`);
    const estimate = 20 + traceStart(reference) - traceStart(stopped);
    let nearest = null;
    for (const tick of [0, -1, 1, -2, 2, -3, 3].map((d) => estimate + d).filter((t) => t >= 1)) {
      const sim = this.simPicture(`tick ${tick}\nbutton 0    sec\nbutton G 4\n`, `${name}-sim-${tick}`);
      const fields = this.boxes.map((box, i) => [i + 1, differences(picture, sim, [box]).length])
        .filter(([, count]) => count > 0);
      if (fields.length > 0) {
        if (nearest === null || fields.length < nearest.fields.length)
          nearest = { tick, fields };
        continue;
      }
      const found = differences(picture, sim, whole);
      if (found.length > 0)
        throw new Error(`at tick ${tick}, found by the fields, ${describeDifferences(found, 'browser', 'kelvaro-sim')}`);
      return `tick ${tick}`;
    }
    if (nearest === null)
      throw new Error(`the traces' left end gives tick ${estimate}, before the first`);
    throw new Error(`no tick from ${estimate - 3} to ${estimate + 3} shows the browser's field texts; nearest ` +
                    `tick ${nearest.tick}, whose fields of tags ${nearest.fields.map(([tag]) => tag).join(', ')} differ`);
  }
}

async function openPage(browser, run, scale) {
  // The page centres the canvas and the exercise panel beside it; with an
  // even margin around them, the canvas's place is whole pixels, which
  // screenshots cut out exactly.
  const context = await browser.newContext({ viewport: { width: 1200, height: 705 }, deviceScaleFactor: scale });
  const page = await context.newPage();
  const errors = [];
  const fetched = [];
  page.on('request', (request) => fetched.push(request.url()));
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning')
      errors.push(message.text());
  });
  await page.goto(run.url);
  const canvas = page.locator('canvas');
  const shot = async (name) => {
    const data = await canvas.screenshot();
    writeFileSync(join(run.out, `${name}.png`), data);
    return readPng(data);
  };
  const click = async ([x, y], count = 1) => {
    const box = await canvas.boundingBox();
    await page.mouse.click(box.x + x + 0.5, box.y + y + 0.5, { clickCount: count });
  };
  return { context, page, canvas, errors, fetched, shot, click };
}

async function atScaleOne(browser, run) {
  const { context, page, canvas, errors, fetched, shot, click } = await openPage(browser, run, 1);
  await check('the first picture comes', async () => `${(await firstPicture(page)).toFixed(0)} ms after the navigation`);
  await check('the page loads nothing but itself', async () => {
    const others = fetched.filter((url) => url !== run.url && !url.startsWith('data:'));
    if (others.length > 0)
      throw new Error(`it asked for ${others.join(', ')}`);
  });
  await check('the page is titled with the caption, and the canvas has the keyboard', async () => {
    const seen = await page.evaluate(() => [document.title, document.activeElement?.tagName]);
    if (seen[0] !== 'KELVARO' || seen[1] !== 'CANVAS')
      throw new Error(`title "${seen[0]}", focus on ${seen[1]}`);
  });
  await check('the canvas is the client area, 794 by 575', async () => {
    const size = await canvas.evaluate((c) => [c.width, c.height, c.getBoundingClientRect().width,
                                                c.getBoundingClientRect().height]);
    if (size.join() !== '794,575,794,575')
      throw new Error(`backing store ${size[0]} by ${size[1]}, layout ${size[2]} by ${size[3]}`);
  });
  await check('the favicon is the program icon', async () => {
    const icons = await page.waitForFunction(() => {
      const links = [...document.querySelectorAll('link[rel=icon]')];
      return links.length > 0 && links.map((l) => [l.sizes.value, l.href]);
    });
    const list = await icons.jsonValue();
    const icon32 = list.find(([sizes]) => sizes === '32x32');
    if (!icon32)
      throw new Error(`icons of sizes ${list.map(([s]) => s).join(', ')}, none 32x32`);
    const path = join(run.out, 'favicon-32.png');
    writeFileSync(path, Buffer.from(icon32[1].replace(/^data:image\/png;base64,/, ''), 'base64'));
    const result = spawnSync('python3', [picturePy, 'icon', path, '0', '0', '32', '32'], { encoding: 'utf8' });
    if (result.status !== 0)
      throw new Error((result.stdout + result.stderr).trim());
    return `${list.map(([s]) => s).join(', ')}`;
  });

  await page.waitForTimeout(1000);
  const running1 = await shot('running-1');
  await check('the plant picture, level bar and group 1 markers are where the desktop draws them',
              () => run.pictureCheck('running-1', 1));
  await page.waitForTimeout(500);
  const running2 = await shot('running-2');
  await check('the traces move', async () => {
    const [a, b] = [traceStart(running1), traceStart(running2)];
    if (!(b < a && a <= chart.right))
      throw new Error(`the traces start at column ${a}, then at ${b}`);
    return `their left end went from column ${a} to ${b}`;
  });

  await click(at.stop);
  const stopped = await shot('stopped');
  await click(at.group4);
  const group4 = await shot('stopped-g4');
  await check('"G 4" recolours the markers', () => run.pictureCheck('stopped-g4', 4));
  await check('the whole picture is kelvaro-sim\'s of the same moment',
              () => run.sameMoment(stopped, group4, 'stopped-g4'));

  // Typing into tag 11, the level set point, with the chart running.
  await click(at.rate20);
  await page.waitForTimeout(300);
  const before = await shot('before-40');
  await click(at.tag11);
  await page.keyboard.press('Control+A');
  await page.keyboard.type('9401');
  for (const key of ['Home', 'Delete', 'End', 'Backspace', 'Enter'])
    await page.keyboard.press(key);
  await page.waitForTimeout(800);
  await click(at.group4);
  const after = await shot('after-40');
  await check('tag 11 takes 40 typed and edited, and shows "40.0000"', async () => {
    const sim = run.simPicture('enter 11 40\nbutton G 4\n', 'after-40-sim');
    const found = differences(after, sim, run.field11);
    if (found.length > 0)
      throw new Error(`its field against kelvaro-sim's with "40.0000": ${describeDifferences(found, 'browser', 'sim')}`);
  });
  await check('the yellow trace moves down to the new set point', async () => {
    const [from, to] = [yellowRow(before), yellowRow(after)];
    // 75 to 40 of a 250-pixel scale from 0 to 100 is some 87 rows.
    if (!(to - from > 60))
      throw new Error(`it went from row ${from} to row ${to}`);
    return `row ${from} to ${to}`;
  });

  // The clipboard, through a text area of the page's as the desktop's
  // other program.
  await page.evaluate(() => {
    const area = document.createElement('textarea');
    area.id = 'other';
    area.style.position = 'fixed';
    area.style.left = '0';
    area.style.top = '0';
    document.body.appendChild(area);
  });
  const other = page.locator('#other');
  await check('a double click and Ctrl+C copy a field to the desktop\'s clipboard', async () => {
    await click(at.tag11, 2);
    await page.keyboard.press('Control+C');
    await other.click();
    await page.keyboard.press('Control+V');
    const text = await other.inputValue();
    if (text !== '40.0000')
      throw new Error(`the other program pasted "${text}"`);
  });
  await check('Ctrl+V pastes the desktop\'s clipboard into a field', async () => {
    await other.fill('12.5');
    await other.selectText();
    await page.keyboard.press('Control+C');
    await click(at.tag11);
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Control+V');
    await page.keyboard.press('Enter');
    await click(at.group4);
    const sim = run.simPicture('enter 11 12.5\nbutton G 4\n', 'pasted-sim');
    const found = differences(await shot('pasted'), sim, run.field11);
    if (found.length > 0)
      throw new Error(`its field against kelvaro-sim's with "12.5000": ${describeDifferences(found, 'browser', 'sim')}`);
  });

  await check('the browser does not act on the keys the program takes', async () => {
    await page.evaluate(() => {
      window.seenKeys = [];
      document.addEventListener('keydown', (e) => window.seenKeys.push([e.key, e.ctrlKey, e.defaultPrevented]));
    });
    await click(at.group4);
    const keys = ['Backspace', 'Tab', 'Control+A', 'ArrowLeft', 'Home', ' ', 'Delete', 'Enter', '4'];
    for (const key of keys)
      await page.keyboard.press(key);
    const seen = await page.evaluate(() => window.seenKeys.filter(([key]) => key !== 'Control'));
    const let_through = seen.filter(([, , prevented]) => !prevented).map(([key, ctrl]) => (ctrl ? 'Ctrl+' : '') + key);
    if (seen.length !== keys.length || let_through.length > 0)
      throw new Error(`of ${seen.length} keys the browser also handled ${let_through.join(', ')}`);
    if ((await page.evaluate(() => document.activeElement?.tagName)) !== 'CANVAS')
      throw new Error('Tab took the keyboard off the canvas');
  });

  await check('"0    sec" stops the chart', async () => {
    const a = await shot('run-a');
    await page.waitForTimeout(400);
    const b = await shot('run-b');
    await click(at.stop);
    const c = await shot('stop-a');
    await page.waitForTimeout(400);
    const d = await shot('stop-b');
    const box = [chart];
    if (differences(a, b, box).length === 0)
      throw new Error('the chart stood still while running');
    const moved = differences(c, d, box);
    if (moved.length > 0)
      throw new Error(`after the click the chart still moves: ${describeDifferences(moved, 'first', 'then')}`);
  });
  const still = await shot('still');
  await check('a zoom to 200 % redraws the canvas with a backing store twice as large, each pixel a square', async () => {
    const session = await context.newCDPSession(page);
    await session.send('Emulation.setDeviceMetricsOverride',
                       { width: 1198, height: 705, deviceScaleFactor: 2, mobile: false });
    await page.waitForFunction(() => document.querySelector('canvas').width === 1588, null, { timeout: 2000 })
      .catch(() => {});
    const seen = await canvas.evaluate((c) => {
      const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let uneven = 0;
      let hash = 2166136261;
      for (let y = 0; y < c.height; y += 2) {
        for (let x = 0; x < c.width; x += 2) {
          const i = (y * c.width + x) * 4;
          for (const j of [i + 4, i + 4 * c.width, i + 4 * c.width + 4]) {
            if (data[j] !== data[i] || data[j + 1] !== data[i + 1] || data[j + 2] !== data[i + 2])
              uneven += 1;
          }
          for (let k = 0; k < 3; ++k)
            hash = Math.imul(hash ^ data[i + k], 16777619) >>> 0;
        }
      }
      return { width: c.width, height: c.height, uneven, hash, layout: c.getBoundingClientRect().width };
    });
    let hash = 2166136261;
    for (let i = 0; i < still.rgba.length; i += 4) {
      for (let k = 0; k < 3; ++k)
        hash = Math.imul(hash ^ still.rgba[i + k], 16777619) >>> 0;
    }
    if (seen.width !== 1588 || seen.height !== 1150 || seen.layout !== 794)
      throw new Error(`backing store ${seen.width} by ${seen.height}, layout width ${seen.layout}`);
    if (seen.uneven > 0 || seen.hash !== hash)
      throw new Error(`${seen.uneven} squares are not one colour; the picture is ` +
                      `${seen.hash === hash ? 'the same' : 'not the one shown before'}`);
  });
  await check('no errors on the page', async () => {
    if (errors.length > 0)
      throw new Error(errors.join('; '));
  });
  await context.close();
}

// A screenshot at device pixel ratio 2 as client pixels, each read at the
// top left of its square, with the squares that are not one colour; null
// when it is not twice the client size.
function clientPicture(shown) {
  if (shown.width !== 2 * clientWidth || shown.height !== 2 * clientHeight)
    return null;
  const picture = { width: clientWidth, height: clientHeight, rgba: new Uint8Array(clientWidth * clientHeight * 4),
                    uneven: [] };
  for (let y = 0; y < clientHeight; ++y) {
    for (let x = 0; x < clientWidth; ++x) {
      const colour = pixelAt(shown, 2 * x, 2 * y);
      const others = [pixelAt(shown, 2 * x + 1, 2 * y), pixelAt(shown, 2 * x, 2 * y + 1),
                      pixelAt(shown, 2 * x + 1, 2 * y + 1)];
      if (others.some((c) => c !== colour))
        picture.uneven.push(`(${x}, ${y})`);
      picture.rgba.set([colour >> 16, (colour >> 8) & 0xff, colour & 0xff, 255], (y * clientWidth + x) * 4);
    }
  }
  return picture;
}

async function atScaleTwo(browser, run) {
  const { context, page, canvas, errors, shot, click } = await openPage(browser, run, 2);
  await firstPicture(page);
  await page.waitForTimeout(800);
  await click(at.stop);
  const stoppedShot = await shot('scale-2-stopped');
  await click(at.group4);
  const pictureShot = await shot('scale-2');
  const [stopped, picture] = [clientPicture(stoppedShot), clientPicture(pictureShot)];
  await check('at device pixel ratio 2 the canvas keeps its layout size, with a backing store twice as large',
              async () => {
    const size = await canvas.evaluate((c) => [c.width, c.height, c.getBoundingClientRect().width,
                                                c.getBoundingClientRect().height]);
    if (size.join() !== '1588,1150,794,575' || !picture)
      throw new Error(`backing store ${size[0]} by ${size[1]}, layout ${size[2]} by ${size[3]}, shown as ` +
                      `${pictureShot.width} by ${pictureShot.height} device pixels`);
  });
  await check('at device pixel ratio 2 every client pixel is a 2 by 2 square of one colour', async () => {
    if (!stopped || !picture)
      throw new Error('the canvas is not shown twice its size');
    for (const shown of [stopped, picture]) {
      if (shown.uneven.length > 0)
        throw new Error(`${shown.uneven.length} squares are not one colour: ${shown.uneven.slice(0, 5).join(', ')}`);
    }
  });
  await check('at device pixel ratio 2 the picture is kelvaro-sim\'s of the same moment, clicks included', () => {
    if (!stopped || !picture)
      throw new Error('the canvas is not shown twice its size');
    return run.sameMoment(stopped, picture, 'scale-2');
  });
  await check('no errors on the page at device pixel ratio 2', async () => {
    if (errors.length > 0)
      throw new Error(errors.join('; '));
  });
  await context.close();
}

process.exitCode = await browserTest('browser-test', process.argv.slice(2), async (browser, html, sim, out) => {
  const run = new Run(html, sim, out);
  await atScaleOne(browser, run);
  await atScaleTwo(browser, run);
});
