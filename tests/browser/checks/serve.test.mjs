// A keyless page served by plotwise-cli --serve: the browser loads it over
// HTTP from 127.0.0.1, and its tile requests carry the Referer that the tile
// servers' usage policies ask of web pages.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { cli, fixturesDir, tempFolder } from '../lib/harness.mjs';
import { TILE_HOSTS, launchKeylessBrowser } from '../lib/keyless.mjs';

/** Starts plotwise-cli --serve and resolves with the process and the addresses it prints. */
function startServing(args) {
  const child = spawn(cli, ['--serve', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stderr.on('data', (data) => { err += data; });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address printed: ${out} ${err}`)), 20000);
    child.stdout.on('data', (data) => {
      out += data;
      const addresses = out.split('\n').filter((line) => line.startsWith('http://'));
      if (addresses.length > 0) {
        clearTimeout(timer);
        resolve({ child, addresses });
      }
    });
    child.on('exit', (code) => reject(new Error(`plotwise-cli ended with ${code}: ${err}`)));
  });
}

describe('served page', () => {
  let context;
  let serving;
  let out;
  before(async () => {
    out = tempFolder('plotwise-served-');
    serving = await startServing(['--out-dir', out, path.join(fixturesDir, 'runs.gpx')]);
    context = await launchKeylessBrowser(tempFolder);
  });
  after(async () => {
    await context?.close();
    serving?.child.kill('SIGINT');
  });

  test('loads over HTTP and asks for OpenStreetMap tiles with the page origin as Referer', async () => {
    const [address] = serving.addresses;
    const origin = new URL(address).origin;
    const tileHeaders = [];
    // Tried before the harness's routes: the tile requests' headers are
    // noted, then the harness answers them with its blank tile.
    await context.route((url) => TILE_HOSTS['open-street'].includes(url.host), async (route) => {
      tileHeaders.push(await route.request().allHeaders());
      return route.fallback();
    });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(`pageerror: ${error.message}`));
    // The page itself comes from the server, not from a route.
    await page.route((url) => url.origin === origin, (route) => route.continue());

    const response = await page.goto(address);
    await page.waitForFunction(() => window.watched.drawnAt !== undefined, null, { timeout: 30000 });
    await page.waitForFunction(() => Array.from(document.images).every((img) => img.complete), null, { timeout: 20000 });

    assert.equal(response.status(), 200);
    const served = await response.body();
    const written = fs.readFileSync(path.join(out, decodeURIComponent(new URL(address).pathname.slice(1))));
    assert.ok(served.equals(written), 'the page served differs from the page written');
    assert.deepEqual(errors, []);
    // Served, the page shows OpenStreetMap with no word about files.
    assert.equal(await page.$eval('.plotwise-note', (div) => div.style.display), 'none');
    assert.ok(tileHeaders.length > 0, 'no OpenStreetMap tile was asked for');
    for (const headers of tileHeaders)
      assert.equal(headers.referer, `${origin}/`);
    assert.deepEqual(context.unexpectedRequests, []);
    await page.close();
  });
});
