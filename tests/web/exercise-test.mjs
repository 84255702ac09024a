#!/usr/bin/env node
// An exercise in the browser page, in Debian's chromium, headless: files
// opened through the panel beside the canvas, bad ones refused with
// kelvaro-sim's messages, good ones run with the trainee's clicks and
// typing, and the debrief opened and saved from the page, its results and
// structure compared with kelvaro-sim's debrief of the same actions. The
// browser runs in real time and kelvaro-sim on its virtual clock, so times
// and figures that depend on them are not compared; the objectives are
// chosen so that whether they are met does not depend on them.
//
//   exercise-test.mjs KELVARO.HTML KELVARO-SIM OUT-DIR
//
// Prints "ok   WHAT" or "FAIL WHAT: WHY" per check and keeps what the page
// saved in OUT-DIR. Exit code 0 when every check holds, 1 when one fails, 2
// when the test cannot run.
import { spawnSync } from 'node:child_process';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { browserTest, check, describeDifferences, differences, fieldBoxes, readPng } from './browser.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const tree = resolve(here, '../..');
const picturePy = join(tree, 'tests/windows/picture.py');
// Twelve seconds: the trainee gives LRC2 its new set point, which meets one
// objective, and changes FRC1's, which misses the other.
const shortExercise = join(here, 'set-points.txt');
const trainee = [[11, '60'], [2, '30']];
const expectedResults = [['met', 'level set point'], ['not met', 'flow set point']];
const debriefFiles = ['debrief.html', 'debrief.json', 'run.csv', 'end.png'];
// Tags that the run does not move but by the trainee's typing: both set
// points, the loops' tuning and KR.
const steadyTags = [2, 4, 5, 6, 11, 13, 14, 15, 19];

function sim(simPath, args, input, cwd) {
  // Its messages are UTF-8 (the "…" of a count or a cut text).
  // Its scripts are Latin-1, as the station's texts are.
  const result = spawnSync(resolve(simPath), args, { input: Buffer.from(input, 'latin1'), cwd, encoding: 'utf8' });
  if (result.error)
    throw new Error(`kelvaro-sim cannot run: ${result.error.message}`);
  return result;
}

// kelvaro-sim's messages for a bad exercise file of that name, without
// its own name in front.
function simErrors(simPath, out, name, bytes) {
  writeFileSync(join(out, name), bytes);
  const result = sim(simPath, ['--exercise', name, '--out', 'unused'], '', out);
  if (result.status !== 2)
    throw new Error(`kelvaro-sim took ${name} (exit ${result.status})`);
  return result.stderr.trim().split('\n').map((line) => line.replace(/^kelvaro-sim: /, ''));
}

// The exercise file of docs/exercises that ends soonest, and its title and
// brief as the panel shows them: a paragraph's lines run on.
function shortestExample() {
  const folder = join(tree, 'docs/exercises');
  const files = readdirSync(folder).filter((name) => name.endsWith('.txt')).map((name) => {
    const text = readFileSync(join(folder, name), 'latin1');
    return { path: join(folder, name), text, end: Number(/^end (\S+)$/m.exec(text)[1]) };
  });
  const shortest = files.sort((a, b) => a.end - b.end)[0];
  const lines = shortest.text.split('\n');
  const brief = lines.filter((line) => /^brief( |$)/.test(line)).map((line) => line.slice(6)).join('\n')
    .split(/\n\n+/).map((paragraph) => paragraph.split('\n').join(' '));
  return { ...shortest, title: /^title (.*)$/m.exec(shortest.text)[1], brief };
}

// The panel as the instructor reads it.
async function panelState(page) {
  return page.evaluate(() => {
    const panel = document.getElementById('kelvaro-exercise');
    const part = (selector) => {
      const element = panel.querySelector(selector);
      return element && !element.hidden ? element : null;
    };
    return {
      errors: part('.errors')?.textContent ?? null,
      title: part('h2')?.textContent ?? null,
      brief: [...panel.querySelectorAll('.brief p')].map((p) => p.textContent),
      clock: part('.clock')?.textContent ?? null,
      results: part('.results') ? [...panel.querySelectorAll('.results li')]
        .map((li) => [li.firstChild.textContent, li.lastChild.textContent]) : null,
      saves: [...panel.querySelectorAll('.saves a')].map((a) => a.download),
      note: part('.note')?.textContent ?? null,
      events: part('.instructor') ? [...panel.querySelectorAll('.events button')].map((b) => b.textContent) : null,
      freeze: part('.instructor') ? panel.querySelector('.freeze').textContent : null,
      frozen: panel.querySelector('.clock')?.classList.contains('frozen') ?? false,
      tells: part('.tells') ? [...panel.querySelectorAll('.tells p')].map((p) => p.textContent) : [],
      newest: panel.querySelector('.tells p.newest')?.textContent ?? null,
      warnings: part('.warnings') ? [...panel.querySelectorAll('.warnings p')].map((p) => p.textContent) : [],
      focus: document.activeElement?.tagName,
      canvas: JSON.stringify(document.querySelector('canvas').getBoundingClientRect()),
      marked: window.kelvaroTestMark === true,
    };
  });
}

async function waitForPanel(page, test, what, timeout = 5000) {
  const until = Date.now() + timeout;
  for (;;) {
    try {
      const state = await panelState(page);
      if (test(state))
        return state;
    } catch {
      // The page is restarting.
    }
    if (Date.now() > until)
      throw new Error(`no ${what} within ${timeout / 1000} s; the panel shows ${JSON.stringify(await panelState(page))}`);
    await page.waitForTimeout(100);
  }
}

// Marks the page, so that a restart shows as the mark gone.
async function mark(page) {
  await page.evaluate(() => { window.kelvaroTestMark = true; });
}

async function run(browser, html, simPath, out) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 705 }, acceptDownloads: true });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning')
      errors.push(message.text());
  });
  await page.goto(pathToFileURL(resolve(html)).href);
  const start = await waitForPanel(page, (s) => s.focus === 'CANVAS', 'keyboard on the canvas');
  const input = page.locator('#kelvaro-exercise input[type=file]');
  const boxes = fieldBoxes();
  const canvas = page.locator('canvas');
  const places = [];
  const keepsPlace = (state, when) => {
    if (state.canvas !== start.canvas)
      places.push(`${when}: ${state.canvas}`);
    if (state.focus !== 'CANVAS')
      places.push(`${when}: the keyboard on ${state.focus}`);
  };

  await check('beside the canvas the page offers "Open exercise\u2026" and shows no exercise', async () => {
    const label = await page.locator('#kelvaro-exercise button').first().textContent();
    if (label !== 'Open exercise\u2026' || start.title !== null || start.clock !== null || start.errors !== null)
      throw new Error(`the button reads "${label}"; the panel shows ${JSON.stringify(start)}`);
  });

  const tooLarge = Buffer.alloc((1 << 20) + 1, '#');
  const badFiles = [
    { name: 'bad.txt', bytes: Buffer.from('title Bad\nat 5 set KR 50\nobjective x: LRC2.PV near 60\nend 3\n') },
    { name: 'large.txt', bytes: tooLarge },
  ];
  await check('a bad file shows kelvaro-sim\'s messages beside the canvas and starts nothing', async () => {
    await mark(page);
    for (const file of badFiles) {
      const expected = simErrors(simPath, out, file.name, file.bytes).join('\n');
      await input.setInputFiles({ name: file.name, mimeType: 'text/plain', buffer: file.bytes });
      const state = await waitForPanel(page, (s) => s.errors === expected, `messages of ${file.name}`)
        .catch((error) => { throw new Error(`${error.message}; kelvaro-sim says ${JSON.stringify(expected)}`); });
      if (!state.marked || state.title !== null || state.clock !== null)
        throw new Error(`${file.name} restarted the page or started an exercise: ${JSON.stringify(state)}`);
      keepsPlace(state, file.name);
    }
    return `${badFiles.map((f) => f.name).join(', ')}`;
  });

  await check('a megabyte of bad lines shows the first hundred and a count, and the page draws on while it is read',
              async () => {
    const lines = 524288;
    const expected = simErrors(simPath, out, 'many.txt', Buffer.from('x\n'.repeat(lines)));
    // Made and handed to the panel inside the page, so that only the
    // page's own work shows in the frames' times.
    const seen = await page.evaluate(async (count) => {
      const gaps = [];
      let last = performance.now();
      let drawing = true;
      const frame = () => {
        const now = performance.now();
        gaps.push(now - last);
        last = now;
        if (drawing)
          requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      await new Promise((done) => setTimeout(done, 300));
      const input = document.querySelector('#kelvaro-exercise input[type=file]');
      const transfer = new DataTransfer();
      transfer.items.add(new File(['x\n'.repeat(count)], 'many.txt'));
      input.files = transfer.files;
      const begun = performance.now();
      input.dispatchEvent(new Event('change'));
      const errors = document.querySelector('#kelvaro-exercise .errors');
      while (!errors.textContent.startsWith('many.txt') && performance.now() - begun < 20000)
        await new Promise((done) => setTimeout(done, 20));
      const took = performance.now() - begun;
      await new Promise((done) => setTimeout(done, 200));
      drawing = false;
      return { took, worst: Math.max(...gaps.slice(2)), text: errors.textContent };
    }, lines);
    if (seen.text !== expected.join('\n'))
      throw new Error(`${seen.text.split('\n').length} lines, the last "${seen.text.split('\n').at(-1)}"; ` +
                      `kelvaro-sim says ${expected.length}, the last "${expected.at(-1)}"`);
    // A tick comes every 50 ms; a frame held longer would hold one back.
    if (seen.worst > 50)
      throw new Error(`a frame waited ${Math.round(seen.worst)} ms while the file was read`);
    return `${expected.length} lines in ${Math.round(seen.took)} ms, frames at most ${Math.round(seen.worst)} ms apart`;
  });

  const example = shortestExample();
  await check('the shortest example, opened through the button, shows its title, brief and a running clock',
              async () => {
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'),
                                         page.click('#kelvaro-exercise button >> text=Open exercise')]);
    await chooser.setFiles(example.path);
    const first = await waitForPanel(page, (s) => !s.marked && s.clock !== null, 'clock after the restart');
    if (first.title !== example.title || JSON.stringify(first.brief) !== JSON.stringify(example.brief))
      throw new Error(`title "${first.title}", brief ${JSON.stringify(first.brief)}, from the file "${example.title}", ` +
                      `${JSON.stringify(example.brief)}`);
    const endText = `${Math.floor(example.end / 60)}:${String(example.end % 60).padStart(2, '0')}`;
    const later = await waitForPanel(page, (s) => s.clock !== first.clock, 'clock moving');
    if (!/^Exercise time 0:0\d of /.test(later.clock) || !later.clock.endsWith(` of ${endText}`) || first.errors !== null)
      throw new Error(`the clock reads "${first.clock}", then "${later.clock}"`);
    keepsPlace(later, 'the example running');
    return `${example.path.replace(`${tree}/`, '')}: "${first.clock}", then "${later.clock}"`;
  });

  await check('while it runs, "Open exercise\u2026" is off and a file handed to the page starts nothing; ' +
              'ended, the button is on again and its files are offered', async () => {
    await mark(page);
    const open = page.locator('#kelvaro-exercise button >> text=Open exercise');
    if (!(await open.isDisabled()))
      throw new Error('the button can be clicked while the exercise runs');
    await input.setInputFiles(shortExercise);
    await page.waitForTimeout(1500);
    const running = await panelState(page);
    if (!running.marked || running.title !== example.title || running.results !== null)
      throw new Error(`the file was taken: ${JSON.stringify(running)}`);
    const [tab] = await Promise.all([context.waitForEvent('page', { timeout: 20000 }),
                                     page.click('text=End the exercise now')]);
    await tab.close();
    const ended = await waitForPanel(page, (s) => s.results !== null, 'results of the example');
    if (await open.isDisabled() || JSON.stringify(ended.saves) !== JSON.stringify(debriefFiles))
      throw new Error(`the button is ${await open.isDisabled() ? 'off' : 'on'}; it offers ${ended.saves.join(', ')}`);
    keepsPlace(ended, 'the example ended');
  });

  // The trainee's part in kelvaro-sim: the same Enters, three seconds in.
  const simOut = join(out, 'sim');
  const script = `tick 60\n${trainee.map(([tag, text]) => `enter ${tag} ${text}`).join('\n')}\n`;
  const simRun = sim(simPath, ['--exercise', shortExercise, '--out', simOut], script, tree);
  if (simRun.status !== 0)
    throw new Error(`kelvaro-sim --exercise failed: ${simRun.stderr.trim()}`);
  const simJson = JSON.parse(readFileSync(join(simOut, 'debrief.json'), 'utf8'));

  await mark(page);
  await input.setInputFiles(shortExercise);
  await waitForPanel(page, (s) => !s.marked && /^Exercise time 0:0[2-9] of 0:12$/.test(s.clock ?? ''),
                     'clock at two seconds in the short exercise');
  const popup = context.waitForEvent('page', { timeout: 20000 });
  // Awaited by its check; until then its failure is not one of the run's.
  popup.catch(() => {});
  for (const [tag, text] of trainee) {
    const box = boxes[tag - 1];
    const place = await canvas.boundingBox();
    await page.mouse.click(place.x + (box.left + box.right + 1) / 2, place.y + (box.top + box.bottom + 1) / 2);
    await page.keyboard.press('Control+A');
    await page.keyboard.type(text);
    await page.keyboard.press('Enter');
  }
  const typed = await panelState(page);
  keepsPlace(typed, 'the trainee typing');
  const ended = await waitForPanel(page, (s) => s.results !== null, 'results', 20000);
  keepsPlace(ended, 'the results shown');

  await check('at the end the panel shows each objective met or not, and the clock its end', async () => {
    if (JSON.stringify(ended.results) !== JSON.stringify(expectedResults) || ended.clock !== 'Ended at 0:12')
      throw new Error(`results ${JSON.stringify(ended.results)}, clock "${ended.clock}"`);
    if (JSON.stringify(ended.saves) !== JSON.stringify(debriefFiles))
      throw new Error(`it offers to save ${ended.saves.join(', ')}`);
  });

  const debriefTable = (tab) => tab.evaluate(() => ({
    title: document.querySelector('h1')?.textContent,
    rows: [...document.querySelectorAll('table')[0].querySelectorAll('tr')].slice(1)
      .map((row) => [row.cells[2].textContent, row.cells[0].textContent]),
    plot: document.querySelector('svg') !== null,
  }));
  const shownIn = async (tab) => {
    await tab.waitForLoadState();
    const shown = await debriefTable(tab);
    if (!tab.url().startsWith('blob:') || shown.title !== 'New level set point' || !shown.plot ||
        JSON.stringify(shown.rows) !== JSON.stringify(expectedResults))
      throw new Error(`${tab.url()} shows ${JSON.stringify(shown)}`);
    await tab.close();
  };
  await check('debrief.html opens in a new tab by itself, with the results and the plot', async () => {
    await shownIn(await popup);
  });
  await check('"Open the debrief" opens it again', async () => {
    const [tab] = await Promise.all([context.waitForEvent('page'), page.click('text=Open the debrief')]);
    await shownIn(tab);
  });

  const saved = {};
  await check('the four files are saved from the page', async () => {
    for (const name of debriefFiles) {
      const [download] = await Promise.all([page.waitForEvent('download'),
                                            page.click(`#kelvaro-exercise .saves a[download="${name}"]`)]);
      const path = join(out, name);
      await download.saveAs(path);
      if (download.suggestedFilename() !== name)
        throw new Error(`the link for ${name} saves ${download.suggestedFilename()}`);
      saved[name] = readFileSync(path);
    }
    return Object.entries(saved).map(([name, bytes]) => `${name} ${bytes.length} bytes`).join(', ');
  });

  await check('debrief.json has the keys, results and timeline of kelvaro-sim\'s for the same actions', async () => {
    const json = JSON.parse(saved['debrief.json'].toString('utf8'));
    const shape = (value) => (Array.isArray(value) ? value.map(shape)
      : value && typeof value === 'object' ? Object.fromEntries(Object.entries(value).map(([k, v]) => [k, shape(v)]))
        : value === null ? null : typeof value);
    const compare = (what, a, b) => {
      if (JSON.stringify(a) !== JSON.stringify(b))
        throw new Error(`${what}: the page's ${JSON.stringify(a)}, kelvaro-sim's ${JSON.stringify(b)}`);
    };
    compare('the shape', shape(json), shape(simJson));
    compare('the title', json.title, simJson.title);
    // Whether met, and the deviations of the set points, which are what
    // was typed.
    const results = (d) => d.objectives.map((o) => [o.name, o.met, o.max_deviation, o.settled_at]);
    compare('the objectives', results(json), results(simJson));
    const timeline = (d) => d.timeline.map((e) => [e.kind, e.text]);
    compare('the timeline', timeline(json), timeline(simJson));
    const late = json.timeline.filter((e) => (e.kind === 'event' ? e.time !== 1 : e.time < 2 || e.time >= 6));
    if (late.length > 0)
      throw new Error(`entries at times the run cannot give: ${JSON.stringify(late)}`);
    return `${json.timeline.length} timeline entries; the trainee's Enters at ` +
           `${json.timeline.filter((e) => e.kind === 'action').map((e) => e.time).join(' and ')} s`;
  });

  await check('run.csv has kelvaro-sim\'s columns and a row for each tick to the end', async () => {
    const rows = saved['run.csv'].toString('latin1').trim().split('\n');
    const simRows = readFileSync(join(simOut, 'run.csv'), 'latin1').trim().split('\n');
    if (rows[0] !== simRows[0])
      throw new Error(`header "${rows[0]}", kelvaro-sim's "${simRows[0]}"`);
    const times = rows.slice(1).map((row) => Number(row.split(',').at(-2)));
    const ordered = times.every((time, i) => i === 0 || time > times[i - 1]);
    // Real time: a busy machine may leave out ticks, never add any.
    if (!ordered || times.length < 120 || times.length > 240 || times.at(-1) > 12)
      throw new Error(`${times.length} rows, times ${ordered ? '' : 'not '}in order, the last at ${times.at(-1)} s`);
    return `${times.length} ticks, kelvaro-sim ${simRows.length - 1}`;
  });

  await check('end.png is the window at the end: the plant, group 4\'s markers and kelvaro-sim\'s field texts',
              async () => {
    const picture = readPng(saved['end.png']);
    if (picture.width !== 794 || picture.height !== 575)
      throw new Error(`${picture.width} by ${picture.height}`);
    const look = spawnSync('python3', [picturePy, 'check', join(out, 'end.png'), '0', '0', '4'], { encoding: 'utf8' });
    if (look.status !== 0)
      throw new Error((look.stdout + look.stderr).trim().replace(/\n/g, '; '));
    const found = differences(picture, readPng(readFileSync(join(simOut, 'end.png'))),
                              steadyTags.map((tag) => boxes[tag - 1]));
    if (found.length > 0)
      throw new Error(`the fields of tags ${steadyTags.join(', ')}: ${describeDifferences(found, 'page', 'sim')}`);
  });

  await check('"End the exercise now" stops the run and judges it as it stands', async () => {
    await mark(page);
    await input.setInputFiles(shortExercise);
    await waitForPanel(page, (s) => !s.marked && /^Exercise time 0:01/.test(s.clock ?? ''), 'clock at one second');
    await page.click('text=End the exercise now');
    const stopped = await waitForPanel(page, (s) => s.results !== null, 'results');
    const expected = expectedResults.map(([, name]) => ['not met', name]);
    if (!/^Stopped at 0:0[1-3] of 0:12$/.test(stopped.clock) || JSON.stringify(stopped.results) !== JSON.stringify(expected))
      throw new Error(`clock "${stopped.clock}", results ${JSON.stringify(stopped.results)}`);
    keepsPlace(stopped, 'stopped early');
    // Its tab opened as well.
    await Promise.all(context.pages().filter((tab) => tab !== page).map((tab) => tab.close()));
  });

  await check('a good file of a megabyte, control characters in its comments, starts', async () => {
    let text = 'title Large\nend 30\n';
    while (text.length < (1 << 20) - 100)
      text += `# ${'\x01'.repeat(97)}\n`;
    text += `${'#'.repeat((1 << 20) - text.length - 1)}\n`;
    await mark(page);
    await input.setInputFiles({ name: 'large.txt', mimeType: 'text/plain', buffer: Buffer.from(text, 'latin1') });
    const started = await waitForPanel(page, (s) => !s.marked && s.clock !== null, 'the large file started', 10000)
      .catch(async (error) => { throw new Error(`${error.message}; errors ${JSON.stringify((await panelState(page)).errors)}`); });
    if (started.title !== 'Large')
      throw new Error(`the title is "${started.title}"`);
    const [tab] = await Promise.all([context.waitForEvent('page', { timeout: 20000 }),
                                     page.click('text=End the exercise now')]);
    await tab.close();
    return `${text.length} bytes`;
  });

  await check('the canvas kept its place, its size and the keyboard throughout', async () => {
    if (places.length > 0)
      throw new Error(`at the start ${start.canvas}; ${places.join('; ')}`);
    return start.canvas;
  });
  await teach(page, input, boxes, simPath, out);

  await check('no errors on the page', async () => {
    if (errors.length > 0)
      throw new Error(errors.join('; '));
  });
  await context.close();
}

// The stuck outflow valve of docs/exercises in the page, with the
// instructor's hand: the event's button, Freeze and Thaw, a text told; a
// warning and the event's own tell seen by the trainee; then ended early.
// kelvaro-sim does the same, and the timelines agree but for the times.
async function teach(page, input, boxes, simPath, out) {
  const exercise = join(tree, 'docs/exercises/stuck-outflow-valve.txt');
  const told = 'Mind the level, Andr\u00e9.';
  const typeInto = async (tag, text) => {
    const box = boxes[tag - 1];
    const place = await page.locator('canvas').boundingBox();
    await page.mouse.click(place.x + (box.left + box.right + 1) / 2, place.y + (box.top + box.bottom + 1) / 2);
    await page.keyboard.press('Control+A');
    await page.keyboard.type(text);
    await page.keyboard.press('Enter');
  };
  let frozenAt = null;
  await check('an exercise that teaches: its event\'s button triggers it, its tell and a warning show', async () => {
    await mark(page);
    await input.setInputFiles(exercise);
    const started = await waitForPanel(page, (s) => !s.marked && /^Exercise time 0:0[2-9]/.test(s.clock ?? ''),
                                       'clock at two seconds');
    if (JSON.stringify(started.events) !== '["Stick the outflow valve"]' || started.freeze !== 'Freeze')
      throw new Error(`the controls: ${JSON.stringify(started)}`);
    await page.click('#kelvaro-exercise .events button');
    await waitForPanel(page, (s) => s.events !== null && s.events.length === 0, 'the event\'s button gone');
    const stuck = await waitForPanel(page, (s) => (s.newest ?? '').includes('The outflow valve is stuck'),
                                     'the event\'s tell', 10000);
    // Far too little in: the level falls past the warning's 60.
    await typeInto(2, '50');
    const warned = await waitForPanel(page, (s) => s.warnings.length > 0, 'a warning');
    await typeInto(2, '60.1');
    return `"${stuck.newest}"; "${warned.warnings[0]}"`;
  });

  await check('Freeze stops the clock and the station and shows FROZEN; a text told shows; Thaw goes on', async () => {
    await page.click('#kelvaro-exercise .freeze');
    const frozen = await waitForPanel(page, (s) => s.frozen && /^FROZEN at /.test(s.clock ?? ''), 'FROZEN');
    frozenAt = frozen.clock;
    if (frozen.freeze !== 'Thaw')
      throw new Error(`the button reads ${frozen.freeze}`);
    await page.waitForTimeout(2000);
    await page.fill('#kelvaro-exercise input.tell', told);
    await page.press('#kelvaro-exercise input.tell', 'Enter');
    const still = await waitForPanel(page, (s) => s.newest !== null && s.newest.endsWith(told), 'the text told');
    if (still.clock !== frozenAt || still.focus !== 'CANVAS')
      throw new Error(`after 2 s frozen the clock reads "${still.clock}" (it read "${frozenAt}"), the keyboard is on ` +
                      still.focus);
    await page.click('#kelvaro-exercise .freeze');
    const thawed = await waitForPanel(page, (s) => !s.frozen && /^Exercise time /.test(s.clock ?? ''), 'the thaw');
    if (thawed.freeze !== 'Freeze')
      throw new Error(`the button reads ${thawed.freeze}`);
    return `"${frozenAt}" for 2 s, then "${thawed.clock}"`;
  });

  await check('its debrief has kelvaro-sim\'s timeline for the same actions, and no tick while frozen', async () => {
    await page.waitForTimeout(1000);
    await page.click('text=End the exercise now');
    const ended = await waitForPanel(page, (s) => s.results !== null, 'results');
    const [download] = await Promise.all([page.waitForEvent('download'),
                                          page.click('#kelvaro-exercise .saves a[download="debrief.json"]')]);
    const path = join(out, 'teach-debrief.json');
    await download.saveAs(path);
    const json = JSON.parse(readFileSync(path, 'utf8'));
    const [csvDownload] = await Promise.all([page.waitForEvent('download'),
                                             page.click('#kelvaro-exercise .saves a[download="run.csv"]')]);
    await csvDownload.saveAs(join(out, 'teach-run.csv'));
    await Promise.all(page.context().pages().filter((tab) => tab !== page).map((tab) => tab.close()));

    // The same actions at the page's own times. An instructor's command
    // takes effect at the first timer message after it, so kelvaro-sim gives
    // it just after the message before; the trainee's Enters come between
    // ticks at the times they were made.
    const at = (kind, start) => {
      const entry = json.timeline.find((e) => e.kind === kind && e.text.startsWith(start));
      if (!entry)
        throw new Error(`no ${kind} "${start}" in the page's timeline`);
      return Math.round(entry.time * 1000);
    };
    const beforeTimer = (time) => Math.ceil(time / 50) * 50 - 50;
    const enters = json.timeline.filter((e) => e.kind === 'action' && e.text.startsWith('enter FRC1.SP'))
      .map((e) => Math.round(e.time * 1000));
    if (enters.length !== 2)
      throw new Error(`the page's Enters: ${JSON.stringify(enters)}`);
    const steps = [[beforeTimer(at('instructor', 'trigger ')), 'trigger Stick the outflow valve'],
                   [enters[0], 'enter 2 50'], [enters[1], 'enter 2 60.1'],
                   [beforeTimer(at('instructor', 'freeze')), 'freeze']];
    let clock = 0;
    let script = '';
    for (const [time, command] of steps) {
      script += `wait ${Math.max(0, time - clock)}\n${command}\n`;
      clock = Math.max(clock, time);
    }
    script += `wait 2000\ntell ${told}\nthaw\ntick 20\n`;
    const simOut = join(out, 'teach-sim');
    const simRun = sim(simPath, ['--exercise', exercise, '--out', simOut], script, tree);
    if (simRun.status !== 0)
      throw new Error(`kelvaro-sim --exercise failed: ${simRun.stderr.trim()}`);
    const simJson = JSON.parse(readFileSync(join(simOut, 'debrief.json'), 'utf8'));
    // Up to the thaw, with the frozen seconds left out: the clocks differ.
    const upToThaw = (d) => {
      const entries = d.timeline.map((e) => [e.kind, e.text.replace(/, frozen for [\d.]+ s$/, '')]);
      return entries.slice(0, entries.findIndex(([kind, text]) => kind === 'instructor' && text === 'thaw') + 1);
    };
    const mine = upToThaw(json);
    const theirs = upToThaw(simJson);
    if (JSON.stringify(mine) !== JSON.stringify(theirs) || mine.length === 0)
      throw new Error(`the page's ${JSON.stringify(mine)}, kelvaro-sim's ${JSON.stringify(theirs)}`);
    const freeze = json.timeline.find((e) => e.text === 'freeze');
    const thaw = json.timeline.find((e) => e.text.startsWith('thaw, frozen for '));
    const seconds = Number(/frozen for ([\d.]+) s/.exec(thaw.text)[1]);
    if (thaw.time !== freeze.time && thaw.time - freeze.time > 0.1)
      throw new Error(`frozen at ${freeze.time} s, thawed at ${thaw.time} s of exercise time`);
    if (seconds < 2 || seconds % 0.5 !== 0)
      throw new Error(`frozen for ${seconds} s`);
    // The ticks of run.csv step on without the frozen seconds.
    const times = readFileSync(join(out, 'teach-run.csv'), 'latin1').trim().split('\n').slice(1)
      .map((row) => Number(row.split(',').at(-2)));
    const gaps = times.slice(1).map((time, i) => time - times[i]);
    if (Math.max(...gaps) > 1)
      throw new Error(`a gap of ${Math.max(...gaps)} s between ticks`);
    if (JSON.stringify(ended.results) !== '[["not met","at 70"],["not met","not low"]]')
      throw new Error(`results ${JSON.stringify(ended.results)}`);
    return `${mine.length} entries alike; frozen for ${seconds} s at ${freeze.time} s`;
  });
}

process.exitCode = await browserTest('exercise-test', process.argv.slice(2), run);
