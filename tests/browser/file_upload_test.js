// Files picked in the viewer page of a real session: each path given is chosen in the page's
// hidden file input, one after the other, and the page's upload text is printed once it has its
// final value.
//
//   node file_upload_test.js <viewer address http://…/?t=TOKEN> <file>…
//
// Prints "uploaded <name>: <text of #ft>" per file. Exits with 1 and "FAIL …" when the page does
// not answer. Chromium, the only thing it starts, is closed before it exits.

'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { launchChromium } = require('./browser_support');

async function main() {
  const [url, ...files] = process.argv.slice(2);
  const profile = fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), 'chromium-'));
  const context = await launchChromium(profile, { width: 800, height: 600 }, process.env);
  try {
    const page = await context.newPage();
    const answer = await page.goto(url);
    if (!answer || answer.status() !== 200) throw new Error(`page answered ${answer && answer.status()}`);
    for (const file of files) {
      const name = path.basename(file);
      await page.setInputFiles('#f', file);
      // "Subiendo …" until the answer; then the name in «» with the outcome.
      await page.waitForFunction((n) => {
        const t = document.getElementById('ft').textContent;
        return t.includes(`«${n}»`);
      }, name, { timeout: 600000, polling: 50 });
      console.log(`uploaded ${name}: ${await page.textContent('#ft')}`);
    }
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.log(`FAIL ${e.message}`);
  process.exit(1);
});
