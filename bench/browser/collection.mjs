// The browser benchmark of the collection page; see bench/browser/collection.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const browserDir = path.join(repo, 'tests/browser');
const { launchKeylessBrowser, openKeylessPage } = await import(pathToFileURL(path.join(browserDir, 'lib/keyless.mjs')).href);
const { tempFolder, cli } = await import(pathToFileURL(path.join(browserDir, 'lib/harness.mjs')).href);
const gpxgen = path.resolve(repo, process.env.BUILD_DIR || 'build', 'bench/gpxgen');

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const sizes = option('--files', '200 2000').split(/\s+/).filter(Boolean).map(Number);
const runs = Number(option('--runs', '3'));
const singlesLimit = Number(option('--singles-limit', '200'));
const peerLimit = Number(option('--peer-limit', '2000'));
const peerTimeoutS = Number(option('--peer-timeout', '180'));
const publish = !args.includes('--no-doc');
const quoted = args.map((a) => (/^[\w./=+:-]+$/.test(a) ? a : `"${a}"`));
const commandLine = ['bench/browser/collection', ...quoted].join(' ');
const machine = `${os.cpus()[0].model}, ${os.cpus().length} cores, load ${os.loadavg()[0].toFixed(1)} at the start`;
const startedAt = `${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC`;
const POINTS_A_FILE = 5000;

const work = tempFolder('plotwise-bench-collection-');
const sorted = (values) => [...values].sort((a, b) => a - b);
const median = (values) => sorted(values)[Math.floor(values.length / 2)];
const percentile = (values, p) => sorted(values)[Math.min(values.length - 1, Math.ceil((p / 100) * values.length) - 1)];
const log = (what) => console.error(typeof what === 'string' ? what : JSON.stringify(what));

// N files of 5,000 points with elevation and time, made once, as
// bench/collection makes them (the same seeds give the same bytes).
function collectionFolder(files) {
  const folder = path.join(repo, 'bench/data', `collection-${files}`);
  const complete = path.join(folder, '.complete');
  if (fs.existsSync(complete) && fs.statSync(complete).mtimeMs >= fs.statSync(gpxgen).mtimeMs) return folder;
  fs.rmSync(folder, { recursive: true, force: true });
  fs.mkdirSync(folder, { recursive: true });
  for (let i = 1; i <= files; i++) {
    execFileSync(gpxgen, ['--points', String(POINTS_A_FILE), '--waypoints', '0', '--seed', String(i), '-o', path.join(folder, `track-${i}.gpx`)]);
  }
  fs.writeFileSync(complete, '');
  return folder;
}

// Run in every page before its own: the time of the first frame after the
// page's scripts have run (they draw as they run), once that frame is
// painted; and nextFrame(), which resolves likewise after the next one.
function watchFrames() {
  window.nextFrame = () => new Promise((resolve) => {
    requestAnimationFrame(() => {
      // A message posted in the frame's callback is taken after its paint.
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve(performance.now());
      channel.port2.postMessage(0);
    });
  });
  document.addEventListener('DOMContentLoaded', () => {
    window.nextFrame().then((at) => {
      window.framedAt = at;
    });
  });
}

// The JS heap as the page has drawn (no collection forced): V8's heap and
// the backing stores of every ArrayBuffer the page holds (the typed arrays
// of points, levels and lists live there, outside V8's heap).
async function heapMb(page) {
  const session = await page.context().newCDPSession(page);
  const { usedSize, backingStorageSize } = await session.send('Runtime.getHeapUsage');
  await session.detach();
  return (usedSize + backingStorageSize) / 1e6;
}

async function open(context, pagePath, timeoutMs = 120000) {
  const { page, errors } = await openKeylessPage(context, pagePath, timeoutMs);
  await page.waitForFunction(() => window.framedAt !== undefined, null, { timeout: timeoutMs });
  if (errors.length) throw new Error(`${pagePath}: ${errors.join('; ')}`);
  return page;
}

// One opening of a collection page: drawn, heap, then a scripted sequence
// of pans and zooms, then the heatmap at a few zooms.
async function measureCollection(context, pagePath) {
  const page = await open(context, pagePath);
  await page.evaluate(() => {
    const watched = window.watched;
    watched.map.eachLayer((layer) => {
      if (layer.collection) watched.tracks = layer;
    });
    // Turns an overlay on or off in the layer control, as a click does.
    watched.toggle = (name) => {
      const label = Array.from(document.querySelectorAll('.leaflet-control-layers-overlays label')).find((l) => l.textContent.trim() === name);
      label.querySelector('input').click();
    };
  });
  const first = await page.evaluate(async () => {
    const { map, tracks } = window.watched;
    const coll = tracks.collection;
    let trackRuns = 0;
    for (let r = 0; r < coll.runStart.length; r++) if (coll.runElement[r] !== 0) trackRuns++;
    // A drawing spread over frames is drawn once the frame of its last slice
    // is painted.
    let drawnAt = window.framedAt;
    while (tracks.drawing()) drawnAt = await window.nextFrame();
    return { drawnAt, scriptsRunAt: window.watched.drawnAt, runsDrawn: tracks.drawn.runs, trackRuns, zoom: map.getZoom() };
  });
  if (first.runsDrawn !== first.trackRuns) throw new Error(`${pagePath}: ${first.runsDrawn} runs drawn of ${first.trackRuns}`);
  const heap = await heapMb(page);

  // 3 zooms in to the place where every track starts, 10 pans of half the
  // view around it, 3 zooms out, through the map's public methods. A pan
  // (without animation: the end of a drag) is timed from the call until the
  // frame that shows it is painted; a zoom (animated, as a click on + or -)
  // from the end of Leaflet's zoom animation, when the page draws the new
  // zoom, until that frame is painted.
  const frames = await page.evaluate(async () => {
    const { map, tracks } = window.watched;
    const coll = tracks.collection;
    const start = map.unproject(L.point(coll.x[0], coll.y[0]).multiplyBy(256), 0);
    const fit = map.getZoom();
    const size = map.getSize();
    const half = [Math.round(size.x / 2), Math.round(size.y / 2)];
    let drawings = 0;
    tracks.on('update', () => drawings++);
    const zoomTo = async (z) => {
      const ended = new Promise((resolve) => map.once('zoomend', () => resolve(performance.now())));
      map.setZoomAround(start, z);
      const began = await ended;
      return { began, shown: await window.nextFrame() };
    };
    const panBy = async (offset) => {
      const began = performance.now();
      map.panBy(offset, { animate: false });
      return { began, shown: await window.nextFrame() };
    };
    const steps = [];
    for (let z = fit + 1; z <= fit + 3; z++) steps.push(['zoom', () => zoomTo(z)]);
    const pans = [[1, 0], [0, 1], [-1, 0], [-1, 0], [0, -1], [0, -1], [1, 0], [1, 0], [0, 1], [-1, 0]];
    for (const [dx, dy] of pans) steps.push(['pan', () => panBy([dx * half[0], dy * half[1]])]);
    for (let z = fit + 2; z >= fit; z--) steps.push(['zoom', () => zoomTo(z)]);
    await window.nextFrame();
    const times = [];
    for (const [kind, step] of steps) {
      drawings = 0;
      const { began, shown } = await step();
      // The frames after, while the drawing goes on a slice a frame.
      let whole = shown;
      const slices = [shown - began];
      while (tracks.drawing()) {
        const before = whole;
        whole = await window.nextFrame();
        slices.push(whole - before);
      }
      times.push({ kind, ms: shown - began, wholeMs: whole - began, slices, drawings, segments: tracks.drawn.segments });
      await window.nextFrame();
    }
    return times;
  });
  const heapAfterMoves = await heapMb(page);

  // The heatmap turned on in the layer control at the collection's fit, and
  // where every track starts at 3 zooms in and at zoom 18; timed from the click
  // until the frame that shows it is painted.
  const heat = await page.evaluate(async () => {
    const { map, tracks } = window.watched;
    const coll = tracks.collection;
    const fit = map.getZoom();
    const start = map.unproject(L.point(coll.x[0], coll.y[0]).multiplyBy(256), 0);
    const views = [[map.getCenter(), fit], [start, fit + 3], [start, 18]];
    const times = [];
    for (const [centre, zoom] of views) {
      map.setView(centre, zoom, { animate: false });
      await window.nextFrame();
      await window.nextFrame();
      const began = performance.now();
      window.watched.toggle('Heatmap');
      const shown = await window.nextFrame();
      let heatLayer = null;
      map.eachLayer((layer) => {
        if (layer.tracks === tracks) heatLayer = layer;
      });
      times.push({ zoom, ms: shown - began, drawMs: heatLayer.drawn.ms, runs: heatLayer.drawn.runs, segments: heatLayer.drawn.segments });
      window.watched.toggle('Heatmap');
      await window.nextFrame();
    }
    return times;
  });
  await page.close();
  return { ...first, heap, heapAfterMoves, frames, heat };
}

// The 200 single pages plotwise-cli writes of the same files, opened one
// after the other, each closed before the next: the whole time, each page's
// time until drawn, and the largest heap of one.
async function measureSingles(context, folder) {
  const out = fs.mkdtempSync(path.join(work, 'singles-'));
  const printed = execFileSync(cli, ['--out-dir', out, folder], { encoding: 'utf8', maxBuffer: 1 << 26 });
  const pages = printed.split('\n').filter((line) => line.startsWith('  ')).map((line) => line.trim());
  const drawn = [];
  let peakHeap = 0;
  const began = process.hrtime.bigint();
  for (const pagePath of pages) {
    const page = await open(context, pagePath);
    drawn.push(await page.evaluate(() => window.framedAt));
    peakHeap = Math.max(peakHeap, await heapMb(page));
    await page.close();
  }
  const totalS = Number(process.hrtime.bigint() - began) / 1e9;
  return { pages: pages.length, totalS, sumDrawnS: drawn.reduce((a, b) => a + b, 0) / 1000, medianDrawnS: median(drawn) / 1000, peakHeap };
}

// The peer's way: one plain page with Leaflet (the copy the keyless page
// inlines) and one L.polyline per file, with Leaflet's defaults, holding the
// file's points as a JSON array of [lat, lon], one script a file.
function writePeerPage(folder, pagePath) {
  const leaflet = path.join(repo, 'third_party/leaflet');
  const colours = ['#e41a1c', '#377eb8', '#4daf4a', '#984ea3', '#ff7f00', '#a65628', '#f781bf', '#999999'];
  const fd = fs.openSync(pagePath, 'w');
  fs.writeSync(fd, '<!DOCTYPE html>\n<html>\n<head>\n<meta charset="utf-8">\n<title>peer</title>\n' +
    `<style>${fs.readFileSync(path.join(leaflet, 'leaflet.css'), 'utf8')}\n#map{height:100%;}html,body{height:100%;margin:0;}</style>\n` +
    '</head>\n<body>\n<div id="map"></div>\n' +
    `<script>${fs.readFileSync(path.join(leaflet, 'leaflet.js'), 'utf8')}</script>\n` +
    '<script>\nvar map = L.map("map");\n' +
    'L.tileLayer("https://tile.openstreetmap.org/{z}/{x}/{y}.png", { maxZoom: 19, attribution: "&copy; OpenStreetMap" }).addTo(map);\n' +
    `var colours = ${JSON.stringify(colours)};\nvar lines = [];\n` +
    'function track(points) { lines.push(L.polyline(points, { color: colours[lines.length % colours.length] })); }\n</script>\n');
  const files = fs.readdirSync(folder).filter((name) => name.endsWith('.gpx')).sort();
  for (const name of files) {
    const text = fs.readFileSync(path.join(folder, name), 'utf8');
    const points = Array.from(text.matchAll(/<trkpt lat="([^"]+)" lon="([^"]+)"/g), ([, lat, lon]) => `[${lat},${lon}]`);
    fs.writeSync(fd, `<script>track([${points.join(',')}]);</script>\n`);
  }
  fs.writeSync(fd, '<script>\nvar bounds = L.latLngBounds([]);\nlines.forEach(function (line) { bounds.extend(line.getBounds()); });\n' +
    'map.fitBounds(bounds);\nlines.forEach(function (line) { line.addTo(map); });\n</script>\n</body>\n</html>\n');
  fs.closeSync(fd);
  return files.length;
}

// The peer's page, opened in a browser of its own that is closed after
// each opening, so that one that runs out of time or memory takes nothing
// else with it. Returns { drawnS, heap, bytes } or { failed }.
async function measurePeer(folder, files, count) {
  const pagePath = path.join(work, `peer-${files}.htm`);
  writePeerPage(folder, pagePath);
  const bytes = fs.statSync(pagePath).size;
  const measured = [];
  for (let i = 0; i < count; i++) {
    const context = await launchKeylessBrowser(tempFolder);
    await context.addInitScript(watchFrames);
    try {
      const page = await open(context, pagePath, peerTimeoutS * 1000);
      measured.push({ drawnS: (await page.evaluate(() => window.framedAt)) / 1000, heap: await heapMb(page) });
    } catch (error) {
      const timedOut = /Timeout/i.test(String(error.message));
      return { failed: timedOut ? `not drawn within ${peerTimeoutS} s` : `failed: ${String(error.message).split('\n')[0]}`, bytes };
    } finally {
      await Promise.race([context.close(), new Promise((resolve) => setTimeout(resolve, 30000))]);
    }
  }
  return { drawnS: median(measured.map((m) => m.drawnS)), heap: median(measured.map((m) => m.heap)), bytes, runs: measured.length };
}

const results = [];
// Every run's figures, step by step, are kept in bench/data.
const every = [];
const context = await launchKeylessBrowser(tempFolder);
await context.addInitScript(watchFrames);
for (const files of sizes) {
  const folder = collectionFolder(files);
  const pagePath = path.join(work, `collection-${files}.htm`);
  execFileSync(cli, ['--one-page', pagePath, folder], { stdio: 'pipe' });
  const measured = [];
  for (let i = 0; i < runs; i++) {
    measured.push(await measureCollection(context, pagePath));
    every.push({ files, run: i, ...measured.at(-1) });
    log({ files, drawnS: measured.at(-1).drawnAt / 1000, heap: measured.at(-1).heap, heat: measured.at(-1).heat.map((h) => h.ms) });
  }
  // Every frame of the sequence: each step's first, and those of the drawing
  // going on after it.
  const frames = measured.flatMap((m) => m.frames.flatMap((f) => f.slices));
  const heatZooms = measured[0].heat.map((h, k) => ({ zoom: h.zoom, ms: median(measured.map((m) => m.heat[k].ms)) }));
  const result = {
    files, points: files * POINTS_A_FILE, pageBytes: fs.statSync(pagePath).size, fitZoom: measured[0].zoom,
    drawnS: median(measured.map((m) => m.drawnAt)) / 1000,
    heap: median(measured.map((m) => m.heap)), heapAfterMoves: median(measured.map((m) => m.heapAfterMoves)),
    frameMedian: median(frames), frameP90: percentile(frames, 90), frameMax: Math.max(...frames), frameCount: frames.length,
    panMedian: median(measured.flatMap((m) => m.frames.filter((f) => f.kind === 'pan').map((f) => f.ms))),
    zoomMedian: median(measured.flatMap((m) => m.frames.filter((f) => f.kind === 'zoom').map((f) => f.ms))),
    panWholeMedian: median(measured.flatMap((m) => m.frames.filter((f) => f.kind === 'pan').map((f) => f.wholeMs))),
    zoomWholeMedian: median(measured.flatMap((m) => m.frames.filter((f) => f.kind === 'zoom').map((f) => f.wholeMs))),
    legsMedian: median(measured.flatMap((m) => m.frames.map((f) => f.segments))),
    legsMost: Math.max(...measured.flatMap((m) => m.frames.map((f) => f.segments))),
    // What a step costs that draws no line: the map, its tiles, the frame.
    emptyMedian: median(measured.flatMap((m) => m.frames.filter((f) => f.segments === 0).map((f) => f.ms))),
    heatZooms,
  };
  if (files <= singlesLimit) {
    result.singles = await measureSingles(context, folder);
    log({ files, singles: result.singles });
  }
  if (files <= peerLimit) {
    result.peer = await measurePeer(folder, files, files <= singlesLimit ? runs : 1);
    log({ files, peer: result.peer });
  }
  results.push(result);
}
await context.close();
const loadAtEnd = os.loadavg()[0].toFixed(1);
fs.writeFileSync(path.join(repo, 'bench/data/browser-collection-runs.json'), JSON.stringify({ commandLine, startedAt, machine, runs: every, results }, null, 1));

// The report is printed and becomes the section "bench/browser/collection"
// of docs/performance.md (unless --no-doc).
const report = [];
const say = (line) => {
  console.log(line);
  report.push(line);
};
const n = (value) => value.toLocaleString('en');
const s = (ms) => `${(ms / 1000).toFixed(2)} s`;
const mb = (value) => `${value.toFixed(value >= 100 ? 0 : 1)} MB`;
const collectionName = (r) => `${n(r.files)} files × ${n(POINTS_A_FILE)} points (${n(r.points / 1e6)}M)`;
say('| collection | page | drawn | JS heap | after pans and zooms | frame: median | 90th percentile | slowest | heatmap drawn: fit | start, 3 zooms in | start, zoom 18 |');
say('|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|');
for (const r of results) {
  const [fit, near, deep] = r.heatZooms;
  say(`| ${collectionName(r)} | ${mb(r.pageBytes / 1e6)} | ${r.drawnS.toFixed(2)} s | ${mb(r.heap)} | ${mb(r.heapAfterMoves)} | ` +
    `${r.frameMedian.toFixed(0)} ms | ${r.frameP90.toFixed(0)} ms | ${r.frameMax.toFixed(0)} ms | ` +
    `${s(fit.ms)} (zoom ${fit.zoom}) | ${s(near.ms)} (zoom ${near.zoom}) | ${s(deep.ms)} |`);
}
say('');
say(`Frames: ${results.map((r) => `${n(r.files)} files, the first frame of a pan ${r.panMedian.toFixed(0)} ms and of a zoom ${r.zoomMedian.toFixed(0)} ms, ` +
  `the whole drawing after a pan ${r.panWholeMedian.toFixed(0)} ms and after a zoom ${r.zoomWholeMedian.toFixed(0)} ms (medians), ` +
  `${n(r.legsMedian)} legs of line drawn a step (median; at most ${n(r.legsMost)})` +
  (r.emptyMedian === undefined ? '' : `, a step that drew none ${r.emptyMedian.toFixed(0)} ms`)).join('; ')}; ` +
  `16 steps a run (3 zooms in, 10 pans, 3 zooms out); a drawing that takes longer than a frame goes on a slice a frame, ` +
  `and the frame times are those of every frame from a step's start to its drawing's end.`);

const scaled = results.filter((r) => r.singles || r.peer);
if (scaled.length) {
  say('');
  say('For scale, on the same files:');
  say('');
  say('| collection | how | drawn | JS heap | page |');
  say('|---|---|---:|---:|---:|');
  for (const r of scaled) {
    say(`| ${collectionName(r)} | one page, \`--one-page\` | ${r.drawnS.toFixed(2)} s | ${mb(r.heap)} | ${mb(r.pageBytes / 1e6)} |`);
    if (r.singles) {
      const g = r.singles;
      say(`| ${collectionName(r)} | ${n(g.pages)} single pages opened one by one | ${g.totalS.toFixed(1)} s in all ` +
        `(${g.sumDrawnS.toFixed(1)} s of drawing, ${g.medianDrawnS.toFixed(2)} s a page) | ${mb(g.peakHeap)} (the largest of one) | - |`);
    }
    if (r.peer) {
      const p = r.peer;
      say(`| ${collectionName(r)} | peer: one Leaflet polyline a file (JSON arrays) | ${p.failed ?? `${p.drawnS.toFixed(2)} s`} | ` +
        `${p.failed ? '-' : mb(p.heap)} | ${mb(p.bytes / 1e6)} |`);
    }
  }
}

// Which targets are met, in one sentence.
const checks = [];
const byFiles = (files) => results.find((r) => r.files === files);
const check = (what, value, limit, shown) => checks.push({ what, met: value <= limit, shown });
if (byFiles(200)) {
  const r = byFiles(200);
  check('1M drawn within 1.5 s', r.drawnS, 1.5, `${r.drawnS.toFixed(2)} s`);
  check('1M heap under 150 MB', r.heap, 150, mb(r.heap));
}
if (byFiles(2000)) {
  const r = byFiles(2000);
  const heatMs = Math.max(...r.heatZooms.map((h) => h.ms));
  check('10M drawn within 3 s', r.drawnS, 3, `${r.drawnS.toFixed(2)} s`);
  check('10M heap under 600 MB', r.heap, 600, mb(r.heap));
  check('10M median frame at most 50 ms', r.frameMedian, 50, `${r.frameMedian.toFixed(0)} ms`);
  check('10M heatmap within 2 s at every zoom', heatMs, 2000, s(heatMs));
}
const listed = (list) => list.map((c) => `${c.what} (${c.shown})`).join(', ');
const met = checks.filter((c) => c.met);
const missed = checks.filter((c) => !c.met);
if (checks.length) {
  say('');
  say(`Targets met: ${met.length ? listed(met) : 'none'}; not met: ${missed.length ? listed(missed) : 'none'}.`);
}

if (publish) {
  const head = `Last run: \`${commandLine}\` on ${startedAt}: ${machine}, ${loadAtEnd} at the end; ` +
    `${runs === 1 ? 'one run' : `medians of ${runs} runs, frames pooled over them`}; headless Chromium with blank tiles, 900×600.`;
  execFileSync(path.join(repo, 'bench/publish'), ['bench/browser/collection'], { input: [head, '', ...report, ''].join('\n'), stdio: ['pipe', 'inherit', 'inherit'] });
}
