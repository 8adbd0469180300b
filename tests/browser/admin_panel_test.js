// The admin panel in headless Chromium against the real `serve`: the forced change of the initial
// password, adding an admin who logs in from a second browser context, a reset that logs that
// admin out and sends the next login to the password page, deleting with the confirmation dialog,
// the lockout after five wrong logins, forms posted from a page on another port of the same host
// (refused, nothing changed) and the buttons' contrast in dark mode. Screenshots of the login page, the password page, the
// users page and the dashboard go to the given folder; each page is also checked for unstyled or
// overlapping parts.
//
//   node admin_panel_test.js <panel URL> <initial password> <registered host ID> <screenshot folder>
//
// Prints "ok <check>" per check; on a failure prints "FAIL <check>: <detail>" and exits with 1.
// The browser it starts is closed before it exits.

'use strict';

const http = require('http');
const path = require('path');
const { chromium } = require('playwright-core');
const { CHROMIUM_ARGS, CheckFailed, check } = require('./browser_support');

const [base, initialPassword, hostId, shots] = process.argv.slice(2);
const VIEWPORT = { width: 1100, height: 820 };

// Parts of the page that are unstyled, wider than the window, or drawn over each other.
async function layoutProblems(page) {
  return page.evaluate(() => {
    const problems = [];
    const body = getComputedStyle(document.body);
    if (!body.fontFamily.includes('system-ui')) problems.push(`body font ${body.fontFamily}`);
    for (const card of document.querySelectorAll('.card')) {
      const s = getComputedStyle(card);
      if (s.borderTopLeftRadius !== '8px' || s.backgroundColor === 'rgba(0, 0, 0, 0)') problems.push('unstyled card');
    }
    for (const b of document.querySelectorAll('button')) {
      if (getComputedStyle(b).borderTopLeftRadius !== '6px') problems.push(`unstyled button ${b.textContent}`);
    }
    const root = document.documentElement;
    if (root.scrollWidth > root.clientWidth) problems.push(`page ${root.scrollWidth}px wide in ${root.clientWidth}px`);
    const selector = 'h1,h2,label,input:not([type=hidden]),button,select,p,th,td,.stat,.msg,nav b,nav a,nav span,pre';
    const items = [...document.querySelectorAll(selector)].filter((e) => e.getClientRects().length > 0);
    const name = (e) => `${e.tagName.toLowerCase()}${e.id ? '#' + e.id : ''} "${e.textContent.trim().slice(0, 20)}"`;
    for (let i = 0; i < items.length; i++) {
      const a = items[i].getBoundingClientRect();
      for (let j = i + 1; j < items.length; j++) {
        if (items[i].contains(items[j]) || items[j].contains(items[i])) continue;
        const b = items[j].getBoundingClientRect();
        const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
        const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
        if (w > 1 && h > 1) problems.push(`${name(items[i])} overlaps ${name(items[j])}`);
      }
    }
    return problems;
  });
}

async function tidy(page, name, file) {
  const problems = await layoutProblems(page);
  check(`${name} looks tidy`, problems.length === 0, () => problems.slice(0, 5).join('; '));
  await page.screenshot({ path: path.join(shots, file), fullPage: true });
}

async function messageBox(page) {
  const box = page.locator('.msg').first();
  return (await box.count()) ? (await box.textContent()).trim() : '';
}

async function login(page, user, pass) {
  await page.goto(`${base}/login`);
  await page.fill('input[name=user]', user);
  await page.fill('input[name=pass]', pass);
  await Promise.all([page.waitForNavigation(), page.click('button:has-text("Entrar")')]);
}

// WCAG contrast ratio of two computed CSS colours ("rgb(r, g, b)").
function contrast(a, b) {
  const luminance = (css) => {
    const [r, g, b] = css.match(/\d+(\.\d+)?/g).slice(0, 3).map((v) => {
      const c = Number(v) / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// Text and fill of every visible button that has a fill of its own.
async function buttonColours(page) {
  return page.evaluate(() => [...document.querySelectorAll('button')]
    .filter((b) => b.getClientRects().length > 0)
    .map((b) => ({ text: b.textContent.trim(), color: getComputedStyle(b).color, fill: getComputedStyle(b).backgroundColor }))
    .filter((b) => b.fill !== 'rgba(0, 0, 0, 0)'));
}

// A site on another port of the panel's host: its page at "/?action=URL&fields=JSON" posts the
// fields to URL as soon as it loads, the way a forged form would.
function startForgerySite() {
  const escape = (t) => String(t).replace(/[&<>"]/g, (c) => `&#${c.charCodeAt(0)};`);
  const server = http.createServer((req, res) => {
    const query = new URL(req.url, 'http://x').searchParams;
    const inputs = Object.entries(JSON.parse(query.get('fields') || '{}'))
      .map(([k, v]) => `<input type="hidden" name="${escape(k)}" value="${escape(v)}">`).join('');
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(`<!doctype html><form method="post" action="${escape(query.get('action'))}">${inputs}</form>` +
      '<script>document.forms[0].submit()</script>');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Every route that changes something, each posted from the forgery site while `page` is logged in
// as admin; the status of each answer.
async function forgeEveryPost(page, hostId, currentPassword) {
  const strong = 'Clave-forjada-2024';
  const posts = [
    ['/users/add', { name: 'intrusa', new: strong, confirm: strong }],
    ['/users/delete', { name: 'ana' }],
    ['/users/reset', { name: 'ana', new: strong, confirm: strong }],
    ['/password', { current: currentPassword, new: strong, confirm: strong }],
    ['/kick', { id: hostId }],
    ['/settings', { max_attempts: '1' }],
    ['/logout', {}],
  ];
  // Six forged logins would lock the admin's own address if they counted.
  for (let i = 0; i < 6; i++) posts.push(['/login', { user: 'admin', pass: `mal-${i}` }]);
  const site = await startForgerySite();
  const statuses = [];
  try {
    const { port } = site.address();
    for (const [route, fields] of posts) {
      const target = `${base}${route}`;
      const answer = page.waitForResponse((r) => r.url() === target && r.request().method() === 'POST');
      const query = new URLSearchParams({ action: target, fields: JSON.stringify(fields) });
      await page.goto(`http://127.0.0.1:${port}/?${query}`, { waitUntil: 'commit' });
      statuses.push(`${route} ${(await answer).status()}`);
      await page.waitForLoadState();
    }
  } finally {
    site.close();
  }
  return statuses;
}

async function run(browser) {
  const first = await (await browser.newContext({ viewport: VIEWPORT })).newPage();
  const answer = await first.goto(`${base}/login`);
  check('login page', answer.status() === 200 && (await first.title()) === 'Entrar', `${answer.status()}`);
  check('no navigation bar before login', (await first.locator('nav').count()) === 0);
  await tidy(first, 'login page', 'admin_login.png');

  await login(first, 'admin', initialPassword);
  check('initial login goes to the password page', new URL(first.url()).pathname === '/password', first.url());
  const notice = (await first.locator('.msg.err').first().textContent()).trim();
  check('forced change notice', notice.startsWith('Debes cambiar tu contraseña antes de continuar'), notice);
  await tidy(first, 'password page', 'admin_password.png');

  await first.fill('input[name=current]', initialPassword);
  await first.click('#pw_self ~ button:has-text("Generar segura")');
  const generated = await first.inputValue('#pw_self');
  const repeated = await first.inputValue('#pw_self2');
  check('secure password generated', /^[a-km-np-zA-HJ-NP-Z2-9]{16}7$/.test(generated) && repeated === generated &&
    (await first.getAttribute('#pw_self', 'type')) === 'text', `${generated} / ${repeated}`);
  await Promise.all([first.waitForNavigation(), first.click('button:has-text("Cambiar contraseña")')]);
  check('password changed', first.url() === `${base}/dashboard?ok=Contrase%C3%B1a%20cambiada%20correctamente%2E` &&
    (await messageBox(first)) === 'Contraseña cambiada correctamente.', first.url());

  const row = first.locator(`tr:has(b:text-is("${hostId}"))`);
  check('dashboard lists the registered host', (await row.count()) === 1 &&
    (await row.locator('td').nth(1).textContent()) === '127.0.0.1', await first.content());
  await tidy(first, 'dashboard', 'admin_dashboard.png');

  await first.goto(`${base}/users`);
  await first.fill('input[name=name]', 'ana');
  await first.fill('#pw_add', 'Clave-segura-2024');
  await first.fill('#pw_add2', 'Clave-segura-2024');
  await Promise.all([first.waitForNavigation(), first.click('button:has-text("Crear usuario")')]);
  check('user added', (await messageBox(first)) === 'Usuario creado.' &&
    (await first.locator('tr:has(b:text-is("ana")) td').nth(1).textContent()) === 'Establecida', first.url());
  await tidy(first, 'users page', 'admin_users.png');

  // Light mode keeps its white text; dark mode's light accents take dark text.
  const light = await buttonColours(first);
  check('light mode buttons unchanged', light.length >= 3 && light.every((b) => b.color === 'rgb(255, 255, 255)' &&
    ['rgb(37, 99, 235)', 'rgb(198, 40, 40)'].includes(b.fill)), JSON.stringify(light));
  await first.emulateMedia({ colorScheme: 'dark' });
  const dark = await buttonColours(first);
  const low = dark.filter((b) => contrast(b.color, b.fill) < 4.5);
  check('dark mode buttons are readable', dark.length === light.length && low.length === 0,
    JSON.stringify(low.length ? low : dark));
  await first.emulateMedia({ colorScheme: 'light' });

  const statuses = await forgeEveryPost(first, hostId, generated);
  check('posts from another port are refused', statuses.length === 13 && statuses.every((s) => s.endsWith(' 403')),
    statuses.join(', '));
  await first.goto(`${base}/users`);
  const unchanged = new URL(first.url()).pathname === '/users' &&
    (await first.locator('tr:has(b:text-is("intrusa"))').count()) === 0 &&
    (await first.locator('tr:has(b:text-is("ana")) td').nth(1).textContent()) === 'Establecida';
  await first.goto(`${base}/dashboard`);
  const settings = first.locator('input[name=max_attempts]');
  check('and change nothing', unchanged && (await first.locator(`tr:has(b:text-is("${hostId}"))`).count()) === 1 &&
    (await first.locator('input[name=registration]').isChecked()) && (await settings.inputValue()) === '10',
    first.url());
  await first.goto(`${base}/users`);

  const second = await (await browser.newContext({ viewport: VIEWPORT })).newPage();
  await login(second, 'ana', 'Clave-segura-2024');
  check('the new admin logs in from a second context', new URL(second.url()).pathname === '/dashboard', second.url());

  await first.selectOption('select[name=name]', 'ana');
  await first.fill('#pw_reset', 'Otra-segura-2025');
  await first.fill('#pw_reset2', 'Otra-segura-2025');
  await Promise.all([first.waitForNavigation(), first.click('button:has-text("Restablecer")')]);
  check('password reset', (await messageBox(first)) === 'Contraseña restablecida; deberá cambiarla al entrar.' &&
    (await first.locator('tr:has(b:text-is("ana")) td').nth(1).textContent()) === 'Debe cambiarla al entrar');
  await second.goto(`${base}/dashboard`);
  check('the reset logs that admin out', new URL(second.url()).pathname === '/login', second.url());
  await login(second, 'ana', 'Otra-segura-2025');
  check('its next login goes to the password page', new URL(second.url()).pathname === '/password' &&
    (await second.locator('.msg.err b').first().textContent()) === 'Debes cambiar tu contraseña', second.url());

  let question = null;
  first.once('dialog', (dialog) => {
    question = dialog.message();
    dialog.accept();
  });
  await Promise.all([first.waitForNavigation(), first.click('tr:has(b:text-is("ana")) button:has-text("Eliminar")')]);
  check('delete asks first', question === '¿Eliminar a ana?', question);
  check('user deleted', (await messageBox(first)) === 'Usuario eliminado.' &&
    (await first.locator('tr:has(b:text-is("ana"))').count()) === 0);

  const third = await (await browser.newContext({ viewport: VIEWPORT })).newPage();
  for (let i = 1; i <= 5; i++) {
    await login(third, 'admin', `mal-${i}`);
    const text = await messageBox(third);
    if (text !== 'Usuario o contraseña incorrectos.') throw new CheckFailed(`wrong login ${i}: ${text}`);
  }
  await login(third, 'admin', generated);
  const locked = await messageBox(third);
  check('five wrong logins lock the address', /^Demasiados intentos\. Espera (29\d|300) s\.$/.test(locked) &&
    new URL(third.url()).pathname === '/login', locked);
}

(async () => {
  let browser;
  let code = 0;
  try {
    browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
    await run(browser);
  } catch (e) {
    console.log(`FAIL ${e instanceof CheckFailed ? e.message : e.stack}`);
    code = 1;
  } finally {
    if (browser) await browser.close().catch(() => {});
  }
  process.exit(code);
})();
