// Makes pages with the real plotwise-cli and opens them in headless Chromium,
// with the map services' script addresses answered by the recording stand-ins.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const browserDir = path.resolve(here, '..');
export const repoDir = path.resolve(browserDir, '../..');
export const fixturesDir = path.join(browserDir, 'fixtures');
export const samplesDir = path.resolve(repoDir, 'tests/data/gpx-samples');
const buildDir = path.resolve(repoDir, process.env.BUILD_DIR || 'build');
export const cli = path.join(buildDir, 'plotwise-cli');

export const GOOGLE_SCRIPT = 'https://maps.googleapis.com/maps/api/js';
export const BING_SCRIPT = 'https://www.bing.com/api/maps/mapcontrol';

// Keys with bytes that would break out of the script address if written raw.
export const GOOGLE_KEY = 'AIza test"key&x=<1>';
export const BING_KEY = "Bing'key #2%";

export const ICONS = ['red-dot', 'blue-dot', 'grn-dot', 'yel-dot', 'red-pin', 'blue-pin', 'grn-pin', 'yel-pin'];

const standIn = (name) => fs.readFileSync(path.join(browserDir, 'stand-ins', name), 'utf8');
const standInSource = {
  google: standIn('canvas.js') + standIn('google-maps.js'),
  bing: standIn('canvas.js') + standIn('bing-maps.js'),
};

/** A fresh folder under the system's temporary folder, removed at exit. */
export function tempFolder(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

/**
 * A start folder whose name needs escaping in a file URL (apostrophe, space,
 * '#', '%', non-ASCII), holding the repo's icons and both keys.
 */
export function makeStartFolder() {
  const start = path.join(tempFolder('plotwise-browser-'), "Ann's maps #1 50% Zürich");
  fs.mkdirSync(path.join(start, 'pins'), { recursive: true });
  for (const icon of ICONS)
    fs.copyFileSync(path.join(repoDir, 'pins', `${icon}.png`), path.join(start, 'pins', `${icon}.png`));
  execFileSync(cli, ['--start-dir', start, '--save-key', 'google'], { input: `${GOOGLE_KEY}\n` });
  execFileSync(cli, ['--start-dir', start, '--save-key', 'bing'], { input: `${BING_KEY}\n` });
  return start;
}

/**
 * The address of the start folder's icons as pages must write it: every byte
 * of the path other than A-Z a-z 0-9 - . _ ~ / : as upper-case %XX.
 */
export function pinsAddress(start) {
  let encoded = '';
  for (const byte of Buffer.from(start, 'utf8')) {
    const c = String.fromCharCode(byte);
    encoded += /[A-Za-z0-9\-._~\/:]/.test(c) ? c : `%${byte.toString(16).toUpperCase().padStart(2, '0')}`;
  }
  return `file://${encoded}/pins/`;
}

/** A browser, a start folder and an output folder for one test file. */
export function useBrowser(hooks) {
  const session = {};
  hooks.before(async () => {
    session.start = makeStartFolder();
    session.out = tempFolder('plotwise-pages-');
    session.context = await launchBrowser();
  });
  hooks.after(async () => {
    await session.context?.close();
  });
  session.page = (gpx, choices) => makePage(gpx, { start: session.start, out: session.out, ...choices });
  // One page open at a time: the one before is closed when the next opens.
  session.open = async (pagePath) => {
    await session.last?.page.close();
    session.last = await openPage(session.context, pagePath);
    return session.last;
  };
  return session;
}

/**
 * Writes a page from `gpx` with the given choices (option names of
 * plotwise-cli) and returns its full path.
 */
export function makePage(gpx, { start, out, ...choices }) {
  const args = ['--start-dir', start, '--out-dir', out];
  for (const [name, value] of Object.entries(choices))
    args.push(`--${name.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`)}`, value);
  const stdout = execFileSync(cli, [...args, gpx], { encoding: 'utf8' });
  const lines = stdout.trimEnd().split('\n');
  if (!lines[0].startsWith('Saved as: ')) throw new Error(`plotwise-cli said: ${stdout}`);
  return lines[1].trim();
}

/** Headless Chromium from Debian, with a fresh profile and no network of its own. */
export async function launchBrowser() {
  const profile = tempFolder('plotwise-chromium-');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    viewport: { width: 900, height: 600 },
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run',
    ],
  });
  // Each page's script request is answered by the stand-in of its provider,
  // which then calls the callback the address names. Anything else that would
  // leave the machine is refused and noted, so that a test can fail on it.
  context.unexpectedRequests = [];
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    const base = url.origin + url.pathname;
    const provider = base === GOOGLE_SCRIPT ? 'google' : base === BING_SCRIPT ? 'bing' : null;
    if (provider) {
      const callback = url.searchParams.get('callback') ?? '';
      if (!/^[A-Za-z_$][\w$]*$/.test(callback)) return route.fulfill({ status: 400, body: 'bad callback' });
      return route.fulfill({
        contentType: 'text/javascript',
        body: `${standInSource[provider]}\nwindow.__standIn.callBack(${JSON.stringify(callback)});\n`,
      });
    }
    if (url.protocol === 'file:') return route.continue();
    context.unexpectedRequests.push(url.href);
    return route.abort();
  });
  return context;
}

/**
 * Opens a page file and waits until the stand-in has called the page back
 * and every icon image has settled. Errors and console errors are collected.
 */
export async function openPage(context, pagePath) {
  const page = await context.newPage();
  const errors = [];
  const requests = [];
  page.on('pageerror', (error) => errors.push(`pageerror: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning') errors.push(`console.${message.type()}: ${message.text()}`);
  });
  page.on('requestfailed', (request) => errors.push(`requestfailed: ${request.url()}`));
  page.on('request', (request) => requests.push(request.url()));
  await page.goto(pathToFileURL(pagePath).href);
  // Async scripts hold back the load event, so the stand-in has run by now.
  const called = await page.evaluate(() => !!(window.__standIn && window.__standIn.callbackDone));
  if (!called)
    throw new Error(`the map script was never loaded or never called back; refused requests: ${context.unexpectedRequests.join(' ')}`);
  await page.evaluate(() => window.__standIn.flush());
  await page.waitForFunction(() => Array.from(document.images).every((img) => img.complete), null, { timeout: 20000 });
  // Sent as one string: large structures cross the protocol far faster so.
  const summary = JSON.parse(await page.evaluate(() => JSON.stringify(window.__standIn.summary())));
  return { page, errors, requests, summary };
}

/** Clicks marker `index` through the page's own listener; returns the popup's text, HTML and element names. */
export async function clickMarker(page, index) {
  return page.evaluate((i) => {
    window.__standIn.click(i);
    const popup = document.getElementById('standin-infowindow') || document.getElementById('standin-infobox');
    const description = popup.querySelector('.standin-description');
    return {
      text: popup.innerText,
      title: popup.querySelector('.standin-title')?.innerText,
      html: popup.innerHTML,
      elements: Array.from((description ?? popup).querySelectorAll('*'), (e) => e.localName),
      titleElements: Array.from(popup.querySelector('.standin-title')?.querySelectorAll('*') ?? [], (e) => e.localName),
      visible: popup.style.display !== 'none',
      at: window.__standIn.popupAt(),
      popups: (window.__standIn.infoWindows ?? window.__standIn.infoboxes).length,
      injected: window.__injected ?? null,
    };
  }, index);
}

/** Great-circle distance in metres, with the earth radius the pages use. */
export function haversine(lat0, lng0, lat1, lng1) {
  const R = 6371.071e3;
  const rad = Math.PI / 180;
  const dLat = (lat1 - lat0) * rad;
  const dLng = (lng1 - lng0) * rad;
  const a = Math.sin(dLat / 2) ** 2 + Math.cos(lat0 * rad) * Math.cos(lat1 * rad) * Math.sin(dLng / 2) ** 2;
  return 2 * R * Math.asin(Math.sqrt(a));
}

const DECIMAL = /^[ \t\r\n]*[+-]?(\d+\.?\d*|\.\d+)[ \t\r\n]*$/;

/**
 * The points of a GPX file as a reader independent of the scanner sees them:
 * comments and CDATA left out, point tags with or without a prefix,
 * attributes by name, coordinates that are plain decimals.
 */
export function gpxPoints(gpxPath) {
  const text = fs.readFileSync(gpxPath, 'latin1').replace(/<!--[\s\S]*?-->/g, '').replace(/<!\[CDATA\[[\s\S]*?\]\]>/g, '');
  const points = [];
  for (const [, , attributes] of text.matchAll(/<([\w.-]+:)?(?:trkpt|wpt|rtept)(\s[^>]*)?>/g)) {
    const value = (name) => new RegExp(`\\s${name}\\s*=\\s*(?:"([^"]*)"|'([^']*)')`).exec(attributes ?? '');
    const lat = value('lat');
    const lon = value('lon');
    const latText = lat ? lat[1] ?? lat[2] : '';
    const lonText = lon ? lon[1] ?? lon[2] : '';
    // A point is shown when both are plain decimals on the globe.
    if (DECIMAL.test(latText) && DECIMAL.test(lonText) && Math.abs(Number(latText)) <= 90 && Math.abs(Number(lonText)) <= 180)
      points.push({ lat: Number(latText), lng: Number(lonText) });
  }
  return points;
}

/**
 * The lines a page draws for a GPX file, read as gpxPoints reads it: the
 * points of each segment of a track and of each route, in order, where there
 * are two or more; none through waypoints, none from one track, route or
 * segment to the next.
 */
export function gpxLines(gpxPath) {
  const text = fs.readFileSync(gpxPath, 'latin1').replace(/<!--[\s\S]*?-->/g, '').replace(/<!\[CDATA\[[\s\S]*?\]\]>/g, '');
  const lines = [];
  let line = [];
  let lineElement = null;
  const end = () => {
    if (line.length > 1) lines.push(line);
    line = [];
  };
  for (const [, , element, attributes] of text.matchAll(/<([\w.-]+:)?(trkpt|trkseg|trk|wpt|rtept|rte)(?=[\s>/])([^>]*)>/g)) {
    if (element !== 'trkpt' && element !== 'rtept') {
      end();
      continue;
    }
    const value = (name) => new RegExp(`\\s${name}\\s*=\\s*(?:"([^"]*)"|'([^']*)')`).exec(attributes);
    const lat = value('lat');
    const lon = value('lon');
    const latText = lat ? lat[1] ?? lat[2] : '';
    const lonText = lon ? lon[1] ?? lon[2] : '';
    if (!(DECIMAL.test(latText) && DECIMAL.test(lonText) && Math.abs(Number(latText)) <= 90 && Math.abs(Number(lonText)) <= 180))
      continue;
    if (element !== lineElement) end();
    lineElement = element;
    line.push([Number(latText), Number(lonText)]);
  }
  end();
  return lines;
}

/** The trkpt coordinates of a GPX file, read independently of the scanner (attributes by name). */
export function trackPoints(gpxPath) {
  const text = fs.readFileSync(gpxPath, 'latin1');
  return Array.from(text.matchAll(/<trkpt\b[^>]*>/g), ([tag]) => ({
    lat: Number(/\blat="([^"]*)"/.exec(tag)[1]),
    lng: Number(/\blon="([^"]*)"/.exec(tag)[1]),
  }));
}

/** What a popup or info window must show for each point of hostile-names.gpx. */
export const HOSTILE = [
  'He said "hi"',
  "O'Brien's hut",
  "<script>window.__injected='script'</script>",
  `<img src=x onerror="window.__injected='img'">`,
  "</script><script>window.__injected='cdata'</script><b>x</b> & y",
  'C:\\temp\\new\\u0041\\',
  'Fish & Chips',
  `a > b &amp; "c" 'd'`,
  'Line one line two tab',
  "');window.__injected='quote';('",
  '";window.__injected="dq";//\\',
];
