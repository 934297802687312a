// The keyless page, written by plotwise-cli and opened with the real Leaflet
// it carries: tiles come from the test, blank; nothing else may be asked for.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { HOSTILE, cli, fixturesDir, haversine, makePage, makeStartFolder, samplesDir, tempFolder } from '../lib/harness.mjs';
import {
  BLANK_TILE, TILE_HOSTS, canvasPixels, clickAt, trackColours, clickIcon, closePopup, launchKeylessBrowser, openKeylessPage, pageState,
} from '../lib/keyless.mjs';

const RUNS = path.join(fixturesDir, 'runs.gpx');
const STYLES = ['open-street', 'open-topo', 'open-imagery'];
const LAYER_NAMES = { 'open-street': 'OpenStreetMap', 'open-topo': 'OpenTopoMap', 'open-imagery': 'World Imagery' };
// Opened from a file, a page sends no Referer, which OpenStreetMap's tile
// servers ask for: the map starts on OpenTopoMap and says why.
const SHOWN_FROM_FILE = { 'open-street': 'open-topo', 'open-topo': 'open-topo', 'open-imagery': 'open-imagery' };
const WITHHELD_LINE = "This page was opened from a file, so OpenStreetMap's tiles are not shown. To see them, run " +
  'plotwise-cli --serve (it serves the page to your browser), or publish the page on a web site.';
const failedLine = (style) => `${LAYER_NAMES[style]} tiles did not load: the network may be down, or the map service refused them.`;
const ATTRIBUTIONS = {
  'open-street': '\u00a9 OpenStreetMap contributors',
  'open-topo': 'Map data: \u00a9 OpenStreetMap contributors, SRTM | Map style: \u00a9 OpenTopoMap (CC-BY-SA)',
  'open-imagery': 'Tiles \u00a9 Esri \u2014 Source: Esri, i-cubed, USDA, USGS, AEX, GeoEye, Getmapping, Aerogrid, IGN, ' +
    'IGP, UPR-EGP, and the GIS User Community',
};
const CONTENTS = [
  { content: 'map', markers: false, path: false },
  { content: 'markers', markers: true, path: false },
  { content: 'path', markers: false, path: true },
  { content: 'markers+path', markers: true, path: true },
];
const ICONS = ['red-dot', 'blue-dot', 'grn-dot', 'yel-dot', 'red-pin', 'blue-pin', 'grn-pin', 'yel-pin'];

// runs.gpx as its author meant it: runs in file order, each point with what
// its popup must say; `segment` on a point that begins a later segment of
// its track, whose step adds no distance and draws no line.
const RUN_POINTS = [
  { kind: 'wpt', points: [
    { lat: 47.05, lng: 8.0, name: 'Hut' },
    { lat: 47.05, lng: 8.06, name: 'Lake' },
  ] },
  { kind: 'trk', points: [
    { lat: 47.0, lng: 8.0, name: 'Start', ele: '1200 m', time: '2024-06-01 08:00:00 UTC' },
    { lat: 47.01, lng: 8.01, ele: '1250 m', time: '2024-06-01 08:10:00 UTC' },
    { lat: 47.01, lng: 8.03, ele: '1303 m', time: '2024-06-01 08:20:00 +02:00', segment: true },
  ] },
  { kind: 'trk', points: [
    { lat: 46.97, lng: 8.06, name: 'Second start' },
    { lat: 46.98, lng: 8.07 },
  ] },
  { kind: 'rte', points: [
    { lat: 46.96, lng: 8.0, name: 'Route A' },
    { lat: 46.96, lng: 8.03, name: 'Route B' },
  ] },
];
const POINTS = RUN_POINTS.flatMap(({ kind, points }) => {
  let metres = 0;
  return points.map((p, i) => {
    if (i > 0 && !p.segment) metres += haversine(points[i - 1].lat, points[i - 1].lng, p.lat, p.lng);
    return { ...p, kind, metres, km: (Math.round(metres) / 1000).toFixed(3) };
  });
});

function popupText(p) {
  const lines = [];
  if (p.name) lines.push(p.name);
  lines.push(`Latitude: ${p.lat.toFixed(6)}`, `Longitude: ${p.lng.toFixed(6)}`);
  // A waypoint lies on no way, so it has no distance along one.
  if (p.kind !== 'wpt') lines.push(`Distance: ${p.km} km`);
  if (p.ele) lines.push(`Elevation: ${p.ele}`);
  if (p.time) lines.push(`Time: ${p.time}`);
  return lines.join('\n');
}

let context;
let start;
let out;
before(async () => {
  start = makeStartFolder();
  out = tempFolder('plotwise-keyless-pages-');
  context = await launchKeylessBrowser(tempFolder);
});
after(async () => {
  await context?.close();
});

let last;
async function open(pagePath, viewport = null) {
  await last?.page.close();
  context.tileRequests = {};
  context.unexpectedRequests = [];
  last = await openKeylessPage(context, pagePath, 30000, viewport);
  return last;
}

function write(gpx, choices) {
  return makePage(gpx, { start, out, ...choices });
}

function assertClean(run) {
  assert.deepEqual(run.errors, []);
  assert.deepEqual(context.unexpectedRequests, []);
}

// Where on the canvas a path must be, and where it must not: the middle of
// each leg of every track and route, and the middle of each jump between runs,
// between waypoints and into a later segment of a track.
function pathPlaces(state) {
  const onScreen = state.points;
  const legs = [];
  const legRuns = []; // each leg's track or route, counted from 0
  const gaps = [];
  let at = 0;
  let lastOfRun = null;
  let paths = 0;
  for (const run of RUN_POINTS) {
    const points = onScreen.slice(at, at + run.points.length);
    at += run.points.length;
    for (let i = 1; i < points.length; i++) {
      const middle = [(points[i - 1].x + points[i].x) / 2, (points[i - 1].y + points[i].y) / 2];
      const leg = run.kind !== 'wpt' && !run.points[i].segment;
      (leg ? legs : gaps).push(middle);
      if (leg) legRuns.push(paths);
    }
    if (run.kind !== 'wpt') paths++;
    if (lastOfRun) gaps.push([(lastOfRun.x + points[0].x) / 2, (lastOfRun.y + points[0].y) / 2]);
    lastOfRun = points[points.length - 1];
  }
  return { legs, legRuns, gaps };
}

const COLOURS = {
  red: [255, 0, 0], yellow: [255, 255, 0], blue: [0, 0, 255], black: [0, 0, 0], white: [255, 255, 255],
  // The page's palette after the path's own colour, for tracks whose colour is not fixed.
  '#1f78b4': [0x1f, 0x78, 0xb4], '#33a02c': [0x33, 0xa0, 0x2c],
};
// runs.gpx's two tracks and route, each in its own colour when none is asked for.
const OWN_COLOURS = ['red', '#1f78b4', '#33a02c'];

// `expected.colour`: every run's colour, or `expected.colours` each run's.
async function assertPath(page, state, expected) {
  const { legs, legRuns, gaps } = pathPlaces(state);
  const onLegs = await canvasPixels(page, legs);
  const onGaps = await canvasPixels(page, gaps);
  if (!expected) {
    assert.ok(onLegs.every((pixel) => pixel[3] === 0), `no path expected, found ${JSON.stringify(onLegs)}`);
    return;
  }
  const alpha = Math.round(expected.opacity * 255);
  for (const [k, pixel] of onLegs.entries()) {
    assert.ok(Math.abs(pixel[3] - alpha) <= 2, `alpha ${pixel[3]}, expected ${alpha}`);
    const colour = expected.colours ? expected.colours[legRuns[k]] : expected.colour;
    if (alpha > 0) assert.deepEqual(pixel.slice(0, 3), COLOURS[colour], `leg ${k}`);
  }
  assert.ok(onGaps.every((pixel) => pixel[3] === 0), `a line between runs or waypoints: ${JSON.stringify(onGaps)}`);
  // Width 4: a pixel 1.5 from the line's middle is drawn, one 3.5 away is not.
  const [x, y] = legs[legs.length - 1]; // the route's leg, which runs east-west
  const [near, far] = await canvasPixels(page, [[x, y + 1.5], [x, y + 3.5]]);
  assert.ok(near[3] > 0 || alpha === 0);
  assert.equal(far[3], 0);
}

// The path alone: a start and a finish marker, and the waypoints' icons.
function assertPathEnds(state, icon) {
  const iconData = fs.readFileSync(path.join(start, 'pins', `${icon}.png`)).toString('base64');
  const waypoints = POINTS.flatMap((p, i) => (p.kind === 'wpt' ? [i] : []));
  const onPath = POINTS.flatMap((p, i) => (p.kind === 'wpt' ? [] : [i]));
  const ends = [onPath[0], onPath[onPath.length - 1]];
  assert.deepEqual(state.markers.map((m) => m.kind).sort(), [...waypoints.map(() => 'icon'), 'plotwise-start', 'plotwise-finish'].sort());
  const placed = (kind) => state.markers.filter((m) => m.kind === kind);
  placed('icon').forEach((marker, k) => {
    assert.equal(marker.src, `data:image/png;base64,${iconData}`);
    const p = state.points[waypoints[k]];
    assert.ok(Math.abs(marker.tipX - p.x) <= 1 && Math.abs(marker.tipY - p.y) <= 1);
  });
  ['plotwise-start', 'plotwise-finish'].forEach((kind, k) => {
    const [marker] = placed(kind);
    const p = state.points[ends[k]];
    assert.ok(Math.abs(marker.middleX - p.x) <= 1 && Math.abs(marker.middleY - p.y) <= 1, `${kind} not at point ${ends[k]}`);
  });
  assert.equal(state.drawn.dots, 0);
}

function assertMarkers(state, icon, expected) {
  if (!expected) {
    assert.deepEqual(state.markers, []);
    assert.equal(state.drawn.dots, 0);
    return;
  }
  const iconData = fs.readFileSync(path.join(start, 'pins', `${icon}.png`)).toString('base64');
  assert.equal(state.settings.icon, `data:image/png;base64,${iconData}`);
  assert.equal(state.markers.length, POINTS.length);
  state.markers.forEach((marker, i) => {
    assert.equal(marker.src, state.settings.icon);
    assert.equal(marker.width, 32);
    assert.ok(Math.abs(marker.tipX - state.points[i].x) <= 1 && Math.abs(marker.tipY - state.points[i].y) <= 1,
      `marker ${i} at ${marker.tipX},${marker.tipY}, point at ${state.points[i].x},${state.points[i].y}`);
  });
}

function assertFitted(state) {
  assert.deepEqual(state.points.map(({ lat, lng }) => ({ lat, lng })), POINTS.map(({ lat, lng }) => ({ lat, lng })));
  for (const p of POINTS) {
    assert.ok(p.lat > state.view.south && p.lat < state.view.north && p.lng > state.view.west && p.lng < state.view.east);
  }
  // Fitted, not merely shown: the points span much of the view one way,
  // which keeps the summary and the bottom-left controls clear of them.
  const spanLat = (47.05 - 46.96) / (state.view.north - state.view.south);
  const spanLng = (8.07 - 8.0) / (state.view.east - state.view.west);
  assert.ok(Math.max(spanLat, spanLng) > 0.35, `points span ${spanLat} by ${spanLng} of the view`);
}

async function assertPopups(page, state, { markers, path: withPath }) {
  // A popup may pan the map, even take a point out of the view: the view
  // is put back after each.
  const view = await page.evaluate(() => [window.watched.map.getCenter(), window.watched.map.getZoom()]);
  for (const [i, p] of POINTS.entries()) {
    await page.evaluate(([centre, zoom]) => window.watched.map.setView(centre, zoom, { animate: false }), view);
    // A popup may pan the map to fit: places are read afresh for each click.
    const { x, y } = (await pageState(page)).points[i];
    // Icons may overlap: each is clicked on its own element. A path point is
    // clicked where it is.
    const popup = markers ? await clickIcon(page, i) : await clickAt(page, x, y);
    // The path alone keeps the waypoints' icons: every point opens its popup.
    const clickable = markers || withPath;
    if (!clickable) {
      assert.equal(popup, null, `point ${i} opened a popup`);
      continue;
    }
    assert.ok(popup, `point ${i} opened no popup`);
    assert.equal(popup.text, popupText(p));
    await closePopup(page);
  }
}

describe('keyless page: every style in every content mode', () => {
  let n = 0;
  for (const style of STYLES) {
    for (const mode of CONTENTS) {
      const icon = ICONS[n++ % ICONS.length];
      test(`${style}, ${mode.content}, ${icon}`, async () => {
        const run = await open(write(RUNS, { style, content: mode.content, marker: icon }));
        const state = await pageState(run.page);

        const shown = SHOWN_FROM_FILE[style];
        assertClean(run);
        assert.ok(Object.keys(context.tileRequests).length > 0);
        assert.ok(Object.keys(context.tileRequests).every((host) => TILE_HOSTS[shown].includes(host)),
          `tiles from ${Object.keys(context.tileRequests)}`);
        assert.equal(state.attribution, `Leaflet | ${ATTRIBUTIONS[shown]}`);
        if (mode.path && !mode.markers) assertPathEnds(state, icon);
        else assertMarkers(state, icon, mode.markers);
        assertFitted(state);
        await assertPath(run.page, state, mode.path && { colours: OWN_COLOURS, opacity: 1 });
        await assertPopups(run.page, state, mode);
        assert.deepEqual(run.errors, []);
      });
    }
  }
});

test('keyless page: its own script gives the window no names', async () => {
  const run = await open(write(RUNS, { style: 'open-street', content: 'markers+path' }));
  const added = await run.page.evaluate(() => window.watched.addedNames());

  // Leaflet's names (L, leaflet, _leaflet_events) are Leaflet's.
  assert.deepEqual(added.filter((name) => !/leaflet/i.test(name)), []);
  assert.equal(await run.page.evaluate(() => typeof L.Map), 'function');
  assertClean(run);
});

describe('keyless page: path colour and line style', () => {
  const LINES = [
    { colour: 'yellow', lineStyle: '80', opacity: 0.8 },
    { colour: 'blue', lineStyle: '60', opacity: 0.6 },
    { colour: 'black', lineStyle: '40', opacity: 0.4 },
    { colour: 'white', lineStyle: 'none', opacity: 0 },
  ];
  for (const line of LINES) {
    test(`${line.colour} at ${line.lineStyle}`, async () => {
      const run = await open(write(RUNS, { style: 'open-topo', content: 'path', colour: line.colour, lineStyle: line.lineStyle }));

      assertClean(run);
      await assertPath(run.page, await pageState(run.page), line);
    });
  }
  test('zoomed out and panned, the path is drawn again where the points are', async () => {
    const run = await open(write(RUNS, { style: 'open-street', content: 'path' }));
    await run.page.evaluate(() => new Promise((resolve) => {
      const map = window.watched.map;
      map.once('moveend', () => {
        map.once('moveend', resolve);
        map.panBy([60, -40]);
      });
      map.zoomOut();
    }));

    await assertPath(run.page, await pageState(run.page), { colours: OWN_COLOURS, opacity: 1 });
    assertClean(run);
  });

  test('colour none draws no path but still fits the points', async () => {
    const run = await open(write(RUNS, { style: 'open-street', content: 'markers+path', colour: 'none' }));
    const state = await pageState(run.page);

    assertClean(run);
    await assertPath(run.page, state, null);
    assertFitted(state);
  });
});

async function chooseLayer(page, name) {
  await page.hover('.leaflet-control-layers');
  await page.click(`.leaflet-control-layers-base label:has-text("${name}")`);
}

describe('keyless page: layers', () => {
  for (const style of STYLES) {
    test(`${style}: the chosen layer first, the layer control switches to the others`, async () => {
      const run = await open(write(RUNS, { style }));
      const names = await run.page.$$eval('.leaflet-control-layers-base label', (labels) => labels.map((l) => l.textContent.trim()));
      assert.equal(names[0], LAYER_NAMES[style]);
      assert.deepEqual([...names].sort(), Object.values(LAYER_NAMES).sort());

      // OpenStreetMap first when it is not shown: leaving it hides its line.
      for (const other of STYLES.filter((s) => s !== SHOWN_FROM_FILE[style])) {
        context.tileRequests = {};
        await chooseLayer(run.page, LAYER_NAMES[other]);
        if (other === 'open-street') {
          await run.page.waitForFunction(() => document.querySelector('.plotwise-note').style.display !== 'none');
          const state = await pageState(run.page);

          assert.equal(state.note, WITHHELD_LINE);
          assert.deepEqual(state.tiles, []);
          assert.equal(state.attribution, 'Leaflet');
          continue;
        }
        await run.page.waitForFunction(() => Array.from(document.querySelectorAll('.leaflet-tile-container img')).some((img) => img.complete));
        const state = await pageState(run.page);

        assert.ok(TILE_HOSTS[other].some((host) => context.tileRequests[host] > 0), `no tiles from ${other}`);
        assert.equal(state.attribution, `Leaflet | ${ATTRIBUTIONS[other]}`);
        assert.ok(state.tiles.length > 0 && state.tiles.every((host) => TILE_HOSTS[other].includes(host)));
        assert.equal(state.note, null);
      }
      assert.equal(context.tileRequests['tile.openstreetmap.org'], undefined);
      assertClean(run);
    });

    test(`${style}: a tile server that refuses the page makes it say so on the map`, async () => {
      const page = write(RUNS, { style });
      const shown = SHOWN_FROM_FILE[style];
      TILE_HOSTS[shown].forEach((host) => context.refusedHosts.add(host));
      try {
        const run = await open(page);
        await run.page.waitForFunction((line) => document.querySelector('.plotwise-note').textContent === line, failedLine(shown));
        const state = await pageState(run.page);

        assert.equal(state.note, failedLine(shown));
        assert.ok(run.errors.every((e) => /403/.test(e)), run.errors.join('\n'));
      } finally {
        context.refusedHosts.clear();
      }
    });
  }

  test('opened from a file, an OpenStreetMap page asks its servers for nothing and says how to see its tiles', async () => {
    const run = await open(write(RUNS, { style: 'open-street' }), { width: 390, height: 700 });
    await run.page.evaluate(() => new Promise((resolve) => {
      const map = window.watched.map;
      map.once('moveend', resolve);
      map.zoomIn();
    }));
    const state = await pageState(run.page);
    const checked = await run.page.$eval('.leaflet-control-layers-base input:checked', (input) => input.nextSibling.textContent.trim());
    const note = await run.page.$eval('.plotwise-note', (div) => {
      const box = div.getBoundingClientRect();
      return { left: box.left, right: box.right, width: document.documentElement.clientWidth };
    });

    assert.equal(context.tileRequests['tile.openstreetmap.org'], undefined);
    assert.ok(state.tiles.length > 0 && state.tiles.every((host) => TILE_HOSTS['open-topo'].includes(host)));
    assert.equal(checked, 'OpenTopoMap');
    assert.equal(state.note, WITHHELD_LINE);
    // Wrapped, the line stays on a phone's screen.
    assert.ok(note.left >= 0 && note.right <= note.width, JSON.stringify(note));
    assertClean(run);
  });

  // What a tile server may send instead of a tile. A refusal drawn as a
  // picture loads as an image: the page cannot tell it from a tile.
  const ANSWERS = [
    { what: 'a page of HTML', answer: { status: 200, contentType: 'text/html', body: '<html><body>Referer is required</body></html>' }, noted: true },
    { what: 'a 403 with a page of HTML', answer: { status: 403, contentType: 'text/html', body: '<html><body>Access blocked</body></html>' }, noted: true },
    { what: 'a 404 with no body', answer: { status: 404, contentType: 'text/plain', body: '' }, noted: true },
    { what: 'a 403 with an image', answer: { status: 403, contentType: 'image/png', body: BLANK_TILE }, noted: false },
  ];
  for (const { what, answer, noted } of ANSWERS) {
    test(`tiles answered with ${what}: ${noted ? 'the note shows' : 'no note'}`, async () => {
      TILE_HOSTS['open-topo'].forEach((host) => context.tileAnswers.set(host, answer));
      try {
        const run = await open(write(RUNS, { style: 'open-topo' }));
        // Until the note shows, or every tile has loaded as an image.
        await run.page.waitForFunction(() => {
          const tiles = Array.from(document.querySelectorAll('.leaflet-tile-container img'));
          return document.querySelector('.plotwise-note').style.display !== 'none' ||
            (tiles.length > 0 && tiles.every((img) => img.classList.contains('leaflet-tile-loaded')));
        });
        const state = await pageState(run.page);

        assert.equal(state.note, noted ? failedLine('open-topo') : null);
        assert.ok(Object.keys(context.tileRequests).length > 0);
      } finally {
        context.tileAnswers.clear();
      }
    });
  }
});


async function shownNames(page, count) {
  const state = await pageState(page);
  const names = [];
  for (let i = 0; i < count; i++) {
    const { x, y } = state.points[i];
    // Icons overlap here: the one clicked is opened through its own listener.
    await page.evaluate((i) => window.watched.markers()[i].fire('click'), i);
    const popup = await page.evaluate(() => ({
      name: document.querySelector('.leaflet-popup-content .plotwise-popup > b').textContent,
      elements: Array.from(document.querySelectorAll('.leaflet-popup-content .plotwise-popup *'), (e) => e.localName),
    }));
    // Name, latitude, longitude: waypoints have no distance.
    assert.deepEqual(popup.elements, ['b', 'br', 'b', 'br', 'b'], `point ${i} at ${x},${y}`);
    names.push(popup.name);
  }
  return names;
}

describe('keyless page: names', () => {
  test('hostile names show as text and inject nothing', async () => {
    const run = await open(write(path.join(fixturesDir, 'hostile-names.gpx'), { style: 'open-street' }));

    const names = await shownNames(run.page, HOSTILE.length);
    await run.page.waitForTimeout(200);

    assert.deepEqual(names, HOSTILE);
    assert.equal(await run.page.evaluate(() => window.__injected ?? null), null);
    assertClean(run);
  });

  const SETS = [
    { gpx: 'utf8-one-accent.gpx', charset: 'UTF-8', names: ['Station', 'Zürich Café', 'Bridge'] },
    { gpx: 'latin1.gpx', charset: 'windows-1252', names: ['Café de la Garçon', 'Müller § 5 ½'] },
  ];
  for (const { gpx, charset, names } of SETS) {
    test(`${gpx}: names read in the character set the file declares`, async () => {
      const run = await open(write(path.join(fixturesDir, gpx), { style: 'open-imagery' }));

      assert.equal(await run.page.evaluate(() => document.characterSet), charset);
      assert.deepEqual(await shownNames(run.page, names.length), names);
      assertClean(run);
    });
  }
});

describe('keyless page: every sample file opens', () => {
  for (const file of fs.readdirSync(samplesDir).filter((name) => name.endsWith('.gpx')).sort()) {
    test(file, async () => {
      const run = await open(write(path.join(samplesDir, file), { style: 'open-street', content: 'markers+path' }));
      const counts = await run.page.evaluate(() => [window.watched.track().points.count, window.watched.settings().points]);

      assertClean(run);
      assert.equal(counts[0], counts[1]);
    });
  }
});

describe('keyless page: large tracks', () => {
  // A zigzag between two parallels, a point a step: the kind of track that
  // makes a recursive line simplification run out of stack.
  function zigzag(points) {
    const file = path.join(out, `zigzag-${points}.gpx`);
    const fd = fs.openSync(file, 'w');
    fs.writeSync(fd, '<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.1"><trk><trkseg>\n');
    let chunk = '';
    for (let i = 0; i < points; i++) {
      chunk += `<trkpt lat="${(46 + (i % 2) * 0.01 + i * 1e-6).toFixed(6)}" lon="${(7 + i * 2e-6).toFixed(6)}"/>\n`;
      if (chunk.length > 1 << 20) {
        fs.writeSync(fd, chunk);
        chunk = '';
      }
    }
    fs.writeSync(fd, `${chunk}</trkseg></trk></gpx>\n`);
    fs.closeSync(fd);
    return file;
  }

  test('a million-point zigzag draws, its points still clickable', async () => {
    const run = await open(write(zigzag(1_000_000), { style: 'open-street', content: 'markers+path' }));
    const state = await run.page.evaluate(() => ({
      count: window.watched.track().points.count, drawn: window.watched.track().drawn, markers: window.watched.markers().length,
    }));

    assertClean(run);
    assert.equal(state.count, 1_000_000);
    assert.equal(state.markers, 0);
    assert.ok(state.drawn.dots > 0 && state.drawn.segments > 0);
    const last = await run.page.evaluate(() => {
      const points = window.watched.track().points;
      const at = window.watched.map.latLngToContainerPoint([points.lat[999999], points.lon[999999]]);
      return { x: at.x, y: at.y };
    });
    const popup = await clickAt(run.page, last.x, last.y);
    assert.match(popup.text, /^Latitude: 4\d\.\d+\nLongitude: 8\.\d+\nDistance: \d+\.\d{3} km$/);
  });

  test('a file of tracks of one place beyond the first thousand: each a dot of the path, the runs beyond counted in the total', async () => {
    // Every other track has its one place twice: a run that stays in one
    // pixel is a dot as a run of one point is.
    const file = path.join(out, 'one-place-tracks.gpx');
    const places = Array.from({ length: 1002 }, (_, i) =>
      `<trkpt lat="${(46 + (i % 40) * 0.01).toFixed(2)}" lon="${(7 + Math.floor(i / 40) * 0.01).toFixed(2)}"/>`);
    const tracks = places.map((place, i) => `<trk><trkseg>${place.repeat(1 + (i % 2))}</trkseg></trk>`);
    fs.writeFileSync(file, `<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.1">\n${tracks.join('\n')}\n</gpx>\n`);
    const run = await open(write(file, { style: 'open-street', content: 'path', colour: 'red' }));
    // The list of runs grows as it is scrolled to its end.
    const summary = await run.page.evaluate(async () => {
      const listed = () => document.querySelectorAll('.plotwise-summary details').length;
      const first = listed();
      const panel = document.querySelector('.plotwise-summary');
      for (let i = 0; i < 1000 && document.querySelector('.plotwise-list-end'); i++) {
        panel.scrollTop = panel.scrollHeight;
        await new Promise((resolve) => requestAnimationFrame(resolve));
      }
      return {
        first: Array.from(document.querySelector('.plotwise-summary table').rows[0].cells, (cell) => cell.textContent),
        listedAtFirst: first,
        runs: listed(),
        lastRun: Array.from(document.querySelectorAll('.plotwise-summary details summary')).at(-1).textContent,
      };
    });
    const { points } = await pageState(run.page);

    assert.deepEqual(summary, {
      first: ['Runs', '1002 (2 beyond the first 1000 in the total only)'], listedAtFirst: 60, runs: 1000,
      lastRun: 'one-place-tracks.gpx, track 1000',
    });
    assert.equal(points.length, 1503);
    const pixels = await canvasPixels(run.page, points.map((p) => [p.x, p.y]));
    assert.ok(pixels.every((pixel) => pixel.join() === '255,0,0,255'), 'a track of one place not drawn');
    const last = points[points.length - 1];
    const popup = await clickAt(run.page, last.x, last.y);
    assert.equal(popup.text, `Latitude: ${last.lat.toFixed(6)}\nLongitude: ${last.lng.toFixed(6)}\nDistance: 0.000 km`);
    assertClean(run);
  });

  test('up to ten thousand points each get an icon marker; beyond, dots', async () => {
    for (const [points, markers] of [[10_000, 10_000], [10_001, 0]]) {
      const run = await open(write(zigzag(points), { style: 'open-street', content: 'markers' }));
      const state = await run.page.evaluate(() => ({
        markers: document.querySelectorAll('.leaflet-marker-icon').length, dots: window.watched.track().drawn.dots,
      }));

      assertClean(run);
      assert.equal(state.markers, markers);
      assert.equal(state.dots > 0, markers === 0);
    }
  });
});

describe('keyless page: elevation profile', () => {
  test('drawn under the map from the points with an elevation, and linked to the map both ways', async () => {
    const run = await open(write(RUNS, { style: 'open-street', content: 'path' }));
    const box = await run.page.evaluate(() => {
      const profile = document.getElementById('plotwise-profile').getBoundingClientRect();
      return { x: profile.x, y: profile.y, width: profile.width, height: profile.height,
        mapBottom: document.getElementById('map').getBoundingClientRect().bottom };
    });
    const y = box.y + box.height / 2;
    const marked = async (x) => {
      await run.page.mouse.move(x, y);
      return run.page.evaluate(() => {
        const layers = [];
        window.watched.map.eachLayer((layer) => { if (layer instanceof L.CircleMarker) layers.push(layer.getLatLng()); });
        return layers;
      });
    };

    assert.ok(box.height > 50 && box.y >= box.mapBottom - 1, 'the profile lies under the map');
    // The three track points with an elevation lie along the plot (48 px in
    // from the left, 12 px from the right) by distance, over the length of
    // every track and route end to end (the step into a later segment is no
    // length): pointing a little before or after halfway between two marks
    // the nearer on the map. The third begins a segment, at the second's
    // distance.
    const profiled = POINTS.slice(2, 5);
    const runLength = ({ points }) => points.slice(1).reduce((metres, p, i) =>
      metres + (p.segment ? 0 : haversine(points[i].lat, points[i].lng, p.lat, p.lng)), 0);
    const length = RUN_POINTS.filter((run) => run.kind !== 'wpt').reduce((sum, run) => sum + runLength(run), 0);
    const xOf = (metres) => box.x + 48 + (metres / length) * (box.width - 60);
    assert.equal(profiled[2].metres, profiled[1].metres);
    for (let k = 0; k < 1; k++) {
      const halfway = xOf((profiled[k].metres + profiled[k + 1].metres) / 2);
      for (const [x, p] of [[halfway - 3, profiled[k]], [halfway + 3, profiled[k + 1]]]) {
        assert.deepEqual(await marked(x), [{ lat: p.lat, lng: p.lng }], `at ${x - box.x} px`);
      }
    }

    // Pointing at the right end marks the last point.
    assert.deepEqual(await marked(box.x + box.width - 13), [{ lat: 47.01, lng: 8.03 }]);

    // A click there opens that point's popup.
    await run.page.mouse.click(box.x + box.width - 13, y);
    const text = await run.page.evaluate(() => document.querySelector('.leaflet-popup-content').innerText);
    assert.equal(text, popupText(POINTS[4]));
    assertClean(run);
  });
});

describe('keyless page: no elevations', () => {
  test('a track without elevations gets no profile and the map keeps the whole window', async () => {
    const run = await open(write(path.join(fixturesDir, 'waypoints-two-tracks.gpx'), { style: 'open-street', content: 'path' }));

    const state = await run.page.evaluate(() => ({
      profile: document.getElementById('plotwise-profile'),
      map: document.getElementById('map').getBoundingClientRect().height,
      window: window.innerHeight,
      choices: Array.from(document.querySelectorAll('#plotwise-colour-by option'), (o) => o.value),
    }));

    assert.equal(state.profile, null);
    assert.equal(state.map, state.window);
    assert.deepEqual(state.choices, []);
    assertClean(run);
  });
});

describe('keyless page: summary', () => {
  // The panel shows what plotwise-cli --stats prints for the same file.
  for (const name of ['garmin-connect-run-lon-first.gpx', 'garmin-basecamp-charref-names-wptx1.gpx']) {
    test(`${name}: the summary shows the command line's figures`, async () => {
      const gpx = path.join(samplesDir, name);
      const stats = JSON.parse(execFileSync(cli, ['--stats', '--json', gpx], { encoding: 'utf8' }));
      const hms = (s) => {
        const t = Math.round(s);
        return `${Math.floor(t / 3600)}:${String(Math.floor(t / 60) % 60).padStart(2, '0')}:${String(t % 60).padStart(2, '0')}`;
      };
      const expected = [
        ['Distance', `${(Math.round(stats.distance_m) / 1000).toFixed(3)} km`],
        ['Ascent', `${Math.round(stats.ascent_m)} m`],
        ['Descent', `${Math.round(stats.descent_m)} m`],
        ['Elevation', `${Math.round(stats.min_ele_m)} to ${Math.round(stats.max_ele_m)} m`],
        // Both files' times are in UTC (...Z), shown as such.
        ['Start', stats.start_time.replace('T', ' ').replace(/(\.\d+)?Z$/, ' UTC')],
        ['End', stats.end_time.replace('T', ' ').replace(/(\.\d+)?Z$/, ' UTC')],
        ['Time', hms(stats.duration_s)],
        ['Moving time', hms(stats.moving_time_s)],
        ['Speed', `${(stats.avg_speed_mps * 3.6).toFixed(1)} km/h`],
        ['Moving speed', `${(stats.moving_speed_mps * 3.6).toFixed(1)} km/h`],
      ];

      const run = await open(write(gpx, { style: 'open-street', content: 'path' }));
      const shown = await run.page.evaluate(() =>
        Array.from(document.querySelector('.plotwise-summary table').rows, (row) => [row.cells[0].textContent, row.cells[1].textContent]),
      );

      assert.deepEqual(shown, expected);
      assertClean(run);
    });
  }
});

describe('keyless page: the track first', () => {
  test('the default page of a large track: the path with arrows, a start and a finish marker, no icons', async () => {
    const gpx = path.join(samplesDir, 'osmand-track-large.gpx');
    const page = makePage(gpx, { start, out });
    const run = await open(page);
    const state = await pageState(run.page);
    const { x: lastX, y: lastY } = state.points[state.points.length - 1];
    const length = state.points.slice(1).reduce((sum, p, i) => sum + Math.hypot(p.x - state.points[i].x, p.y - state.points[i].y), 0);

    assert.match(path.basename(page), /-OpenStreetMap-Path\.htm$/);
    assert.deepEqual(state.markers.map((m) => m.kind), ['plotwise-start', 'plotwise-finish']);
    assert.ok(Math.abs(state.markers[0].middleX - state.points[0].x) <= 1 && Math.abs(state.markers[0].middleY - state.points[0].y) <= 1);
    assert.ok(Math.abs(state.markers[1].middleX - lastX) <= 1 && Math.abs(state.markers[1].middleY - lastY) <= 1);
    assert.equal(state.points.length, 4592);
    assert.ok(state.drawn.segments > 100 && state.drawn.dots === 0, JSON.stringify(state.drawn));
    // One arrow every 150 px of the drawn path at most, and some.
    assert.ok(state.drawn.arrows >= 2 && state.drawn.arrows <= length / 150 + 1, `${state.drawn.arrows} arrows on ${length} px`);
    // A click on the finish marker opens the last point's popup.
    const popup = await clickAt(run.page, lastX, lastY);
    assert.match(popup.text, /^Latitude: .*\nLongitude: .*\nDistance: \d+\.\d{3} km/);
    assert.equal(popup.text.split('\n')[0], `Latitude: ${state.points[state.points.length - 1].lat.toFixed(6)}`);
    assertClean(run);
  });

  test('a click anywhere on a leg opens the popup of its nearer end; beside the path, none', async () => {
    const run = await open(write(RUNS, { style: 'open-street' }));
    const cases = [
      { t: 0.3, off: 0, expected: POINTS[7] },
      { t: 0.7, off: 0, expected: POINTS[8] },
      { t: 0.45, off: 3, expected: POINTS[7] },
      { t: 0.5, off: 20, expected: null },
    ];
    for (const { t, off, expected } of cases) {
      // A popup may pan the map: the leg, from Route A (point 7) to Route B
      // (point 8), is found afresh for each click.
      const { points } = await pageState(run.page);
      const [a, b] = [points[7], points[8]];
      const at = [a.x + t * (b.x - a.x), a.y + t * (b.y - a.y) + off];
      const popup = await clickAt(run.page, ...at);
      assert.equal(popup?.text ?? null, expected && popupText(expected), `at ${at}`);
      if (popup) await closePopup(run.page);
    }
    assertClean(run);
  });

  test('arrows point the way each run goes, in the path colour', async () => {
    const gpx = path.join(out, 'east-west.gpx');
    // Two long straight tracks, one eastward, one westward.
    fs.writeFileSync(gpx, `<?xml version="1.0"?><gpx version="1.1">
<trk><trkseg><trkpt lat="47.00" lon="8.00"/><trkpt lat="47.00" lon="8.10"/></trkseg></trk>
<trk><trkseg><trkpt lat="47.02" lon="8.10"/><trkpt lat="47.02" lon="8.00"/></trkseg></trk></gpx>`);
    const run = await open(write(gpx, { style: 'open-street', colour: 'blue' }));
    const { points, drawn } = await pageState(run.page);

    // Across each track, 5 px off the line: blue only where an arrow's wing
    // is. An arrow's wide end is behind its tip, so the wings come after the
    // tip the way the track goes.
    const wings = async (from, to) => {
      const places = [];
      for (let x = Math.ceil(Math.min(from.x, to.x)); x < Math.max(from.x, to.x); x++) places.push([x, from.y - 5]);
      const pixels = await canvasPixels(run.page, places);
      return places.filter((_, k) => pixels[k][3] > 0 && pixels[k][2] > 200).map(([x]) => x);
    };
    const east = await wings(points[0], points[1]);
    const west = await wings(points[2], points[3]);

    assert.ok(drawn.arrows >= 4, JSON.stringify(drawn));
    assert.ok(east.length > 0 && west.length > 0);
    // The first arrow's middle is 75 px along each track, from the west end
    // going east and from the east end going west; its wings lie behind it.
    const eastMiddle = points[0].x + 75;
    const westMiddle = points[2].x - 75;
    assert.ok(east[0] >= eastMiddle - 7 && east[0] < eastMiddle, `east wings from ${east[0]}, middle ${eastMiddle}`);
    const westWing = west[west.length - 1];
    assert.ok(westWing <= westMiddle + 7 && westWing > westMiddle, `west wings to ${westWing}, middle ${westMiddle}`);
    assertClean(run);
  });
});

describe('keyless page: the summary folds', () => {
  const gpx = path.join(samplesDir, 'osmand-track-large.gpx');
  // The panel's box and whether its figures show, and how many of the
  // track's points lie in the map but outside the panel.
  const layout = (page) =>
    page.evaluate(() => {
      const map = window.watched.map;
      const mapBox = map.getContainer().getBoundingClientRect();
      const panel = document.querySelector('.plotwise-summary').getBoundingClientRect();
      const pts = window.watched.track().points;
      let clear = 0;
      for (let i = 0; i < pts.count; i++) {
        const at = map.latLngToContainerPoint([pts.lat[i], pts.lon[i]]);
        const x = at.x + mapBox.left;
        const y = at.y + mapBox.top;
        const inMap = x >= mapBox.left && x <= mapBox.right && y >= mapBox.top && y <= mapBox.bottom;
        const underPanel = x >= panel.left && x <= panel.right && y >= panel.top && y <= panel.bottom;
        if (inMap && !underPanel) clear++;
      }
      return {
        figures: document.querySelector('.plotwise-summary table').getClientRects().length > 0,
        panel: { width: panel.width, height: panel.height },
        clear,
        count: pts.count,
      };
    });

  test('a click on its title folds and unfolds it; the track is fitted clear of it', async () => {
    const run = await open(write(gpx, { style: 'open-street' }));

    const unfolded = await layout(run.page);
    await run.page.click('.plotwise-summary-title');
    const folded = await layout(run.page);
    await run.page.click('.plotwise-summary-title');
    const again = await layout(run.page);

    assert.equal(unfolded.figures, true);
    assert.equal(unfolded.clear, unfolded.count, JSON.stringify(unfolded));
    assert.equal(folded.figures, false);
    assert.ok(folded.panel.height < 30 && folded.panel.width < unfolded.panel.width, JSON.stringify(folded));
    assert.equal(again.figures, true);
    assertClean(run);
  });

  test('a 390 px wide window: the summary starts folded and the whole track shows beside it', async () => {
    const run = await open(write(gpx, { style: 'open-street' }), { width: 390, height: 700 });

    const state = await layout(run.page);

    assert.equal(state.figures, false);
    assert.equal(state.clear, state.count, JSON.stringify(state));
    assertClean(run);
  });

  test('a popup that would open under the summary is panned clear of it, in the view', async () => {
    const run = await open(write(RUNS, { style: 'open-street', content: 'markers' }));
    // The lake brought just under the panel's lower left corner: its popup
    // opens upwards, over the panel.
    await run.page.evaluate(() => new Promise((resolve) => {
      const map = window.watched.map;
      const panel = document.querySelector('.plotwise-summary').getBoundingClientRect();
      const mapBox = map.getContainer().getBoundingClientRect();
      const lake = map.latLngToContainerPoint([47.05, 8.06]);
      map.once('moveend', resolve);
      map.panBy([lake.x - (panel.left - mapBox.left + 30), lake.y - (panel.bottom - mapBox.top + 40)], { animate: false });
    }));

    const popup = await clickIcon(run.page, 1);
    await run.page.waitForFunction(() => !(window.watched.map._panAnim && window.watched.map._panAnim._inProgress));
    const boxes = await run.page.evaluate(() => {
      const rect = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; };
      return {
        popup: rect(document.querySelector('.leaflet-popup')),
        panel: rect(document.querySelector('.plotwise-summary')),
        map: rect(document.getElementById('map')),
      };
    });

    assert.ok(popup.text.startsWith('Lake\n'));
    const { popup: p, panel, map } = boxes;
    const overlaps = p.right > panel.left && p.left < panel.right && p.top < panel.bottom && p.bottom > panel.top;
    assert.ok(!overlaps, JSON.stringify(boxes));
    assert.ok(p.left >= map.left && p.right <= map.right && p.top >= map.top && p.bottom <= map.bottom, JSON.stringify(boxes));
    assertClean(run);
  });
});

describe('keyless page: times', () => {
  test('every time the figures read counts on the page as they read it and shows in its own zone or UTC; others as written', async () => {
    const gpx = path.join(fixturesDir, 'times.gpx');
    // Written 2024-06-01T08:00:00Z, 2024-06-01T10:10:00+02, 2024-06-01T08:30:00 (no zone: UTC), not a time,
    // 2024-06-01T08:50:00.000Z.
    const shownAs = ['2024-06-01 08:00:00 UTC', '2024-06-01 10:10:00 +02:00', '2024-06-01 08:30:00 UTC', 'not a time',
      '2024-06-01 08:50:00 UTC'];
    const start = Date.UTC(2024, 5, 1, 8) / 1000;
    const stats = JSON.parse(execFileSync(cli, ['--stats', '--json', gpx], { encoding: 'utf8' }));
    const run = await open(write(gpx, { style: 'open-street', content: 'markers+path' }));

    const seconds = await run.page.evaluate(() => Array.from(window.watched.track().points.time, (t) => (isNaN(t) ? null : t)));
    // A time without a zone is UTC, in the browser's zone too.
    assert.deepEqual(seconds, [start, start + 600, start + 1800, null, start + 3000]);
    assert.equal(stats.duration_s, seconds[4] - seconds[0]);
    assert.equal(stats.points_without_time, 1);
    for (const [i, time] of shownAs.entries()) {
      const popup = await clickIcon(run.page, i);
      assert.ok(popup.text.endsWith(`\nTime: ${time}`), popup.text);
      await closePopup(run.page);
    }
    // Coloured by speed: the two legs between read times, 10 and 20 minutes
    // long; none to or from the point without one.
    const legend = await run.page.evaluate(() => {
      const select = document.getElementById('plotwise-colour-by');
      select.value = 'speed';
      select.dispatchEvent(new Event('change'));
      return Array.from(document.querySelectorAll('.plotwise-legend span'), (span) => span.textContent);
    });
    const leg = haversine(47.0, 8.0, 47.01, 8.0);
    assert.deepEqual(legend, [`${((leg / 1200) * 3.6).toFixed(1)} km/h`, `${((leg / 600) * 3.6).toFixed(1)} km/h`]);
    assertClean(run);
  });
});

test("keyless page: distances along the earth's radius the page carries", async () => {
  // The figures' radius is written into the page; a page given twice that
  // measures twice as far.
  const page = write(RUNS, { style: 'open-street', content: 'markers' });
  const html = fs.readFileSync(page, 'latin1');
  assert.ok(html.includes('"earthRadiusM":6371.071e3,'));
  fs.writeFileSync(page, html.replace('"earthRadiusM":6371.071e3,', '"earthRadiusM":12742.142e3,'), 'latin1');
  const run = await open(page);

  const popup = await clickIcon(run.page, 4);
  assert.match(popup.text, new RegExp(`\nDistance: ${(Math.round(2 * POINTS[4].metres) / 1000).toFixed(3)} km\n`));
  assertClean(run);
});

describe('keyless page: path colour and profile controls', () => {
  test('the path coloured by elevation and by speed draws with a legend, and back to plain', async () => {
    const gpx = path.join(samplesDir, 'garmin-connect-run-lon-first.gpx');
    const run = await open(write(gpx, { style: 'open-street', content: 'path', colour: 'black' }));
    const choose = (by) =>
      run.page.evaluate((value) => {
        const select = document.getElementById('plotwise-colour-by');
        select.value = value;
        select.dispatchEvent(new Event('change'));
        const legend = document.querySelector('.plotwise-legend');
        return { shown: legend.style.display !== 'none', text: legend.innerText, segments: window.watched.track().drawn.segments };
      }, by);
    const colours = () => trackColours(run.page);

    const options = await run.page.evaluate(() => Array.from(document.querySelectorAll('#plotwise-colour-by option'), (o) => o.value));
    assert.deepEqual(options, ['plain', 'elevation', 'speed', 'hr'], 'the run has heart rates');
    assert.ok((await colours()).black > 100);

    const byElevation = await choose('elevation');
    assert.ok(byElevation.shown && / m\n?.* m$/s.test(byElevation.text), byElevation.text);
    assert.ok(byElevation.segments > 100);
    const elevationColours = await colours();
    assert.ok(elevationColours.coloured > 100 && elevationColours.black === 0, JSON.stringify(elevationColours));

    const bySpeed = await choose('speed');
    assert.ok(bySpeed.shown && /km\/h/.test(bySpeed.text), bySpeed.text);
    assert.ok((await colours()).coloured > 100);

    const plain = await choose('plain');
    assert.equal(plain.shown, false);
    assert.ok((await colours()).black > 100);
    assertClean(run);
  });

  test('hiding the profile gives the map its strip', async () => {
    const gpx = path.join(samplesDir, 'garmin-connect-run-lon-first.gpx');
    const run = await open(write(gpx, { style: 'open-street', content: 'path' }));
    const heights = () =>
      run.page.evaluate(() => ({
        map: document.getElementById('map').getBoundingClientRect().height,
        window: window.innerHeight,
        profile: document.getElementById('plotwise-profile').getBoundingClientRect().height,
      }));

    const shown = await heights();
    await run.page.click('#plotwise-show-profile');
    const hidden = await heights();

    assert.ok(shown.profile > 50 && shown.map < shown.window - 50, JSON.stringify(shown));
    assert.equal(hidden.profile, 0);
    assert.equal(hidden.map, hidden.window);
    assertClean(run);
  });
});

describe('keyless page: units', () => {
  const mi = (m) => `${(Math.round((m / 1609.344) * 1000) / 1000).toFixed(3)} mi`;
  const ft = (m) => `${Math.round(m / 0.3048)} ft`;
  const mph = (mps) => `${(Math.round((mps / 0.44704) * 10) / 10).toFixed(1)} mph`;
  const summaryRows = (page) => page.evaluate(() =>
    Object.fromEntries(Array.from(document.querySelector('.plotwise-summary table').rows, (row) => [row.cells[0].textContent, row.cells[1].textContent])));
  const switchTo = (page, label) => page.evaluate((label) => {
    Array.from(document.querySelectorAll('.plotwise-units button')).find((b) => b.textContent === label).click();
  }, label);

  test('a page written for imperial units opens in them; the switch turns summary, popup and legend to km and back', async () => {
    const gpx = path.join(samplesDir, 'garmin-connect-run-lon-first.gpx');
    const stats = JSON.parse(execFileSync(cli, ['--stats', '--json', gpx], { encoding: 'utf8' }));
    const page = write(gpx, { style: 'open-street', content: 'markers+path' });
    const html = fs.readFileSync(page, 'latin1');
    assert.ok(html.includes('"units":"metric"'));
    fs.writeFileSync(page, html.replace('"units":"metric"', '"units":"imperial"'), 'latin1');
    const run = await open(page);
    await run.page.evaluate(() => window.localStorage.removeItem('plotwise-units'));
    await run.page.reload();
    await run.page.waitForFunction(() => window.watched.drawnAt !== undefined);

    const imperial = await summaryRows(run.page);
    assert.deepEqual(
      [imperial.Distance, imperial.Ascent, imperial.Descent, imperial.Elevation, imperial.Speed, imperial['Moving speed']],
      [mi(stats.distance_m), ft(stats.ascent_m), ft(stats.descent_m),
        `${Math.round(stats.min_ele_m / 0.3048)} to ${ft(stats.max_ele_m)}`, mph(stats.avg_speed_mps), mph(stats.moving_speed_mps)]);
    const { x, y } = (await pageState(run.page)).points[5];
    const before = await clickIcon(run.page, 5);
    const { dist, ele } = await run.page.evaluate(() => ({ dist: window.watched.track().points.dist[5], ele: window.watched.track().points.ele[5] }));
    assert.match(before.text, new RegExp(`\nDistance: ${mi(dist)}\nElevation: ${ft(ele)}\n`));
    assert.ok(x >= 0 && y >= 0);

    await switchTo(run.page, 'km');
    const metric = await summaryRows(run.page);
    const after = await run.page.evaluate(() => document.querySelector('.leaflet-popup-content').innerText);
    assert.equal(metric.Distance, `${(Math.round(stats.distance_m) / 1000).toFixed(3)} km`);
    assert.equal(metric.Speed, `${(Math.round(stats.avg_speed_mps * 3.6 * 10) / 10).toFixed(1)} km/h`);
    assert.match(after, new RegExp(`\nDistance: ${(Math.round(dist) / 1000).toFixed(3)} km\nElevation: ${Math.round(ele)} m\n`));

    // Remembered: the next page opens in the units last chosen, whatever it was written for.
    await switchTo(run.page, 'mi');
    const again = await open(write(gpx, { style: 'open-street', content: 'path' }));
    assert.equal((await summaryRows(again.page)).Distance, mi(stats.distance_m));
    await again.page.evaluate(() => window.localStorage.removeItem('plotwise-units'));
    assertClean(again);
  });
});

describe('keyless page: segments', () => {
  // segments.gpx: a walk in Denver, then two walks in Taipei whose segments
  // lie out of time order, then a second track back in Denver.
  test('no line and no distance across the step into a later segment', async () => {
    const run = await open(write(path.join(samplesDir, '..', 'segments.gpx'), { style: 'open-street', content: 'path' }));
    const state = await pageState(run.page);
    const held = await run.page.evaluate(() => {
      const pts = window.watched.track().points;
      return { starts: pts.segmentStarts, dist: Array.from(pts.dist) };
    });
    const middle = (a, b) => [(state.points[a].x + state.points[b].x) / 2, (state.points[a].y + state.points[b].y) / 2];
    const [acrossThePacific] = await canvasPixels(run.page, [middle(2, 3)]);

    assert.deepEqual(held.starts, [3, 5]);
    assert.equal(held.dist[3], held.dist[2]);
    assert.equal(held.dist[5], held.dist[4]);
    assert.ok(held.dist[7] > held.dist[6] && held.dist[8] === 0, JSON.stringify(held.dist));
    assert.equal(acrossThePacific[3], 0, 'a line from Denver to Taipei');
    assert.ok(state.drawn.segments > 0);
    assertClean(run);
  });
});

describe('keyless page: summary of days and planned times', () => {
  // days.gpx: a track over twenty days, a route of 25.7 km whose planned
  // times span 28 s, and a waypoint at 3,000 m off the way.
  const rowsOf = (page, selector) => page.$eval(selector,
    (table) => Array.from(table.rows, (row) => [row.cells[0].textContent, row.cells[1].textContent]));

  test('a duration of days is written with them, a route shows no time or speed, and the range and span are the way\'s', async () => {
    const run = await open(write(path.join(fixturesDir, 'days.gpx'), { style: 'open-street', content: 'path' }));
    const total = await rowsOf(run.page, '.plotwise-summary table');
    await run.page.evaluate(() => document.querySelectorAll('.plotwise-summary summary')[1].click());
    const route = await rowsOf(run.page, '.plotwise-summary details table');

    assert.deepEqual(Object.fromEntries(total), {
      Distance: '25.909 km', Ascent: '20 m', Descent: '0 m', Elevation: '900 to 1020 m',
      Start: '2024-06-01 00:00:00 UTC', End: '2024-06-21 05:31:12 UTC', Time: '20 d 05:31:12',
      'Moving time': '0:01:00', Speed: '0.0 km/h', 'Moving speed': '6.7 km/h',
    });
    assert.deepEqual(route, [
      ['Distance', '25.686 km'], ['Ascent', '0 m'], ['Descent', '0 m'], ['Elevation', '900 to 900 m'],
      ['Start', '2024-07-01 10:00:00 UTC'], ['End', '2024-07-01 10:00:28 UTC'], ['Elapsed', '0:00:28'],
    ]);
    assertClean(run);
  });
});

describe('keyless page: tracks by name and colour', () => {
  test('choosing a track in the summary draws it over the others, which fade, and fits the map to it clear of the summary', async () => {
    const run = await open(write(RUNS, { style: 'open-street' }));
    const captions = await run.page.evaluate(() => Array.from(document.querySelectorAll('.plotwise-summary summary'), (s) => s.textContent));
    const before = await pageState(run.page);
    const view = await run.page.evaluate(() => [window.watched.map.getCenter(), window.watched.map.getZoom()]);

    await run.page.evaluate(() => new Promise((resolve) => {
      window.watched.map.once('moveend', resolve);
      document.querySelectorAll('.plotwise-summary summary')[1].click();
    }));
    const state = await pageState(run.page);
    const panel = await run.page.evaluate(() => {
      const map = window.watched.map.getContainer().getBoundingClientRect();
      const box = document.querySelector('.plotwise-summary').getBoundingClientRect();
      return { left: box.left - map.left, bottom: box.bottom - map.top };
    });

    // The second track, points 5 and 6, fills the view beside or below the panel and clear of the bottom-left controls.
    const [a, b] = [state.points[5], state.points[6]];
    assert.ok(Math.abs(b.x - a.x) > 150 || Math.abs(b.y - a.y) > 150, JSON.stringify([a, b]));
    assert.ok([a, b].every((p) => p.x > 0 && p.y > 0 && p.x < 900 && p.y < 600 && (p.x < panel.left || p.y > panel.bottom)),
      JSON.stringify({ a, b, panel }));
    assert.ok(Math.abs(before.points[6].x - before.points[5].x) < Math.abs(b.x - a.x));
    // Seen whole again: drawn wider, at full strength; the first track faded.
    await run.page.evaluate(([centre, zoom]) => window.watched.map.setView(centre, zoom, { animate: false }), view);
    const whole = (await pageState(run.page)).points;
    const middle = (i) => [(whole[i].x + whole[i + 1].x) / 2, (whole[i].y + whole[i + 1].y) / 2];
    const [x, y] = middle(5);
    const [chosen, wide, faded] = await canvasPixels(run.page, [[x, y], [x + 3, y - 3], middle(2)]);
    assert.deepEqual(chosen, [0x1f, 0x78, 0xb4, 255]);
    assert.equal(wide[3], 255);
    assert.ok(faded[3] > 40 && faded[3] < 120 && faded[0] > 200, `faded ${faded}`);

    // Closed, all are drawn alike again.
    await run.page.evaluate(() => document.querySelectorAll('.plotwise-summary summary')[1].click());
    assert.equal(await run.page.evaluate(() => window.watched.track().chosen), -1);
    assert.equal(captions.length, 3);
    assertClean(run);
  });

  test('tracks go by their names in the summary, the title names the first track and the file; a track without a name goes by the file name', async () => {
    const gpx = path.join(out, 'unnamed.gpx');
    fs.writeFileSync(gpx, `<?xml version="1.0"?><gpx version="1.1">
<trk><trkseg><trkpt lat="47.00" lon="8.00"/><trkpt lat="47.00" lon="8.10"/></trkseg></trk></gpx>`);
    const unnamed = await open(write(gpx, { style: 'open-street' }));
    assert.equal(await unnamed.page.title(), 'unnamed.gpx');
    assert.equal(await unnamed.page.evaluate(() => document.querySelector('.plotwise-run-name').textContent), 'unnamed.gpx');
    assertClean(unnamed);
    const named = await open(write(RUNS, { style: 'open-street' }));
    assert.equal(await named.page.title(), 'Morning \u2014 runs.gpx');
    assert.deepEqual(await named.page.evaluate(() => Array.from(document.querySelectorAll('.plotwise-summary summary'), (s) => s.textContent)),
      ['Morning', 'Afternoon', 'Plan']);
    assertClean(named);
  });
});

describe('keyless page: sensors', () => {
  // Four track points with elevation, time, heart rate and cadence; the
  // second also with power and temperature, which one point is too few to
  // profile. The page's data is written here in the page's own form.
  const DATA = ['Teshc', 47.0, 8.0, 1200, 1717228800, 120, 80,
    'eshcpa', 47.001, 8.0, 1210, 60, 130, 82, 250, 21.5,
    'eshc', 47.002, 8.0, 1220, 60, 140, 84,
    47.003, 8.0, 1215, 60, 150, 86];
  function sensorPage() {
    const gpx = path.join(out, 'sensors.gpx');
    fs.writeFileSync(gpx, `<?xml version="1.0"?><gpx version="1.1"><trk><trkseg>${
      [0, 1, 2, 3].map((k) => `<trkpt lat="${47 + k / 1000}" lon="8"/>`).join('')}</trkseg></trk></gpx>`);
    const page = write(gpx, { style: 'open-street', content: 'path', colour: 'black' });
    const html = fs.readFileSync(page, 'latin1');
    fs.writeFileSync(page, html.replace(/(class="plotwise-points">)\[[^\]]*\]/, `$1${JSON.stringify(DATA)}`), 'latin1');
    return page;
  }

  test('popups show the sensors; the profile offers the series the file has and draws each; the path colours by heart rate', async () => {
    const run = await open(sensorPage());
    const { points } = await pageState(run.page);
    const popup = await clickAt(run.page, points[1].x, points[1].y);
    await closePopup(run.page);
    const series = await run.page.evaluate(() => Array.from(document.querySelectorAll('#plotwise-profile-series option'), (o) => o.textContent));
    const drawings = await run.page.evaluate(() => {
      const select = document.getElementById('plotwise-profile-series');
      const canvas = document.getElementById('plotwise-profile');
      return Array.from(select.options, (option) => {
        select.value = option.value;
        select.dispatchEvent(new Event('change'));
        return canvas.toDataURL();
      });
    });
    const before = await trackColours(run.page);
    const legend = await run.page.evaluate(() => {
      const select = document.getElementById('plotwise-colour-by');
      select.value = 'hr';
      select.dispatchEvent(new Event('change'));
      return Array.from(document.querySelectorAll('.plotwise-legend span'), (span) => span.textContent);
    });
    const after = await trackColours(run.page);

    assert.match(popup.text, /\nHeart rate: 130 bpm\nCadence: 82 rpm\nPower: 250 W\nTemperature: 21\.5 \u00b0C$/);
    assert.deepEqual(series, ['Elevation', 'Speed', 'Heart rate', 'Cadence']);
    assert.equal(new Set(drawings).size, drawings.length, 'each series draws a profile of its own');
    assert.deepEqual(legend, ['120 bpm', '150 bpm']);
    assert.ok(before.black > 0 && before.coloured === 0, JSON.stringify(before));
    assert.ok(after.coloured > 0 && after.black === 0, JSON.stringify(after));
    assertClean(run);
  });

  test('a file with each sensor form shows them through plotwise-cli as --stats reads them', async () => {
    const gpx = path.join(samplesDir, '..', 'sensor-forms.gpx');
    const stats = JSON.parse(execFileSync(cli, ['--stats', '--json', gpx], { encoding: 'utf8' }));
    const run = await open(write(gpx, { style: 'open-street', content: 'markers+path' }));
    const series = await run.page.evaluate(() => Array.from(document.querySelectorAll('#plotwise-profile-series option'), (o) => o.textContent));
    const popups = [];
    for (const i of [1, 3, 6]) {
      popups.push((await clickIcon(run.page, i)).text);
      await closePopup(run.page);
    }

    assert.deepEqual(series, ['Elevation', 'Speed', 'Heart rate', 'Cadence', 'Power', 'Temperature']);
    assert.match(popups[0], new RegExp(`\nHeart rate: ${stats.hr_min_bpm} bpm\nCadence: ${stats.cadence_min_rpm} rpm\nTemperature: 21\.5 \u00b0C$`));
    assert.match(popups[1], /\nHeart rate: 171 bpm\nPower: 250 W$/);
    assert.match(popups[2], /\nHeart rate: 120 bpm\nPower: 190 W$/);
    assertClean(run);
  });

  test('in imperial units a temperature shows in \u00b0F', async () => {
    const run = await open(sensorPage());
    await run.page.evaluate(() => document.querySelector('.plotwise-units button[value="imperial"]').click());
    const { points } = await pageState(run.page);
    const popup = await clickAt(run.page, points[1].x, points[1].y);
    await run.page.evaluate(() => window.localStorage.removeItem('plotwise-units'));

    assert.match(popup.text, /\nTemperature: 70\.7 \u00b0F$/);
    assertClean(run);
  });
});
