// The forensics page with both services' settings, and the storage bindings
// page reached from the share page: a RUK volume made accessible through ZEP.
'use strict';

module.exports = async (ctx) => {
  const { page, step, shot, expect, urlPath, baseUrl } = ctx;
  const click = async (locator) => {
    await Promise.all([page.waitForNavigation(), locator.click()]);
  };
  const bodyText = async () => page.textContent('body');
  // The bindings row of a volume: the row whose form posts that name.
  const bindingRow = (name) =>
    page.locator('tr', { has: page.locator(`input[name="sharename"][value="${name}"]`) });

  await step('forensics: the settings of both services', async () => {
    await page.goto(`${baseUrl}/zepdfor`);
    const text = await bodyText();
    expect(text.includes('General Forensic Information: ZEP Engine'), 'no engine table');
    expect(text.includes('General Forensic Information: zep2ruk Daemon'), 'no zep2ruk table');
    expect(text.includes('zep:forensics'), 'the marker tag is not shown');
    expect(text.includes('0x00000021'), 'the disallowed flags are not shown');
    await shot('forensics-page');
    await page.goto(`${baseUrl}/zepdfor/help`);
    await shot('forensics-help');
  });

  await step('bindings: from the share page', async () => {
    await page.goto(`${baseUrl}/zepdsharemanagement`);
    await click(page.locator('input[value="ZEP/RUK Bindings"]'));
    expect(urlPath(page) === '/zepdsharemanagement/zeprukbindings', `bindings at ${page.url()}`);
    const text = await bodyText();
    expect(text.includes('Available RUK volumes'), 'no volume table');
    expect(!text.includes('_ADMIN'), 'the _ADMIN volume is listed');
    const row = bindingRow('MediaArchive');
    expect((await row.count()) === 1, 'MediaArchive is not listed');
    expect(await row.locator('input[type="radio"][value="off"]').isChecked(),
      'MediaArchive is not shown as not accessible');
    expect((await row.textContent()).includes('Team "Alpha" Share'),
      'the mount point with quotes and blanks is not shown as it is');
    expect((await bindingRow('ScannedContracts_Nineteen_Ninety_Two_Until_Today_Incl_Appendices')
      .count()) === 1, 'the long name is not listed');
    await shot('bindings-page');
  });

  await step('bindings: make a RUK volume accessible through ZEP', async () => {
    const row = bindingRow('MediaArchive');
    await row.locator('input[type="radio"][value="on"]').check();
    await click(row.locator('input[type="submit"][value="Save Selection"]'));
    expect((await bodyText()).includes('Active Shares'), 'the answer is not the share page');
    await shot('bindings-saved');
    await click(page.locator('input[value="ZEP/RUK Bindings"]'));
    expect(await bindingRow('MediaArchive').locator('input[type="radio"][value="on"]').isChecked(),
      'MediaArchive is not accessible after saving');
    await shot('bindings-changed');
  });

  await step('bindings: make it not accessible again', async () => {
    const row = bindingRow('MediaArchive');
    await row.locator('input[type="radio"][value="off"]').check();
    await click(row.locator('input[type="submit"][value="Save Selection"]'));
    expect((await bodyText()).includes('Active Shares'), 'the answer is not the share page');
    await click(page.locator('input[value="ZEP/RUK Bindings"]'));
    expect(await bindingRow('MediaArchive').locator('input[type="radio"][value="off"]').isChecked(),
      'MediaArchive is still accessible');
    await shot('bindings-restored');
  });
};
