// Shared pieces of the browser tests: checks, child programs driven by lines, headless Chromium,
// and reading the viewer's picture (<canvas id="v"> sized to each frame, letterboxed with
// object-fit: contain).

'use strict';

const { spawn } = require('child_process');
const path = require('path');
const { chromium } = require('playwright-core');

const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

class CheckFailed extends Error {}

function check(name, condition, detail) {
  if (!condition) throw new CheckFailed(`${name}: ${typeof detail === 'function' ? detail() : detail || ''}`);
  console.log(`ok ${name}`);
}

// The lines of a readable stream as they come, each with the time it arrived.
class LineReader {
  constructor(name, stream) {
    this.name = name;
    this.lines = [];
    this.times = [];
    this.cursor = 0;
    this.matchedAt = 0;  // arrival time of the line the last expect() returned
    let partial = '';
    stream.setEncoding('utf8');
    stream.on('data', (chunk) => {
      partial += chunk;
      const parts = partial.split('\n');
      partial = parts.pop();
      const now = Date.now();
      for (const line of parts) {
        this.lines.push(line);
        this.times.push(now);
      }
    });
  }

  // The first line from the cursor on that matches; the cursor moves past it.
  async expect(pattern, timeoutMs = 10000) {
    const end = Date.now() + timeoutMs;
    for (let i = 0; i < timeoutMs / 5 + 2; i++) {
      for (let k = this.cursor; k < this.lines.length; k++) {
        if (pattern.test(this.lines[k])) {
          this.cursor = k + 1;
          this.matchedAt = this.times[k];
          return this.lines[k];
        }
      }
      if (Date.now() > end) break;
      await sleep(5);
    }
    throw new CheckFailed(`${this.name}: no line matching ${pattern} (lines: ${JSON.stringify(this.lines.slice(-10))})`);
  }
}

// A child program that takes commands on its standard input and answers with lines.
class LineProcess extends LineReader {
  constructor(exe, args = [], env = process.env) {
    const proc = spawn(exe, args, { stdio: ['pipe', 'pipe', 'inherit'], env });
    super(path.basename(exe), proc.stdout);
    this.proc = proc;
    this.proc.on('error', (e) => console.log(`${this.name}: ${e.message}`));  // reported by expect()
    this.proc.stdin.on('error', () => {});  // a child that has already ended
  }

  send(command) {
    this.proc.stdin.write(command + '\n');
  }

  running() {
    return this.proc.exitCode === null && this.proc.signalCode === null;
  }

  // Ends the child: its standard input closes, and after 2 s it is killed by its PID.
  async stop() {
    if (!this.proc.stdin.destroyed) this.proc.stdin.end();
    for (let i = 0; i < 100 && this.running(); i++) await sleep(20);
    if (this.running()) this.proc.kill('SIGKILL');
    for (let i = 0; i < 100 && this.running(); i++) await sleep(20);
  }

  // For a watchdog that cannot wait.
  kill() {
    if (this.running()) this.proc.kill('SIGKILL');
  }
}

// Debian's Chromium, headless, with a profile of its own under `profileDir`.
async function launchChromium(profileDir, viewport, env) {
  return chromium.launchPersistentContext(profileDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport,
    env,
  });
}

// The colour of the picture at a point given as fractions of its natural size, or null before
// the first frame.
// The picture in the page: a canvas, or videos (one per strip of the picture) stacked in a box.
// As an expression for page.evaluate: its parts top to bottom, each { el, width, height }.
const PICTURE_PARTS = `(() => {
  const v = document.getElementById('v');
  if (v instanceof HTMLCanvasElement) return [{ el: v, width: v.width, height: v.height }];
  return [...v.querySelectorAll('video')].filter((e) => !e.hidden && e.videoWidth > 0)
    .map((e) => ({ el: e, width: e.videoWidth, height: e.videoHeight }));
})()`;

// The picture's own size, [0, 0] before its first frame.
const PICTURE_SIZE = `((parts) => (parts.length ? [parts[0].width, parts.reduce((h, p) => h + p.height, 0)] : [0, 0]))(
  ${PICTURE_PARTS})`;

const pictureSize = (page) => page.evaluate(PICTURE_SIZE);

async function pictureColour(page, fx = 0.75, fy = 0.75) {
  return page.evaluate(`((fx, fy) => {
    const parts = ${PICTURE_PARTS};
    const [w, h] = ${PICTURE_SIZE};
    if (!w) return null;
    const canvas = document.createElement('canvas');
    canvas.width = 1;
    canvas.height = 1;
    const g = canvas.getContext('2d');
    const x = Math.min(Math.floor(w * fx), w - 1);
    let y = Math.min(Math.floor(h * fy), h - 1);
    let k = 0;
    while (y >= parts[k].height) y -= parts[k++].height;
    g.drawImage(parts[k].el, x, y, 1, 1, 0, 0, 1, 1);
    const d = g.getImageData(0, 0, 1, 1).data;
    return [d[0], d[1], d[2]];
  })(${fx}, ${fy})`);
}

function sameColour(got, want, tolerance = 40) {
  return got !== null && got.every((c, i) => Math.abs(c - want[i]) < tolerance);
}

// Polls the picture at (fx, fy) until it shows `want`; the time it took since `start` (a
// Date.now() value) in ms, or -1 after `limitMs`.
async function timeUntilColour(page, want, limitMs, fx = 0.75, fy = 0.75, start = Date.now()) {
  for (let i = 0; i < limitMs / 5 + 2; i++) {
    if (sameColour(await pictureColour(page, fx, fy), want)) return Date.now() - start;
    if (Date.now() - start > limitMs) break;
    await sleep(5);
  }
  return -1;
}

// The client position of a point of the drawn picture given as fractions of its size.
async function pictureAt(page, fx, fy) {
  const [nw, nh] = await pictureSize(page);
  const geo = await page.evaluate(() => {
    const r = document.getElementById('v').getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };
  });
  Object.assign(geo, { nw, nh });
  const s = Math.min(geo.width / geo.nw, geo.height / geo.nh);
  const w = geo.nw * s;
  const h = geo.nh * s;
  return {
    x: geo.left + (geo.width - w) / 2 + fx * w,
    y: geo.top + (geo.height - h) / 2 + fy * h,
    barWidth: (geo.width - w) / 2,
  };
}

module.exports = {
  CHROMIUM_ARGS, sleep, CheckFailed, check, LineReader, LineProcess, launchChromium, pictureColour, sameColour,
  timeUntilColour, pictureAt, pictureSize, PICTURE_SIZE,
};
