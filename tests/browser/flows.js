// Browser flows through the host and the connection pages, as a person would
// click them, in the system's headless Chromium; a screenshot of every page.
//
// Started by tests/browser/run, which brings up zepsim and qavhost first and
// passes: QAV_URL (the host's address), QAV_USER, ZEPSIM_STATE (zepsim's state
// folder, for its message log), SCREENSHOTS (where the PNGs go); the password
// arrives on the first line of standard input.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');

const baseUrl = process.env.QAV_URL.replace(/\/$/, '');
const user = process.env.QAV_USER;
const shots = process.env.SCREENSHOTS;
const zepsimState = process.env.ZEPSIM_STATE;
const password = fs.readFileSync(0, 'utf8').split('\n')[0];

const kChromiumArgs = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

class Failure extends Error {}
function expect(condition, message) {
  if (!condition) throw new Failure(message);
}

function urlPath(page) {
  const u = new URL(page.url());
  return u.pathname + u.search;
}

// The user names of the connection list, in the order shown (a leading "*"
// marks a connection without a licence; it is not part of the name).
async function listedNames(page) {
  return page.$$eval('a[href^="/zepdcons/"]', (links) =>
    links
      .filter((a) => /^\/zepdcons\/[A-Za-z]+\/[0-9A-Fa-f]{8}$/.test(a.getAttribute('href')))
      .map((a) => a.textContent.replace(/^\*/, '')));
}

async function listedStations(page) {
  return page.$$eval('a[href^="/zepdcons/"]', (links) =>
    links
      .map((a) => /^\/zepdcons\/[A-Za-z]+\/([0-9A-Fa-f]{8})$/.exec(a.getAttribute('href')))
      .filter((m) => m)
      .map((m) => parseInt(m[1], 16)));
}

function byteOrder(a, b) {
  return Buffer.compare(Buffer.from(a, 'utf8'), Buffer.from(b, 'utf8'));
}

async function main() {
  fs.mkdirSync(shots, { recursive: true });
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zep-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: kChromiumArgs,
    viewport: { width: 1280, height: 860 },
    locale: 'en-US',
  });
  const page = context.pages()[0] || (await context.newPage());
  page.setDefaultTimeout(15000);

  // Anything that goes wrong inside the page fails the run.
  const pageProblems = [];
  page.on('pageerror', (e) => pageProblems.push(`script error: ${e.message}`));
  // (the browser asks for a favicon on its own; the host need not have one)
  const isFavicon = (url) => new URL(url, baseUrl).pathname === '/favicon.ico';
  page.on('console', (m) => {
    if (m.type() === 'error' && !isFavicon(m.location().url || baseUrl))
      pageProblems.push(`console error: ${m.text()} (${m.location().url})`);
  });
  page.on('response', (r) => {
    if (r.status() >= 400 && r.url().startsWith(baseUrl) && !isFavicon(r.url()))
      pageProblems.push(`${r.status()} for ${r.url()}`);
  });
  const dialogs = [];
  page.on('dialog', async (d) => {
    dialogs.push({ type: d.type(), message: d.message() });
    await d.accept();
  });

  let shotNumber = 0;
  async function shot(name) {
    shotNumber += 1;
    const file = path.join(shots, `${String(shotNumber).padStart(2, '0')}-${name}.png`);
    await page.screenshot({ path: file, fullPage: true });
  }

  const results = [];
  async function step(name, body) {
    const started = Date.now();
    try {
      const problemsBefore = pageProblems.length;
      await body();
      const fresh = pageProblems.slice(problemsBefore);
      expect(fresh.length === 0, fresh.join('; '));
      results.push({ name, ok: true });
      console.log(`ok - ${name} (${Date.now() - started} ms)`);
    } catch (e) {
      results.push({ name, ok: false });
      console.log(`not ok - ${name}: ${e instanceof Failure ? e.message : e.stack || e}`);
      try {
        await shot(`FAILED-${name.replace(/[^a-z0-9]+/gi, '-')}`);
      } catch (_) {
        // the page may be gone; the message above says what failed
      }
      throw e;
    }
  }

  try {
    await step('log in', async () => {
      await page.goto(`${baseUrl}/`);
      expect(urlPath(page).startsWith('/login'), `not sent to the login page: ${page.url()}`);
      await page.fill('#user', user);
      await page.fill('#password', `${password}-wrong`);
      // A wrong password is refused with a message (and a 401 that is expected here).
      const problems = pageProblems.length;
      await Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);
      pageProblems.splice(problems);
      expect(await page.isVisible('.qav-error'), 'no message for a wrong password');
      await shot('login-refused');
      // The host makes an address wait a second after one failed login.
      await page.waitForTimeout(1200);
      await page.fill('#user', user);
      await page.fill('#password', password);
      await shot('login');
      await Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);
      expect(urlPath(page) === '/', `after the login the page is ${page.url()}`);
    });

    await step('main page', async () => {
      const summary = await page.textContent('table.qav-summary');
      expect(summary.includes(user), 'the summary does not name the user');
      expect(summary.includes('libqav2zep.so'), 'the summary does not name the plug-in');
      const menu = await page.$$eval('nav.qav-nav a', (as) => as.map((a) => a.getAttribute('href')));
      expect(menu.includes('/zepdcons'), `the menu has no connection entry: ${menu.join(' ')}`);
      await shot('main');
    });

    await step('connection manager', async () => {
      await Promise.all([page.waitForNavigation(), page.click('nav.qav-nav a[href="/zepdcons"]')]);
      const text = await page.textContent('body');
      for (const want of ['Connection Manager', 'Connection Slots Allocated', 'Connection Listing',
        'Broadcast Message to Everyone'])
        expect(text.includes(want), `"${want}" is not on the page`);
      const stations = await listedStations(page);
      expect(stations.length >= 3, `only ${stations.length} connection(s) listed`);
      const sorted = [...stations].sort((a, b) => a - b);
      expect(stations.join() === sorted.join(), `not in station order: ${stations.join(' ')}`);
      expect(await page.isVisible('nav.qav-nav a.active[href="/zepdcons"]'),
        'the menu does not mark the connection entry');
      await shot('connections');
    });

    await step('sort by name', async () => {
      await Promise.all([page.waitForNavigation(), page.click('a[href="/zepdcons/ConnectionName"]')]);
      expect(urlPath(page) === '/zepdcons/ConnectionName', `sorted page is ${page.url()}`);
      const names = await listedNames(page);
      const sorted = [...names].sort(byteOrder);
      expect(names.length >= 3 && names.join('\n') === sorted.join('\n'),
        `not in name order: ${names.join(' | ')}`);
      expect(await page.isVisible('img[src$="sorted.png"]'), 'no mark on the sorted column');
      await shot('connections-by-name');
    });

    let station = 0;
    await step('open a connection', async () => {
      // A logged-in connection with open files in the demo data (or, should
      // the data change, the first connection after the server's own).
      const links = page.locator('a[href^="/zepdcons/ConnectionName/"]');
      const preferred = links.filter({ hasText: 'jsmith' });
      const link = (await preferred.count()) > 0 ? preferred.first() : links.nth(1);
      const name = (await link.textContent()).replace(/^\*/, '');
      const href = await link.getAttribute('href');
      station = parseInt(href.slice(-8), 16);
      await Promise.all([page.waitForNavigation(), link.click()]);
      const text = await page.textContent('body');
      for (const want of ['Connection Information', name, 'Login Status', 'Network Address',
        'Back to Connections'])
        expect(text.includes(want), `"${want}" is not on the detail page`);
      const back = await page.getAttribute('a:text("Back to Connections")', 'href');
      expect(back === '/zepdcons/ConnectionName', `the way back loses the order: ${back}`);
      await shot('connection-detail');
    });

    await step('send a message', async () => {
      const message = `Backup at 18:00 + restart\nsaves ${Date.now() % 100000}`;
      // A browser posts a line break of a text area as CR LF: two blanks.
      const expected = message.replace(/\n/g, '\r\n').replace(/[+\r\n]/g, ' ');
      await page.fill('textarea[name=MSG]', message);
      await Promise.all([page.waitForNavigation(),
        page.click('input[type=submit][value="Send"]')]);
      expect(new URL(page.url()).pathname.startsWith('/zepdcons'),
        `after sending the page is ${page.url()}`);
      const log = fs.readFileSync(path.join(zepsimState, 'messages.log'), 'utf8');
      const delivered = log.split('\n').some((line) => {
        const [, to, text] = line.split('\t');
        return Number(to) === station && text === expected;
      });
      expect(delivered, `station ${station} did not get "${expected}"; the log holds:\n${log}`);
      await shot('after-message');
    });

    await step('clear marked connections', async () => {
      await page.goto(`${baseUrl}/zepdcons/ConnectionName`);
      const before = await listedStations(page);
      const boxes = await page.$$eval('input[type=checkbox][name^="K_"]', (bs) => bs.map((b) => b.name));
      expect(boxes.length >= 2, 'no checkboxes to mark');
      // Mark two connections other than the one just messaged.
      const marked = boxes.map((n) => Number(/^K_(\d+)_$/.exec(n)[1])).filter((s) => s !== station)
        .slice(0, 2);
      for (const s of marked) await page.check(`input[name="K_${s}_"]`);
      await shot('marked');
      dialogs.length = 0;
      await Promise.all([page.waitForNavigation(),
        page.locator('input[type=submit][value="Clear ALL marked connections"]').first().click()]);
      expect(dialogs.length === 1 && dialogs[0].type === 'confirm' &&
        dialogs[0].message.includes('clear ALL marked connections'),
      `expected one confirmation, got ${JSON.stringify(dialogs)}`);
      const after = await listedStations(page);
      for (const s of marked) expect(!after.includes(s), `station ${s} is still listed`);
      expect(after.length === before.length - marked.length,
        `${before.length} before, ${after.length} after clearing ${marked.length}`);
      await shot('after-clear');
    });

    // Each area's flows live in flows.d/<area>.js: module.exports = async (ctx) => {...},
    // run in name order while logged in as the administrator. ctx holds page,
    // step, shot, expect, urlPath, baseUrl, user, password, zepsimState and dialogs.
    const areaDir = path.join(__dirname, 'flows.d');
    const areaFiles = fs.existsSync(areaDir)
      ? fs.readdirSync(areaDir).filter((f) => f.endsWith('.js')).sort()
      : [];
    const ctx = { page, step, shot, expect, urlPath, baseUrl, user, password, zepsimState, dialogs,
      Failure };
    for (const f of areaFiles) {
      await require(path.join(areaDir, f))(ctx);
    }

    await step('log out', async () => {
      await Promise.all([page.waitForNavigation(), page.click('form.qav-logout button')]);
      expect(urlPath(page).startsWith('/login'), `after logging out the page is ${page.url()}`);
      await shot('logged-out');
      await page.goto(`${baseUrl}/zepdcons`);
      expect(urlPath(page).startsWith('/login'), 'the connection page is still open after logout');
    });
  } catch (_) {
    // reported by step(); the summary below counts it
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }

  const passed = results.filter((r) => r.ok).length;
  const failed = results.length - passed;
  console.log(`browser: ${passed} passed, ${failed} failed`);
  // Every step ran: none was skipped by an earlier failure.
  return failed === 0 && passed >= 8;
}

main().then(
  (ok) => process.exit(ok ? 0 : 1),
  (e) => {
    console.error(e);
    process.exit(1);
  });
