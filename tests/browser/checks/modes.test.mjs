// Every map style in every content mode, on a small track: the page runs
// cleanly, asks for the right script, and places, shows, fits and draws what
// the choices say.
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import {
  BING_KEY, BING_SCRIPT, GOOGLE_KEY, GOOGLE_SCRIPT, ICONS, clickMarker, fixturesDir, haversine, pinsAddress, useBrowser,
} from '../lib/harness.mjs';

const SMALL = path.join(fixturesDir, 'small.gpx');
const POINTS = [
  { name: 'Start', lat: 51.48, lng: -0.01 },
  { name: 'North-east', lat: 51.495, lng: 0.03 },
  { name: 'East', lat: 51.47, lng: 0.045 },
  { name: 'South', lat: 51.46, lng: -0.02 },
  { name: 'West', lat: 51.475, lng: -0.035 },
];
const BOX = { north: 51.495, west: -0.035, south: 51.46, east: 0.045 };

const STYLES = [
  { style: 'google-satellite', provider: 'google' },
  { style: 'google-road', provider: 'google' },
  { style: 'bing-road', provider: 'bing' },
  { style: 'bing-os', provider: 'bing' },
];
const CONTENTS = [
  { content: 'map', markers: false, path: false },
  { content: 'markers', markers: true, path: false },
  { content: 'path', markers: false, path: true },
  { content: 'markers+path', markers: true, path: true },
];
const LINE_STYLES = [
  { lineStyle: '100', colour: 'red', opacity: 1.0, dash: [0, 0] },
  { lineStyle: '80', colour: 'yellow', opacity: 0.8, dash: [8, 4] },
  { lineStyle: '60', colour: 'blue', opacity: 0.6, dash: [8, 4, 2, 4] },
  { lineStyle: '40', colour: 'black', opacity: 0.4, dash: [4, 4] },
  { lineStyle: 'none', colour: 'white', opacity: 0.0, dash: [1, 4] },
];

const session = useBrowser({ before, after });

// The page ran without error, loaded only its provider's script, with the key
// intact and the callback the page defines.
function assertCleanRun(run, provider) {
  assert.deepEqual(run.errors, []);
  assert.deepEqual(session.context.unexpectedRequests, []);
  const scripts = run.requests.filter((url) => url.startsWith('https:'));
  assert.equal(scripts.length, 1, `one script request, got ${scripts}`);
  const url = new URL(scripts[0]);
  assert.equal(url.origin + url.pathname, provider === 'google' ? GOOGLE_SCRIPT : BING_SCRIPT);
  assert.equal(url.searchParams.get('key'), provider === 'google' ? GOOGLE_KEY : BING_KEY);
  assert.equal(url.searchParams.get('callback'), provider === 'google' ? 'DrawMap' : 'GetMap');
}

function assertMarkers(summary, { icon, visible }) {
  const address = pinsAddress(session.start) + `${icon}.png`;
  assert.equal(fileURLToPath(address), path.join(session.start, 'pins', `${icon}.png`));
  assert.deepEqual(
    summary.markers.map((m) => [m.lat, m.lng, m.icon, m.visible, m.onMap, m.clickListeners]),
    POINTS.map((p) => [p.lat, p.lng, address, visible, true, 1]),
  );
}

async function assertIconsLoaded(page, count) {
  const icons = await page.$$eval('img.standin-marker', (imgs) => imgs.map((img) => img.naturalWidth));
  assert.equal(icons.length, count);
  assert.ok(icons.every((width) => width > 0), `icon widths ${icons}`);
}

function assertMapOptions(summary, style) {
  assert.equal(summary.maps.length, 1);
  const [map] = summary.maps;
  switch (style) {
    case 'google-satellite':
      assert.equal(map.elementId, 'mapDiv');
      assert.deepEqual(map.options, { mapTypeId: 'hybrid' });
      break;
    case 'google-road': {
      assert.equal(map.elementId, 'mapDiv');
      assert.equal(map.options.mapTypeId, 'roadmap');
      const styles = map.options.styles;
      assert.equal(styles.length, 21);
      assert.deepEqual(styles[0], { featureType: 'all', stylers: [{ lightness: 35 }] });
      assert.deepEqual(styles[1], { stylers: [{ saturation: -50 }, { gamma: 0.2 }] });
      assert.deepEqual(styles[2], { featureType: 'road.local', elementType: 'geometry', stylers: [{ color: '#ffff00' }] });
      assert.deepEqual(styles[20], { featureType: 'water', elementType: 'labels.text.fill', stylers: [{ color: '#92998d' }] });
      break;
    }
    default: {
      assert.equal(map.where, '#MapDiv');
      assert.deepEqual(map.options.supportedMapTypes, ['r', 'a', 'os', 'be']);
      assert.equal(map.options.disableStreetside, true);
      assert.equal(map.options.customMapStyle.version, '1.0');
      assert.equal(map.options.customMapStyle.settings.landColor, '#dedede');
      assert.deepEqual(map.options.customMapStyle.elements.highway, { strokeColor: '#ff0000', fillColor: '#ff6060' });
      if (style === 'bing-os') {
        assert.equal(map.options.mapTypeId, 'os');
        assert.deepEqual(summary.unknownMapTypeIds, []);
      } else {
        // The page names a map type the control does not list; the custom
        // style is what shapes the road map.
        assert.equal(map.options.mapTypeId, undefined);
        assert.deepEqual(summary.unknownMapTypeIds, ['CustomMapStyle']);
      }
    }
  }
}

function assertFitted(summary, provider) {
  if (provider === 'google') {
    assert.deepEqual(summary.extended, POINTS.map(({ lat, lng }) => ({ lat, lng })));
    assert.deepEqual(summary.maps[0].fittedTo, [BOX]);
    assert.ok(summary.callNames.lastIndexOf('LatLngBounds.extend') < summary.callNames.indexOf('Map.fitBounds'));
  } else {
    assert.deepEqual(summary.maps[0].bounds, BOX);
    const [box] = summary.infoboxes;
    assert.equal(summary.infoboxes.length, 1);
    assert.equal(box.onMap, true);
    assert.deepEqual(box.options, { visible: false, maxWidth: 512, maxHeight: 400 });
    assert.ok(Math.abs(box.location.lat - (BOX.north + BOX.south) / 2) < 1e-9);
    assert.ok(Math.abs(box.location.lng - (BOX.west + BOX.east) / 2) < 1e-9);
  }
}

function assertPath(summary, provider, expected) {
  if (!expected) {
    assert.deepEqual(summary.polylines, []);
    return;
  }
  assert.equal(summary.polylines.length, 1);
  const [line] = summary.polylines;
  assert.equal(line.onMap, true);
  assert.deepEqual(line.path, POINTS.map((p) => [p.lat, p.lng]));
  if (provider === 'google') {
    assert.deepEqual(line.options, { geodesic: true, strokeColor: expected.colour, strokeOpacity: expected.opacity, strokeWeight: 4 });
  } else {
    assert.deepEqual(line.options, { strokeColor: expected.colour, strokeThickness: 4, strokeDashArray: expected.dash });
  }
}

function distanceTo(index) {
  let metres = 0;
  for (let i = 1; i <= index; i++) metres += haversine(POINTS[i - 1].lat, POINTS[i - 1].lng, POINTS[i].lat, POINTS[i].lng);
  return metres;
}

async function assertInfoOnClick(page, provider, index) {
  const popup = await clickMarker(page, index);
  const p = POINTS[index];
  const km = (Math.round(distanceTo(index)) / 1000).toFixed(3);
  assert.equal(popup.visible, true);
  assert.deepEqual(popup.at, { lat: p.lat, lng: p.lng });
  assert.equal(popup.popups, 1, 'one info window, shared by all markers');
  if (provider === 'google') {
    assert.equal(popup.text, `${p.name}\nLatitude: ${p.lat}\nLongitude: ${p.lng}\nDistance: ${km} km`);
  } else {
    assert.equal(popup.title, p.name);
    assert.equal(popup.text, `${p.name}\nLatitude: ${p.lat}\nLongitude: ${p.lng}\nDistance: ${km} km`);
  }
}

describe('every style in every content mode', () => {
  let n = 0;
  for (const { style, provider } of STYLES) {
    for (const { content, markers, path: withPath } of CONTENTS) {
      // Walk through the icons so that every one is loaded by some page.
      const icon = ICONS[n++ % ICONS.length];
      test(`${style}, ${content}, ${icon}`, async () => {
        const run = await session.open(session.page(SMALL, { style, content, marker: icon }));

        assertCleanRun(run, provider);
        assertMarkers(run.summary, { icon, visible: markers });
        await assertIconsLoaded(run.page, POINTS.length);
        assertMapOptions(run.summary, style);
        assertFitted(run.summary, provider);
        assertPath(run.summary, provider, withPath && LINE_STYLES[0]);
        await assertInfoOnClick(run.page, provider, 2);
        await assertInfoOnClick(run.page, provider, 4);
      });
    }
  }
});

describe('path colour and line style', () => {
  for (const provider of ['google', 'bing']) {
    const style = provider === 'google' ? 'google-road' : 'bing-road';
    for (const line of LINE_STYLES) {
      test(`${provider}: ${line.colour} at ${line.lineStyle}`, async () => {
        const run = await session.open(session.page(SMALL, { style, content: 'path', colour: line.colour, lineStyle: line.lineStyle }));

        assertCleanRun(run, provider);
        assertPath(run.summary, provider, line);
      });
    }
    for (const content of ['path', 'markers+path']) {
      test(`${provider}: colour none in ${content} draws no path but still fits the points`, async () => {
        const run = await session.open(session.page(SMALL, { style, content, colour: 'none' }));

        assertCleanRun(run, provider);
        assertPath(run.summary, provider, null);
        assertMarkers(run.summary, { icon: 'red-dot', visible: content === 'markers+path' });
        assertFitted(run.summary, provider);
      });
    }
  }
});
