// Share management as an administrator clicks it: create a volume through the
// wizard, see it listed, dismount and mount it, its information page and the
// advanced view, the inherit-POSIX switch, a shadow created and removed, an
// open file closed, and the volume deleted again.
'use strict';

const fs = require('fs');
const path = require('path');

module.exports = async (ctx) => {
  const { page, step, shot, expect, urlPath, baseUrl, zepsimState } = ctx;
  const name = 'FLOWVOL';
  const work = path.join(path.dirname(zepsimState), 'share-flow');
  const volPath = path.join(work, 'flowvol');
  const shadowPath = path.join(work, 'flowshadow');
  const home = `${baseUrl}/zepdsharemanagement`;
  const row = () => page.locator('tr', { has: page.locator(`td >> text="${name}"`) }).last();

  const click = async (locator) => {
    await Promise.all([page.waitForNavigation(), locator.click()]);
  };
  const bodyText = async () => page.textContent('body');

  await step('shares: the share list', async () => {
    await page.goto(home);
    const text = await bodyText();
    expect(text.includes('Active Shares'), 'no "Active Shares" table');
    expect(text.includes('Configuration'), 'no "Configuration" table');
    await shot('shares-list');
  });

  await step('shares: create a volume through the wizard', async () => {
    fs.rmSync(work, { recursive: true, force: true });
    await page.goto(home);
    await click(page.locator('input[value="Create new share"]'));
    expect(urlPath(page) === '/zepdsharemanagement/createvolume', `wizard at ${page.url()}`);
    await page.fill('input[name="sharename"]', name.toLowerCase());
    await page.fill('input[name="sharepath"]', volPath);
    await page.check('input[name="createsharepath"]');
    await shot('shares-create-step1');
    await click(page.locator('input[name="button"][value="OK"]'));
    const text = await bodyText();
    expect(text.includes('Confirm ZEP Volume (share) to create'), 'no confirmation page');
    expect(text.includes(name), 'the name is not carried upper-cased');
    expect(fs.existsSync(volPath), `${volPath} was not created`);
    await shot('shares-create-step2');
    await click(page.locator('input[name="button"][value="OK"]'));
    expect(urlPath(page) === '/zepdsharemanagement', `after creating the page is ${page.url()}`);
    expect((await row().count()) === 1, `${name} is not listed`);
    await shot('shares-created');
  });

  await step('shares: dismount and mount', async () => {
    await click(row().locator('input[name="unmount"]'));
    expect((await row().locator('input[name="mountvolume"]').count()) === 1,
      `${name} offers no mount button after the dismount`);
    await shot('shares-dismounted');
    await click(row().locator('input[name="mountvolume"]'));
    expect((await row().locator('input[name="unmount"]').count()) === 1,
      `${name} offers no dismount button after the mount`);
  });

  await step('shares: information page and advanced view', async () => {
    await click(row().locator('a[href^="/zepdsharemanagement/shareInfo/"]'));
    let text = await bodyText();
    expect(text.includes('Share Information'), 'no information page');
    expect(text.includes(volPath), 'the mount point is not shown');
    await shot('shares-info');
    await click(page.locator('input[value="View"]'));
    text = await bodyText();
    expect(text.includes('Local cache'), 'no local cache table in the advanced view');
    await shot('shares-info-advanced');
  });

  await step('shares: create and remove a shadow', async () => {
    await click(page.locator('input[name="cshadow"]'));
    await page.fill('input[name="shadowpath"]', shadowPath);
    await page.check('input[name="createshadowpath"]');
    await shot('shares-shadow-form');
    await click(page.locator('input[name="create"]'));
    let text = await bodyText();
    expect(text.includes('Share Information'), 'no information page after creating the shadow');
    expect((await page.locator('input[name="cshadow"]').count()) === 0,
      'a shadow can still be added after creating one');
    expect(fs.existsSync(shadowPath), `${shadowPath} was not created`);
    await shot('shares-shadow-created');
    // Removal is a task of the dismounted volume.
    await page.goto(home);
    await click(row().locator('input[name="unmount"]'));
    await click(row().locator('a[href^="/zepdsharemanagement/shareInfo/"]'));
    await click(page.locator('input[name="rshadow"]'));
    text = await bodyText();
    expect(text.includes('Volume task has completed successfully'), 'the shadow was not removed');
    await shot('shares-shadow-removed');
  });

  await step('shares: switch inherit-POSIX', async () => {
    await page.goto(home);
    await click(row().locator('a[href^="/zepdsharemanagement/shareInfo/"]'));
    await click(page.locator('input[name="prop"]'));
    const box = page.locator('input[name="inheritposix"]');
    expect(!(await box.isChecked()), 'inherit-POSIX is already set');
    await box.check();
    await shot('shares-attributes');
    await click(page.locator('input[name="button"]'));
    await click(row().locator('a[href^="/zepdsharemanagement/shareInfo/"]'));
    await click(page.locator('input[name="prop"]'));
    expect(await page.locator('input[name="inheritposix"]').isChecked(),
      'inherit-POSIX is not set after the change');
    await page.goto(home);
    await click(row().locator('input[name="mountvolume"]'));
  });

  await step('shares: close an open file', async () => {
    // The first mounted volume of the demo with open files.
    await page.goto(home);
    const volumes = await page.$$eval('a[href^="/zepdvol/zepbrowse/"]', (links) =>
      links.map((a) => a.textContent));
    let closed = false;
    for (const v of volumes) {
      await page.goto(`${home}/openfiles/${encodeURIComponent(v)}`);
      const buttons = page.locator('input[name="Close"]');
      const before = await buttons.count();
      if (before === 0) continue;
      await shot('shares-open-files');
      const file = await page.locator('input[name="filename"]').first().getAttribute('value');
      await click(buttons.first());
      const html = await page.content();
      expect(!html.includes(`value="${file}"`) || (await buttons.count()) < before,
        `${file} is still open`);
      closed = true;
      break;
    }
    expect(closed, 'no demo volume has open files');
  });

  await step('shares: delete the volume through the wizard', async () => {
    await page.goto(home);
    await click(page.locator('input[value="Delete existing share"]'));
    await page.fill('input[name="sharename"]', name);
    await click(page.locator('input[name="button"][value="OK"]'));
    await shot('shares-delete-confirm');
    await click(page.locator('input[name="button"][value="OK"]'));
    const text = await bodyText();
    expect(text.includes('successfully Removed'), 'no removal page');
    await page.goto(home);
    expect((await row().count()) === 0, `${name} is still listed`);
    await shot('shares-deleted');
    fs.rmSync(work, { recursive: true, force: true });
  });
};
