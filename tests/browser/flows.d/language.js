// Browser flows of the reader's language: a browser that asks for German
// sees the pages in German, and the chooser in the header switches to
// English and back, remembered across pages. The flow leaves the pages in
// English, as the flows after it read them.
'use strict';

module.exports = async (ctx) => {
  const { page, step, shot, expect, urlPath, baseUrl } = ctx;
  const lang = async () => page.getAttribute('html', 'lang');
  const logoutText = async () => (await page.textContent('form.qav-logout button')).trim();
  // What the browser asks for: Chromium sets Accept-Language from its own
  // locale, so each request of the page is given the header on its way.
  const askFor = async (languages) => {
    await page.unroute('**/*');
    if (languages) {
      await page.route('**/*', (route) => route.continue({
        headers: { ...route.request().headers(), 'accept-language': languages },
      }));
    }
  };
  const choose = async (name) => {
    await Promise.all([page.waitForNavigation(),
      page.click(`form.qav-lang button:text-is("${name}")`)]);
  };

  await step('German from the browser', async () => {
    await askFor('de-DE,de;q=0.9,en;q=0.5');
    await page.goto(`${baseUrl}/zepdcons`);
    expect(await lang() === 'de', `the page language is ${await lang()}`);
    expect(await logoutText() === 'Abmelden', `the log-out button reads "${await logoutText()}"`);
    const body = await page.textContent('body');
    for (const want of ['Startseite', 'ZEP-Dienste verwalten'])
      expect(body.includes(want), `"${want}" is not on the German page`);
    expect(await page.isVisible('form.qav-lang button[aria-current="true"]:text-is("Deutsch")'),
      'the chooser does not mark German');
    await shot('language-german');
  });

  await step('the chooser switches to English and back', async () => {
    await choose('English');
    expect(urlPath(page) === '/zepdcons', `the chooser left the page for ${page.url()}`);
    expect(await lang() === 'en' && await logoutText() === 'Log out',
      'the page is not English after choosing English');
    // Remembered on the next page, whatever the browser asks for.
    await page.goto(`${baseUrl}/zepdstats`);
    expect(await lang() === 'en', 'the choice was not remembered');
    expect((await page.textContent('body')).includes('Server Statistics'),
      'the statistics page is not English');
    await shot('language-english');
    await choose('Deutsch');
    expect(urlPath(page) === '/zepdstats', `the chooser left the page for ${page.url()}`);
    const body = await page.textContent('body');
    expect(await lang() === 'de' && body.includes('Serverstatistik') &&
      body.includes('Laufzeit des Servers'), 'the statistics page is not German');
    await shot('language-german-again');
  });

  await step('back to English for the flows that follow', async () => {
    await askFor(null);
    await choose('English');
    expect(await lang() === 'en', 'the pages did not return to English');
  });
};
