// Volume flows: the home page lists the demo's mounted volumes with links to
// their information page and browser, and a connection's open files show as
// volume paths that link to the browser.
module.exports = async (ctx) => {
  const { page, step, shot, expect, baseUrl } = ctx;

  await step('volumes on the home page', async () => {
    await page.goto(`${baseUrl}/`);
    const text = await page.textContent('body');
    expect(text.includes('ZEP Volumes'), 'no "ZEP Volumes" section on the home page');
    const browse = await page.$$eval('a[href^="/zepdvol/zepbrowse/"]',
      (as) => as.map((a) => a.getAttribute('href')));
    for (const name of ['SYS', 'DATA', 'HOME', 'WEB', 'POOL1'])
      expect(browse.includes(`/zepdvol/zepbrowse/${name}`), `no browse link for ${name}: ${browse}`);
    expect(!browse.includes('/zepdvol/zepbrowse/OLDPROJ'), 'the dismounted volume is listed');
    const info = await page.$$eval('a[href^="/zepdsharemanagement/shareInfo/"]', (as) => as.length);
    expect(info === browse.length, `${info} information links for ${browse.length} volumes`);
    await shot('home-volumes');
  });

  await step('open files as volume paths', async () => {
    await page.goto(`${baseUrl}/zepdcons/ConnectionName/00000002`);
    const links = await page.$$eval('a[href^="/zepdvol/zepbrowse/"]',
      (as) => as.map((a) => a.textContent));
    expect(links.some((t) => t.startsWith('/DATA/sales/')),
      `no open file shown as a DATA path: ${links.join(' | ')}`);
    expect(links.some((t) => t.startsWith('/HOME/jsmith/')),
      `no open file shown as a HOME path: ${links.join(' | ')}`);
    await shot('connection-open-files');
  });
};
