// A real session in headless Chromium: the controller's local viewer shows the host's primary
// monitor and follows what changes on it, the mouse, wheel and keys of the page reach the host's
// X display as real input and nothing stays held there, and the page says when the session has
// ended or never started.
//
//   node session_viewer_test.js control <path of x11_paint> <path of x11_input_probe>
//   node session_viewer_test.js never-started
//
// Runs on the host's X display (DISPLAY). In "control" mode it paints the desktop first, then
// prints "waiting for the viewer address" and reads the viewer's address (http://…/?t=TOKEN) as
// one line on its standard input: the session is started in between, on a painted desktop. At
// the end it prints "stop the host" and waits for the page to say that the session has ended.
// In "never-started" mode the controller is waiting for a host that will refuse it: the page is
// opened, "page waiting" is printed, and the page must then say that the session never started.
// Prints "ok <check>" per check and "screenshot <name> <path>" per picture of the page (saved in
// $TERVOL_SCREENSHOTS); on a failure prints "FAIL <check>: <detail>" and exits with 1.
// Everything it starts (x11_paint, x11_input_probe, Chromium) is ended by its own PID before it
// exits.

'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const {
  sleep, CheckFailed, check, LineReader, LineProcess, launchChromium, pictureColour, sameColour,
  timeUntilColour, pictureAt, pictureSize, PICTURE_SIZE,
} = require('./browser_support');

// The primary monitor, as the viewer shows it.
const SCREEN = { w: 1920, h: 1080 };
// Inside the first window of the painted desktop, on the primary monitor.
const FILL = { x: 1300, y: 150, w: 400, h: 300 };
const FILL_COLOURS = [[220, 30, 30], [30, 200, 60], [40, 60, 230]];
// Flat places of the painted desktop: the wallpaper's corner, a title bar, the task bar.
const DESKTOP_SPOTS = [
  { x: 20, y: 20, colour: [30, 61, 120] },
  { x: 300, y: 68, colour: [45, 52, 64] },
  { x: 1800, y: 1060, colour: [32, 34, 40] },
];
const CHANGE_LIMIT_MS = 1000;
const SLACK_PX = 2;

// A desktop pixel as fractions of the picture: the host maps 0..1 onto the first..last pixel.
const fraction = (x, y) => [x / (SCREEN.w - 1), y / (SCREEN.h - 1)];
const centre = (r) => [(r.x + r.w / 2) / SCREEN.w, (r.y + r.h / 2) / SCREEN.h];

// A click or wheel notch on the probe: "button 3 x=400 y=300 state=0x0".
async function buttonAt(probe, button, timeoutMs = 10000) {
  const line = await probe.expect(new RegExp(`^button ${button} x=-?\\d+ y=-?\\d+ `), timeoutMs);
  const m = /x=(-?\d+) y=(-?\d+)/.exec(line);
  return { x: Number(m[1]), y: Number(m[2]), line };
}

const near = (got, x, y) => Math.abs(got.x - x) <= SLACK_PX && Math.abs(got.y - y) <= SLACK_PX;

// "key keycode=38 keysym=0x61 state=0x0 text=61" → { keysym, state, text }.
function keyLines(lines) {
  const out = [];
  for (const l of lines) {
    const m = /^key keycode=\d+ keysym=0x([0-9a-f]+) state=0x([0-9a-f]+) text=(\S+)$/.exec(l);
    if (m) out.push({ keysym: parseInt(m[1], 16), state: parseInt(m[2], 16), text: m[3] });
  }
  return out;
}

// A key whose character the browser's built-in US layout lacks, as a keyboard that has it sends it.
async function pressCharacter(cdp, key, code) {
  await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', key, code, text: key, unmodifiedText: key });
  await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key, code });
}

async function showsPicture(page, paint, base, token) {
  const answer = await page.goto(`${base}/?t=${token}`);
  check('page answered', answer.status() === 200, `status ${answer.status()}`);
  await page.waitForFunction(`${PICTURE_SIZE}[0] > 0`, null, { timeout: 30000 });
  const size = await pictureSize(page);
  check('picture is the primary monitor', size[0] === SCREEN.w && size[1] === SCREEN.h, `size ${size}`);
  for (const spot of DESKTOP_SPOTS) {
    const [fx, fy] = [(spot.x + 0.5) / SCREEN.w, (spot.y + 0.5) / SCREEN.h];
    const shown = await timeUntilColour(page, spot.colour, 10000, fx, fy) >= 0;
    check(`desktop shown at ${spot.x},${spot.y}`, shown,
      `colour ${await pictureColour(page, fx, fy)}, painted ${spot.colour}`);
  }

  // What changes on the screen shows within the bound, counted from the X server's answer.
  const [fx, fy] = centre(FILL);
  const before = await pictureColour(page, fx, fy);
  check('fill place differs before', !sameColour(before, FILL_COLOURS[0]), `colour ${before}`);
  for (const colour of FILL_COLOURS) {
    paint.send(`fill ${colour.join(' ')} ${FILL.x} ${FILL.y} ${FILL.w} ${FILL.h}`);
    await paint.expect(/^filled$/);
    const took = await timeUntilColour(page, colour, CHANGE_LIMIT_MS, fx, fy, paint.matchedAt);
    console.log(`picture change ${colour} after ${took} ms`);
    check(`change ${colour} shown within 1 s`, took >= 0, 'not shown within 1 s');
  }
}

async function refusesWrongToken(context, page, base, token) {
  const wrong = token.slice(0, -1) + (token.endsWith('0') ? '1' : '0');
  const other = await context.newPage();
  // Chromium shows its own error page for an empty 403 and reports the navigation as failed.
  const [refused] = await Promise.all([
    other.waitForResponse((r) => r.url().includes(wrong), { timeout: 10000 }),
    other.goto(`${base}/?t=${wrong}`).catch(() => null),
  ]);
  check('wrong token gets 403', refused.status() === 403, `status ${refused.status()}`);
  await other.close();
  const statuses = await page.evaluate(async (t) => Promise.all([
    fetch(`/stream?t=${t}`).then((r) => r.status),
    fetch(`/input?t=${t}`, { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: '[{"t":"m","x":0.5,"y":0.5}]' }).then((r) => r.status),
  ]), wrong);
  check('wrong token gets 403 for the stream and input', statuses.every((s) => s === 403), `statuses ${statuses}`);
}

async function controls(page, cdp, probe) {
  await probe.expect(/^ready$/, 20000);
  // The probe's window (black) now covers the desktop.
  const [fx, fy] = centre(FILL);
  const covered = await timeUntilColour(page, [0, 0, 0], 10000, fx, fy) >= 0;
  check('probe window shown', covered, `colour ${await pictureColour(page, fx, fy)}`);

  const click = async (x, y, options) => {
    const at = await pictureAt(page, ...fraction(x, y));
    await page.mouse.click(Math.round(at.x), Math.round(at.y), options);
  };

  await click(400, 300);
  let got = await buttonAt(probe, 1);
  check('left click at 400,300', near(got, 400, 300), got.line);
  await probe.expect(/^button-release 1 /);

  await click(1500, 800, { button: 'right' });
  got = await buttonAt(probe, 3);
  check('right click at 1500,800', near(got, 1500, 800), got.line);
  await probe.expect(/^button-release 3 /);

  await page.mouse.wheel(0, 120);
  got = await buttonAt(probe, 5);
  check('wheel notch down', near(got, 1500, 800), got.line);
  await page.mouse.wheel(0, -120);
  got = await buttonAt(probe, 4);
  check('wheel notch up', near(got, 1500, 800), got.line);

  // The click left the focus on the picture, so the keys go to the remote side.
  check('picture has the focus', await page.evaluate(() => document.activeElement.id === 'v'), 'focus elsewhere');
  const from = probe.lines.length;
  await page.keyboard.type('Hola');
  await pressCharacter(cdp, 'ñ', 'Semicolon');
  await pressCharacter(cdp, '€', 'KeyE');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Control+c');
  probe.cursor = from;
  await probe.expect(/^release keycode=\d+ keysym=0xffe3 /);  // the last one: Control let go
  probe.send('sync');
  await probe.expect(/^synced$/);
  const lines = probe.lines.slice(from);
  const keys = keyLines(lines);
  const keysyms = keys.map((k) => k.keysym.toString(16));
  check('keys in order', JSON.stringify(keysyms) ===
      JSON.stringify(['ffe1', '48', '6f', '6c', '61', 'f1', '20ac', 'ff0d', 'ffe3', '63']), JSON.stringify(lines));
  check('Hola typed', JSON.stringify(keys.slice(1, 5).map((k) => k.text)) === '["48","6f","6c","61"]' &&
      (keys[1].state & 0x1) !== 0 && (keys[2].state & 0x1) === 0, JSON.stringify(keys));
  check('ñ typed', keys[5].text === 'c3b1', JSON.stringify(keys[5]));
  check('€ typed', keys[6].text === 'e282ac', JSON.stringify(keys[6]));
  check('Enter', keys[7].text === '0d', JSON.stringify(keys[7]));
  check('Ctrl+c', (keys[9].state & 0x4) !== 0, JSON.stringify(keys[9]));
  const released = lines.filter((l) => l.startsWith('release ')).length;
  check('every key released', released === keys.length, JSON.stringify(lines));
}

// The host's input state as the probe reads it: { keys: [keycodes down], buttons, locked }.
async function hostState(probe) {
  probe.send('state');
  const line = await probe.expect(/^state /);
  const m = /^state keys=(\S+) buttons=0x([0-9a-f]+) locked=0x([0-9a-f]+)$/.exec(line);
  return {
    keys: m[1] === '-' ? [] : m[1].split(',').map(Number),
    buttons: parseInt(m[2], 16),
    locked: parseInt(m[3], 16),
    line,
  };
}

// Polls the host's state until `wanted` holds (at most `limitMs`); the last state read.
async function waitHostState(probe, wanted, limitMs = 10000) {
  const end = Date.now() + limitMs;
  let state = await hostState(probe);
  for (let i = 0; i < limitMs / 20 + 2 && !wanted(state) && Date.now() < end; i++) {
    await sleep(20);
    state = await hostState(probe);
  }
  return state;
}

const nothingHeld = (s) => s.keys.length === 0 && s.buttons === 0;
const KEYCODE = { Control_L: 37, a: 38 };

// Every event the page sent before this point has been injected once the probe sees the release
// of End, which the page sends after them on the same ordered channel.
async function injectedSoFar(page, probe) {
  probe.cursor = probe.lines.length;
  await page.keyboard.press('End');
  await probe.expect(/^release keycode=\d+ keysym=0xff57 /);
}

// A browser names a key's release by the Shift state of that moment.
async function rolledKeys(page, probe) {
  const cases = [
    { what: 'Shift, H, Shift up, H up', steps: [['down', 'Shift'], ['down', 'KeyH'], ['up', 'Shift'], ['up', 'KeyH']],
      text: '48' },
    { what: 'a, Shift, a up, Shift up', steps: [['down', 'KeyA'], ['down', 'Shift'], ['up', 'KeyA'], ['up', 'Shift']],
      text: '61' },
  ];
  for (const c of cases) {
    const from = probe.lines.length;
    for (const [how, key] of c.steps) await page.keyboard[how](key);
    await injectedSoFar(page, probe);
    const texts = keyLines(probe.lines.slice(from)).map((k) => k.text);
    const state = await hostState(probe);
    check(`rolled keys leave nothing held: ${c.what}`, nothingHeld(state) && texts.includes(c.text),
      `${state.line} ${JSON.stringify(texts)}`);
  }
}

async function capsLockOnTheHost(page, probe) {
  probe.send('caps on');
  await probe.expect(/^caps on$/);
  try {
    const from = probe.lines.length;
    await page.keyboard.type('Hola');
    await injectedSoFar(page, probe);
    const texts = keyLines(probe.lines.slice(from)).map((k) => k.text).filter((t) => t !== '-');
    const state = await hostState(probe);
    check('Caps Lock on the host: Hola arrives as typed', (state.locked & 0x2) !== 0 &&
      JSON.stringify(texts) === '["48","6f","6c","61"]', `${state.line} ${JSON.stringify(texts)}`);
  } finally {
    probe.send('caps off');
    await probe.expect(/^caps off$/);
  }
}

async function symbols(page, probe) {
  const from = probe.lines.length;
  await page.keyboard.type('*+/');
  await injectedSoFar(page, probe);
  const keysyms = keyLines(probe.lines.slice(from)).map((k) => k.keysym.toString(16)).filter((k) => k !== 'ffe1');
  check('symbols from the main keyboard', JSON.stringify(keysyms) === '["2a","2b","2f","ff57"]', JSON.stringify(keysyms));
}

// A touchpad sends many small deltas; they add up to notches of 100 units.
async function touchpadWheel(page, probe) {
  const notches = (from) => probe.lines.slice(from).filter((l) => /^button 5 /.test(l)).length;
  let from = probe.lines.length;
  for (let i = 0; i < 30; i++) await page.mouse.wheel(0, 3);
  await injectedSoFar(page, probe);
  check('30 touchpad deltas of 3 scroll nothing', notches(from) === 0, `${notches(from)} notches`);
  await page.mouse.wheel(0, 100);
  await probe.expect(/^button 5 /);
  await injectedSoFar(page, probe);
  check('a mouse notch scrolls one notch', notches(from) === 1, `${notches(from)} notches`);
  from = probe.lines.length;
  for (let i = 0; i < 4; i++) await page.mouse.wheel(0, 3);
  await injectedSoFar(page, probe);
  check('the 34th small delta makes a notch', notches(from) === 1, `${notches(from)} notches`);
}

// Keys held when the window loses the focus are released, letters included.
async function focusLoss(page, probe) {
  await page.keyboard.down('Control');
  await page.keyboard.down('KeyA');
  let state = await waitHostState(probe, (s) => s.keys.includes(KEYCODE.Control_L) && s.keys.includes(KEYCODE.a));
  check('Control and a held on the host', state.keys.includes(KEYCODE.Control_L) && state.keys.includes(KEYCODE.a),
    state.line);
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  state = await waitHostState(probe, nothingHeld);
  check('focus loss releases every key', nothingHeld(state), state.line);
  await page.keyboard.up('KeyA');
  await page.keyboard.up('Control');
}

async function openViewer(context, base, token) {
  const page = await context.newPage();
  await page.goto(`${base}/?t=${token}`);
  await page.waitForFunction(`${PICTURE_SIZE}[0] > 0`, null, { timeout: 30000 });
  return page;
}

async function holdControl(page, probe) {
  const at = await pictureAt(page, ...fraction(400, 300));
  await page.mouse.click(Math.round(at.x), Math.round(at.y));
  await page.keyboard.down('Control');
  return waitHostState(probe, (s) => s.keys.includes(KEYCODE.Control_L));
}

// Closing a tab with Control down: the page releases it as it goes. A page that goes away without
// that (here: its renderer crashes) leaves it to the controller, once the page's last stream ends.
async function pageGoesAway(context, base, token, probe) {
  const first = await openViewer(context, base, token);
  const second = await openViewer(context, base, token);
  let state = await holdControl(first, probe);
  check('Control held from the first tab', state.keys.includes(KEYCODE.Control_L), state.line);
  await first.close();
  // The second tab still streams, so only the page itself can have released it.
  state = await waitHostState(probe, nothingHeld);
  check('closing the tab releases Control', nothingHeld(state), state.line);

  state = await holdControl(second, probe);
  check('Control held from the second tab', state.keys.includes(KEYCODE.Control_L), state.line);
  const cdp = await context.newCDPSession(second);
  cdp.send('Page.crash').catch(() => {});
  state = await waitHostState(probe, nothingHeld);
  check('a page gone without its releases: the controller releases Control', nothingHeld(state), state.line);
  await second.close().catch(() => {});
}

async function screenshot(page, name) {
  const dir = process.env.TERVOL_SCREENSHOTS;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, `${name}.png`);
  await page.screenshot({ path: file });
  console.log(`screenshot ${name} ${file}`);
}

// The toolbar is one line, every control whole and inside the window, from 480 px wide up, with
// long status texts in it.
async function toolbar(page) {
  for (const [width, height] of [[480, 360], [800, 600], [1920, 1080]]) {
    await page.setViewportSize({ width, height });
    await page.evaluate(() => {
      document.getElementById('st').textContent = 'sin control (403)';
      document.getElementById('ft').textContent = '«informe final.pdf» en camino al equipo remoto';
    });
    const layout = await page.evaluate(() => {
      const rect = (el) => {
        const r = el.getBoundingClientRect();
        return { l: r.left, r: r.right, t: r.top, b: r.bottom };
      };
      const controls = [document.querySelector('#bar b'), document.getElementById('ctl').parentElement,
        document.getElementById('fs'), document.getElementById('up')].map(rect);
      return { bar: rect(document.getElementById('bar')), controls, width: window.innerWidth };
    });
    const { bar, controls } = layout;
    const middle = (c) => (c.t + c.b) / 2;
    const inside = controls.every((c) => c.l >= 0 && c.r <= layout.width && c.t >= bar.t && c.b <= bar.b);
    const oneLine = controls.every((c) => c.b - c.t <= 30 && Math.abs(middle(c) - middle(controls[0])) < 2);
    const inOrder = controls.every((c, i) => i === 0 || c.l >= controls[i - 1].r);
    await screenshot(page, `viewer-${width}px`);
    check(`toolbar on one line at ${width} px`, bar.b - bar.t === 34 && inside && oneLine && inOrder,
      JSON.stringify(layout));
  }
  await page.evaluate(() => {
    document.getElementById('st').textContent = '';
    document.getElementById('ft').textContent = '';
  });
  await page.setViewportSize({ width: 1280, height: 800 });
}

// Counts the input requests the page makes from now on.
function countInputs(page) {
  const counter = { n: 0 };
  page.on('request', (r) => { if (r.url().includes('/input?')) counter.n += 1; });
  return counter;
}

// After the end: control is off and greyed out, and clicks and keys send nothing.
async function sendsNothing(page, name) {
  const state = await page.evaluate(() => ({ checked: document.getElementById('ctl').checked,
    disabled: document.getElementById('ctl').disabled }));
  check(`${name}: control off`, !state.checked && state.disabled, JSON.stringify(state));
  const inputs = countInputs(page);
  const box = await page.evaluate(() => { const r = document.getElementById('v').getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
  await page.mouse.click(box.x, box.y);
  await page.keyboard.type('abc');
  await page.mouse.wheel(0, 100);
  await sleep(300);  // many of the page's 16 ms send ticks
  check(`${name}: nothing sent`, inputs.n === 0, `${inputs.n} requests`);
}

async function noticeSays(page, text, name) {
  await page.waitForFunction((t) => {
    const n = document.getElementById('note');
    return !n.hidden && n.textContent.startsWith(t);
  }, text, { timeout: 30000 }).catch(() => {});
  const shown = await page.evaluate(() => { const n = document.getElementById('note'); return n.hidden ? '' : n.textContent; });
  check(name, shown.startsWith(text), shown);
}

// The host stops: the page says that the session has ended, with the last picture greyed out.
async function hostStops(page) {
  console.log('stop the host');
  await noticeSays(page, 'La sesión ha terminado', 'the page says the session has ended');
  const faded = await page.evaluate(() => document.getElementById('v').classList.contains('ended')) &&
    (await pictureSize(page))[0] > 0;
  check('the last picture stays, greyed out', faded, 'no picture or not greyed');
  await screenshot(page, 'viewer-session-ended');
  await sendsNothing(page, 'after the end');
}

// The viewer's address from the test's standard input.
async function viewerAddress(input) {
  console.log('waiting for the viewer address');
  const line = await input.expect(/^http:\/\//, 180000);
  const m = /^(http:\/\/[^/]+)\/\?t=([0-9a-f]{32})$/.exec(line.trim());
  if (!m) throw new CheckFailed(`not a viewer address: ${line}`);
  return { base: m[1], token: m[2] };
}

async function controlMode(context, input, paintExe, probeExe, children) {
  const paint = new LineProcess(paintExe);
  children.push(paint);
  paint.send('pattern');
  await paint.expect(/^painted$/, 30000);
  const { base, token } = await viewerAddress(input);
  context.value = await launch();
  const page = context.value.pages()[0] || (await context.value.newPage());
  const cdp = await context.value.newCDPSession(page);
  await showsPicture(page, paint, base, token);
  await refusesWrongToken(context.value, page, base, token);
  await toolbar(page);

  const probe = new LineProcess(probeExe);
  children.push(probe);
  await controls(page, cdp, probe);
  await rolledKeys(page, probe);
  await capsLockOnTheHost(page, probe);
  await symbols(page, probe);
  await touchpadWheel(page, probe);
  await focusLoss(page, probe);
  await page.close();
  await pageGoesAway(context.value, base, token, probe);

  // Without the probe's window the desktop shows again, so the last picture is worth a look.
  await probe.stop();
  const last = await openViewer(context.value, base, token);
  const spot = DESKTOP_SPOTS[0];
  await timeUntilColour(last, spot.colour, 10000, (spot.x + 0.5) / SCREEN.w, (spot.y + 0.5) / SCREEN.h);
  await hostStops(last);
}

// The controller waits for a host that will refuse it (wrong password).
async function neverStartedMode(context, input) {
  const { base, token } = await viewerAddress(input);
  context.value = await launch();
  const page = context.value.pages()[0] || (await context.value.newPage());
  const answer = await page.goto(`${base}/?t=${token}`);
  check('page answered', answer.status() === 200, `status ${answer.status()}`);
  await noticeSays(page, 'Esperando la imagen del equipo remoto', 'the page says it waits for the picture');
  await screenshot(page, 'viewer-waiting');
  console.log('page waiting');
  await noticeSays(page, 'La sesión no llegó a empezar', 'the page says the session never started');
  const [width, height] = await pictureSize(page);
  const picture = { width, height,
    opacity: await page.evaluate(() => getComputedStyle(document.getElementById('v')).opacity) };
  check('no broken picture', picture.width === 0 && picture.height === 0 && picture.opacity === '0',
    JSON.stringify(picture));
  await screenshot(page, 'viewer-never-started');
  await sendsNothing(page, 'never started');
}

// Chromium needs no X display; everything else here uses the host's.
let profileDir = null;
async function launch() {
  const browserEnv = { ...process.env };
  delete browserEnv.DISPLAY;
  return launchChromium(profileDir, { width: 1280, height: 800 }, browserEnv);
}

async function main() {
  const [mode, paintExe, probeExe] = process.argv.slice(2);
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'session-browser-'));
  profileDir = path.join(tmp, 'profile');
  const children = [];
  const context = { value: null };
  let failed = false;
  const watchdog = setTimeout(() => {
    console.log('FAIL the test did not finish within 280 s');
    for (const c of children) c.kill();
    process.exit(1);
  }, 280000);
  try {
    const input = new LineReader('stdin', process.stdin);
    if (mode === 'control') await controlMode(context, input, paintExe, probeExe, children);
    else if (mode === 'never-started') await neverStartedMode(context, input);
    else throw new CheckFailed(`unknown mode ${mode}`);
  } catch (e) {
    failed = true;
    console.log(`FAIL ${e instanceof CheckFailed ? e.message : e.stack}`);
  } finally {
    if (context.value) await context.value.close().catch(() => {});
    for (const c of children.reverse()) await c.stop();
    clearTimeout(watchdog);
    fs.rmSync(tmp, { recursive: true, force: true });
  }
  process.exit(failed ? 1 : 0);
}

main();
