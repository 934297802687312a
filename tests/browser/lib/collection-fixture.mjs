// A stand-in writer of collection pages, for the page's own tests until
// plotwise-cli writes them: each GPX file's points as its single page reads
// them (opened in the browser), packed by the collection page's format with
// their levels of detail, and joined into a single page's frame.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { cli } from './harness.mjs';
import { openKeylessPage } from './keyless.mjs';

function varint(out, value) {
  while (value >= 128) {
    out.push((value % 128) + 128);
    value = Math.floor(value / 128);
  }
  out.push(value);
}
// JSON that reads the same in any character set, with no '<'.
const asciiJson = (value) =>
  JSON.stringify(value).replace(/[<\u0080-\uffff]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
const zigzag = (v) => (v < 0 ? -2 * v - 1 : 2 * v);

// The fewest decimals (up to `most`) that give every value back.
function decimalsOf(values, most) {
  for (let d = 0; d < most; d++) {
    const p = 10 ** d;
    if (values.every((v) => Math.round(v * p) / p === v)) return d;
  }
  return most;
}

// Each point's level: Douglas-Peucker significance in zoom-0 pixels, the
// shallowest zoom whose half pixel is below it.
export function levelsOf(xs, ys) {
  const n = xs.length;
  const significance = new Float64Array(n).fill(Infinity);
  const stack = [[0, n - 1, Infinity]];
  while (stack.length) {
    const [a, b, cap] = stack.pop();
    if (b - a < 2) continue;
    const ax = xs[a] * 256, ay = ys[a] * 256, bx = xs[b] * 256, by = ys[b] * 256;
    const lx = bx - ax, ly = by - ay, length = lx * lx + ly * ly;
    let best = -1, far = -1;
    for (let i = a + 1; i < b; i++) {
      const px = xs[i] * 256 - ax, py = ys[i] * 256 - ay;
      const t = length > 0 ? Math.min(Math.max((px * lx + py * ly) / length, 0), 1) : 0;
      const d = Math.hypot(px - t * lx, py - t * ly);
      if (d > far) { far = d; best = i; }
    }
    const s = Math.min(far, cap);
    significance[best] = s;
    stack.push([a, best, s], [best, b, s]);
  }
  return Array.from(significance, (s, i) => {
    if (i === 0 || i === n - 1) return 0;
    for (let level = 0; level <= 14; level++) if (0.5 / 2 ** level < s) return level;
    return 15;
  });
}

// One run's packed bytes from points as the single page holds them.
export function packRun(pts, from, to, element, runName) {
  const n = to - from;
  const out = [];
  const slice = (a) => (a ? Array.from(a.slice(from, to)) : new Array(to - from).fill(null));
  const lat = slice(pts.lat), lon = slice(pts.lon);
  const cols = [['ele', 3], ['time', 3], ['hr', 3], ['cad', 3], ['power', 3], ['temp', 3]].map(([key, most]) => {
    const values = slice(pts[key]);
    const present = values.filter((v) => v !== null && !Number.isNaN(v));
    return { values, present: present.length > 0, decimals: decimalsOf(present, most) };
  });
  const names = [];
  for (let i = from; i < to; i++) if (pts.names[i] !== undefined) names.push([i - from, pts.names[i].slice(1)]);
  let columns = 0;
  cols.forEach((c, k) => { if (c.present) columns |= 1 << k; });
  if (names.length) columns |= 64;
  if (runName !== undefined) columns |= 128;
  varint(out, n);
  out.push(element, columns);
  const d = decimalsOf(lat.concat(lon), 7);
  out.push(d);
  if (cols[0].present) out.push(cols[0].decimals);
  if (cols[1].present) {
    out.push(cols[1].decimals);
    let first = from;
    while (pts.time[first] === null || Number.isNaN(pts.time[first])) first++;
    const firstText = pts.timeTexts[first];
    const zone = firstText ? /\d([+-])(\d\d):?(\d\d)?\s*$/.exec(firstText) : null;
    varint(out, zigzag(zone ? (zone[1] === '-' ? -1 : 1) * (Number(zone[2]) * 60 + Number(zone[3] || 0)) : 0));
  }
  for (let k = 2; k < 6; k++) if (cols[k].present) out.push(cols[k].decimals);
  const text = (s) => { const bytes = Buffer.from(s, 'utf8'); varint(out, bytes.length); out.push(...bytes); };
  if (runName !== undefined) text(runName.slice(1));
  const levels = levelsOf(slice(pts.x), slice(pts.y));
  for (let i = 0; i < n; i += 2) out.push(levels[i] | ((i + 1 < n ? levels[i + 1] : 0) << 4));
  for (const values of [lat, lon]) {
    let before = 0;
    for (const v of values) {
      const int = Math.round(v * 10 ** d);
      varint(out, zigzag(int - before));
      before = int;
    }
  }
  for (const c of cols) {
    if (!c.present) continue;
    const bitmap = new Array((n + 7) >> 3).fill(0);
    c.values.forEach((v, i) => { if (v !== null && !Number.isNaN(v)) bitmap[i >> 3] |= 1 << (i & 7); });
    out.push(...bitmap);
    let before = 0;
    for (const v of c.values) {
      if (v === null || Number.isNaN(v)) continue;
      const int = Math.round(v * 10 ** c.decimals);
      varint(out, zigzag(int - before));
      before = int;
    }
  }
  if (names.length) {
    varint(out, names.length);
    let before = 0;
    for (const [i, name] of names) {
      varint(out, i - before);
      before = i;
      text(name);
    }
  }
  return out;
}

/**
 * Writes a collection page of `gpxFiles` into `out` (a folder) as PAGE and
 * returns its path; `context` is a keyless browser context, `start` a start
 * folder. Files the single page cannot be written for are left out.
 */
export async function writeCollectionFixture(context, gpxFiles, out, pageName, extraArgs = []) {
  const sections = [];
  let frame = null;
  let total = 0;
  for (const gpx of gpxFiles) {
    const folder = fs.mkdtempSync(path.join(out, 'single-'));
    let stdout;
    try {
      stdout = execFileSync(cli, ['--style', 'open-street', '--out-dir', folder, ...extraArgs, gpx], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    } catch {
      continue;
    }
    const single = stdout.trimEnd().split('\n')[1].trim();
    const { page } = await openKeylessPage(context, single);
    const data = JSON.parse(await page.evaluate(() => {
      const p = window.watched.track().points;
      const plain = (a) => Array.from(a.subarray(0, p.count), (v) => (Number.isNaN(v) ? null : v));
      return JSON.stringify({
        count: p.count, lat: plain(p.lat), lon: plain(p.lon), ele: plain(p.ele), time: plain(p.time), hr: plain(p.hr),
        cad: plain(p.cad), power: plain(p.power), temp: plain(p.temp), x: plain(p.x), y: plain(p.y),
        runStarts: p.runStarts, runElements: p.runElements, names: Object.fromEntries(p.names), runNames: Object.fromEntries(p.runNames),
        timeTexts: Object.fromEntries(p.timeTexts), settings: window.watched.settings(),
      });
    }));
    await page.close();
    const html = fs.readFileSync(single, 'latin1');
    frame ??= html;
    if (data.count === 0) continue;
    const bytes = [];
    data.runStarts.forEach((from, r) => {
      const to = r + 1 < data.runStarts.length ? data.runStarts[r + 1] : data.count;
      bytes.push(...packRun(data, from, to, data.runElements[r], data.runNames[r]));
    });
    let section = '';
    const packed = Buffer.from(bytes);
    const CHUNK = 3 * 64; // small chunks, so that joining them is tested
    for (let at = 0; at < packed.length; at += CHUNK)
      section += `<script type="application/octet-stream" class="plotwise-pack">${packed.subarray(at, at + CHUNK).toString('base64')}</script>\r\n`;
    const file = { name: path.basename(gpx), points: data.count, runs: data.runStarts.length, figures: data.settings.figures };
    section += `<script type="application/json" class="plotwise-file">${asciiJson(file)}</script>\r\n`;
    sections.push(section);
    total += data.count;
  }
  let html = frame.replace(/<script type="application\/json" class="plotwise-points">[\s\S]*?<\/script>\r?\n/g, '');
  html = html.replace(/(<div id="map"><\/div>\r?\n)/, (m) => m + sections.join(''));
  html = html.replace(/(<script type="application\/json" id="plotwise-settings">)([\s\S]*?)(<\/script>)/, (m, open, json, close) => {
    const settings = JSON.parse(json);
    delete settings.figures;
    Object.assign(settings, { collection: true, files: sections.length, points: total });
    return open + asciiJson(settings) + close;
  });
  const pagePath = path.join(out, pageName);
  fs.writeFileSync(pagePath, html, 'latin1');
  return pagePath;
}
