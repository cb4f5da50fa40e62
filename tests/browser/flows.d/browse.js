// Browser flows of the file browser: from the home page into a volume, every
// sort key, a file's information page, its attributes and dates, deleting a
// file, the salvage list with salvage, purge and purge-all, a very long
// name, a new folder.
'use strict';

const fs = require('fs');
const path = require('path');

module.exports = async (ctx) => {
  const { page, step, shot, expect, urlPath, baseUrl, zepsimState } = ctx;
  // The folders the pages show are real: a folder of our own on DATA.
  const root = path.dirname(zepsimState);
  const data = path.join(root, 'srv/zep/data');
  const folder = path.join(data, 'browser flow');
  fs.mkdirSync(folder, { recursive: true });
  // The folders of the demo's salvage area.
  for (const f of ['sales', 'finance']) fs.mkdirSync(path.join(data, f), { recursive: true });
  for (const [name, text] of [['alpha.txt', 'a'], ['beta & <gamma>.zip', 'bb'],
    ['delete me.txt', 'ccc'], ['zulu.doc', 'dddd']]) {
    fs.writeFileSync(path.join(folder, name), text);
  }
  const listing = `${baseUrl}/zepdvol/zepbrowse/DATA/browser%20flow`;
  const names = async () => page.$$eval('a[href*="?LOCK"]', (links) =>
    links.map((a) => a.closest('tr').querySelectorAll('td')[1].textContent.trim()));
  const submit = async (selector) => {
    await Promise.all([page.waitForNavigation(), page.click(selector)]);
  };

  await step('browse a volume from the home page', async () => {
    await page.goto(`${baseUrl}/`);
    const link = await page.$('a[href^="/zepdvol/zepbrowse/DATA"]');
    if (link) {
      await Promise.all([page.waitForNavigation(), link.click()]);
    } else {
      await page.goto(`${baseUrl}/zepdvol/zepbrowse/DATA`);
    }
    expect(urlPath(page).startsWith('/zepdvol/zepbrowse/DATA'), `landed on ${page.url()}`);
    expect(await page.$('a[href="/zepdvol/zepbrowse/DATA/browser%20flow"]'),
      'the listing has no link to the test folder');
    await shot('browse-volume');
  });

  await step('sort a folder by each key', async () => {
    await page.goto(listing);
    let shown = await names();
    expect(JSON.stringify(shown) === JSON.stringify([...shown].sort()),
      `not sorted by name: ${shown}`);
    for (const key of ['SORTSIZE', 'SORTTYPE', 'SORTDATE', 'SORTNAME']) {
      const link = await page.$(`a[href$="?${key}"]`);
      expect(link, `no ${key} link`);
      await Promise.all([page.waitForNavigation(), link.click()]);
      shown = await names();
      expect(shown.length === 4, `${key}: ${shown.length} files listed`);
      if (key === 'SORTSIZE') expect(shown[0] === 'zulu.doc', `largest first: ${shown}`);
      if (key === 'SORTTYPE') expect(shown[0] === 'zulu.doc', `.doc first: ${shown}`);
      await shot(`browse-${key.toLowerCase()}`);
    }
  });

  await step('open a file\'s information page', async () => {
    await page.goto(listing);
    await submit('a[href$="/alpha.txt?LOCK"]');
    const text = await page.textContent('body');
    expect(text.includes('File information') && text.includes('Owner'),
      'the information page is missing its rows');
    await shot('file-information');
  });

  await step('change a file\'s attributes and date', async () => {
    await page.goto(`${listing}/alpha.txt?FATTR`);
    await page.check('input[name="ro"]');
    await submit('input[type="submit"]');
    expect(urlPath(page).startsWith('/zepdvol/zepbrowse/DATA/browser%20flow'),
      `after the change the page is ${page.url()}`);
    const row = await page.$eval('a[href$="/alpha.txt?FATTR"]', (a) => a.textContent);
    expect(row.includes('Ro'), `read only not shown: ${row}`);
    await page.goto(`${listing}/alpha.txt?FDATEANDTIME`);
    await page.selectOption('select[name="year"]', { label: '2019' });
    await page.selectOption('select[name="month"]', { index: 6 });
    await page.selectOption('select[name="day"]', { label: '14' });
    await submit('input[type="submit"]');
    const date = await page.$eval('a[href$="/alpha.txt?FDATEANDTIME"]', (a) => a.textContent);
    expect(date.includes('2019') && date.includes('Jul') && date.includes('14'),
      `date not changed: ${date}`);
    await shot('file-changed');
  });

  await step('delete a file', async () => {
    await page.goto(`${listing}/delete%20me.txt?LOCK`);
    await submit('input[value="Delete File"]');
    expect((await page.textContent('body')).includes('Are you sure'), 'no confirmation');
    await shot('delete-confirm');
    await submit('input[value="Yes"]');
    expect(!fs.existsSync(path.join(folder, 'delete me.txt')), 'the file is still there');
    expect(!(await names()).includes('delete me.txt'), 'the file is still listed');
  });

  await step('salvage, purge and purge all', async () => {
    await page.goto(`${baseUrl}/zepdvol/zepbrowse/DATA/sales?INFO`);
    await submit('input[value="Salvageable File List"]');
    const deleted = async () => page.$$eval('form[action="/zepdfunction/SALVAGEFILE"] input[name="FILENAME"]',
      (inputs) => inputs.map((i) => i.value));
    let before = await deleted();
    expect(before.length >= 2, `deleted files: ${before}`);
    await shot('salvage-list');
    await submit(`form[action="/zepdfunction/SALVAGEFILE"] input[type="submit"]`);
    let after = await deleted();
    expect(after.length === before.length - 1, `salvage: ${before} -> ${after}`);
    before = after;
    await submit(`form[action="/zepdfunction/PURGEFILE"] input[type="submit"]`);
    after = await deleted();
    expect(after.length === before.length - 1, `purge: ${before} -> ${after}`);
    await submit('form[action="/zepdfunction/PURGEALLFILES"] input[type="submit"]');
    expect((await deleted()).length === 0, 'purge all left entries');
    await shot('salvage-purged');
  });

  await step('a name of 255 bytes without a break leaves every column on the screen', async () => {
    const long = path.join(data, 'long names');
    fs.mkdirSync(long, { recursive: true });
    fs.writeFileSync(path.join(long, 'W'.repeat(255)), 'x');
    fs.writeFileSync(path.join(long, 'short.txt'), 'x');
    await page.goto(`${baseUrl}/zepdvol/zepbrowse/DATA/long%20names`);
    const width = await page.evaluate(() => window.innerWidth);
    // The size, date and attribute cells of both rows, right edges in view.
    const edges = await page.$$eval('a[href*="?LOCK"]', (links) => links.map((a) => {
      const cells = a.closest('tr').querySelectorAll('td');
      return [2, 3, 4].map((i) => cells[i].getBoundingClientRect().right);
    }));
    expect(edges.length === 2, `rows listed: ${edges.length}`);
    for (const row of edges) {
      for (const right of row) expect(right <= width, `a column ends at ${right} of ${width}`);
    }
    // The dates and attribute marks themselves stay on one line.
    const lines = await page.$$eval('a[href$="?FDATEANDTIME"], a[href$="?FATTR"]', (links) =>
      links.map((a) => a.getClientRects().length));
    expect(lines.every((n) => n === 1), `dates or marks broken over lines: ${lines}`);
    await shot('long-name');
  });

  await step('create a folder', async () => {
    await page.goto(`${listing}?INFO`);
    await page.fill('input[name="FOLDERNAME"]', 'new & <folder>');
    await submit('input[value="Create Subdirectory"]');
    expect(fs.statSync(path.join(folder, 'new & <folder>')).isDirectory(), 'no folder made');
    expect(urlPath(page) === '/zepdvol/zepbrowse/DATA/browser%20flow/new%20%26%20%3Cfolder%3E',
      `after creating, the page is ${urlPath(page)}`);
    await shot('folder-created');
  });
};
