// The browser benchmark; see bench/browser/run.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const browserDir = path.join(repo, 'tests/browser');
const require = createRequire(path.join(browserDir, 'package.json'));
const { chromium } = require('playwright-core');
const { launchKeylessBrowser, openKeylessPage } = await import(pathToFileURL(path.join(browserDir, 'lib/keyless.mjs')).href);
const { makeStartFolder, tempFolder, cli, GOOGLE_SCRIPT } = await import(pathToFileURL(path.join(browserDir, 'lib/harness.mjs')).href);
const gpxgen = path.resolve(repo, process.env.BUILD_DIR || 'build', 'bench/gpxgen');

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const sizes = option('--sizes', '1000 10000 100000 1000000').split(/\s+/).map(Number);
const runs = Number(option('--runs', '3'));
const googleLimit = Number(option('--google-limit', '100000'));
const publish = !args.includes('--no-doc');
const quoted = args.map((a) => (/^[\w./=+:-]+$/.test(a) ? a : `"${a}"`));
const commandLine = ['bench/browser/run', ...quoted].join(' ');
const machine = `${os.cpus()[0].model}, ${os.cpus().length} cores, load ${os.loadavg()[0].toFixed(1)} at the start`;
const startedAt = `${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC`;

const start = makeStartFolder();
const work = tempFolder('plotwise-bench-');
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function writePage(gpx, style, out) {
  const stdout = execFileSync(cli, ['--start-dir', start, '--out-dir', out, '--style', style, '--content', 'markers+path', gpx], { encoding: 'utf8' });
  return stdout.trimEnd().split('\n')[1].trim();
}

// The JS heap as the page has drawn (no collection forced), with the typed
// arrays the keyless page keeps outside it: the points, the track's table of
// joined pixels, and the profile's two arrays of a slot a point.
async function heapMb(page) {
  const session = await page.context().newCDPSession(page);
  const { usedSize } = await session.send('Runtime.getHeapUsage');
  await session.detach();
  const arrays = await page.evaluate(() => {
    const track = window.watched?.map && window.watched.track();
    if (!track) return 0;
    const held = Object.values(track.points).filter((v) => ArrayBuffer.isView(v));
    if (track._joined) held.push(track._joined);
    const profileBytes = document.getElementById('plotwise-profile') ? 12 * track.points.count : 0;
    return held.reduce((sum, array) => sum + array.byteLength, profileBytes);
  });
  return (usedSize + arrays) / 1e6;
}

async function openKeyless(context, pagePath) {
  const { page } = await openKeylessPage(context, pagePath, 120000);
  const drawn = await page.evaluate(() => window.watched.drawnAt);
  const heap = await heapMb(page);
  await page.close();
  return { drawn, heap };
}

async function googleContext() {
  const standIn = ['canvas.js', 'google-maps.js'].map((f) => fs.readFileSync(path.join(browserDir, 'stand-ins', f), 'utf8')).join('');
  const context = await chromium.launchPersistentContext(tempFolder('plotwise-chromium-'), {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, viewport: { width: 900, height: 600 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--host-resolver-rules=MAP * ~NOTFOUND'],
  });
  await context.route(/^https:/, (route) => {
    const url = new URL(route.request().url());
    if (url.origin + url.pathname !== GOOGLE_SCRIPT) return route.abort();
    return route.fulfill({ contentType: 'text/javascript', body: `${standIn}\nwindow.__standIn.callBack('DrawMap');\n` });
  });
  return context;
}

async function openGoogle(context, pagePath) {
  const page = await context.newPage();
  await page.goto(pathToFileURL(pagePath).href, { timeout: 600000 });
  await page.evaluate(() => window.__standIn.flush());
  const drawn = await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now()))));
  const heap = await heapMb(page);
  await page.close();
  return { drawn, heap };
}

const rows = [];
const keyless = await launchKeylessBrowser(tempFolder);
const google = await googleContext();
for (const size of sizes) {
  const gpx = path.join(work, `track-${size}.gpx`);
  execFileSync(gpxgen, ['--points', String(size), '--waypoints', '0', '-o', gpx]);
  const points = size;
  for (const [name, style, open, context] of [
    ['keyless', 'open-street', openKeyless, keyless],
    ['google', 'google-satellite', openGoogle, google],
  ]) {
    const out = fs.mkdtempSync(path.join(work, `${name}-`));
    const pagePath = writePage(gpx, style, out);
    const bytes = fs.statSync(pagePath).size;
    // The page of the same file with no points: what the points themselves cost.
    const empty = writePage(path.join(browserDir, 'fixtures/empty.gpx'), style, out);
    const perPoint = (bytes - fs.statSync(empty).size) / points;
    if (name === 'google' && size > googleLimit) {
      rows.push({ page: name, points: size, drawnS: null, heapMb: null, bytesPerPoint: perPoint });
      continue;
    }
    const measured = [];
    for (let i = 0; i < runs; i++) measured.push(await open(context, pagePath));
    rows.push({
      page: name, points: size, drawnS: median(measured.map((m) => m.drawn)) / 1000,
      heapMb: median(measured.map((m) => m.heap)), bytesPerPoint: perPoint,
    });
    console.error(JSON.stringify(rows[rows.length - 1]));
  }
}
// The same points as as many one-point tracks: the page must open about as
// fast as with one track.
const manySize = Math.max(...sizes.filter((size) => size <= 100000));
const manyGpx = path.join(work, `tracks-${manySize}.gpx`);
fs.writeFileSync(manyGpx, fs.readFileSync(path.join(work, `track-${manySize}.gpx`), 'utf8')
  .replace(/<\/trkpt>/g, '</trkpt></trkseg></trk><trk><trkseg>'));
const manyPage = writePage(manyGpx, 'open-street', fs.mkdtempSync(path.join(work, 'many-')));
const manyDrawn = [];
for (let i = 0; i < runs; i++) manyDrawn.push((await openKeyless(keyless, manyPage)).drawn);
const many = { drawnS: median(manyDrawn) / 1000, oneS: rows.find((r) => r.page === 'keyless' && r.points === manySize).drawnS };
await keyless.close();
await google.close();

// The report is printed and becomes the section "bench/browser/run" of
// docs/performance.md (unless --no-doc).
const report = [];
const say = (line) => {
  console.log(line);
  report.push(line);
};
say('| points | keyless: drawn | keyless: JS heap | keyless: bytes/point | Google (stand-in): drawn | Google: JS heap | Google: bytes/point |');
say('|---:|---:|---:|---:|---:|---:|---:|');
const fmt = (v, unit, digits = 2) => (v === null ? 'not run' : `${v.toFixed(digits)} ${unit}`);
for (const size of sizes) {
  const k = rows.find((r) => r.page === 'keyless' && r.points === size);
  const g = rows.find((r) => r.page === 'google' && r.points === size);
  say(`| ${size.toLocaleString('en')} | ${fmt(k.drawnS, 's')} | ${fmt(k.heapMb, 'MB', 1)} | ${k.bytesPerPoint.toFixed(1)} | ` +
    `${fmt(g.drawnS, 's')} | ${fmt(g.heapMb, 'MB', 1)} | ${g.bytesPerPoint.toFixed(1)} |`);
}

say('');
say(`The ${manySize.toLocaleString('en')} points as ${manySize.toLocaleString('en')} one-point tracks: keyless page drawn in ${many.drawnS.toFixed(2)} s, ` +
  `against ${many.oneS.toFixed(2)} s as one track (${(many.drawnS / many.oneS).toFixed(2)} times).`);

// Writing the pages: plotwise-cli on the largest track, keyless and Google
// runs alternating so that both meet the same machine; then the same track
// without elevations and times, where the keyless page has no more to write
// than the Google page.
const largest = path.join(work, `track-${Math.max(...sizes)}.gpx`);
const plain = path.join(work, `track-${Math.max(...sizes)}-plain.gpx`);
fs.writeFileSync(plain, fs.readFileSync(largest, 'utf8').replace(/<ele>[^<]*<\/ele>|<time>[^<]*<\/time>/g, ''));
const out = fs.mkdtempSync(path.join(work, 'write-'));
const mb = (value) => `${value >= 10 ? value.toFixed(0) : value.toPrecision(2)} MB`;
say('');
for (const [gpx, what] of [[largest, 'with elevation and time'], [plain, 'with neither']]) {
  const times = { keyless: [], google: [] };
  const ratios = [];
  const pageMb = {};
  for (let i = 0; i < 2 * Math.max(runs, 5); i++) {
    const [name, style] = i % 2 ? ['google', 'google-satellite'] : ['keyless', 'open-street'];
    const began = process.hrtime.bigint();
    const result = spawnSync(cli, ['--start-dir', start, '--out-dir', out, '--style', style, gpx]);
    if (result.status !== 0) throw new Error(String(result.stderr));
    times[name].push(Number(process.hrtime.bigint() - began) / 1e6);
    if (name === 'google') ratios.push(times.keyless.at(-1) / times.google.at(-1));
    pageMb[name] = fs.statSync(String(result.stdout).trimEnd().split('\n')[1].trim()).size / 1e6;
  }
  say(`Writing the page of ${Math.max(...sizes).toLocaleString('en')} points ${what} (${mb(fs.statSync(gpx).size / 1e6)} of GPX), ` +
    `${times.keyless.length} paired runs: keyless ${median(times.keyless).toFixed(0)} ms, ` +
    `Google ${median(times.google).toFixed(0)} ms, keyless / Google ${median(ratios).toFixed(2)} (median of the pairs); ` +
    `the keyless page is ${mb(pageMb.keyless)}, the Google page ${mb(pageMb.google)}.`);
}

if (publish) {
  const head = `Last run: \`${commandLine}\` on ${startedAt}: ${machine}; drawn and heap are ${runs === 1 ? 'of one run' : `medians of ${runs} runs`}.`;
  execFileSync(path.join(repo, 'bench/publish'), ['bench/browser/run'], { input: [head, '', ...report, ''].join('\n'), stdio: ['pipe', 'inherit', 'inherit'] });
}
