// A real session in headless Chromium: the controller's local viewer shows the host's primary
// monitor and follows what changes on it, and the mouse, wheel and keys of the page reach the
// host's X display as real input.
//
//   node session_viewer_test.js <path of x11_paint> <path of x11_input_probe>
//
// Runs on the host's X display (DISPLAY). It paints the desktop first, then prints
// "waiting for the viewer address" and reads the viewer's address (http://…/?t=TOKEN) as one
// line on its standard input: the session is started in between, on a painted desktop.
// Prints "ok <check>" per check; on a failure prints "FAIL <check>: <detail>" and exits with 1.
// Everything it starts (x11_paint, x11_input_probe, Chromium) is ended by its own PID before it
// exits.

'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const {
  sleep, CheckFailed, check, LineReader, LineProcess, launchChromium, pictureColour, sameColour,
  timeUntilColour, pictureAt,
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
  await page.waitForFunction(() => document.getElementById('v').naturalWidth > 0, null, { timeout: 30000 });
  const size = await page.evaluate(() => {
    const v = document.getElementById('v');
    return [v.naturalWidth, v.naturalHeight];
  });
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

// The viewer's address from the test's standard input.
async function viewerAddress() {
  const input = new LineReader('stdin', process.stdin);
  console.log('waiting for the viewer address');
  const line = await input.expect(/^http:\/\//, 180000);
  const m = /^(http:\/\/[^/]+)\/\?t=([0-9a-f]{32})$/.exec(line.trim());
  if (!m) throw new CheckFailed(`not a viewer address: ${line}`);
  return { base: m[1], token: m[2] };
}

async function main() {
  const [paintExe, probeExe] = process.argv.slice(2);
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'session-browser-'));
  const children = [];
  let context = null;
  let failed = false;
  const watchdog = setTimeout(() => {
    console.log('FAIL the test did not finish within 280 s');
    for (const c of children) c.kill();
    process.exit(1);
  }, 280000);
  try {
    const paint = new LineProcess(paintExe);
    children.push(paint);
    paint.send('pattern');
    await paint.expect(/^painted$/, 30000);
    const { base, token } = await viewerAddress();

    // Chromium needs no X display; everything else here uses the host's.
    const browserEnv = { ...process.env };
    delete browserEnv.DISPLAY;
    context = await launchChromium(path.join(tmp, 'profile'), { width: 1280, height: 800 }, browserEnv);
    const page = context.pages()[0] || (await context.newPage());
    const cdp = await context.newCDPSession(page);
    await showsPicture(page, paint, base, token);
    await refusesWrongToken(context, page, base, token);

    const probe = new LineProcess(probeExe);
    children.push(probe);
    await controls(page, cdp, probe);
  } catch (e) {
    failed = true;
    console.log(`FAIL ${e instanceof CheckFailed ? e.message : e.stack}`);
  } finally {
    if (context) await context.close().catch(() => {});
    for (const c of children.reverse()) await c.stop();
    clearTimeout(watchdog);
    fs.rmSync(tmp, { recursive: true, force: true });
  }
  process.exit(failed ? 1 : 0);
}

main();
