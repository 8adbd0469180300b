// Headless Chromium's RTCPeerConnection as the other peer of the own ICE/DTLS/SCTP stack (the
// program stack_line_peer), in three sessions: Chromium offering, answering, and offering again,
// ended in turn by our stack's close, by Chromium closing a channel and by Chromium closing its
// connection. Signalling is non-trickle, as the product's: each side hands over its description
// once gathering has completed. Checked each time: the channels open by label on both sides, an
// unordered channel arrives unordered, text and binary messages up to 64 KiB cross both ways
// intact, a message over the announced limit is refused by Chromium and one over 64 KiB by our
// stack, and the close is seen at once on the other side. When Chromium answers it also opens a
// channel on the running connection.
//
//   node stack_interop_test.js <path of stack_line_peer>
//
// Runs on loopback only (the test puts it in a network namespace with only lo). Prints
// "ok <check>" per check and "sdp <side> <line>" for the lines of Chromium's descriptions; on a
// failure prints "FAIL <check>: <detail>" and exits with 1. Everything it starts is ended by its
// own PID before it exits.

'use strict';

const http = require('http');
const { PassThrough } = require('stream');
const { chromium } = require('playwright-core');
const { CHROMIUM_ARGS, CheckFailed, check, LineReader, LineProcess, sleep } = require('./browser_support');

// Chromium leaves loopback out of ICE unless told, and a page without camera or microphone
// permission gathers only on the interface of the default route (none in a namespace with only
// lo) or hides its addresses behind mDNS names our stack cannot resolve. So the page comes from a
// trustworthy origin (http://127.0.0.1) and holds the media permission, with a fake device.
const INTEROP_ARGS = ['--allow-loopback-in-peer-connection', '--disable-features=WebRtcHideLocalIpsWithMdns',
  '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'];
const CHANNELS = [['ordenado', true], ['desordenado', false]];
const SIZES = [1, 1200, 16000, 65536];
// A close counts as seen at once when it arrives well before any keep-alive could notice it.
const CLOSE_LIMIT_MS = 3000;

const children = [];  // for the watchdog
const b64 = (text) => Buffer.from(text, 'utf8').toString('base64');
const unb64 = (text) => Buffer.from(text, 'base64').toString('utf8');

// Runs inside the page: one RTCPeerConnection whose events go to report().
function pageSide() {
  const pattern = (size) => {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i++) bytes[i] = (i * 7 + (size % 251)) & 0xff;
    return bytes;
  };
  const channels = {};
  const watch = (dc) => {
    channels[dc.label] = dc;
    dc.binaryType = 'arraybuffer';
    dc.onopen = () => report(`open ${dc.label}`);
    dc.onclose = () => report(`channel closed ${dc.label}`);
    dc.onmessage = (e) => {
      if (typeof e.data === 'string') {
        report(`recv ${dc.label} text ${e.data}`);
        return;
      }
      const got = new Uint8Array(e.data);
      const want = pattern(got.length);
      report(`recv ${dc.label} binary ${got.length} ${got.every((v, i) => v === want[i]) ? 'ok' : 'corrupt'}`);
    };
  };
  const pc = new RTCPeerConnection();
  pc.onconnectionstatechange = () => report(`state ${pc.connectionState}`);
  pc.ondatachannel = (e) => {
    report(`announced ${e.channel.label} ${e.channel.ordered ? 'ordered' : 'unordered'}`);
    watch(e.channel);
  };
  const gathered = () => new Promise((resolve) => {
    if (pc.iceGatheringState === 'complete') resolve();
    pc.addEventListener('icegatheringstatechange', () => {
      if (pc.iceGatheringState === 'complete') resolve();
    });
  });
  window.side = {
    async offer(labels) {
      for (const [label, ordered] of labels) watch(pc.createDataChannel(label, { ordered }));
      await pc.setLocalDescription();
      await gathered();
      return pc.localDescription.sdp;
    },
    async answer(sdp) {
      await pc.setRemoteDescription({ type: 'offer', sdp });
      await pc.setLocalDescription();
      await gathered();
      return pc.localDescription.sdp;
    },
    takeAnswer: (sdp) => pc.setRemoteDescription({ type: 'answer', sdp }),
    maxMessageSize: () => pc.sctp && pc.sctp.maxMessageSize,
    text: (label, text) => channels[label].send(text),
    binary: (label, size) => channels[label].send(pattern(size)),
    // The exception's name when send() refuses the message.
    refused(label, size) {
      try {
        channels[label].send(new Uint8Array(size));
        return '';
      } catch (e) {
        return e.name;
      }
    },
    openChannel: (label) => watch(pc.createDataChannel(label)),
    closeChannel: (label) => channels[label].close(),
    close: () => pc.close(),
  };
}

// Waits until every line of `wanted` has arrived, in whatever order.
async function expectAll(reader, wanted, timeoutMs = 20000) {
  for (let i = 0; i < timeoutMs / 10 + 2; i++) {
    const missing = wanted.filter((l) => !reader.lines.includes(l));
    if (missing.length === 0) return;
    if (i * 10 > timeoutMs) {
      throw new CheckFailed(`${reader.name}: missing ${JSON.stringify(missing.slice(0, 6))} (last lines: ${JSON.stringify(reader.lines.slice(-8))})`);
    }
    await sleep(10);
  }
}

function describeSdp(side, sdp) {
  for (const line of sdp.split(/\r?\n/)) if (line) console.log(`sdp ${side} ${line}`);
}

// The candidates of a description carry plain loopback addresses, not mDNS names.
function checkCandidates(name, sdp) {
  const candidates = sdp.split(/\r?\n/).filter((l) => l.startsWith('a=candidate:'));
  check(`${name} lists its candidates`, candidates.length > 0, sdp);
  check(`${name} candidates are plain addresses`, candidates.every((l) => !/\.local /.test(l)), candidates.join('; '));
}

// A blank page on 127.0.0.1; resolves to its URL.
function servePage(server) {
  server.on('request', (req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end('<!doctype html><title>interop</title>');
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}/`));
  });
}

// One session; `ending` says who ends it: 'ours' (our stack closes the connection), 'channel'
// (Chromium closes one channel) or 'connection' (Chromium closes its peer connection).
async function session(browser, url, peerExe, chromiumOffers, ending) {
  const who = `chromium ${chromiumOffers ? 'offers' : 'answers'}, ${ending} closes`;
  const context = await browser.newContext({ permissions: ['camera', 'microphone'] });
  const page = await context.newPage();
  await page.goto(url);
  const events = new PassThrough();
  const pageLines = new LineReader('page', events);
  await page.exposeFunction('report', (line) => events.write(`${line}\n`));
  await page.evaluate(pageSide);
  const peer = new LineProcess(peerExe);
  children.push(peer);
  try {
    await peer.expect(/^built$/);
    let ours = '';  // our stack's description
    if (chromiumOffers) {
      const offer = await page.evaluate((labels) => window.side.offer(labels), CHANNELS);
      describeSdp('offer', offer);
      checkCandidates(`${who}: its offer`, offer);
      peer.send(`answer ${b64(offer)}`);
      const answer = unb64((await peer.expect(/^(sdp|error) /, 30000)).replace(/^sdp /, ''));
      check(`${who}: our stack answers`, answer.startsWith('v=0'), answer);
      ours = answer;
      await page.evaluate((sdp) => window.side.takeAnswer(sdp), answer);
      await expectAll(peer, CHANNELS.map(([l, ordered]) => `announced ${l} ${ordered ? 'ordered' : 'unordered'}`));
      check(`${who}: our stack receives the channels by label, unordered as unordered`, true);
    } else {
      for (const [label, ordered] of CHANNELS) peer.send(`channel ${label} ${ordered ? 'ordered' : 'unordered'}`);
      peer.send('offer');
      const offer = unb64((await peer.expect(/^(sdp|error) /, 30000)).replace(/^sdp /, ''));
      check(`${who}: our stack offers`, offer.startsWith('v=0'), offer);
      ours = offer;
      const answer = await page.evaluate((sdp) => window.side.answer(sdp), offer);
      describeSdp('answer', answer);
      checkCandidates(`${who}: its answer`, answer);
      peer.send(`remote ${b64(answer)}`);
      await peer.expect(/^remote-set$/);
      await expectAll(pageLines, CHANNELS.map(([l, ordered]) => `announced ${l} ${ordered ? 'ordered' : 'unordered'}`));
      check(`${who}: Chromium receives the channels by label, unordered as unordered`, true);
    }
    const opened = CHANNELS.map(([l]) => `open ${l}`);
    await expectAll(peer, opened, 30000);
    await expectAll(pageLines, opened, 30000);
    check(`${who}: both sides see every channel open`, true);
    if (!chromiumOffers) {
      // A channel Chromium opens on a running connection takes a stream of its own DTLS role.
      await page.evaluate(() => window.side.openChannel('tardio'));
      await expectAll(peer, ['announced tardio ordered', 'open tardio']);
      await expectAll(pageLines, ['open tardio']);
      await page.evaluate(() => window.side.text('tardio', 'hola tarde'));
      peer.send('text tardio hola tarde');
      await expectAll(peer, ['recv tardio text hola tarde']);
      await expectAll(pageLines, ['recv tardio text hola tarde']);
      check(`${who}: a channel Chromium opens later carries messages both ways`, true);
    }
    // Chromium sends no message larger than our description announces.
    const announced = Number((/a=max-message-size:(\d+)/.exec(ours) || [])[1]);
    const limit = await page.evaluate(() => window.side.maxMessageSize());
    check(`${who}: Chromium takes our message size limit`, limit === announced && announced >= 65536,
      `${limit}, announced ${announced}`);

    for (const [label] of CHANNELS) {
      await page.evaluate((l) => window.side.text(l, `hola desde chromium por ${l}`), label);
      peer.send(`text ${label} hola desde la pila por ${label}`);
      for (const size of SIZES) {
        await page.evaluate(([l, s]) => window.side.binary(l, s), [label, size]);
        peer.send(`binary ${label} ${size}`);
      }
    }
    const wanted = (from) => CHANNELS.flatMap(([l]) => [`recv ${l} text hola desde ${from} por ${l}`,
      ...SIZES.map((s) => `recv ${l} binary ${s} ok`)]);
    await expectAll(peer, wanted('chromium'));
    check(`${who}: our stack receives Chromium's text and binary messages intact`, !peer.lines.some((l) => /corrupt|send-failed|^error/.test(l)), () => peer.lines.join('\n'));
    await expectAll(pageLines, wanted('la pila'));
    check(`${who}: Chromium receives our text and binary messages intact`, !pageLines.lines.some((l) => /corrupt/.test(l)));
    check(`${who}: Chromium refuses a message over our limit`,
      await page.evaluate((size) => window.side.refused('ordenado', size), announced + 1) !== '');
    peer.send('binary ordenado 65537');
    await peer.expect(/^send-failed ordenado /);
    check(`${who}: our stack sends nothing over 64 KiB`, true);

    if (ending === 'ours') {
      // Our side ends the connection: Chromium's channels close at once.
      const closedAt = Date.now();
      peer.send('close');
      await expectAll(pageLines, CHANNELS.map(([l]) => `channel closed ${l}`), CLOSE_LIMIT_MS);
      check(`${who}: Chromium sees our close at once`, true, `${Date.now() - closedAt} ms`);
      await peer.expect(/^closed-done$/);
    } else if (ending === 'channel') {
      // Chromium closes one channel: our stack reports it and ends the connection at once.
      await page.evaluate(() => window.side.closeChannel('desordenado'));
      await peer.expect(/^channel closed desordenado$/, CLOSE_LIMIT_MS);
      await peer.expect(/^ended (disconnected|closed|failed)$/, CLOSE_LIMIT_MS);
      check(`${who}: our stack sees Chromium's channel close at once`, true);
      await peer.expect(/^closed-done$/);
      await expectAll(pageLines, ['channel closed ordenado'], CLOSE_LIMIT_MS);
      check(`${who}: the other channel closes on Chromium too`, true);
    } else {
      // Chromium ends its connection: our stack sees its channels and the connection end at once.
      await page.evaluate(() => window.side.close());
      await expectAll(peer, CHANNELS.map(([l]) => `channel closed ${l}`), CLOSE_LIMIT_MS);
      await peer.expect(/^ended (disconnected|closed|failed)$/, CLOSE_LIMIT_MS);
      check(`${who}: our stack sees Chromium's close at once`, true);
      await peer.expect(/^closed-done$/);
    }
  } finally {
    await page.evaluate(() => window.side.close()).catch(() => {});
    await context.close().catch(() => {});
    await peer.stop();
  }
}

async function main() {
  const [peerExe] = process.argv.slice(2);
  let browser = null;
  let failed = false;
  const server = http.createServer();
  const watchdog = setTimeout(() => {
    console.log('FAIL the test did not finish within 200 s');
    for (const c of children) c.kill();
    process.exit(1);
  }, 200000);
  try {
    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: [...CHROMIUM_ARGS, ...INTEROP_ARGS],
    });
    const url = await servePage(server);
    await session(browser, url, peerExe, true, 'ours');
    await session(browser, url, peerExe, false, 'channel');
    await session(browser, url, peerExe, true, 'connection');
  } catch (e) {
    failed = true;
    console.log(`FAIL ${e instanceof CheckFailed ? e.message : e.stack}`);
  } finally {
    if (browser) await browser.close().catch(() => {});
    server.close();
    clearTimeout(watchdog);
  }
  process.exit(failed ? 1 : 0);
}

main();
