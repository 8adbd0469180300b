// The viewer page in headless Chromium against viewer_demo (the real viewer fed with synthetic
// frames): the picture shows and follows the frames, mouse, wheel and keys arrive as input
// events, uploads and a wrong token behave.
//
//   node viewer_page_test.js <path of viewer_demo>
//
// Prints "ok <check>" per check; on a failure prints "FAIL <check>: <detail>" and exits with 1.
// Everything it starts (viewer_demo, Chromium) is ended by its own PID before it exits.

'use strict';

const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const {
  sleep, CheckFailed, check, LineProcess, launchChromium, timeUntilColour, pictureAt, pictureColour, sameColour,
  pictureSize,
} = require('./browser_support');

const MAX_UPLOAD = 1000000;

// viewer_demo as a child: commands on its standard input, its lines collected.
class Demo extends LineProcess {
  constructor(exe, tmp) {
    super(exe, ['--files', String(MAX_UPLOAD)], { ...process.env, TMPDIR: tmp });
    this.frames = 0;
  }

  async publish(r, g, b, w = 320, h = 240) {
    this.send(`frame ${r} ${g} ${b} ${w} ${h}`);
    this.frames += 1;
    await this.expect(new RegExp(`^frame ${this.frames}$`));
  }

  // Raw texts of the input batches received so far.
  inputTexts() {
    return this.lines.filter((l) => l.startsWith('input [')).map((l) => l.slice(6));
  }

  events() {
    return this.inputTexts().flatMap((t) => JSON.parse(t));
  }
}

const MARKER_KEY = 'F9';
const isMarker = (e) => e.t === 'k' && e.k === MARKER_KEY;

// Presses a marker key on the picture and waits until its press and release have arrived. The
// page sends its events in order, one batch at a time, so whatever it sent before the marker has
// arrived by then. Returns the events from `from` up to the marker.
async function eventsBeforeMarker(demo, page, from, name) {
  await page.focus('#v');
  await page.keyboard.press(MARKER_KEY);
  const markers = () => demo.events().slice(from).filter(isMarker).length;
  for (let i = 0; i < 1000 && markers() < 2; i++) await sleep(10);
  if (markers() < 2) throw new CheckFailed(`${name}: the marker key never arrived`);
  const events = demo.events().slice(from);
  return events.slice(0, events.findIndex(isMarker));
}

// Waits until the page has sent `count` more input events than `from`, then proves with a marker
// that nothing else follows them; returns the new events.
async function newEvents(demo, page, from, count, name) {
  for (let i = 0; i < 300 && demo.events().length < from + count; i++) await sleep(10);
  const events = await eventsBeforeMarker(demo, page, from, name);
  if (events.length !== count) {
    throw new CheckFailed(`${name}: expected ${count} events, got ${JSON.stringify(events)}`);
  }
  return events;
}

// Lets `ms` pass before a check that something did not happen, where nothing would mark it:
// a back navigation that the page failed to prevent has no event of its own here.
const absenceWindow = (ms) => sleep(ms);

const near = (a, b) => Math.abs(a - b) < 0.01;

// The page cuts a picture into strips only when it has the host's layout exactly; each other
// JPEG is decoded whole. The host's tall picture is read from a stream of its own, then altered.
async function stripRule(page) {
  const cuts = await page.evaluate(async () => {
    const r = await fetch('/stream?t=' + token + '&s=strip-rule', { cache: 'no-store' });
    const reader = r.body.getReader();
    const parts = partReader();
    let jpeg = null;
    for (let i = 0; i < 1000 && !jpeg; i++) {
      const { value, done } = await reader.read();
      if (done) break;
      [jpeg] = parts(value);
    }
    reader.cancel();
    if (!jpeg) return null;
    const find = (from, ...bytes) => {
      for (let i = from; i < jpeg.length; i++) if (bytes.every((b, k) => jpeg[i + k] === b)) return i;
      return -1;
    };
    const sos = find(2, 0xff, 0xda);
    const rst = (n) => find(sos, 0xff, 0xd0 + n);
    const sof = find(2, 0xff, 0xc0);
    const dri = find(2, 0xff, 0xdd);
    const altered = (at, ...bytes) => {
      const copy = jpeg.slice();
      copy.set(bytes, at);
      return copy;
    };
    const variants = {
      host: jpeg,
      'markers out of order': altered(rst(1), 0xff, 0xd2),
      'a marker too many': altered(rst(2) - 2, 0xff, 0xd2),
      'interval not whole rows': altered(dri + 4, jpeg[dri + 4], jpeg[dri + 5] + 1),
      'no 4:2:0': altered(sof + 11, 0x11),
      progressive: altered(sof, 0xff, 0xc2),
      'without its end': jpeg.slice(0, jpeg.length - 2),
      'height of one strip': altered(sof + 5, 0x01, 0x00),
    };
    return Object.fromEntries(Object.entries(variants).map(([k, d]) => {
      const cut = jpegStrips(d);
      return [k, cut && cut.strips.map((s) => [s.top, s.rows])];
    }));
  });
  check('host picture read', cuts !== null, 'no picture');
  // The host cuts 1081 rows into strips of equal rows of 16 pixels but the last (as many strips as
  // its processor has threads, up to 8).
  const rows = cuts.host ? cuts.host[0][1] : 1081;
  const table = [
    ['host', Array.from({ length: Math.ceil(1081 / rows) }, (_, k) => [k * rows, Math.min(rows, 1081 - k * rows)])],
    ['markers out of order', null],
    ['a marker too many', null],
    ['interval not whole rows', null],
    ['no 4:2:0', null],
    ['progressive', null],
    ['without its end', null],
    ['height of one strip', null],
  ];
  for (const [name, want] of table) {
    check(`strips: ${name}`, JSON.stringify(cuts[name]) === JSON.stringify(want), JSON.stringify(cuts[name]));
  }
}

async function run(demo, page, base, token, cdp) {
  // The picture appears.
  await demo.publish(255, 0, 0);
  await page.goto('about:blank');
  const answer = await page.goto(`${base}/?t=${token}`);
  check('page answered', answer.status() === 200, `status ${answer.status()}`);
  check('first frame shown', (await timeUntilColour(page, [255, 0, 0], 10000)) >= 0, 'picture never turned red');
  check('title', (await page.title()) === 'Tervol Link', await page.title());
  check('the picture is a video fed with decoded frames',
    await page.evaluate(() => document.querySelector('#v > video:not([hidden])') instanceof HTMLVideoElement),
    'not a video');

  // Each new frame shows on its own, without waiting for the one after it.
  for (const colour of [[0, 0, 255], [0, 255, 0], [255, 255, 0]]) {
    await demo.publish(...colour);
    const took = await timeUntilColour(page, colour, 1000);
    check(`frame ${colour} shown within 1 s`, took >= 0, 'not shown within 1 s');
  }

  // A frame tall enough to be encoded in strips (joined by restart markers) shows whole, at its
  // size, in the right colour from the top strip to the bottom one.
  const tall = [0, 128, 255];
  await demo.publish(...tall, 1921, 1081);
  check('tall frame shown', (await timeUntilColour(page, tall, 5000)) >= 0, 'not shown within 5 s');
  // A strip's video knows its size once its first frame has loaded, which the videos of a first
  // picture in strips reach one by one.
  let size = await pictureSize(page);
  for (const until = Date.now() + 5000; size[1] !== 1081 && Date.now() < until; size = await pictureSize(page)) {
    await sleep(20);
  }
  check('tall frame size', size[0] === 1921 && size[1] === 1081, JSON.stringify(size));
  // Its strips decoded apart, one video each, stacked edge to edge over the picture's box.
  const strips = await page.evaluate(() => [...document.querySelectorAll('#v > video:not([hidden])')].map((e) => {
    const r = e.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, left: r.left, width: r.width, rows: e.videoHeight };
  }));
  check('tall frame in strips', strips.length >= 2 && strips.reduce((h, r) => h + r.rows, 0) === 1081 &&
      strips.every((r, i) => r.rows % 16 === (i < strips.length - 1 ? 0 : 1081 % 16) &&
        r.left === strips[0].left && r.width === strips[0].width && (i === 0 || r.top === strips[i - 1].bottom)),
    JSON.stringify(strips));
  // Each strip's video shows its frame on its own; wait for each (bounded).
  for (const fy of [0.2, 0.4, 0.6, 0.8, 0.999]) {
    const shown = (await timeUntilColour(page, tall, 5000, 0.5, fy)) >= 0;
    check(`tall frame at ${fy}`, shown, 'not shown within 5 s');
  }
  await stripRule(page);
  await demo.publish(255, 255, 0);
  check('small frame again', (await timeUntilColour(page, [255, 255, 0], 5000)) >= 0, 'not shown within 5 s');
  let small = await pictureSize(page);
  for (const until = Date.now() + 5000; small[1] !== 240 && Date.now() < until; small = await pictureSize(page)) {
    await sleep(20);
  }
  check('small frame whole, in one video', small[0] === 320 && small[1] === 240 &&
      (await page.evaluate(() => document.querySelectorAll('#v > video:not([hidden])').length)) === 1,
    JSON.stringify(small));

  // Large frames faster than the page shows them: frames are skipped, never queued, so the
  // picture ends on the last one and later frames still show.
  for (let i = 0; i < 24; i++) {
    demo.send(`frame ${i * 10} ${255 - i * 10} 60 1920 1080`);
    demo.frames += 1;
  }
  await demo.expect(new RegExp(`^frame ${demo.frames}$`));
  check('burst ends on its last frame', (await timeUntilColour(page, [230, 25, 60], 10000)) >= 0,
    () => 'not shown within 10 s');
  await demo.publish(255, 255, 0);
  check('frame after the burst shown', (await timeUntilColour(page, [255, 255, 0], 5000)) >= 0,
    'not shown within 5 s');

  const centre = await pictureAt(page, 0.5, 0.5);
  check('picture letterboxed', centre.barWidth > 10, `bar ${centre.barWidth}`);

  // Left click in the middle of the picture.
  let from = demo.events().length;
  await page.mouse.click(centre.x, centre.y);
  let events = await newEvents(demo, page, from, 4, 'left click');
  // The pointer's last move goes out with the next batch, so it may come before or after the
  // release; it is at the same place either way.
  const moves = events.filter((e) => e.t === 'm');
  check('left click', events[0].t === 'm' && moves.length === 2 &&
      moves.every((m) => near(m.x, 0.5) && near(m.y, 0.5)) &&
      JSON.stringify(events.filter((e) => e.t !== 'm')) === '[{"t":"b","b":1,"d":true},{"t":"b","b":1,"d":false}]',
      JSON.stringify(events));
  check('event keys in page order', demo.inputTexts().some((t) => /\{"t":"m","x":[0-9.]+,"y":[0-9.]+\}/.test(t)),
    demo.inputTexts().join(' '));

  // On the bar beside the letterboxed picture: moves and presses are ignored, releases are sent.
  from = demo.events().length;
  await page.mouse.move(centre.barWidth / 2, centre.y);
  await page.mouse.down();
  await page.mouse.up();
  events = await newEvents(demo, page, from, 1, 'click beside the picture');
  check('click beside the picture', JSON.stringify(events) === '[{"t":"b","b":1,"d":false}]', JSON.stringify(events));

  // A corner, then the right button.
  const corner = await pictureAt(page, 0.25, 0.75);
  from = demo.events().length;
  await page.mouse.move(corner.x, corner.y);
  events = await newEvents(demo, page, from, 1, 'move');
  check('move', events[0].t === 'm' && near(events[0].x, 0.25) && near(events[0].y, 0.75), JSON.stringify(events));
  from = demo.events().length;
  await page.mouse.down({ button: 'right' });
  await page.mouse.up({ button: 'right' });
  events = await newEvents(demo, page, from, 3, 'right click');
  check('right click', near(events[0].x, 0.25) && near(events[0].y, 0.75) &&
      JSON.stringify(events.slice(1)) === '[{"t":"b","b":3,"d":true},{"t":"b","b":3,"d":false}]', JSON.stringify(events));

  // Wheel over the picture: sent as it is, the page does not scroll.
  from = demo.events().length;
  await page.mouse.wheel(0, 120);
  events = await newEvents(demo, page, from, 1, 'wheel');
  check('wheel', JSON.stringify(events) === '[{"t":"w","dx":0,"dy":120}]', JSON.stringify(events));

  // Keys go to the remote side while the picture has the focus.
  from = demo.events().length;
  await page.keyboard.press('a');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Shift+KeyB');
  events = await newEvents(demo, page, from, 8, 'keys');
  check('keys', JSON.stringify(events) === JSON.stringify([
    { t: 'k', k: 'a', d: true }, { t: 'k', k: 'a', d: false },
    { t: 'k', k: 'Enter', d: true }, { t: 'k', k: 'Enter', d: false },
    { t: 'k', k: 'Shift', d: true }, { t: 'k', k: 'B', d: true }, { t: 'k', k: 'B', d: false },
    { t: 'k', k: 'Shift', d: false }]), JSON.stringify(events));

  // A release goes out under the name of its press, whatever the Shift state is by then.
  from = demo.events().length;
  await page.keyboard.down('Shift');
  await page.keyboard.down('KeyH');
  await page.keyboard.up('Shift');
  await page.keyboard.up('KeyH');
  events = await newEvents(demo, page, from, 4, 'rolled capital');
  check('rolled capital released as pressed', JSON.stringify(events.map((e) => [e.k, e.d])) ===
      '[["Shift",true],["H",true],["Shift",false],["H",false]]', JSON.stringify(events));

  // The picture loses the focus while a key is down: the key is released then.
  from = demo.events().length;
  await page.keyboard.down('KeyB');
  await page.focus('#fs');
  await page.keyboard.up('KeyB');
  events = await newEvents(demo, page, from, 2, 'focus moves away');
  check('key released when the picture loses the focus', JSON.stringify(events.map((e) => [e.k, e.d])) ===
      '[["b",true],["b",false]]', JSON.stringify(events));
  await page.focus('#v');

  // The back button: its press is sent, its release is not and does not leave the page.
  from = demo.events().length;
  await cdp.send('Input.dispatchMouseEvent', { type: 'mousePressed', x: centre.x, y: centre.y, button: 'back',
    buttons: 8, clickCount: 1 });
  await cdp.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x: centre.x, y: centre.y, button: 'back',
    buttons: 0, clickCount: 1 });
  events = await newEvents(demo, page, from, 2, 'back button');
  await absenceWindow(300);
  check('back button', events[0].t === 'm' && JSON.stringify(events[1]) === '{"t":"b","b":4,"d":true}',
    JSON.stringify(events));
  check('back button keeps the page', page.url().startsWith(`${base}/?t=`), page.url());

  // Leaving the window releases the modifiers.
  from = demo.events().length;
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  events = await newEvents(demo, page, from, 4, 'blur');
  check('blur releases modifiers', JSON.stringify(events.map((e) => [e.k, e.d])) ===
      '[["Shift",false],["Control",false],["Alt",false],["Meta",false]]', JSON.stringify(events));

  // Leaving the window with a letter held releases it too, before the modifiers.
  from = demo.events().length;
  await page.keyboard.down('KeyA');
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  await page.keyboard.up('KeyA');  // the browser's own release, sent as before
  events = await newEvents(demo, page, from, 7, 'blur with a letter held');
  check('blur releases held keys', JSON.stringify(events.map((e) => [e.k, e.d])) ===
      '[["a",true],["a",false],["Shift",false],["Control",false],["Alt",false],["Meta",false],["a",false]]',
      JSON.stringify(events));

  // Leaving the window in the middle of a drag releases the button as well, after the modifiers;
  // the browser's own release (when it comes at all) is sent as before.
  from = demo.events().length;
  await page.mouse.move(centre.x, centre.y);
  await page.mouse.down();
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  await page.mouse.up();
  events = (await eventsBeforeMarker(demo, page, from, 'blur in a drag')).filter((e) => e.t !== 'm');
  check('blur releases a held button', JSON.stringify(events.map((e) => [e.b || e.k, e.d])) ===
      '[[1,true],["Shift",false],["Control",false],["Alt",false],["Meta",false],[1,false],[1,false]]',
      JSON.stringify(events));

  // With "Controlar" off nothing is sent and keys stay with the browser. The release of the
  // click that turns it off still goes out (control was on when it came): wait for it first.
  from = demo.events().length;
  await page.click('#ctl');
  check('control off', (await page.isChecked('#ctl')) === false, 'still checked');
  for (let i = 0; i < 300 && demo.events().length < from + 1; i++) await sleep(10);
  from = demo.events().length;
  await page.mouse.click(centre.x, centre.y);
  await page.focus('#v');
  await page.keyboard.press('c');
  await page.mouse.wheel(0, 100);
  check('wheel still does not scroll', (await page.evaluate(() => window.scrollY)) === 0, 'scrolled');
  await page.click('#ctl');
  check('control on again', await page.isChecked('#ctl'), 'not checked');
  // Turned on again, so a marker can go out: nothing came before it.
  const whileOff = await eventsBeforeMarker(demo, page, from, 'control off');
  check('nothing sent while control is off', whileOff.length === 0, JSON.stringify(whileOff));

  // Uploads: the name travels encoded and comes out whole; a file over the limit is refused.
  const content = Buffer.from('contenido del informe\n');
  await page.setInputFiles('#f', [{ name: 'informe final.pdf', mimeType: 'application/pdf', buffer: content }]);
  const line = await demo.expect(/^upload /);
  const digest = crypto.createHash('sha256').update(content).digest('hex');
  check('upload reaches the sender', line === `upload informe final.pdf ${content.length} ${digest}`, line);
  await page.waitForFunction(() => document.getElementById('ft').textContent.includes('en camino'), null,
    { timeout: 10000 });
  check('upload status', (await page.textContent('#ft')) === '«informe final.pdf» en camino al equipo remoto',
    await page.textContent('#ft'));
  await page.setInputFiles('#f', [{ name: 'grande.bin', mimeType: 'application/octet-stream',
    buffer: Buffer.alloc(MAX_UPLOAD + 1, 7) }]);
  await page.waitForFunction(() => document.getElementById('ft').textContent.includes('grande.bin»'), null,
    { timeout: 10000 });
  check('upload too large', (await page.textContent('#ft')) === '«grande.bin» es demasiado grande',
    await page.textContent('#ft'));
  check('focus back on the picture', await page.evaluate(() => document.activeElement.id === 'v'), 'focus elsewhere');

  // The frames end (the session is over): the page says so, and sends nothing more.
  demo.send('end');
  await page.waitForFunction(() => !document.getElementById('note').hidden, null, { timeout: 10000 });
  const ended = await page.evaluate(() => ({ note: document.getElementById('note').textContent,
    checked: document.getElementById('ctl').checked, disabled: document.getElementById('ctl').disabled }));
  check('end of the stream shown', ended.note.startsWith('La sesión ha terminado') && !ended.checked &&
      ended.disabled, JSON.stringify(ended));
  from = demo.events().length;
  await page.mouse.click(centre.x, centre.y);
  await page.keyboard.press('c');
  await sleep(400);
  check('nothing sent after the end', demo.events().length === from, JSON.stringify(demo.events().slice(from)));

  // A wrong token is refused.
  const wrong = token.slice(0, -1) + (token.endsWith('0') ? '1' : '0');
  // Chromium shows its own error page for an empty 403 and reports the navigation as failed.
  const [refused] = await Promise.all([
    page.waitForResponse((r) => r.url().includes(wrong), { timeout: 10000 }),
    page.goto(`${base}/?t=${wrong}`).catch(() => null),
  ]);
  check('wrong token gets 403', refused.status() === 403, `status ${refused.status()}`);
}

// A browser without ImageDecoder (Firefox) gets a canvas fed by createImageBitmap: frames show
// there as well, at their size, and the picture ends on the last frame of a burst.
async function canvasPicture(demo, context, base, token) {
  const page = await context.newPage();
  await page.addInitScript(() => { delete window.ImageDecoder; });
  await page.goto(`${base}/?t=${token}`);
  check('without ImageDecoder the picture is a canvas',
    await page.evaluate(() => document.getElementById('v') instanceof HTMLCanvasElement), 'not a canvas');
  for (const colour of [[10, 200, 30], [0, 128, 255]]) {
    await demo.publish(...colour, 1921, 1081);
    check(`canvas: frame ${colour} shown`, (await timeUntilColour(page, colour, 5000)) >= 0, 'not shown within 5 s');
  }
  const size = await page.evaluate(() => [document.getElementById('v').width, document.getElementById('v').height]);
  check('canvas: frame size', size[0] === 1921 && size[1] === 1081, JSON.stringify(size));
  for (let i = 0; i < 12; i++) {
    demo.send(`frame ${i * 20} 40 ${255 - i * 20} 1920 1080`);
    demo.frames += 1;
  }
  await demo.expect(new RegExp(`^frame ${demo.frames}$`));
  check('canvas: burst ends on its last frame', (await timeUntilColour(page, [220, 40, 35], 10000)) >= 0,
    'not shown within 10 s');
  await page.close();
}

async function main() {
  const exe = process.argv[2];
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'viewer-browser-'));
  const demo = new Demo(exe, tmp);
  let context = null;
  let failed = false;
  const watchdog = setTimeout(() => {
    console.log('FAIL the test did not finish within 150 s');
    demo.kill();
    process.exit(1);
  }, 150000);
  try {
    const listening = await demo.expect(/^listening \d+ [0-9a-f]{32}$/, 20000);
    const [, port, token] = listening.split(' ');
    context = await launchChromium(path.join(tmp, 'profile'), { width: 800, height: 600 });
    const page = context.pages()[0] || (await context.newPage());
    const cdp = await context.newCDPSession(page);
    await canvasPicture(demo, context, `http://127.0.0.1:${port}`, token);
    await run(demo, page, `http://127.0.0.1:${port}`, token, cdp);
  } catch (e) {
    failed = true;
    console.log(`FAIL ${e instanceof CheckFailed ? e.message : e.stack}`);
  } finally {
    if (context) await context.close().catch(() => {});
    await demo.stop();
    clearTimeout(watchdog);
    fs.rmSync(tmp, { recursive: true, force: true });
  }
  process.exit(failed ? 1 : 0);
}

main();
