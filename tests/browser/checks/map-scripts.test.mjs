// Google and Bing pages whose map script does not come: with no network, a
// refused request or a refused key, the page says so in a line over the map
// instead of staying blank.
import assert from 'node:assert/strict';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { BING_SCRIPT, GOOGLE_SCRIPT, fixturesDir, useBrowser } from '../lib/harness.mjs';

const SMALL = path.join(fixturesDir, 'small.gpx');
const session = useBrowser({ before, after });

const notLoaded = (service) => `${service} did not load: the network may be down, or the map service refused this page.`;
const PROVIDERS = [
  { name: 'Google', style: 'google-road', script: GOOGLE_SCRIPT, service: 'Google Maps' },
  { name: 'Bing', style: 'bing-road', script: BING_SCRIPT, service: 'Bing Maps' },
];

// How the script request is answered, and the line the page must then show.
const ANSWERS = [
  { what: 'no network', answer: (route) => route.abort('internetdisconnected'), line: notLoaded },
  { what: 'a 403 page of HTML', answer: (route) => route.fulfill({ status: 403, contentType: 'text/html', body: '<p>Forbidden</p>' }), line: notLoaded },
  // Answered nothing, the page waits 20 seconds of its clock.
  { what: 'a network that never answers', answer: () => new Promise(() => {}), line: notLoaded, wait: 20000 },
];

/** Opens a page whose map script request is answered by `answer`; resolves with the line over the map. */
async function lineOfPage(pagePath, script, answer, wait) {
  const page = await session.context.newPage();
  try {
    await page.clock.install();
    await page.route((url) => url.origin + url.pathname === script, answer);
    await page.goto(pathToFileURL(pagePath).href, { waitUntil: wait ? 'domcontentloaded' : 'load' });
    if (wait) await page.clock.fastForward(wait);
    const line = await page.waitForSelector('#plotwise-map-note', { timeout: 5000 });
    return { text: await line.textContent(), visible: await line.isVisible() };
  } finally {
    await page.close();
  }
}

describe('map script missing', () => {
  for (const provider of PROVIDERS) {
    for (const { what, answer, line, wait } of ANSWERS) {
      test(`${provider.name}, ${what}: the page says the map did not load`, async () => {
        const shown = await lineOfPage(session.page(SMALL, { style: provider.style }), provider.script, answer, wait);

        assert.deepEqual(shown, { text: line(provider.service), visible: true });
      });
    }

    test(`${provider.name}, the map script loaded: no line`, async () => {
      const run = await session.open(session.page(SMALL, { style: provider.style }));

      assert.equal(await run.page.$('#plotwise-map-note'), null);
      assert.deepEqual(run.errors, []);
    });
  }

  test('Google refuses the key: the page says so', async () => {
    // As Google does: its namespace is there, and it calls the page's hook.
    const refuse = (route) => route.fulfill({
      contentType: 'text/javascript', body: 'window.google = { maps: {} }; window.gm_authFailure();',
    });

    const shown = await lineOfPage(session.page(SMALL, { style: 'google-satellite' }), GOOGLE_SCRIPT, refuse, 0);

    assert.deepEqual(shown, {
      text: 'Google Maps refused the key this page was written with: store a valid key, then write the page again.',
      visible: true,
    });
  });
});
