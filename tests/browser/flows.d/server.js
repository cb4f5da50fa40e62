// Browser flows of the server pages: statistics, the parameter list, changing
// one parameter (and a value the daemon refuses), the parameter help,
// diagnostics, and the logs page with one log viewed.
'use strict';

module.exports = async (ctx) => {
  const { page, step, shot, expect, urlPath, baseUrl } = ctx;
  const text = async () => page.textContent('body');

  await step('server statistics', async () => {
    await page.goto(`${baseUrl}/zepdstats`);
    const body = await text();
    for (const want of ['Server Information', 'Server name', 'ZEPSRV1', 'Server Statistics',
      'Server Up Time', ' days', ' GiB']) {
      expect(body.includes(want), `the statistics page lacks "${want}"`);
    }
    await shot('statistics');
  });

  const listed = async () => page.$$eval('a[href^="zepdcfg/serverparm?"]', (links) =>
    links.map((a) => ({ name: a.getAttribute('href').split('?')[1], value: a.textContent })));

  await step('server parameter list', async () => {
    await page.goto(`${baseUrl}/zepdcfg`);
    const rows = await listed();
    const names = rows.map((r) => r.name);
    expect(rows.length === 38, `${rows.length} parameters listed`);
    expect(names.every((n, i) => i === 0 || names[i - 1] < n), 'the parameters are not sorted');
    expect(!names.includes('ZEP_FILE_SERVER_NAME'), 'the server name is listed');
    await shot('parameters');
  });

  await step('change one parameter', async () => {
    await page.goto(`${baseUrl}/zepdcfg`);
    await Promise.all([page.waitForNavigation(),
      page.click('a[href="zepdcfg/serverparm?ZEP_TCP_KEEPALIVE_INTERVAL"]')]);
    expect(urlPath(page) === '/zepdcfg/serverparm?ZEP_TCP_KEEPALIVE_INTERVAL',
      `the form is at ${page.url()}`);
    await shot('parameter-form');
    await page.fill('input[name=PARMVAL]', '12');
    await Promise.all([page.waitForNavigation(), page.click('input[type=submit][value=Change]')]);
    expect(urlPath(page) === '/zepdcfg', `after the change the page is ${page.url()}`);
    const row = (await listed()).find((r) => r.name === 'ZEP_TCP_KEEPALIVE_INTERVAL');
    expect(row && row.value === '12', `the new value shows as ${row && row.value}`);
    await shot('parameter-changed');
  });

  await step('a value the daemon refuses', async () => {
    await page.goto(`${baseUrl}/zepdcfg/serverparm?ZEP_TCP_KEEPALIVE_INTERVAL`);
    await page.fill('input[name=PARMVAL]', '999');
    await Promise.all([page.waitForNavigation(), page.click('input[type=submit][value=Change]')]);
    const body = await text();
    expect(body.includes('Unable to change selected server parameter'), 'no error page');
    expect(body.includes('from 3 to 240'), 'the daemon\'s reason is not shown');
    await shot('parameter-refused');
  });

  await step('parameter help', async () => {
    await page.goto(`${baseUrl}/zepdcfg`);
    await Promise.all([page.waitForNavigation(), page.click('a[href="/zepdcfg/help"]')]);
    const body = await text();
    expect(body.includes('General Server Parameters'), 'the help has no heading');
    expect(body.includes('CONCURRENT_ASYNC_REQUESTS'), 'the help lacks a parameter');
    await shot('parameter-help');
  });

  await step('diagnostics', async () => {
    await page.goto(`${baseUrl}/zepddiag`);
    const body = await text();
    expect(body.includes('ZEP Engine') && body.includes('RUK Interface daemon'),
      'a diagnostics table is missing');
    expect((await page.$$('a[href^="/ProcessInfo/"]')).length === 2, 'the process links are missing');
    await shot('diagnostics');
  });

  await step('logs', async () => {
    await page.goto(`${baseUrl}/zepdlogs`);
    const links = await page.$$eval('a[href$="?VIEW"]', (as) =>
      as.map((a) => ({ href: a.getAttribute('href'), name: a.textContent })));
    const names = links.map((l) => l.name);
    for (const want of ['zepserv.log', 'zepserv.audit.log', 'SYS.audit.log']) {
      expect(names.includes(want), `the logs page lacks ${want} (has ${names.join(', ')})`);
    }
    expect(!names.includes('OLDPROJ.audit.log'), 'a dismounted volume has an audit row');
    await shot('logs');
    const log = links.find((l) => l.name === 'zepserv.log');
    await page.goto(`${baseUrl}${log.href}`);
    expect((await text()).includes('request served'), 'the log shows no lines');
    await shot('log-viewed');
  });
};
