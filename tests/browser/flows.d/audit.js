// Browser flows of the audit trail and the drain: a drain started from the
// connection page and cancelled from its progress view, then the audit page
// filtered by the user, showing both.
'use strict';

module.exports = async (ctx) => {
  const { page, step, shot, expect, urlPath, baseUrl, user } = ctx;
  const text = async () => page.textContent('body');

  await step('drain started', async () => {
    await page.goto(`${baseUrl}/zepdcons`);
    await Promise.all([page.waitForNavigation(), page.click('a[href="/zepdcons/drain"]')]);
    expect(urlPath(page) === '/zepdcons/drain', `the drain form is at ${page.url()}`);
    expect(await page.inputValue('input[name=intervals]') === 'start, 5m, 1m, 30s',
      'the default warning times are not offered');
    await page.fill('input[name=minutes]', '10');
    await page.fill('textarea[name=message]', 'Maintenance <now>: please save and log out');
    await shot('drain-form');
    await Promise.all([page.waitForNavigation(),
      page.click('input[type=submit][value="Start draining"]')]);
    const body = await text();
    for (const want of ['The server is being drained', 'Time left', 'Connections still open',
      'Maintenance <now>: please save and log out'])
      expect(body.includes(want), `"${want}" is not on the progress view`);
    // The view refreshes by itself.
    await page.waitForNavigation({ timeout: 5000 });
    expect((await text()).includes('Time left'), 'after refreshing, the progress view is gone');
    await shot('drain-progress');
  });

  await step('drain cancelled', async () => {
    await Promise.all([page.waitForNavigation(), page.click('input[type=submit][value="Cancel"]')]);
    const body = await text();
    expect(body.includes('The last drain was cancelled'), 'the cancel is not shown');
    expect(await page.isVisible('input[type=submit][value="Start draining"]'),
      'the form is not offered again');
    await shot('drain-cancelled');
  });

  await step('audit page filtered by user', async () => {
    await page.goto(`${baseUrl}/zepdlogs`);
    await Promise.all([page.waitForNavigation(), page.click('a[href="/zepdlogs/audit"]')]);
    await page.fill('input[name=user]', user);
    await Promise.all([page.waitForNavigation(), page.click('input[type=submit][value=Filter]')]);
    const url = new URL(page.url());
    expect(url.pathname === '/zepdlogs/audit' && url.searchParams.get('user') === user,
      `the filter is not in the address: ${page.url()}`);
    const rows = await page.$$eval('table.audit tr', (trs) => trs.slice(1).map((tr) =>
      Array.from(tr.querySelectorAll('td')).map((td) => td.textContent)));
    const actions = rows.map((r) => r[4]);
    for (const want of ['drain.start', 'drain.logins-off', 'drain.broadcast', 'drain.cancel',
      'drain.logins-on', 'host.login'])
      expect(actions.includes(want), `"${want}" is not listed: ${actions.join(' ')}`);
    expect(rows.every((r) => r[1] === user), 'a row of another user is listed');
    expect(actions.indexOf('drain.cancel') < actions.indexOf('drain.start'),
      'the newest record is not first');
    await shot('audit-by-user');
  });
};
