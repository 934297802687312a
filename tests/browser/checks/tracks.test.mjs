// Real and awkward tracks: distances along a dense recording, coordinates with
// leading zeros and signs, an empty track, and every sample file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { clickMarker, fixturesDir, gpxLines, gpxPoints, haversine, samplesDir, trackPoints, useBrowser } from '../lib/harness.mjs';

const session = useBrowser({ before, after });

const PROVIDERS = [
  { provider: 'google', style: 'google-road' },
  { provider: 'bing', style: 'bing-road' },
];

/** The distance the info window shows for marker `index`, in metres. */
async function shownDistance(page, index) {
  const { text } = await clickMarker(page, index);
  const match = /Distance: (\d+\.\d{3}) km$/.exec(text);
  assert.ok(match, text);
  return Number(match[1]) * 1000;
}

describe('distance along a dense real track', () => {
  // OsmAnd logged this walk about once a second: 4592 points, legs of a few
  // metres, where cutting each leg to whole metres loses over 100 m per km.
  const gpx = path.join(samplesDir, 'osmand-track-large.gpx');
  const points = trackPoints(gpx);
  const along = [0];
  const truncated = [0];
  for (let i = 1; i < points.length; i++) {
    const leg = haversine(points[i - 1].lat, points[i - 1].lng, points[i].lat, points[i].lng);
    along.push(along[i - 1] + leg);
    truncated.push(truncated[i - 1] + Math.trunc(leg));
  }
  const last = points.length - 1;
  const probes = [1, 10, 100, 500, 1000, 2000, 3000, 4000, last];
  // 1 m per km, plus the half metre the display rounds to.
  const tolerance = (i) => along[i] / 1000 + 0.5;

  test('the track is dense enough to tell whole-metre legs apart', () => {
    assert.equal(points.length, 4592);
    assert.ok(along[last] - truncated[last] > 100 * tolerance(last), `${along[last]} vs ${truncated[last]}`);
  });

  for (const { provider, style } of PROVIDERS) {
    test(`${provider}: shown distances match a great-circle sum within 1 m per km`, async () => {
      const run = await session.open(session.page(gpx, { style, content: 'markers+path' }));
      assert.deepEqual(run.errors, []);
      assert.equal(run.summary.markers.length, points.length);

      const misses = [];
      for (const i of probes) {
        const shown = await shownDistance(run.page, i);
        if (Math.abs(shown - along[i]) > tolerance(i)) misses.push(`point ${i}: shown ${shown} m, expected ${along[i].toFixed(1)} m`);
      }

      assert.deepEqual(misses, []);
    });
  }
});

describe('coordinates with leading zeros and signs', () => {
  // As written in leading-zeros.gpx, and the numbers they stand for.
  const CASES = [
    { lat: '046.5', lng: '007.9', at: [46.5, 7.9] },
    { lat: '-000.5', lng: '+0012', at: [-0.5, 12] },
    { lat: '00.25', lng: '010', at: [0.25, 10] },
    { lat: '0', lng: '0.5', at: [0, 0.5] },
    { lat: '+07.25', lng: '-0100.125', at: [7.25, -100.125] },
    { lat: ' 0046 ', lng: '9', at: [46, 9] },
    { lat: '.5', lng: '-.25', at: [0.5, -0.25] },
    { lat: '7.', lng: '000.', at: [7, 0] },
  ];
  for (const { provider, style } of PROVIDERS) {
    test(`${provider}: markers and info windows read the numbers as decimals`, async () => {
      const run = await session.open(session.page(path.join(fixturesDir, 'leading-zeros.gpx'), { style }));
      assert.deepEqual(run.errors, []);

      const shown = [];
      for (let i = 0; i < CASES.length; i++) {
        const { text } = await clickMarker(run.page, i);
        shown.push(/Latitude: (\S+)\nLongitude: (\S+)/.exec(text).slice(1).map(Number));
      }

      const expected = CASES.map((c) => c.at);
      assert.deepEqual(run.summary.markers.map((m) => [m.lat, m.lng]), expected);
      assert.deepEqual(shown, expected);
    });
  }
});

describe('a track without points', () => {
  const gpx = path.join(fixturesDir, 'empty.gpx');

  test('google: the map is made and fitted to nothing, without error', async () => {
    const run = await session.open(session.page(gpx, { style: 'google-satellite', content: 'markers+path' }));

    assert.deepEqual(run.errors, []);
    assert.equal(run.summary.maps.length, 1);
    assert.deepEqual(run.summary.maps[0].fittedTo, [null]);
    assert.deepEqual(run.summary.markers, []);
    assert.deepEqual(run.summary.polylines, []);
  });

  test('bing: the map shows the world, without error', async () => {
    const run = await session.open(session.page(gpx, { style: 'bing-road', content: 'markers+path' }));

    assert.deepEqual(run.errors, []);
    assert.equal(run.summary.maps.length, 1);
    assert.deepEqual(run.summary.markers, []);
  });
});

describe('every sample file', () => {
  const samples = fs.readdirSync(samplesDir).filter((name) => name.endsWith('.gpx')).sort();
  test('the samples are there', () => assert.ok(samples.length >= 30, `${samples.length} samples`));

  for (const { provider, style } of PROVIDERS) {
    test(`${provider}: one marker per point, at its coordinates, and a line through each segment and route`, async () => {
      const failures = [];
      for (const name of samples) {
        const expected = gpxPoints(path.join(samplesDir, name));
        const run = await session.open(session.page(path.join(samplesDir, name), { style, content: 'markers+path' }));
        const markers = run.summary.markers.map((m) => [m.lat, m.lng]);
        const lines = run.summary.polylines.map((l) => l.path);
        if (run.errors.length !== 0) failures.push(`${name}: ${run.errors.join('; ')}`);
        else if (JSON.stringify(markers) !== JSON.stringify(expected.map((p) => [p.lat, p.lng])))
          failures.push(`${name}: ${markers.length} markers for ${expected.length} points, or misplaced`);
        else if (JSON.stringify(lines) !== JSON.stringify(gpxLines(path.join(samplesDir, name))))
          failures.push(`${name}: ${lines.length} lines that do not follow the segments and routes`);
      }
      assert.deepEqual(failures, []);
    });
  }
});

describe('distances restart with each track', () => {
  // Two waypoints, then two tracks: each track's distance starts at its own
  // first point, never at the waypoints or the track before, and the step
  // into the first track's second segment adds nothing.
  const gpx = path.join(fixturesDir, 'waypoints-two-tracks.gpx');
  const points = gpxPoints(gpx);
  const lengthOf = (from, to) => {
    let sum = 0;
    for (let i = from + 1; i <= to; i++) sum += haversine(points[i - 1].lat, points[i - 1].lng, points[i].lat, points[i].lng);
    return sum;
  };
  // Waypoints 0-1, the first track 2-4 (two segments, one run), the second 5-7.
  const expected = [
    [0, 0],
    [2, 0],
    [3, lengthOf(2, 3)],
    [4, lengthOf(2, 3)],
    [5, 0],
    [7, lengthOf(5, 7)],
  ];

  for (const { provider, style } of PROVIDERS) {
    test(`${provider}: each track's first point shows 0.000 km and its last the track's own length`, async () => {
      const run = await session.open(session.page(gpx, { style, content: 'markers+path' }));
      assert.deepEqual(run.errors, []);
      assert.equal(run.summary.markers.length, points.length);

      for (const [index, metres] of expected) {
        const shown = await shownDistance(run.page, index);
        assert.ok(Math.abs(shown - metres) <= 0.5, `point ${index}: shown ${shown} m, expected ${metres.toFixed(1)} m`);
      }
    });
  }
});

describe('lines of two tracks beside two waypoints', () => {
  // The first track has a second segment of one point; the waypoints come
  // first in the file.
  const gpx = path.join(fixturesDir, 'waypoints-two-tracks.gpx');
  const points = gpxPoints(gpx).map((p) => [p.lat, p.lng]);

  for (const { provider, style } of PROVIDERS) {
    test(`${provider}: one line a track, none through the waypoints, none from one track or segment to the next`, async () => {
      const run = await session.open(session.page(gpx, { style, content: 'path' }));

      assert.deepEqual(run.errors, []);
      assert.deepEqual(run.summary.polylines.map((l) => l.path), [points.slice(2, 4), points.slice(5, 8)]);
      assert.ok(run.summary.polylines.every((l) => l.onMap));
    });
  }
});
