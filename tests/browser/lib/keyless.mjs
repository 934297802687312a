// Opens keyless pages in headless Chromium with the real Leaflet they carry:
// tile requests are answered with a blank 256x256 PNG and counted by host,
// and any other request that would leave the machine is refused and noted.
import zlib from 'node:zlib';
import { pathToFileURL } from 'node:url';

export const TILE_HOSTS = {
  'open-street': ['tile.openstreetmap.org'],
  'open-topo': ['a.tile.opentopomap.org', 'b.tile.opentopomap.org', 'c.tile.opentopomap.org'],
  'open-imagery': ['server.arcgisonline.com'],
};
const allTileHosts = new Set(Object.values(TILE_HOSTS).flat());

/** The CRC-32 of `bytes` (as PNG and zlib work it out). */
export function crc32(bytes) {
  let crc = ~0;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; k++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

/** A 256x256 PNG of one light grey, as a tile server would send. */
export const BLANK_TILE = (() => {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(256, 0);
  header.writeUInt32BE(256, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // RGB
  const row = Buffer.alloc(1 + 256 * 3, 0xee);
  row[0] = 0; // no filter
  const pixels = Buffer.concat(Array.from({ length: 256 }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(pixels)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
})();

/**
 * Routes a browser context's requests: file: pages load, tile hosts get the
 * blank tile (a 403 for hosts in context.refusedHosts, and the answer given
 * for hosts in context.tileAnswers: { status, contentType, body }),
 * everything else is refused and listed in context.unexpectedRequests. Tile
 * requests are counted by host in context.tileRequests.
 */
export async function routeTiles(context) {
  context.unexpectedRequests = [];
  context.tileRequests = {};
  context.refusedHosts = new Set();
  context.tileAnswers = new Map();
  // Only web addresses are routed: a routed file: page would pass through
  // the test's process, which takes minutes for a page of 30 MB.
  await context.route(/^(https?|wss?|ftp):/, (route) => {
    const url = new URL(route.request().url());
    if (url.protocol === 'https:' && allTileHosts.has(url.host)) {
      context.tileRequests[url.host] = (context.tileRequests[url.host] ?? 0) + 1;
      if (context.refusedHosts.has(url.host))
        return route.fulfill({ status: 403, contentType: 'text/plain', body: 'Access blocked' });
      if (context.tileAnswers.has(url.host)) return route.fulfill(context.tileAnswers.get(url.host));
      return route.fulfill({ status: 200, contentType: 'image/png', body: BLANK_TILE });
    }
    context.unexpectedRequests.push(url.href);
    return route.abort();
  });
}

/**
 * Run in every page before its own scripts. The page keeps nothing global,
 * so the tests reach it as a user's script could: its L.Map is caught as
 * Leaflet makes it, its layers are found on the map and its settings read
 * from the page.
 */
function watchPage() {
  const watched = {
    map: null,
    drawnAt: undefined,
    /** The layer that draws the path and the dots, with the points it holds. */
    track() {
      let found = null;
      watched.map.eachLayer((layer) => {
        if (layer instanceof window.L.Renderer && layer.points) found = layer;
      });
      return found;
    },
    /** The icon markers, in the order of the points. */
    markers() {
      const found = [];
      watched.map.eachLayer((layer) => {
        if (layer instanceof window.L.Marker) found.push(layer);
      });
      return found;
    },
    settings() {
      return JSON.parse(document.getElementById('plotwise-settings').textContent);
    },
    /** The names the page has given the window: its scripts' globals. */
    addedNames() {
      return Object.getOwnPropertyNames(window).filter((name) => !before.has(name));
    },
  };
  window.watched = watched;
  let leaflet;
  Object.defineProperty(window, 'L', {
    configurable: true,
    get: () => leaflet,
    set: (value) => {
      leaflet = value;
      value?.Map?.addInitHook(function () {
        watched.map = this;
      });
    },
  });
  const before = new Set(Object.getOwnPropertyNames(window));
  // The page draws as its script runs, so it has drawn once its scripts
  // have all run. (The frame that shows 10,000 icon markers may take many
  // seconds more in a browser without a GPU.)
  document.addEventListener('DOMContentLoaded', () => {
    watched.drawnAt = performance.now();
  });
}

/**
 * Opens a keyless page and waits until it has drawn. Page errors, console
 * errors and warnings and failed requests are collected in `errors`. A
 * `viewport` ({ width, height }) sizes the window before the page opens.
 */
export async function openKeylessPage(context, pagePath, timeout = 30000, viewport = null) {
  const page = await context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  const errors = [];
  page.on('pageerror', (error) => errors.push(`pageerror: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning') errors.push(`console.${message.type()}: ${message.text()}`);
  });
  page.on('requestfailed', (request) => errors.push(`requestfailed: ${request.url()}`));
  await page.goto(pathToFileURL(pagePath).href, { timeout });
  await page.waitForFunction(() => window.watched.drawnAt !== undefined, null, { timeout });
  return { page, errors };
}

/**
 * Headless Chromium from Debian with a fresh profile; names resolve to nothing, so only routed requests are
 * answered, and 127.0.0.1, where plotwise-cli --serve serves pages.
 */
export async function launchKeylessBrowser(tempFolder) {
  const { chromium } = await import('playwright-core');
  const context = await chromium.launchPersistentContext(tempFolder('plotwise-chromium-'), {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    viewport: { width: 900, height: 600 },
    // Not UTC, so that a page reading a time in the browser's own zone shows it.
    timezoneId: 'Europe/Zurich',
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run', '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
    ],
  });
  await routeTiles(context);
  await context.addInitScript(watchPage);
  return context;
}

/**
 * What the page shows and draws, read in the page: the points it holds,
 * icon markers with their places on screen, the view, the layers, and the
 * track canvas's pixels at given places.
 */
export async function pageState(page) {
  return JSON.parse(await page.evaluate(() => {
    const map = window.watched.map;
    const track = window.watched.track();
    const pts = track.points;
    const points = [];
    for (let i = 0; i < pts.count; i++) {
      const at = map.latLngToContainerPoint([pts.lat[i], pts.lon[i]]);
      points.push({ lat: pts.lat[i], lng: pts.lon[i], x: at.x, y: at.y });
    }
    const box = map.getContainer().getBoundingClientRect();
    // Icons (by their tip) and the path's start and finish (by their middle).
    const markers = Array.from(document.querySelectorAll('.leaflet-marker-icon'), (img) => {
      const r = img.getBoundingClientRect();
      const kind = img.localName === 'img' ? 'icon' : img.classList.contains('plotwise-start') ? 'plotwise-start' : 'plotwise-finish';
      return {
        kind, src: img.src, tipX: r.left + r.width / 2 - box.left, tipY: r.top + 31 - box.top, width: r.width,
        middleX: r.left + r.width / 2 - box.left, middleY: r.top + r.height / 2 - box.top,
      };
    });
    const bounds = map.getBounds();
    return JSON.stringify({
      points, markers, settings: window.watched.settings(), drawn: track.drawn,
      view: { south: bounds.getSouth(), west: bounds.getWest(), north: bounds.getNorth(), east: bounds.getEast() },
      attribution: document.querySelector('.leaflet-control-attribution').textContent.trim(),
      note: (() => { const n = document.querySelector('.plotwise-note'); return n.style.display === 'none' ? null : n.textContent; })(),
      tiles: Array.from(document.querySelectorAll('.leaflet-tile-container img'), (img) => new URL(img.src).host),
    });
  }));
}

/** The track canvas's pixel [r, g, b, a] at each container point given. */
export async function canvasPixels(page, places) {
  return page.evaluate((places) => {
    // Read from a copy made for reading, so that the page's canvas stays as the page made it.
    const canvas = document.querySelector('canvas.plotwise-track');
    const copy = document.createElement('canvas');
    copy.width = canvas.width;
    copy.height = canvas.height;
    const context = copy.getContext('2d', { willReadFrequently: true });
    context.drawImage(canvas, 0, 0);
    const ratio = canvas.width / canvas.clientWidth;
    const pixels = context.getImageData(0, 0, copy.width, copy.height).data;
    return places.map(([x, y]) => {
      const at = 4 * (Math.floor(y * ratio) * copy.width + Math.floor(x * ratio));
      return Array.from(pixels.slice(at, at + 4));
    });
  }, places);
}

/** The track canvas's opaque pixels, counted as black (the plain path of
 * colour black) or coloured. */
export async function trackColours(page) {
  return page.evaluate(() => {
    const canvas = document.querySelector('canvas.plotwise-track');
    const copy = document.createElement('canvas');
    copy.width = canvas.width;
    copy.height = canvas.height;
    const context = copy.getContext('2d', { willReadFrequently: true });
    context.drawImage(canvas, 0, 0);
    const data = context.getImageData(0, 0, copy.width, copy.height).data;
    const seen = { black: 0, coloured: 0 };
    for (let i = 0; i < data.length; i += 4) {
      if (data[i + 3] < 200) continue;
      if (data[i] < 40 && data[i + 1] < 40 && data[i + 2] < 40) seen.black++;
      else seen.coloured++;
    }
    return seen;
  });
}

/** Clicks the map at a container point as a user would; returns the open popup's text and markup, or null. */
export async function clickAt(page, x, y) {
  const box = await page.$eval('#map', (map) => { const r = map.getBoundingClientRect(); return { x: r.left, y: r.top }; });
  await page.mouse.click(box.x + x, box.y + y);
  return page.evaluate(() => {
    const content = document.querySelector('.leaflet-popup-content');
    if (!content) return null;
    return { text: content.innerText, elements: Array.from(content.querySelectorAll('*'), (e) => e.localName) };
  });
}

/**
 * Closes any popup, and waits until it has faded out of the page (it takes
 * clicks until then) and a pan it set off has ended.
 */
export async function closePopup(page) {
  await page.evaluate(() => window.watched.map.closePopup());
  await page.waitForFunction(() => {
    const map = window.watched.map;
    return !document.querySelector('.leaflet-popup') && !(map._panAnim && map._panAnim._inProgress);
  });
}

/** Clicks icon marker `index` on its own element; returns the open popup as clickAt does. */
export async function clickIcon(page, index) {
  const icons = await page.$$('.leaflet-marker-icon');
  await icons[index].dispatchEvent('click');
  return page.evaluate(() => {
    const content = document.querySelector('.leaflet-popup-content');
    if (!content) return null;
    return { text: content.innerText, elements: Array.from(content.querySelectorAll('*'), (e) => e.localName) };
  });
}
