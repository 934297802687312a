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

function crc32(bytes) {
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
 * blank tile (or `refuse[host]` as the status), everything else is refused
 * and listed in context.unexpectedRequests. Tile requests are counted by
 * host in context.tileRequests.
 */
export async function routeTiles(context) {
  context.unexpectedRequests = [];
  context.tileRequests = {};
  context.refusedHosts = new Set();
  // Only web addresses are routed: a routed file: page would pass through
  // the test's process, which takes minutes for a page of 30 MB.
  await context.route(/^(https?|wss?|ftp):/, (route) => {
    const url = new URL(route.request().url());
    if (url.protocol === 'https:' && allTileHosts.has(url.host)) {
      context.tileRequests[url.host] = (context.tileRequests[url.host] ?? 0) + 1;
      if (context.refusedHosts.has(url.host))
        return route.fulfill({ status: 403, contentType: 'text/plain', body: 'Access blocked' });
      return route.fulfill({ status: 200, contentType: 'image/png', body: BLANK_TILE });
    }
    context.unexpectedRequests.push(url.href);
    return route.abort();
  });
}

/**
 * Opens a keyless page and waits until it has drawn. Page errors, console
 * errors and warnings and failed requests are collected in `errors`.
 */
export async function openKeylessPage(context, pagePath) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(`pageerror: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning') errors.push(`console.${message.type()}: ${message.text()}`);
  });
  page.on('requestfailed', (request) => errors.push(`requestfailed: ${request.url()}`));
  await page.goto(pathToFileURL(pagePath).href);
  await page.waitForFunction(() => window.plotwise && window.plotwise.drawnAt !== undefined, null, { timeout: 30000 });
  return { page, errors };
}
