// The browser half of bench/viewer_page.py: the viewer page in headless Chromium, timed from a
// change on the host's screen until the page shows it, and its frame rate while the whole screen
// keeps changing. Run by that script (it sets up the display, server, host and controller).
//
//   node viewer_page.js VIEWER_URL X11_PAINT SAMPLES FPS_SECONDS [FLIPS_PER_SECOND]
//
// Prints a line per figure ("# …" for notes) and one "result {json}" line at the end.
//
// What the page does is seen through hooks added before its own script runs, the same for the
// page that shows frames in an <img>, the one that decodes them with createImageBitmap into a
// canvas, and the one that decodes them with an ImageDecoder into a video's track:
//   - every part of the stream as the page's reader gets it: the time the read that completed it
//     returned ("last byte at the page"), its size and a hash of its last 16 bytes;
//   - the hand-over of each frame to the decoder (a blob URL for the picture, createImageBitmap,
//     a new ImageDecoder) and its return (the picture's load event, the bitmap, the video frame);
//   - "shown": the second animation frame after the picture was handed over (an <img> loaded, a
//     bitmap transferred to the canvas, a video frame written to the track). Chromium begins a
//     frame's main-thread work only once the previous frame's tree has been rastered and
//     activated, so by then the picture has been decoded and drawn into the frame that is shown
//     next (a video frame is drawn by the compositor from the newest frame its track holds).

'use strict';

const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { performance } = require('perf_hooks');
const { sleep, LineProcess, launchChromium } = require('../tests/browser/browser_support');

const [viewerUrl, paintExe, samplesArg, fpsSecondsArg, flipsArg] = process.argv.slice(2);
const SAMPLES = Number(samplesArg || 60);
const FPS_SECONDS = Number(fpsSecondsArg || 10);
// Whole-screen changes a second: a real screen changes at most at its refresh rate, and 60 still
// changes every frame the host captures at 30. Flipping as fast as the X server takes them (about
// 100 a second, each a 16 MB copy) kept the X server so busy that the host's captures waited in
// its queue, and the host then sent fewer frames than it does on a real desktop.
const FLIPS = Number(flipsArg || 60);
const RECT = { x: 760, y: 440, w: 400, h: 200 };
const PALETTE = [[230, 30, 30], [30, 200, 40], [40, 60, 230], [240, 220, 30], [200, 40, 200], [30, 210, 210],
  [250, 250, 250], [15, 15, 15]];

// Milliseconds since the epoch, to the microsecond: comparable with the page's own clock.
const now = () => performance.timeOrigin + performance.now();

const HOOKS = `(() => {
  const now = () => performance.timeOrigin + performance.now();
  const B = window.__bench = { parts: [], shown: [], decodes: [] };
  // The stream's parts, parsed here a second time (only their heads and lengths).
  let head = [];
  let left = -1;
  let size = 0;
  let tail = 0;
  const track = (chunk, t) => {
    let at = 0;
    while (at < chunk.length) {
      if (left > 0) {
        const n = Math.min(left, chunk.length - at);
        for (let i = Math.max(at, at + left - 16); i < at + n; i++) tail = (tail * 31 + chunk[i]) >>> 0;
        at += n;
        left -= n;
        if (left === 0) {
          B.parts.push({ at: t, size, hash: tail });
          left = -1;
        }
        continue;
      }
      head.push(chunk[at++]);
      const k = head.length;
      if (k >= 4 && head[k - 4] === 13 && head[k - 3] === 10 && head[k - 2] === 13 && head[k - 1] === 10) {
        const m = /content-length:\\s*(\\d+)/i.exec(String.fromCharCode(...head));
        head = [];
        if (m) { size = Number(m[1]); left = size; tail = 0; }
      } else if (k > 16384) {
        head = [];
      }
    }
  };
  const read = ReadableStreamDefaultReader.prototype.read;
  ReadableStreamDefaultReader.prototype.read = function () {
    return read.call(this).then((r) => {
      if (r.value instanceof Uint8Array) track(r.value, now());
      return r;
    });
  };
  // Frames handed over in one task (the strips of one picture, each decoded on its own) are one
  // picture shown: its decode began with the first of them.
  let batch = null;
  const shown = (size, started) => {
    if (batch) {
      if (started !== undefined) batch.started = Math.min(batch.started ?? started, started);
      return;
    }
    const handed = now();
    batch = { size, started };
    const mine = batch;
    queueMicrotask(() => {
      batch = null;
      if (mine.started !== undefined) B.decodes.push(handed - mine.started);
    });
    requestAnimationFrame(() => requestAnimationFrame(() =>
      B.shown.push({ handed, at: now(), size, started: mine.started ?? handed })));
  };
  // The <img> page: each frame is a blob URL, shown on the picture's load event.
  const urls = new Map();
  const createObjectURL = URL.createObjectURL;
  URL.createObjectURL = function (blob) {
    const url = createObjectURL.call(URL, blob);
    if (blob && blob.type === 'image/jpeg') urls.set(url, { size: blob.size, started: now() });
    return url;
  };
  document.addEventListener('load', (e) => {
    const img = e.target;
    if (!(img instanceof HTMLImageElement) || img.id !== 'v') return;
    const u = urls.get(img.src);
    urls.delete(img.src);
    if (u) shown(u.size, u.started);
  }, true);
  // The canvas page: each frame is a blob decoded by createImageBitmap, then transferred.
  const sizes = new WeakMap();
  const createImageBitmap = window.createImageBitmap;
  window.createImageBitmap = function (source, ...rest) {
    const started = now();
    return createImageBitmap.call(window, source, ...rest).then((bitmap) => {
      if (source instanceof Blob) sizes.set(bitmap, { size: source.size, started });
      return bitmap;
    });
  };
  // The video page: each frame is decoded by an ImageDecoder, then written to the video's track.
  const frameFrom = new WeakMap();
  if (window.ImageDecoder) {
    const Decoder = window.ImageDecoder;
    window.ImageDecoder = class extends Decoder {
      constructor(init) {
        // Read before the decoder takes over a transferred buffer.
        const from = { size: init.data.byteLength, started: now() };
        super(init);
        this.from = from;
      }

      decode(...args) {
        return super.decode(...args).then((r) => {
          frameFrom.set(r.image, this.from);
          return r;
        });
      }
    };
  }
  const write = WritableStreamDefaultWriter.prototype.write;
  WritableStreamDefaultWriter.prototype.write = function (chunk) {
    const from = chunk && frameFrom.get(chunk);
    const r = write.call(this, chunk);
    if (from) shown(from.size, from.started);
    return r;
  };
  const transfer = ImageBitmapRenderingContext.prototype.transferFromImageBitmap;
  ImageBitmapRenderingContext.prototype.transferFromImageBitmap = function (bitmap) {
    const from = sizes.get(bitmap);
    const r = transfer.call(this, bitmap);
    if (from) shown(from.size, from.started);
    return r;
  };
})();`;

// A second reader of the stream on a socket of its own, reading as fast as the viewer writes:
// when each part left the viewer (give or take loopback).
class RawStream {
  constructor(url) {
    const u = new URL(url);
    this.parts = [];
    this.buf = Buffer.alloc(0);
    this.left = -1;
    this.size = 0;
    this.sock = net.connect(Number(u.port), u.hostname, () => {
      this.sock.write(`GET /stream${u.search} HTTP/1.1\r\nHost: ${u.host}\r\n\r\n`);
    });
    this.sock.setNoDelay(true);
    this.sock.on('data', (d) => this.track(d, now()));
    this.sock.on('error', () => {});
  }

  track(chunk, t) {
    let at = 0;
    while (at < chunk.length) {
      if (this.left > 0) {
        const n = Math.min(this.left, chunk.length - at);
        for (let i = Math.max(at, at + this.left - 16); i < at + n; i++) this.tail = (this.tail * 31 + chunk[i]) >>> 0;
        at += n;
        this.left -= n;
        if (this.left === 0) {
          this.parts.push({ at: t, size: this.size, hash: this.tail });
          this.left = -1;
        }
        continue;
      }
      const rest = chunk.subarray(at);
      this.buf = Buffer.concat([this.buf, rest]);
      at = chunk.length;
      const end = this.buf.indexOf('\r\n\r\n');
      if (end < 0) continue;
      const m = /content-length:\s*(\d+)/i.exec(this.buf.subarray(0, end).toString('latin1'));
      const after = this.buf.subarray(end + 4);
      this.buf = Buffer.alloc(0);
      if (m) {
        this.size = Number(m[1]);
        this.left = this.size;
        this.tail = 0;
      }
      this.track(after, t);
      return;
    }
  }

  close() {
    this.sock.destroy();
  }
}

function percentile(values, p) {
  if (values.length === 0) return NaN;
  const v = [...values].sort((a, b) => a - b);
  return v[Math.min(v.length - 1, Math.round((p / 100) * (v.length - 1)))];
}

const fmt = (x) => (Number.isFinite(x) ? x.toFixed(1) : '-');
const summary = (name, values) => `${name} p50 ${fmt(percentile(values, 50))} / p90 ${fmt(percentile(values, 90))} ` +
  `/ max ${fmt(percentile(values, 100))} ms`;

const bench = (page) => page.evaluate(() => window.__bench);

// The TCP queues of the stream connections on the viewer's port: what the viewer has written that
// the page has not read yet.
function socketQueues(port) {
  try {
    return execFileSync('ss', ['-tnH', 'state', 'established', `( sport = :${port} or dport = :${port} )`],
      { encoding: 'utf8', timeout: 5000 }).trim().split('\n').map((l) => l.trim().split(/\s+/).slice(0, 4).join(' '))
      .join(' | ');
  } catch (e) {
    return `ss failed: ${e.message}`;
  }
}

async function latency(page, painter, raw, result) {
  const samples = [];
  let seed = 12345;
  for (let i = 0; i < SAMPLES; i++) {
    const before = await bench(page);
    const lastPart = before.parts[before.parts.length - 1];
    const [r, g, b] = PALETTE[i % PALETTE.length];
    const changed = now();
    painter.send(`fill ${r} ${g} ${b} ${RECT.x} ${RECT.y} ${RECT.w} ${RECT.h}`);
    await painter.expect(/^filled$/);
    // The first part after the change that differs from the last one before it shows the change
    // (the host sends a picture only when the screen changed, or repeats the last one).
    let sample = null;
    for (let k = 0; k < 500 && !sample; k++) {
      await sleep(10);
      const B = await bench(page);
      const part = B.parts.slice(before.parts.length).find((p) => p.at > changed &&
        (!lastPart || p.size !== lastPart.size || p.hash !== lastPart.hash));
      if (!part) continue;
      // The picture shown for it: the same size, or (a picture decoded in strips) the first whose
      // decoding began after its last byte was in.
      const shown = B.shown.slice(before.shown.length).find((s) => s.at >= part.at &&
        (s.size === part.size || s.started >= part.at));
      if (!shown) continue;
      const out = raw.parts.find((p) => p.size === part.size && p.hash === part.hash && p.at > changed);
      sample = { total: shown.at - changed, page: shown.at - part.at, handed: shown.handed - part.at,
        outOfViewer: out ? out.at - changed : NaN, http: out ? part.at - out.at : NaN, size: part.size };
    }
    if (!sample) {
      console.log(`# change ${i}: not shown within 5 s`);
      continue;
    }
    samples.push(sample);
    // A gap that is not a multiple of the capture period: 60..160 ms.
    seed = (seed * 1664525 + 1013904223) >>> 0;
    await sleep(60 + ((seed >>> 16) % 101));
  }
  const B = await bench(page);
  const pick = (k) => samples.map((s) => s[k]).filter(Number.isFinite);
  result.latency = {
    samples: samples.length,
    total: [percentile(pick('total'), 50), percentile(pick('total'), 90), percentile(pick('total'), 100)],
    outOfViewer: percentile(pick('outOfViewer'), 50),
    http: percentile(pick('http'), 50),
    page: [percentile(pick('page'), 50), percentile(pick('page'), 90)],
    decode: percentile(B.decodes, 50),
    jpegKB: percentile(pick('size'), 50) / 1000,
  };
  console.log(summary('change → picture shown in the page', pick('total')));
  console.log(summary('  change → part out of the viewer (host, data channel, controller)', pick('outOfViewer')));
  console.log(summary('  viewer → last byte read by the page (HTTP, browser network stack)', pick('http')));
  console.log(summary('  last byte at the page → shown', pick('page')));
  console.log(summary('    of which last byte → handed to the picture (decode)', pick('handed')));
  console.log(summary('  decode hand-over → back, every frame', B.decodes));
  console.log(`# JPEG of the changes: median ${fmt(percentile(pick('size'), 50) / 1000)} kB; ${samples.length} samples`);
}

async function frameRate(page, painter, port, result) {
  painter.send('prepare 4');
  await painter.expect(/^prepared 4$/, 60000);
  let k = 0;
  const flip = async () => {
    painter.send(`flip ${(k++ % 4) + 1}`);
    await painter.expect(/^flipped$/);
  };
  // Warm-up: half a second of changes before counting.
  const warm = now() + 500;
  while (now() < warm) {
    const next = now() + 1000 / FLIPS;
    await flip();
    const wait = next - now();
    if (wait > 0) await sleep(wait);
  }
  const start = now();
  const B0 = await bench(page);
  console.log('fps window start');
  const end = start + FPS_SECONDS * 1000;
  let queues = '';
  while (now() < end) {
    const next = now() + 1000 / FLIPS;
    await flip();
    if (!queues && now() > start + (FPS_SECONDS * 1000) / 2) queues = socketQueues(port);
    const wait = next - now();
    if (wait > 0) await sleep(wait);
  }
  console.log('fps window end');
  const B1 = await bench(page);
  const seconds = (now() - start) / 1000;
  const read = B1.parts.filter((p) => p.at >= start && p.at < end).length;
  const shown = B1.shown.filter((s) => s.at >= start && s.at < end);
  const gaps = shown.slice(1).map((s, i) => s.at - shown[i].at);
  result.fps = { seconds, flips: k, read: read / seconds, shown: shown.length / seconds, readCount: read,
    shownCount: shown.length, gapMax: Math.max(0, ...gaps), queues,
    decode: percentile(B1.decodes.slice(B0.decodes.length), 50) };
  console.log(`whole screen changing (${(k / (now() - warm + 500) * 1000).toFixed(0)} changes/s): the page read ` +
    `${read} frames (${fmt(read / seconds)}/s) and showed ${shown.length} (${fmt(shown.length / seconds)}/s) ` +
    `in ${seconds.toFixed(1)} s; longest gap between shown frames ${fmt(result.fps.gapMax)} ms; ` +
    `decode hand-over → back p50 ${fmt(result.fps.decode)} ms`);
  console.log(`# TCP queues (state, recv-q, send-q, local) half-way: ${queues}`);
}

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'viewer-page-bench-'));
  const painter = new LineProcess(paintExe, [], process.env);
  let context = null;
  let raw = null;
  const watchdog = setTimeout(() => {
    console.log('FAIL the benchmark did not finish within 15 min');
    painter.kill();
    process.exit(1);
  }, 900000);
  let failed = false;
  try {
    painter.send('pattern');
    await painter.expect(/^painted$/, 30000);
    const browserEnv = { ...process.env };
    delete browserEnv.DISPLAY;
    context = await launchChromium(path.join(tmp, 'profile'), { width: 1920, height: 1080 + 34 }, browserEnv);
    await context.addInitScript(HOOKS);
    const page = context.pages()[0] || (await context.newPage());
    page.on('console', (m) => { if (m.type() === 'error') console.log(`# page: ${m.text()}`); });
    page.on('pageerror', (e) => console.log(`# page error: ${e.message}`));
    await page.goto(viewerUrl);
    await page.waitForFunction(() => window.__bench.shown.length > 0, null, { timeout: 30000 });
    await sleep(1000);
    const result = {};
    raw = new RawStream(viewerUrl);
    await latency(page, painter, raw, result);
    raw.close();
    raw = null;
    await frameRate(page, painter, new URL(viewerUrl).port, result);
    console.log(`result ${JSON.stringify(result)}`);
  } catch (e) {
    failed = true;
    console.log(`FAIL ${e.stack}`);
  } finally {
    if (raw) raw.close();
    if (context) await context.close().catch(() => {});
    await painter.stop();
    clearTimeout(watchdog);
    fs.rmSync(tmp, { recursive: true, force: true });
  }
  process.exit(failed ? 1 : 0);
}

main();
