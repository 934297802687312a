// The keyless page's point data, without a browser: plotwise-cli writes the
// page of a table of awkward points, the page's own reader (points.js) reads
// its blocks in a bare script context, and each point must be what the table
// says the GPX file holds, worked out here without the program's rules.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import vm from 'node:vm';
import { cli, repoDir, tempFolder } from '../lib/harness.mjs';

const EARTH_RADIUS_M = 6371.071e3;
const utc = (...parts) => Date.UTC(...parts) / 1000;
const huge = '1' + '0'.repeat(308);

// Each point as written, and what the page must read from it; `shown: false`
// for a point the page must leave out.
const POINTS = [
  {
    gpx: `<wpt lat="&#9;046.50" lon=" +7.25 "><ele>0012.5</ele><time>2024-05-01T12:00:00+02:00</time>` +
      `<name>Caf&#233; "Le Mur" &amp; O'Neil</name></wpt>`,
    element: 'W', lat: 46.5, lon: 7.25, ele: 12.5, time: utc(2024, 4, 1, 10), name: `Café "Le Mur" & O'Neil`,
    shownTime: '2024-05-01 12:00:00 +02:00',
  },
  { gpx: '<trkpt lat="91" lon="0"/>', shown: false },
  { gpx: '<trkpt lat="1e1" lon="2"/>', shown: false },
  { gpx: `<trkpt lat="1" lon="${huge}"/>`, shown: false },
  { gpx: '<trkpt lat="undefined" lon="2"/>', shown: false },
  {
    gpx: '<trkpt lat=".5" lon="-.25"><ele>1e3</ele><time>2024-05-01T10:00:00.5Z</time></trkpt>',
    element: 'T', lat: 0.5, lon: -0.25, ele: NaN, time: utc(2024, 4, 1, 10) + 0.5, timeText: '2024-05-01T10:00:00.5Z',
    shownTime: '2024-05-01 10:00:00 UTC',
  },
  {
    gpx: '<trkpt lat="90" lon="-180"><time>2024-05-01T10:00:07</time></trkpt>',
    lat: 90, lon: -180, ele: NaN, time: utc(2024, 4, 1, 10, 0, 7), timeText: '2024-05-01T10:00:07',
    shownTime: '2024-05-01 10:00:07 UTC',
  },
  {
    gpx: '<trkpt lat="-0.000001" lon="179.9999999"><ele> -3 </ele><time>yesterday</time>' +
      '<name><![CDATA[</script><b>&]]></name></trkpt>',
    lat: -0.000001, lon: 179.9999999, ele: -3, time: NaN, timeText: 'yesterday', name: '</script><b>&',
    shownTime: 'yesterday',
  },
  {
    gpx: '<trkpt lat="1" lon="2"><time>1970-01-01T00:00:00.1Z</time></trkpt>',
    lat: 1, lon: 2, ele: NaN, time: 0.1, timeText: '1970-01-01T00:00:00.1Z', shownTime: '1970-01-01 00:00:00 UTC',
  },
  {
    gpx: '<trkpt lat="1" lon="2.001"><time>2024-05-01T10:00:00.3Z</time></trkpt>',
    lat: 1, lon: 2.001, ele: NaN, time: utc(2024, 4, 1, 10) + 0.3, timeText: '2024-05-01T10:00:00.3Z',
    shownTime: '2024-05-01 10:00:00 UTC',
  },
  {
    gpx: '<trkpt lat="1" lon="2.002"><time>2024-05-01T10:00:01Z</time></trkpt>',
    lat: 1, lon: 2.002, ele: NaN, time: utc(2024, 4, 1, 10, 0, 1), shownTime: '2024-05-01 10:00:01 UTC',
  },
  {
    gpx: '<trkpt lat="1" lon="2.003"><time>2024-01-01T01:30:00-0530</time></trkpt>',
    lat: 1, lon: 2.003, ele: NaN, time: utc(2024, 0, 1, 7), timeText: '2024-01-01T01:30:00-0530',
    shownTime: '2024-01-01 01:30:00 -05:30',
  },
  {
    gpx: '<trkpt lat="1" lon="2.004"><time>2024-01-01T00:30:59.9+02:00</time></trkpt>',
    lat: 1, lon: 2.004, ele: NaN, time: utc(2023, 11, 31, 22, 30, 59) + 0.9, timeText: '2024-01-01T00:30:59.9+02:00',
    shownTime: '2024-01-01 00:30:59 +02:00',
  },
  {
    gpx: '<rtept lat="-12.5" lon="130"><ele>7</ele><name>A&lt;B</name></rtept>',
    element: 'R', lat: -12.5, lon: 130, ele: 7, time: NaN, name: 'A<B',
  },
];

// Markup references decoded as the browser decodes them in a text area.
function decodeMarkup(markup) {
  const named = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };
  return markup.replace(/&(#x[0-9a-fA-F]+|#[0-9]+|[a-z]+);/g, (whole, ref) => {
    if (ref.startsWith('#x')) return String.fromCodePoint(parseInt(ref.slice(2), 16));
    if (ref.startsWith('#')) return String.fromCodePoint(parseInt(ref.slice(1), 10));
    return named[ref] ?? whole;
  });
}

function writePage() {
  const folder = tempFolder('plotwise-point-data-');
  const gpxPath = path.join(folder, 'points.gpx');
  let body = '';
  for (const point of POINTS) {
    const kind = /^<(wpt|trkpt|rtept)/.exec(point.gpx)[1];
    body += kind === 'wpt' ? point.gpx : kind === 'trkpt' ? `<trk><trkseg>${point.gpx}</trkseg></trk>` : `<rte>${point.gpx}</rte>`;
  }
  fs.writeFileSync(gpxPath, `<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.1">${body}</gpx>\n`);
  execFileSync(cli, ['--out-dir', folder, '--content', 'markers+path', gpxPath], { stdio: 'pipe' });
  return fs.readFileSync(path.join(folder, 'points-OpenStreetMap-Markers+Path.htm'), 'utf8');
}

// Runs the page's own reader on the page's blocks, with just enough of a
// document for it.
function readPageData(page) {
  const blocks = Array.from(
    page.matchAll(/<script type="application\/json" class="plotwise-points">([\s\S]*?)<\/script>/g),
    ([, text]) => ({ textContent: text }));
  const settings = JSON.parse(/<script type="application\/json" id="plotwise-settings">([\s\S]*?)<\/script>/.exec(page)[1]);
  const document = {
    getElementsByClassName: (name) => (name === 'plotwise-points' ? blocks : []),
    createElement: () => {
      let markup = '';
      return { set innerHTML(text) { markup = text; }, get value() { return decodeMarkup(markup); } };
    },
  };
  const context = vm.createContext({ document, Math, Map, Float64Array, JSON, Date, settings });
  const reader = fs.readFileSync(path.join(repoDir, 'src/pages/keyless/script/points.js'), 'utf8');
  vm.runInContext(`${reader}\nvar pts = readPoints(settings);`, context);
  return { pts: context.pts, settings, decodeText: context.decodeText, timeText: context.timeText, readableTime: context.readableTime };
}

test('the page reads every point as the file holds it, and leaves out those off the globe', () => {
  const { pts, settings, decodeText, timeText, readableTime } = readPageData(writePage());
  const shown = POINTS.filter((point) => point.shown !== false);

  assert.equal(settings.earthRadiusM, EARTH_RADIUS_M);
  assert.equal(pts.count, shown.length);
  shown.forEach((point, i) => {
    const where = `point ${i}: ${point.gpx.slice(0, 60)}`;
    assert.equal(pts.lat[i], point.lat, where);
    assert.equal(pts.lon[i], point.lon, where);
    assert.ok(Object.is(pts.ele[i], point.ele) || pts.ele[i] === point.ele, `${where}: elevation ${pts.ele[i]}`);
    if (Number.isNaN(point.time)) assert.ok(Number.isNaN(pts.time[i]), `${where}: time ${pts.time[i]}`);
    else assert.ok(Math.abs(pts.time[i] - point.time) < 1e-6, `${where}: time ${pts.time[i]} for ${point.time}`);
    const written = /<time>([^<]*)<\/time>/.exec(point.gpx)?.[1];
    if (written !== undefined) assert.equal(timeText(pts, i), point.timeText ?? written, where);
    // Shown in the zone its text gives, else in UTC, said so; as written when it does not read.
    if (written !== undefined) assert.equal(readableTime(pts, i), point.shownTime, where);
    const name = pts.names.get(i);
    assert.equal(name === undefined ? undefined : decodeText(name.slice(1)), point.name, where);
  });
  // Runs: the waypoint, each track, the route.
  assert.deepEqual(Array.from(pts.runElements), [0, ...shown.slice(1, -1).map(() => 1), 2]);
});
