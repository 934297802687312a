// Point names in the info window: hostile names show as the text they stand
// for and never become markup or script; non-ASCII names read correctly in the
// character set the GPX file declares.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { clickMarker, fixturesDir, samplesDir, useBrowser, HOSTILE } from '../lib/harness.mjs';

const session = useBrowser({ before, after });

const PROVIDERS = [
  { provider: 'google', style: 'google-satellite' },
  { provider: 'bing', style: 'bing-os' },
];


// The markup the page itself puts around the name, and nothing more.
const GOOGLE_MARKUP = ['b', 'br', 'b', 'br', 'b', 'br', 'b'];
const BING_DESCRIPTION_MARKUP = ['b', 'br', 'b', 'br', 'b'];

/** The name shown for marker `index`, after checking that only the page's own markup is there. */
async function shownName(page, provider, index) {
  const popup = await clickMarker(page, index);
  assert.equal(popup.visible, true);
  if (provider === 'google') {
    assert.deepEqual(popup.elements, GOOGLE_MARKUP, popup.html);
    return page.$eval('#standin-infowindow > b', (b) => b.textContent);
  }
  assert.deepEqual(popup.titleElements, [], popup.html);
  assert.deepEqual(popup.elements, BING_DESCRIPTION_MARKUP, popup.html);
  return page.$eval('#standin-infobox .standin-title', (title) => title.textContent);
}

describe('hostile names', () => {
  for (const { provider, style } of PROVIDERS) {
    test(`${provider}: quotes, apostrophes, angle brackets, backslashes and entities show as text`, async () => {
      const run = await session.open(session.page(path.join(fixturesDir, 'hostile-names.gpx'), { style }));
      assert.deepEqual(run.errors, []);
      assert.equal(run.summary.markers.length, HOSTILE.length);

      const shown = [];
      for (let i = 0; i < HOSTILE.length; i++) shown.push(await shownName(run.page, provider, i));
      // Give an injected image's error handler time to fire, had one got in.
      await run.page.waitForTimeout(200);

      assert.deepEqual(shown, HOSTILE);
      assert.equal(await run.page.evaluate(() => window.__injected ?? null), null);
      // The page's three script elements (its check that the map script
      // came, that script, its own), and none that a name brought in.
      assert.equal(await run.page.evaluate(() => document.scripts.length), 3);
      assert.deepEqual(run.errors, []);
    });
  }
});

/** Names of the wpt elements of a UTF-8 file, read with a plain pattern and entities decoded. */
function waypointNames(file) {
  const text = fs.readFileSync(file, 'utf8');
  return Array.from(text.matchAll(/<wpt\b[^>]*>\s*<name>([^<]*)<\/name>/g), ([, name]) =>
    name.trim().replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&'),
  );
}

const CYRILLIC = path.join(samplesDir, 'gpsbabel-cyrillic-names.gpx');
const CHARACTER_SETS = [
  {
    what: 'a UTF-8 file without an encoding, one accented name among ASCII names',
    gpx: path.join(fixturesDir, 'utf8-one-accent.gpx'),
    charset: 'UTF-8',
    names: ['Station', 'Zürich Café', 'Bridge'],
  },
  {
    what: 'an ISO-8859-1 file that declares its encoding',
    gpx: path.join(fixturesDir, 'latin1.gpx'),
    // Browsers read the Latin-1 label as its superset windows-1252.
    charset: 'windows-1252',
    names: ['Café de la Garçon', 'Müller § 5 ½'],
  },
  {
    what: 'a real file of Cyrillic names',
    gpx: CYRILLIC,
    charset: 'UTF-8',
    names: waypointNames(CYRILLIC),
  },
];

describe('non-ASCII names', () => {
  test('the Cyrillic sample has names to read', () => {
    assert.equal(waypointNames(CYRILLIC).length, 83);
    assert.equal(waypointNames(CYRILLIC)[1], 'РЫБАЦКОЕ');
  });
  for (const { provider, style } of PROVIDERS) {
    for (const { what, gpx, charset, names } of CHARACTER_SETS) {
      test(`${provider}: ${what}`, async () => {
        const run = await session.open(session.page(gpx, { style }));
        assert.deepEqual(run.errors, []);
        assert.equal(await run.page.evaluate(() => document.characterSet), charset);

        const shown = [];
        for (let i = 0; i < names.length; i++) shown.push(await shownName(run.page, provider, i));

        assert.deepEqual(shown, names);
      });
    }
  }
});
