// Browser flows of the host's file tools, from a folder page's tool row:
// upload two files (they appear in the listing), search a text, search names,
// an inventory; and the listing on a 400 px screen.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');

module.exports = async (ctx) => {
  const { page, step, shot, expect, urlPath, baseUrl, zepsimState } = ctx;
  const root = path.dirname(zepsimState);
  const folder = path.join(root, 'srv/zep/data/tools flow');
  fs.mkdirSync(path.join(folder, 'notes'), { recursive: true });
  fs.writeFileSync(path.join(folder, 'notes/plan.txt'), 'first line\nthe needle is here\nlast\n');
  fs.writeFileSync(path.join(folder, 'other.txt'), 'nothing to see\n');
  const listing = `${baseUrl}/zepdvol/zepbrowse/DATA/tools%20flow`;
  const local = fs.mkdtempSync(path.join(os.tmpdir(), 'qavupload-'));
  const uploads = ['report one.txt', 'budget & plan.csv'].map((name, i) => {
    const file = path.join(local, name);
    fs.writeFileSync(file, `uploaded ${i}\n`.repeat(1000 * (i + 1)));
    return file;
  });
  const follow = async (selector) => {
    await Promise.all([page.waitForNavigation(), page.click(selector)]);
  };

  await step('upload two files from the folder page', async () => {
    await page.goto(listing);
    await follow('a[href$="?UPLOAD"]');
    expect(page.url().endsWith('/tools%20flow?UPLOAD'), `upload page at ${page.url()}`);
    await page.setInputFiles('input[type="file"]', uploads);
    await shot('upload-form');
    // The script posts the form itself (with its progress bar) and shows the answer.
    await page.click('input[type="submit"]');
    await page.waitForFunction(() => document.body && document.body.textContent.includes('Stored'));
    const text = await page.textContent('body');
    expect(text.includes('report one.txt') && text.includes('budget & plan.csv'),
      'the outcome does not name both files');
    await shot('upload-done');
    await page.goto(listing);
    for (const name of ['report one.txt', 'budget & plan.csv']) {
      const shown = await page.$$eval('a', (as, n) => as.some((a) => a.textContent === n), name);
      expect(shown, `${name} is not in the listing`);
    }
    await shot('upload-listing');
  });

  await step('search a text below the folder', async () => {
    await page.goto(listing);
    await follow('a[href$="?SEARCH"]');
    await page.fill('input[name="text"]', 'NEEDLE');
    await follow('input[type="submit"]');
    const text = await page.textContent('body');
    expect(text.includes('notes/plan.txt') && text.includes('the needle is here'),
      'the match is not shown');
    expect(!text.includes('other.txt'), 'a file without the text is listed');
    await shot('text-search');
  });

  await step('search names below the folder', async () => {
    await page.goto(listing);
    await follow('a[href*="/FILE_SEARCH_FORM/"]');
    await page.fill('input[name="SEARCHSTRING"]', '*.txt');
    await follow('input[type="submit"]');
    const text = await page.textContent('body');
    for (const name of ['plan.txt', 'other.txt', 'report one.txt']) {
      expect(text.includes(name), `${name} not found`);
    }
    expect(!text.includes('budget & plan.csv'), 'a name that does not match is listed');
    await shot('file-search');
    // Each name leads to its folder's browse page.
    await follow('a[href="/zepdvol/zepbrowse/DATA/tools%20flow/notes"]');
    expect(urlPath(page) === '/zepdvol/zepbrowse/DATA/tools%20flow/notes', `at ${page.url()}`);
  });

  await step('show an inventory of the folder', async () => {
    await page.goto(listing);
    await follow('a[href*="/zepdinv/"]');
    await page.waitForSelector('text=The 20 largest files');
    const text = await page.textContent('body');
    expect(text.includes('budget & plan.csv'), 'the largest file is not listed');
    expect(text.includes('By extension') && text.includes('By owner'), 'a table is missing');
    await shot('inventory');
  });

  await step('the listing on a 400 px screen', async () => {
    await page.setViewportSize({ width: 400, height: 800 });
    try {
      await page.goto(listing);
      const fit = await page.evaluate(() => document.documentElement.scrollWidth <= 420);
      expect(fit, 'the page is wider than the screen');
      // The listing's tables scroll; their columns line up with the header.
      const aligned = await page.evaluate(() => {
        const tables = [...document.querySelectorAll('#DetailReport ~ form > table, #DetailReport ~ table')];
        const lefts = tables.map((t) => {
          const row = [...t.querySelectorAll('tr')].find((r) => r.children.length === 5);
          return row ? Math.round(row.children[3].getBoundingClientRect().left) : null;
        }).filter((x) => x !== null);
        return lefts.length > 1 && lefts.every((x) => x === lefts[0]);
      });
      expect(aligned, 'the date column does not line up across the listing\'s tables');
      await shot('listing-400px');
    } finally {
      await page.setViewportSize({ width: 1280, height: 860 });
    }
  });
};
