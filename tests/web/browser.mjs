// Shared by the browser tests and bench/floors.mjs: Debian's chromium, started
// headless through playwright-core, which is pointed at it and downloads
// nothing; a reader for the PNG pictures they compare; and the tests' checks
// and the fields' places.
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { inflateSync } from 'node:zlib';

import { chromium } from 'playwright-core';

export const chromiumPath = '/usr/bin/chromium';
const tree = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

// A fresh browser with a fresh profile (playwright makes one per launch),
// offline in all but name: the machine's network may be closed, and no
// background fetch should cost time or CPU. Chromium's sandbox needs a user
// other than root.
export async function launchChromium() {
  if (!existsSync(chromiumPath))
    throw new Error(`${chromiumPath} is missing; install Debian's chromium`);
  const asRoot = process.getuid?.() === 0;
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    chromiumSandbox: !asRoot,
    args: [
      '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', ...(asRoot ? ['--no-sandbox'] : []),
    ],
  });
}

// Waits for the page's first picture, the mark the presenter sets when it
// first puts pixels on a canvas; its time since the navigation began, in ms.
export async function firstPicture(page, timeout = 10000) {
  const handle = await page.waitForFunction(() => {
    const marks = performance.getEntriesByName('kelvaro-first-picture');
    return marks.length > 0 ? marks[0].startTime : false;
  }, null, { timeout });
  return handle.jsonValue();
}

// Decodes a non-interlaced 8-bit PNG into { width, height, rgba }.
export function readPng(data) {
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  if (data.length < 8 || !data.subarray(0, 8).equals(signature))
    throw new Error('not a PNG picture');
  let header = null;
  let palette = null;
  const compressed = [];
  for (let at = 8; at + 8 <= data.length;) {
    const length = data.readUInt32BE(at);
    const kind = data.toString('latin1', at + 4, at + 8);
    const body = data.subarray(at + 8, at + 8 + length);
    at += 12 + length;
    if (kind === 'IHDR')
      header = { width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth: body[8], type: body[9],
                 interlace: body[12] };
    else if (kind === 'PLTE')
      palette = body;
    else if (kind === 'IDAT')
      compressed.push(body);
    else if (kind === 'IEND')
      break;
  }
  if (header === null)
    throw new Error('a PNG picture without a header');
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[header.type];
  if (header.depth !== 8 || header.interlace !== 0 || channels === undefined || (header.type === 3 && !palette))
    throw new Error('only non-interlaced 8-bit PNG pictures are read here');
  const { width, height } = header;
  const raw = inflateSync(Buffer.concat(compressed));
  const stride = width * channels;
  const rows = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = rows.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? rows.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let i = 0; i < stride; ++i) {
      const left = i >= channels ? out[i - channels] : 0;
      const upLeft = i >= channels ? up[i - channels] : 0;
      let predicted = 0;
      if (filter === 1) predicted = left;
      else if (filter === 2) predicted = up[i];
      else if (filter === 3) predicted = (left + up[i]) >> 1;
      else if (filter === 4) {
        const estimate = left + up[i] - upLeft;
        const a = Math.abs(estimate - left), b = Math.abs(estimate - up[i]), c = Math.abs(estimate - upLeft);
        predicted = a <= b && a <= c ? left : b <= c ? up[i] : upLeft;
      } else if (filter !== 0)
        throw new Error(`bad PNG row filter ${filter}`);
      out[i] = (line[i] + predicted) & 0xff;
    }
  }
  const rgba = new Uint8Array(width * height * 4);
  for (let p = 0; p < width * height; ++p) {
    const v = rows.subarray(p * channels, (p + 1) * channels);
    let pixel;
    if (header.type === 2 || header.type === 6) pixel = [v[0], v[1], v[2], header.type === 6 ? v[3] : 255];
    else if (header.type === 3) pixel = [palette[3 * v[0]], palette[3 * v[0] + 1], palette[3 * v[0] + 2], 255];
    else pixel = [v[0], v[0], v[0], header.type === 4 ? v[1] : 255];
    rgba.set(pixel, p * 4);
  }
  return { width, height, rgba };
}

// The pixel at (x, y) as 0xRRGGBB.
export function pixelAt(picture, x, y) {
  const i = (y * picture.width + x) * 4;
  return (picture.rgba[i] << 16) | (picture.rgba[i + 1] << 8) | picture.rgba[i + 2];
}

// The checks of a test, each printed as "ok   WHAT" or "FAIL WHAT: WHY",
// the lines tests/web/stage counts.
let passed = 0;
let failed = 0;

// Runs a check; it throws to fail, with the reason as its message, and may
// return a detail for its line.
export async function check(what, body) {
  try {
    const detail = await body();
    passed += 1;
    console.log(`ok   ${detail ? `${what} (${detail})` : what}`);
  } catch (error) {
    failed += 1;
    console.log(`FAIL ${what}: ${error.message}`);
  }
}

// A browser test's frame: the command line KELVARO.HTML KELVARO-SIM
// OUT-DIR, a browser for the body, the count at the end. The exit code is 0
// when every check held, 1 when one failed, 2 when the test cannot run.
export async function browserTest(name, args, body) {
  if (args.length !== 3) {
    process.stderr.write(`usage: ${name}.mjs KELVARO.HTML KELVARO-SIM OUT-DIR\n`);
    return 2;
  }
  const [html, sim, out] = args;
  mkdirSync(out, { recursive: true });
  let browser;
  try {
    browser = await launchChromium();
    await body(browser, html, sim, resolve(out));
  } catch (error) {
    process.stderr.write(`${name}: ${error.message}\n`);
    return 2;
  } finally {
    await browser?.close();
  }
  console.log(`${passed} passed, ${failed} failed`);
  return failed === 0 ? 0 : 1;
}

// The field boxes in client pixels, inclusive, tag n at [n - 1], from the
// tag table's rows {handle, x, y, width, height, ...}.
export function fieldBoxes() {
  const source = readFileSync(join(tree, 'core/tags.cpp'), 'utf8');
  const boxes = [...source.matchAll(/\{nullptr, (\d+), (\d+), (\d+), (\d+),/g)]
    .map((m) => ({ left: +m[1], top: +m[2], right: +m[1] + +m[3] - 1, bottom: +m[2] + +m[4] - 1 }));
  if (boxes.length !== 20)
    throw new Error(`found ${boxes.length} rows in core/tags.cpp's tag table, expected 20`);
  return boxes;
}

export function hex(colour) {
  return '#' + colour.toString(16).padStart(6, '0');
}

// The pixels of the boxes (inclusive) that differ between two pictures.
export function differences(a, b, boxes) {
  const found = [];
  for (const box of boxes) {
    for (let y = box.top; y <= box.bottom; ++y) {
      for (let x = box.left; x <= box.right; ++x) {
        if (pixelAt(a, x, y) !== pixelAt(b, x, y))
          found.push([x, y, pixelAt(a, x, y), pixelAt(b, x, y)]);
      }
    }
  }
  return found;
}

export function describeDifferences(found, nameA, nameB) {
  const sample = found.slice(0, 5).map(([x, y, a, b]) => `(${x}, ${y}) ${nameA} ${hex(a)} ${nameB} ${hex(b)}`);
  return `${found.length} pixels differ: ${sample.join(', ')}${found.length > 5 ? ' ...' : ''}`;
}
