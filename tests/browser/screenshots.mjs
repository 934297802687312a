// Writes docs/google-page.png and docs/bing-page.png: the demo track's pages
// with markers and path, as the stand-ins draw what each page asked for; and
// docs/keyless-page.png, the keyless page with real Leaflet over the tests'
// blank tiles (the tile servers cannot be reached from here); and
// docs/default-page.png and docs/default-page-narrow.png, the page a user gets
// with no choices for a recorded hike of 4,592 points, in a wide window and a
// phone-wide one. docs/default-page-before*.png show that hike's default page
// as it was when it was a marker on every point. docs/from-file-page.png is
// the demo track's default page opened from disk in a phone-wide window: on
// OpenTopoMap, with its line about OpenStreetMap's tiles. docs/offline-page.png
// is the demo track's page with an offline map from a test MBTiles file (a
// colour a tile) and the network refused. docs/served-page.png is the demo
// track's default page as plotwise-cli --serve serves it: on OpenStreetMap,
// with no line about withheld tiles. docs/collection-page.png is the page of
// 200 tracks of bench/gpxgen (all starting in one place) written with
// --one-page on OpenTopoMap (a page from disk shows no OpenStreetMap tiles),
// its list open.
// Run by hand (npm run screenshots) after a change to the pages.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { browserDir, cli, launchBrowser, makePage, makeStartFolder, openPage, repoDir, tempFolder } from './lib/harness.mjs';
import { launchKeylessBrowser, openKeylessPage } from './lib/keyless.mjs';

const gpx = path.join(repoDir, 'examples', 'walk.gpx');
const start = makeStartFolder();
const out = tempFolder('plotwise-screenshots-');
const context = await launchBrowser();
const shots = [
  { file: 'google-page.png', choices: { style: 'google-road', marker: 'red-pin', colour: 'blue' }, click: 17 },
  { file: 'bing-page.png', choices: { style: 'bing-road', marker: 'blue-dot', colour: 'red', lineStyle: '60' }, click: 39 },
];
for (const { file, choices, click } of shots) {
  const run = await openPage(context, makePage(gpx, { start, out, content: 'markers+path', ...choices }));
  if (run.errors.length) throw new Error(`${file}: ${run.errors.join('; ')}`);
  await run.page.evaluate((i) => window.__standIn.click(i), click);
  const target = path.join(repoDir, 'docs', file);
  fs.mkdirSync(path.dirname(target), { recursive: true });
  await run.page.screenshot({ path: target });
  console.log(`wrote ${path.relative(repoDir, target)}`);
}
await context.close();

const keyless = await launchKeylessBrowser(tempFolder);
const run = await openKeylessPage(keyless, makePage(gpx, { start, out, style: 'open-street', content: 'markers+path', marker: 'grn-dot', colour: 'blue', lineStyle: '80' }));
if (run.errors.length) throw new Error(`keyless-page.png: ${run.errors.join('; ')}`);
await run.page.evaluate(() => window.watched.markers()[17].fire('click'));
await run.page.screenshot({ path: path.join(repoDir, 'docs', 'keyless-page.png') });
console.log('wrote docs/keyless-page.png');
const hike = makePage(path.join(repoDir, 'tests', 'data', 'gpx-samples', 'osmand-track-large.gpx'), { start, out, style: 'open-street' });
for (const [file, viewport] of [['default-page.png', null], ['default-page-narrow.png', { width: 390, height: 700 }]]) {
  const shot = await openKeylessPage(keyless, hike, 30000, viewport);
  if (shot.errors.length) throw new Error(`${file}: ${shot.errors.join('; ')}`);
  await shot.page.screenshot({ path: path.join(repoDir, 'docs', file) });
  console.log(`wrote docs/${file}`);
}
const fromFile = await openKeylessPage(keyless, makePage(gpx, { start, out }), 30000, { width: 390, height: 700 });
if (fromFile.errors.length) throw new Error(`from-file-page.png: ${fromFile.errors.join('; ')}`);
await fromFile.page.screenshot({ path: path.join(repoDir, 'docs', 'from-file-page.png') });
console.log('wrote docs/from-file-page.png');
const server = spawn(cli, ['--serve', '--start-dir', start, '--out-dir', tempFolder('plotwise-served-'), gpx], { stdio: ['ignore', 'pipe', 'inherit'] });
const address = await new Promise((resolve, reject) => {
  let printed = '';
  server.stdout.on('data', (data) => {
    printed += data;
    const line = printed.split('\n').find((l) => l.startsWith('http://'));
    if (line) resolve(line.trim());
  });
  server.on('exit', (code) => reject(new Error(`plotwise-cli --serve ended with ${code}`)));
});
const served = await keyless.newPage();
await served.setViewportSize({ width: 900, height: 600 });
// The page itself comes from the server, not from the harness's routes.
await served.route((url) => url.origin === new URL(address).origin, (route) => route.continue());
await served.goto(address);
await served.waitForFunction(() => window.watched.drawnAt !== undefined);
await served.waitForFunction(() => Array.from(document.querySelectorAll('.leaflet-tile-container img')).every((img) => img.complete));
await served.screenshot({ path: path.join(repoDir, 'docs', 'served-page.png') });
console.log('wrote docs/served-page.png');
server.kill('SIGINT');
const tracks = tempFolder('plotwise-tracks-');
for (let i = 1; i <= 200; i++) {
  execFileSync(path.join(path.dirname(cli), 'bench', 'gpxgen'), ['--points', '5000', '--waypoints', '0', '--seed', String(i), '-o', path.join(tracks, `track-${i}.gpx`)]);
}
const collectionPage = path.join(out, '200 tracks.htm');
execFileSync(cli, ['--style', 'open-topo', '--one-page', collectionPage, tracks], { stdio: 'pipe' });
const collection = await openKeylessPage(keyless, collectionPage, 60000);
if (collection.errors.length) throw new Error(`collection-page.png: ${collection.errors.join('; ')}`);
await collection.page.waitForFunction(() => Array.from(document.querySelectorAll('.leaflet-tile-container img')).every((img) => img.complete));
await collection.page.screenshot({ path: path.join(repoDir, 'docs', 'collection-page.png') });
console.log('wrote docs/collection-page.png');
const map = path.join(out, 'test.mbtiles');
execFileSync('python3', [path.join(browserDir, 'make-mbtiles.py'), map, '46.69', '7.87', '14', '3']);
await keyless.unrouteAll();
await keyless.route(/^(https?|wss?|ftp):/, (route) => route.abort());
const offline = await openKeylessPage(keyless, makePage(gpx, { start, out, basemap: map }));
if (offline.errors.length) throw new Error(`offline-page.png: ${offline.errors.join('; ')}`);
await offline.page.waitForFunction(() => Array.from(document.querySelectorAll('.leaflet-tile-container img')).every((img) => img.complete));
await offline.page.screenshot({ path: path.join(repoDir, 'docs', 'offline-page.png') });
console.log('wrote docs/offline-page.png');
await keyless.close();
