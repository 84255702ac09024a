// Pictures of debrief pages in Debian's Chromium, for the README: each page
// whole, or its top down to a given height, at a given width.
// usage: node debrief-pictures.mjs WIDTH HEIGHT|full PAGE PICTURE [PAGE PICTURE...]
import { pathToFileURL } from 'node:url';
import { resolve } from 'node:path';

import { launchChromium } from './browser.mjs';

const [width, height, ...pairs] = process.argv.slice(2);
if (!width || !height || pairs.length === 0 || pairs.length % 2 !== 0) {
  console.error('usage: node debrief-pictures.mjs WIDTH HEIGHT|full PAGE PICTURE [PAGE PICTURE...]');
  process.exit(2);
}
const browser = await launchChromium();
try {
  const full = height === 'full';
  const page = await browser.newPage({ viewport: { width: Number(width), height: full ? 800 : Number(height) } });
  for (let i = 0; i < pairs.length; i += 2) {
    await page.goto(pathToFileURL(resolve(pairs[i])).href);
    await page.screenshot({ path: pairs[i + 1], fullPage: full });
  }
} finally {
  await browser.close();
}
