// The collection page's decoder, run in Node on a page that plotwise-cli
// wrote: every coordinate reads back as the double its text stands for (to
// the 7 decimals packed), and so do elevations, times and names.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { cli, fixturesDir, repoDir, tempFolder } from '../lib/harness.mjs';
import { partBytes, partRecords, withSegmentStarts } from '../lib/parts.mjs';

// Values made in the decoder's own realm, as plain ones of this one.
const plain = (value) => JSON.parse(JSON.stringify(value));
const SCRIPT = path.join(repoDir, 'src/pages/keyless/script/collection-data.js');

/** The page's decoder, over the sections of a page as its document would give them. */
function decoderFor(html) {
  const at = html.indexOf('<div id="map"></div>');
  const elements = Array.from(html.slice(at).matchAll(/<script type="[^"]*" class="(plotwise-pack|plotwise-file)">([^<]*)<\/script>/g),
    ([, kind, text]) => ({ classList: { contains: (name) => name === kind }, textContent: text }));
  elements.forEach((element, i) => { element.nextElementSibling = elements[i + 1] ?? null; });
  const document = { getElementById: (id) => (id === 'map' ? { nextElementSibling: elements[0] ?? null } : null) };
  const settings = JSON.parse(/<script type="application\/json" id="plotwise-settings">([^<]*)<\/script>/.exec(html)[1]);
  // Node has no Uint8Array.fromBase64 yet: the page's fallback is read.
  const page = vm.createContext({ document, atob, TextDecoder, L: {}, ELEMENTS: { W: 0, T: 1, R: 2 } });
  vm.runInContext(fs.readFileSync(SCRIPT, 'utf8'), page);
  return { page, settings };
}

// tricky-coordinates.gpx, point by point: the coordinates as written, what
// they read as once packed (text of up to 7 decimals), and the rest.
const W = 0, T = 1, R = 2;
const POINTS = [
  { run: 0, element: W, lat: '0', lon: '0', name: '=Null Island &amp; Z&#252;rich' },
  { run: 0, element: W, lat: '90', lon: '180', name: '=Z\u00fcrich' },
  { run: 0, element: W, lat: '-90', lon: '-180' },
  { run: 1, element: T, lat: '45.1234568', lon: '-7.0000000', ele: 1234.567, time: '2024-06-01T08:00:00.123Z' },
  { run: 1, element: T, lat: '007.5', lon: '-000.25', ele: -12.5, time: '2024-06-01T08:00:01Z' },
  { run: 1, element: T, lat: '+12', lon: '179.9999999', ele: 0 },
  { run: 1, element: T, lat: '-89.9999999', lon: '-179.9999999', time: '2024-06-01T08:00:03Z' },
  { run: 1, element: T, lat: '0.0000001', lon: '0.0000001', name: '=Tiny' },
  { run: 1, element: T, lat: '1.5', lon: '2.5' },
  { run: 1, element: T, lat: '1.5', lon: '2.5' },
  { run: 1, element: T, lat: '1.5', lon: '2.5' },
  { run: 1, element: T, lat: '1.5', lon: '2.5' },
  { run: 1, element: T, lat: '1.50', lon: '2.500' },
  { run: 1, element: T, lat: '-0.5', lon: '0.1234567' },
  { run: 2, element: R, lat: '10', lon: '20' },
  { run: 2, element: R, lat: '10', lon: '20' },
];

test('the packed points of a page plotwise-cli wrote decode to exactly the values written', () => {
  const out = tempFolder('plotwise-decoder-');
  const pagePath = path.join(out, 'tricky.htm');
  execFileSync(cli, ['--one-page', pagePath, path.join(fixturesDir, 'tricky-coordinates.gpx')], { stdio: 'pipe' });
  const { page, settings } = decoderFor(fs.readFileSync(pagePath, 'latin1'));

  const coll = page.readCollection(settings);
  const file = coll.files[0];
  const pts = page.filePoints(coll, file, settings);

  assert.equal(coll.files.length, 1);
  assert.equal(file.error, undefined);
  assert.equal(coll.count, POINTS.length);
  assert.deepEqual(plain(pts.runStarts), [0, 3, 14]);
  assert.deepEqual(plain(pts.runElements), [W, T, R]);
  assert.deepEqual(plain(Array.from(pts.runNames)), [[1, '~Tricky &lt;one&gt;']]);
  const wrong = [];
  POINTS.forEach((p, i) => {
    const expect = (what, shown, wanted) => {
      if (!Object.is(shown, wanted)) wrong.push(`point ${i} ${what}: ${shown}, not ${wanted}`);
    };
    expect('lat', pts.lat[i], Number(p.lat) + 0);
    expect('lon', pts.lon[i], Number(p.lon) + 0);
    expect('ele', pts.ele[i], p.ele ?? NaN);
    expect('time', pts.time[i], p.time ? Date.parse(p.time) / 1000 : NaN);
    expect('name', pts.names.get(i), p.name);
    // The place on the map is Leaflet's projection, from the same double.
    const rad = Math.PI / 180;
    const sine = Math.sin(Math.max(Math.min(Number(p.lat), 85.0511287798), -85.0511287798) * rad);
    expect('x', coll.x[i], (Number(p.lon) + 180) / 360);
    expect('y', coll.y[i], 0.5 - Math.log((1 + sine) / (1 - sine)) / (4 * Math.PI));
  });
  assert.deepEqual(wrong, []);
  // Every run's ends are drawn at every zoom; equal points need no other.
  for (const [from, to] of [[3, 13], [14, 15]]) assert.deepEqual([coll.level[from], coll.level[to]], [0, 0]);
  assert.ok(Array.from(coll.level.subarray(9, 12)).every((level) => level === 15), Array.from(coll.level).join());
});

test('a pack cut short is reported on its file, and the files after it still read', () => {
  const out = tempFolder('plotwise-decoder-');
  const pagePath = path.join(out, 'two.htm');
  execFileSync(cli, ['--one-page', pagePath, path.join(fixturesDir, 'tricky-coordinates.gpx'), path.join(fixturesDir, 'runs.gpx')], { stdio: 'pipe' });
  const html = fs.readFileSync(pagePath, 'latin1').replace(/(class="plotwise-pack">)([^<]*)/, (m, open, text) => open + text.slice(0, 40));
  const { page, settings } = decoderFor(html);

  const coll = page.readCollection(settings);

  assert.equal(coll.files.length, 2);
  assert.match(coll.files[0].error, /end/);
  assert.equal(coll.files[0].runCount, 0);
  assert.equal(coll.files[1].error, undefined);
  assert.equal(coll.files[1].pointCount, 9);
  assert.deepEqual(plain(Array.from(coll.runFile)), [1, 1, 1, 1]);
});

test('a run longer than a piece reads as one run, its legs going on from piece to piece', () => {
  const out = tempFolder('plotwise-decoder-');
  // Lengths around the pieces of 16,384 points the writer cuts runs into.
  const lengths = [16383, 16384, 16385, 32769];
  const gpx = path.join(out, 'long.gpx');
  const tracks = lengths.map((n, t) => {
    const points = Array.from({ length: n }, (_, i) =>
      `<trkpt lat="${(10 * t + i * 1e-4).toFixed(7)}" lon="${(((i * 7919) % 1000) * 1e-3).toFixed(3)}"><ele>${i % 97}</ele>${i % 5000 === 7 ? `<name>P${i}</name>` : ''}</trkpt>`);
    return `<trk><trkseg>${points.join('')}</trkseg></trk>`;
  });
  fs.writeFileSync(gpx, `<gpx>${tracks.join('')}</gpx>`);
  const pagePath = path.join(out, 'long.htm');
  execFileSync(cli, ['--one-page', pagePath, gpx], { stdio: 'pipe' });
  const { page, settings } = decoderFor(fs.readFileSync(pagePath, 'latin1'));

  const coll = page.readCollection(settings);
  const pts = page.filePoints(coll, coll.files[0], { ...settings, earthRadiusM: 6371071 });

  assert.equal(coll.files[0].error, undefined);
  assert.deepEqual(plain(Array.from(coll.runCount)), lengths);
  const starts = lengths.map((n, t) => lengths.slice(0, t).reduce((a, b) => a + b, 0));
  assert.deepEqual(plain(pts.runStarts), starts);
  const wrong = [];
  lengths.forEach((n, t) => {
    for (let i = 0; i < n; i++) {
      const k = starts[t] + i;
      if (pts.lat[k] !== Number((10 * t + i * 1e-4).toFixed(7)) || pts.lon[k] !== Number((((i * 7919) % 1000) * 1e-3).toFixed(3)) || pts.ele[k] !== i % 97)
        wrong.push(`run ${t} point ${i}`);
      if (i > 0 && !(pts.dist[k] > pts.dist[k - 1])) wrong.push(`run ${t} leg into ${i}: ${pts.dist[k - 1]} then ${pts.dist[k]}`);
      if ((i % 5000 === 7) !== pts.names.has(k)) wrong.push(`run ${t} name of ${i}`);
    }
    if (pts.dist[starts[t]] !== 0) wrong.push(`run ${t} starts at ${pts.dist[starts[t]]}`);
  });
  assert.deepEqual(wrong.slice(0, 10), []);
  assert.deepEqual(plain(pts.segmentStarts), []);
});

test('where a later segment starts, the distance along the run adds nothing, and the run stays one', () => {
  const out = tempFolder('plotwise-decoder-');
  const gpx = path.join(out, 'gap.gpx');
  const lons = [8, 8.001, 8.002, 8.05, 8.051, 9, 9.001];
  fs.writeFileSync(gpx, `<gpx><trk><trkseg>${lons.map((lon) => `<trkpt lat="47" lon="${lon}"/>`).join('')}</trkseg></trk></gpx>`);
  execFileSync(cli, ['--part', '--out-dir', out, gpx], { stdio: 'pipe' });
  const part = path.join(out, 'gap.plotwise-part');
  fs.writeFileSync(part, partBytes(withSegmentStarts(partRecords(fs.readFileSync(`${gpx}.plotwise-part`)), [3, 5])));
  const pagePath = path.join(out, 'gap.htm');
  execFileSync(cli, ['--one-page', pagePath, part], { stdio: 'pipe' });
  const { page, settings } = decoderFor(fs.readFileSync(pagePath, 'latin1'));

  const coll = page.readCollection(settings);
  const pts = page.filePoints(coll, coll.files[0], { ...settings, earthRadiusM: 6371071 });

  assert.equal(coll.files[0].error, undefined);
  assert.deepEqual(plain(Array.from(coll.runCount)), [7]);
  assert.deepEqual(plain(coll.runBreaks.get(0)), [3, 5]);
  assert.deepEqual(plain(pts.segmentStarts), [3, 5]);
  assert.deepEqual(plain(pts.runStarts), [0]);
  // Four legs of about 76 m, none across the gaps.
  assert.equal(pts.dist[3], pts.dist[2]);
  assert.equal(pts.dist[5], pts.dist[4]);
  assert.ok(Math.abs(pts.dist[6] - 4 * 75.85) < 1, `${Array.from(pts.dist)}`);
  // The segments' ends are drawn at every zoom.
  assert.deepEqual([0, 2, 3, 4, 5, 6].map((i) => coll.level[i]), [0, 0, 0, 0, 0, 0]);
});
