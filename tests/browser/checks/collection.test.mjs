// The collection page: many GPX files on one keyless page, opened with the
// real Leaflet it carries and blank tiles. The list, showing and hiding,
// choosing, the filters, the heatmap, popups as the single page's, and the
// level of detail drawn against every point.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { cli, fixturesDir, samplesDir, tempFolder } from '../lib/harness.mjs';
import { closePopup, launchKeylessBrowser, openKeylessPage } from '../lib/keyless.mjs';
import { endOf, partBytes, partRecords, withSegmentStarts } from '../lib/parts.mjs';

const RUNS = path.join(fixturesDir, 'runs.gpx');
const TIMES = path.join(fixturesDir, 'times.gpx');
const WALK = path.join(samplesDir, 'osmand-track-large.gpx');
const HIKE = path.join(samplesDir, 'garmin-gpsmap64s-track-large.gpx');
const RIDE = path.join(samplesDir, 'strava-activity-gpxtpx.gpx');
const EMPTY = path.join(fixturesDir, 'empty.gpx');
const DAYS = path.join(fixturesDir, 'days.gpx');

let context;
let out;
before(async () => {
  out = tempFolder('plotwise-collection-');
  context = await launchKeylessBrowser(tempFolder);
});
after(async () => {
  await context?.close();
});

let pages = 0;
/** Writes one page of `files` with plotwise-cli --one-page; returns its path and the exit status. */
function writeCollection(files, options = []) {
  const pagePath = path.join(out, `collection-${++pages}.htm`);
  try {
    execFileSync(cli, [...options, '--one-page', pagePath, ...files], { stdio: 'pipe' });
    return { pagePath, status: 0 };
  } catch (error) {
    if (error.status === undefined) throw error;
    return { pagePath, status: error.status };
  }
}
const collectionPage = (files) => writeCollection(files).pagePath;

async function open(pagePath) {
  const run = await openKeylessPage(context, pagePath);
  await run.page.evaluate(() => {
    const watched = window.watched;
    // Read from a copy made for reading, so that the page's canvas stays as the page made it.
    watched.pixels = (canvas) => {
      const copy = document.createElement('canvas');
      copy.width = canvas.width;
      copy.height = canvas.height;
      const context = copy.getContext('2d', { willReadFrequently: true });
      context.drawImage(canvas, 0, 0);
      return context.getImageData(0, 0, copy.width, copy.height).data;
    };
    // How many pixels clearly inked in one drawing (pixels of the same
    // canvas) have no ink within a pixel in the other, both ways.
    watched.apart = (a, b, width) => {
      const height = a.length / 4 / width;
      let n = 0;
      for (const [one, other] of [[a, b], [b, a]]) {
        for (let y = 0; y < height; y++) {
          for (let x = 0; x < width; x++) {
            if (one[4 * (y * width + x) + 3] < 160) continue;
            let near = false;
            for (let dy = -1; dy <= 1 && !near; dy++) {
              for (let dx = -1; dx <= 1 && !near; dx++) {
                const xx = x + dx;
                const yy = y + dy;
                if (xx >= 0 && yy >= 0 && xx < width && yy < height && other[4 * (yy * width + xx) + 3] > 0) near = true;
              }
            }
            if (!near) n++;
          }
        }
      }
      return n;
    };
    watched.layer = (key) => {
      let found = null;
      watched.map.eachLayer((layer) => {
        if (layer[key]) found = layer;
      });
      return found;
    };
  });
  return run;
}

/** The file rows of the list, as shown. */
function listed(page) {
  return page.$$eval('.plotwise-file-row', (rows) => rows.map((row) => ({
    name: row.querySelector('.plotwise-row-name').textContent,
    figures: row.querySelector('.plotwise-row-figures').textContent,
    checked: row.querySelector('input').checked,
  })));
}

/** The file's row in the list. */
function row(page, name) {
  return page.locator('.plotwise-file-row', { has: page.locator('.plotwise-row-name', { hasText: name }) });
}

/** The alpha of the collection's canvas at the places of points [lat, lng] (the most within 1 px of each). */
function inkAt(page, places, selector = 'canvas.plotwise-collection') {
  return page.evaluate(([places, selector]) => {
    const canvas = document.querySelector(selector);
    if (!canvas) return places.map(() => 0);
    const data = window.watched.pixels(canvas);
    const ratio = canvas.width / canvas.clientWidth;
    const box = canvas.getBoundingClientRect();
    const mapBox = window.watched.map.getContainer().getBoundingClientRect();
    return places.map((latLng) => {
      const at = window.watched.map.latLngToContainerPoint(latLng);
      const cx = Math.round((at.x + mapBox.left - box.left) * ratio);
      const cy = Math.round((at.y + mapBox.top - box.top) * ratio);
      let most = 0;
      for (let y = cy - 1; y <= cy + 1; y++) {
        for (let x = cx - 1; x <= cx + 1; x++) {
          if (x >= 0 && y >= 0 && x < canvas.width && y < canvas.height) most = Math.max(most, data[4 * (y * canvas.width + x) + 3]);
        }
      }
      return most;
    });
  }, [places, selector]);
}

/** The figures plotwise-cli --stats --json gives a file, as the list shows them. */
function statsLine(gpx) {
  const s = JSON.parse(execFileSync(cli, ['--stats', '--json', gpx], { encoding: 'utf8' }));
  const parts = [`${(Math.round(s.distance_m) / 1000).toFixed(3)} km`];
  if (s.ascent_m !== null && s.min_ele_m !== null) parts.push(`\u2191 ${Math.round(s.ascent_m)} m`);
  if (s.start_time) parts.push(s.start_time.slice(0, 10));
  if (s.duration_s !== null) {
    const t = Math.round(s.duration_s);
    parts.push(`${Math.floor(t / 3600)}:${String(Math.floor(t / 60) % 60).padStart(2, '0')}:${String(t % 60).padStart(2, '0')}`);
  }
  return { figures: parts.join(' \u00b7 '), stats: s };
}

function pointsOf(gpx) {
  const text = fs.readFileSync(gpx, 'utf8');
  return Array.from(text.matchAll(/<trkpt\b[^>]*>/g), ([tag]) => [Number(/\blat="([^"]*)"/.exec(tag)[1]), Number(/\blon="([^"]*)"/.exec(tag)[1])]);
}

describe('a collection of five files', () => {
  let pagePath;
  let run;
  before(async () => {
    pagePath = collectionPage([RUNS, TIMES, WALK, HIKE, RIDE]);
    run = await open(pagePath);
  });

  test('every file is listed, by date, with the figures plotwise-cli --stats gives it, and the totals', async () => {
    const expected = [RUNS, TIMES, WALK, HIKE, RIDE].map((gpx) => ({ name: path.basename(gpx), ...statsLine(gpx) }));
    expected.sort((a, b) => Date.parse(a.stats.start_time) - Date.parse(b.stats.start_time));

    const rows = await listed(run.page);
    const totals = await run.page.textContent('#plotwise-totals');

    assert.deepEqual(run.errors, []);
    assert.deepEqual(rows, expected.map(({ name, figures }) => ({ name, figures, checked: true })));
    const metres = expected.reduce((sum, e) => sum + e.stats.distance_m, 0);
    assert.match(totals, new RegExp(`^5 of 5 shown: ${(Math.round(metres) / 1000).toFixed(3)} km, `));
    // runs.gpx lists its two tracks and its route by name.
    assert.deepEqual(await run.page.$$eval('.plotwise-run-row .plotwise-row-name', (names) => names.map((n) => n.textContent)),
      ['Morning', 'Afternoon', 'Plan']);
  });

  test('a file unticked is no longer drawn nor counted; all and none shown', async () => {
    const { page } = run;
    const walk = pointsOf(WALK).filter((p, i) => i % 500 === 250);
    await row(page, 'osmand-track-large.gpx').click();
    const drawn = await inkAt(page, walk);

    await row(page, 'osmand-track-large.gpx').locator('input').uncheck();
    const hidden = await inkAt(page, walk);
    const totals = await page.textContent('#plotwise-totals');
    await page.click('#plotwise-show-none');
    const none = await page.textContent('#plotwise-totals');
    const noneShown = await page.evaluate(() => window.watched.layer('collection').drawn.segments);
    await page.click('#plotwise-show-all');
    const again = await inkAt(page, walk);

    assert.ok(drawn.every((a) => a > 200), `drawn: ${drawn}`);
    assert.ok(hidden.every((a) => a === 0), `hidden: ${hidden}`);
    assert.match(totals, /^4 of 5 shown: /);
    assert.match(none, /^0 of 5 shown: 0\.000 km, \u2191 0 m, 0:00:00$/);
    assert.equal(noneShown, 0);
    assert.ok(again.every((a) => a > 200), `shown again: ${again}`);
    assert.deepEqual(run.errors, []);
  });

  test('a click on a file fits the map to it and draws it over the others, which fade', async () => {
    const { page } = run;
    const hike = pointsOf(HIKE);
    const walk = pointsOf(WALK);

    await row(page, 'garmin-gpsmap64s-track-large.gpx').click();
    const view = await page.evaluate(() => {
      const map = window.watched.map;
      const b = map.getBounds();
      const layer = window.watched.layer('collection');
      return { south: b.getSouth(), north: b.getNorth(), west: b.getWest(), east: b.getEast(), zoom: map.getZoom(), chosen: layer.chosenFile,
        summary: !!document.querySelector('.plotwise-summary'), chosenRow: document.querySelector('.plotwise-chosen .plotwise-row-name')?.textContent };
    });
    const lats = hike.map((p) => p[0]);
    const lngs = hike.map((p) => p[1]);
    const chosenInk = await inkAt(page, hike.filter((p, i) => i % 400 === 200));
    // The walk is elsewhere: it is looked at on its own, with the hike chosen.
    await page.evaluate(([lat, lng]) => window.watched.map.setView([lat, lng], 14, { animate: false }), walk[2000]);
    const fadedInk = await inkAt(page, [walk[2000]]);
    await row(page, 'garmin-gpsmap64s-track-large.gpx').click();
    const unchosen = await page.evaluate(() => window.watched.layer('collection').chosenFile);
    const plainInk = await inkAt(page, [walk[2000]]);

    assert.ok(view.south <= Math.min(...lats) && view.north >= Math.max(...lats), JSON.stringify(view));
    assert.ok(view.west <= Math.min(...lngs) && view.east >= Math.max(...lngs), JSON.stringify(view));
    assert.ok(view.zoom >= 11, `zoom ${view.zoom}`);
    assert.ok(view.chosen >= 0 && view.summary);
    assert.equal(view.chosenRow, 'garmin-gpsmap64s-track-large.gpx');
    assert.ok(chosenInk.every((a) => a > 200), `chosen: ${chosenInk}`);
    assert.ok(fadedInk[0] > 0 && fadedInk[0] < 0.5 * plainInk[0], `faded ${fadedInk}, plain ${plainInk}`);
    assert.equal(unchosen, -1);
    assert.deepEqual(run.errors, []);
  });

  test('the filters by name and by date list and draw only the files they let through', async () => {
    const { page } = run;
    const names = async () => (await listed(page)).map((r) => r.name);
    const shownCount = () => page.evaluate(() => Array.from(window.watched.layer('collection').shown).filter(Boolean).length);

    await page.fill('#plotwise-filter-name', 'MORNING');
    const byRunName = await names();
    await page.fill('#plotwise-filter-name', 'large');
    const byName = await names();
    const byNameShown = await shownCount();
    await page.fill('#plotwise-filter-name', '');
    await page.fill('#plotwise-filter-from', '2019-01-01');
    await page.fill('#plotwise-filter-to', '2023-12-31');
    const byDate = await names();
    const totals = await page.textContent('#plotwise-totals');
    await page.fill('#plotwise-filter-from', '2024-06-01');
    await page.fill('#plotwise-filter-to', '2024-06-01');
    const oneDay = await names();
    await page.fill('#plotwise-filter-from', '');
    await page.fill('#plotwise-filter-to', '');
    const all = await shownCount();

    assert.deepEqual(byRunName, ['runs.gpx']);
    assert.deepEqual(byName, ['garmin-gpsmap64s-track-large.gpx', 'osmand-track-large.gpx']);
    assert.equal(byNameShown, 2);
    assert.deepEqual(byDate, ['garmin-gpsmap64s-track-large.gpx', 'osmand-track-large.gpx']);
    assert.match(totals, /^2 of 2 shown: /);
    assert.deepEqual(oneDay.sort(), ['runs.gpx', 'times.gpx']);
    assert.equal(all, 5);
  });

  test('the heatmap layer is turned on and off in the layer control, and its radius by the slider', async () => {
    const { page } = run;
    const walk = pointsOf(WALK).filter((p, i) => i % 500 === 250);
    await page.evaluate(([lat, lng]) => window.watched.map.setView([lat, lng], 13, { animate: false }), pointsOf(WALK)[2300]);
    const toggle = (name = 'Heatmap') => page.evaluate((name) => {
      const label = Array.from(document.querySelectorAll('.leaflet-control-layers-overlays label')).find((l) => l.textContent.trim() === name);
      label.querySelector('input').click();
    }, name);
    const hot = () => page.evaluate(() => {
      const data = window.watched.pixels(document.querySelector('canvas.plotwise-heat'));
      let n = 0;
      for (let i = 3; i < data.length; i += 4) if (data[i] > 0) n++;
      return n;
    });

    await toggle();
    const onTrack = await inkAt(page, walk, 'canvas.plotwise-heat');
    const narrow = await hot();
    // The heatmap alone, without the lines over it.
    await toggle('Tracks');
    await page.fill('#plotwise-heat-radius', '30');
    const wide = await hot();
    const lines = await page.evaluate(() => !!document.querySelector('canvas.plotwise-collection'));
    await toggle('Tracks');
    await toggle();
    const off = await page.evaluate(() => ({ canvas: !!document.querySelector('canvas.plotwise-heat'), slider: !!document.querySelector('#plotwise-heat-radius') }));

    assert.ok(onTrack.filter((a) => a > 0).length >= walk.length - 1, `heat on the walk: ${onTrack}`);
    assert.ok(wide > 1.5 * narrow, `${narrow} then ${wide} pixels`);
    assert.equal(lines, false);
    assert.deepEqual(off, { canvas: false, slider: false });
    assert.deepEqual(run.errors, []);
  });

  test('at every zoom from the whole collection to the deepest, the drawn lines stay within a pixel of every point drawn', async () => {
    const { page } = run;
    const centres = [WALK, HIKE].flatMap((gpx) => { const p = pointsOf(gpx); return [p[0], p[Math.floor(p.length / 3)], p[Math.floor((2 * p.length) / 3)]]; });

    const strays = await page.evaluate((centres) => {
      const map = window.watched.map;
      const layer = window.watched.layer('collection');
      layer.choose(-1);
      function ink(full) {
        layer.fullDetail = full;
        layer.redraw();
        return window.watched.pixels(document.querySelector('canvas.plotwise-collection'));
      }
      const found = [];
      let compared = 0;
      // From the zoom that shows the whole collection.
      const all = layer.collection.files.reduce((b, file) => b.extend(boxBoundsOf(file.box)), window.L.latLngBounds([]));
      function boxBoundsOf(box) {
        const lat = (y) => (Math.atan(Math.sinh(Math.PI * (1 - 2 * y))) * 180) / Math.PI;
        return window.L.latLngBounds([lat(box[3]), box[0] * 360 - 180], [lat(box[1]), box[2] * 360 - 180]);
      }
      for (let z = map.getBoundsZoom(all); z <= map.getMaxZoom(); z++) {
        for (const centre of centres) {
          map.setView(centre, z, { animate: false });
          const levels = ink(false);
          const drawnLegs = layer.drawn.segments;
          const full = ink(true);
          const n = window.watched.apart(levels, full, document.querySelector('canvas.plotwise-collection').width);
          compared++;
          if (n > 0) found.push({ z, centre, n, drawnLegs, fullLegs: layer.drawn.segments });
        }
      }
      layer.fullDetail = false;
      layer.redraw();
      return { found, compared };
    }, centres);

    assert.ok(strays.compared >= 6 * 10, JSON.stringify(strays));
    assert.deepEqual(strays.found, []);
  });
});

describe('panning', () => {
  test('after a pan the lines moved and those drawn where it uncovered are those a whole drawing draws', async () => {
    const { page, errors } = await open(collectionPage([WALK, HIKE, RUNS]));
    const walk = pointsOf(WALK);

    const result = await page.evaluate(async ([lat, lng]) => {
      const map = window.watched.map;
      const layer = window.watched.layer('collection');
      const pixels = () => window.watched.pixels(document.querySelector('canvas.plotwise-collection'));
      map.setView([lat, lng], 14, { animate: false });
      const found = [];
      for (const [dx, dy] of [[120, 0], [0, -90], [-75, 60], [200, 170]]) {
        map.panBy([dx, dy], { animate: false });
        const panned = pixels();
        const uncovered = layer.drawn.segments;
        layer.redraw();
        const whole = pixels();
        const differ = window.watched.apart(panned, whole, document.querySelector('canvas.plotwise-collection').width);
        found.push({ dx, dy, differ, uncovered, whole: layer.drawn.segments });
      }
      return found;
    }, walk[2000]);

    assert.deepEqual(errors, []);
    for (const pan of result) {
      assert.equal(pan.differ, 0, JSON.stringify(pan));
      assert.ok(pan.uncovered < pan.whole, JSON.stringify(pan));
    }
  });
});

describe('durations of a day or more', () => {
  test('the list and its totals write them with days, and without them once the long file is hidden', async () => {
    // days.gpx: a logger left on for 20 d 05:31:12; times.gpx: 50 minutes.
    const { page, errors } = await open(collectionPage([DAYS, TIMES]));
    const rows = await listed(page);
    const totals = await page.textContent('#plotwise-totals');
    await row(page, 'days.gpx').locator('input').uncheck();
    const withoutDays = await page.textContent('#plotwise-totals');

    assert.deepEqual(rows.map((r) => [r.name, r.figures]), [
      ['days.gpx', '25.909 km \u00b7 \u2191 20 m \u00b7 2024-06-01 \u00b7 20 d 05:31:12'],
      ['times.gpx', '4.448 km \u00b7 2024-06-01 \u00b7 0:50:00'],
    ]);
    assert.match(totals, /^2 of 2 shown: 30\.357 km, \u2191 20 m, 20 d 06:21:12$/);
    assert.match(withoutDays, /^1 of 2 shown: 4\.448 km, \u2191 0 m, 0:50:00$/);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('tracks that coincide', () => {
  test('in one chosen colour, a file given twice draws as much as once', async () => {
    const again = path.join(out, 'walk-again.gpx');
    fs.copyFileSync(WALK, again);
    const twice = writeCollection([WALK, again], ['--colour', 'blue']).pagePath;
    const once = writeCollection([WALK], ['--colour', 'blue']).pagePath;
    const drawn = async (pagePath) => {
      const { page, errors } = await open(pagePath);
      const seen = await page.evaluate(() => {
        const map = window.watched.map;
        map.setView([39.81, -0.33], 15, { animate: false });
        const layer = window.watched.layer('collection');
        const colours = new Set(Array.from(layer.collection.files, (file, f) => layer._options.palette[layer._options.fileColour[f]]));
        return { segments: layer.drawn.segments, colours: Array.from(colours) };
      });
      await page.close();
      return { ...seen, errors };
    };

    const [one, two] = [await drawn(once), await drawn(twice)];

    assert.ok(one.segments > 100, JSON.stringify(one));
    assert.deepEqual(two, one);
    assert.deepEqual(two.colours, ['blue']);
  });
});

describe('popups as the single page shows them', () => {
  test('a click on a line at the deepest zoom opens the popup the single page opens there', async () => {
    const single = execFileSync(cli, ['--style', 'open-street', '--out-dir', out, WALK], { encoding: 'utf8' }).trimEnd().split('\n')[1].trim();
    const singleRuns = execFileSync(cli, ['--style', 'open-street', '--out-dir', out, RUNS], { encoding: 'utf8' }).trimEnd().split('\n')[1].trim();
    const collection = collectionPage([WALK, RUNS]);
    const walk = pointsOf(WALK);
    // Not the walk's ends: it ends where it started, less than a pixel away.
    const probes = [
      [single, walk[100]], [single, walk[1234]], [single, walk[4000]],
      // Named points with elevations and times.
      [singleRuns, [47.0, 8.0]], [singleRuns, [47.01, 8.01]], [singleRuns, [46.97, 8.06]], [singleRuns, [46.96, 8.03]],
    ];
    async function popupsOf(pagePath, places) {
      const { page, errors } = await open(pagePath);
      const texts = [];
      for (const place of places) {
        await closePopup(page);
        const at = await page.evaluate(([lat, lng]) => {
          const map = window.watched.map;
          map.setView([lat, lng], map.getMaxZoom(), { animate: false });
          const p = map.latLngToContainerPoint([lat, lng]);
          const box = map.getContainer().getBoundingClientRect();
          return { x: box.left + p.x, y: box.top + p.y };
        }, place);
        await page.mouse.click(at.x, at.y);
        texts.push(await page.evaluate(() => document.querySelector('.leaflet-popup-content')?.innerText ?? null));
      }
      await page.close();
      return { texts, errors };
    }

    const expected = [];
    for (const pagePath of [single, singleRuns]) {
      const places = probes.filter(([p]) => p === pagePath).map(([, place]) => place);
      expected.push(...(await popupsOf(pagePath, places)).texts);
    }
    const shown = await popupsOf(collection, probes.map(([, place]) => place));

    assert.ok(expected.every((text) => text && /Latitude: /.test(text)), JSON.stringify(expected));
    assert.deepEqual(shown.texts, expected);
    assert.deepEqual(shown.errors, []);
  });

  test("the chosen file's profile offers the series its points have, and another file's replaces it", async () => {
    const { page, errors } = await open(collectionPage([RIDE, RUNS]));
    const choose = async (name) => {
      await page.evaluate((wanted) => {
        const row = [...document.querySelectorAll('.plotwise-list-rows [data-file]')].find((r) => r.textContent.includes(wanted));
        row.click();
      }, name);
      await page.waitForFunction(() => document.getElementById('plotwise-profile') !== null);
      return page.evaluate(() => ({
        controls: document.querySelectorAll('.plotwise-view').length,
        series: [...document.querySelectorAll('#plotwise-profile-series option')].map((o) => o.value),
      }));
    };
    const ride = await choose(path.basename(RIDE));
    assert.equal(ride.controls, 1);
    assert.ok(ride.series.includes('elevation') && ride.series.includes('hr'), JSON.stringify(ride.series));
    const runs = await choose(path.basename(RUNS));
    assert.equal(runs.controls, 1, 'the first file\'s control is gone');
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('the path colour of the chosen file', () => {
  test('coloured by a series, it draws over the collection with its legend, hides with its file and goes with plain', async () => {
    const { page, errors } = await open(collectionPage([RIDE, RUNS]));
    const ride = pointsOf(RIDE).filter((p, i) => i % 10 === 5);
    const coloured = 'canvas.plotwise-track:not(.plotwise-collection)';
    const colourBy = (by) =>
      page.evaluate((value) => {
        const select = document.getElementById('plotwise-colour-by');
        select.value = value;
        select.dispatchEvent(new Event('change'));
        const legend = document.querySelector('.plotwise-legend');
        return legend.style.display === 'none' ? null : legend.innerText;
      }, by);
    await row(page, path.basename(RIDE)).click();
    const options = await page.evaluate(() => [...document.querySelectorAll('#plotwise-colour-by option')].map((o) => o.value));
    const legend = await colourBy('elevation');
    const drawn = await inkAt(page, ride, coloured);
    await row(page, path.basename(RIDE)).locator('input').uncheck();
    const hidden = await inkAt(page, ride, coloured);
    await row(page, path.basename(RIDE)).locator('input').check();
    const shownAgain = await inkAt(page, ride, coloured);
    const plainLegend = await colourBy('plain');
    const plainLayers = await page.locator(coloured).count();
    await colourBy('hr');
    await row(page, path.basename(RUNS)).click();
    const otherChosen = await page.locator(coloured).count();

    assert.deepEqual(options, ['plain', 'elevation', 'speed', 'hr']);
    assert.match(legend, / m\n?.* m$/s);
    assert.ok(drawn.every((a) => a > 200), `drawn: ${drawn}`);
    assert.ok(hidden.every((a) => a === 0), `hidden: ${hidden}`);
    assert.ok(shownAgain.every((a) => a > 200), `shown again: ${shownAgain}`);
    assert.equal(plainLegend, null);
    assert.equal(plainLayers, 0);
    assert.equal(otherChosen, 0, 'choosing another file takes the colouring away');
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('a collection with a file that fails and one that is empty', () => {
  test('the others are listed and drawn, without error', async () => {
    const missing = path.join(out, 'missing.gpx');
    const { pagePath, status } = writeCollection([RIDE, missing, EMPTY, RUNS]);
    const { page, errors } = await open(pagePath);

    const rows = await listed(page);
    const drawn = await page.evaluate(() => window.watched.layer('collection').drawn);

    assert.equal(status, 1);
    assert.deepEqual(errors, []);
    assert.deepEqual(rows.map((r) => r.name).sort(), ['runs.gpx', 'strava-activity-gpxtpx.gpx']);
    assert.ok(drawn.runs >= 4, JSON.stringify(drawn));
  });

  test('a page of no files shows the world, without error', async () => {
    const { pagePath: none, status } = writeCollection([EMPTY, path.join(out, 'missing.gpx')]);
    const { page, errors } = await open(none);

    const state = await page.evaluate(() => ({ zoom: window.watched.map.getZoom(), rows: document.querySelectorAll('.plotwise-file-row').length }));

    assert.equal(status, 1);
    assert.deepEqual(errors, []);
    assert.deepEqual(state, { zoom: 2, rows: 0 });
  });
});

/** The records of a part of `gpx`, made with plotwise-cli --part. */
function partOf(gpx) {
  execFileSync(cli, ['--part', '--out-dir', out, gpx], { stdio: 'pipe' });
  return partRecords(fs.readFileSync(path.join(out, `${path.basename(gpx)}.plotwise-part`)));
}
describe('parts that carry script, or are damaged', () => {
  test('none of their script runs, the damaged are left out, and the good file is drawn', async () => {
    const ran = 'window.__ran=(window.__ran||0)+1';
    const script = Buffer.from(`</script><script>${ran}</script><script>location='https://example.com/'</script>`);
    const times = partOf(TIMES);
    const file = JSON.parse(times[1].payload.toString());
    file.name = `</script><script>${ran}</script><img src=x onerror="${ran}">`;
    const named = [times[0], { kind: 'F', payload: Buffer.from(JSON.stringify(file)) }, times[2]];
    const whole = partBytes(times);
    const write = (name, bytes) => {
      fs.writeFileSync(path.join(out, name), bytes);
      return path.join(out, name);
    };
    const inputs = [
      RUNS,
      write('named.plotwise-part', partBytes(named)),
      write('first-version.plotwise-part', Buffer.concat([Buffer.from('plotwise-part 1\n'), script])),
      // A downloaded track whose first line makes it a part.
      write('track.gpx', Buffer.concat([Buffer.from('plotwise-part 1\n'), script])),
      write('script.plotwise-part', partBytes([{ kind: 'R', payload: script }, times[1], endOf([{ kind: 'R', payload: script }])])),
      write('cut.plotwise-part', whole.subarray(0, whole.length - 10)),
      write('after.plotwise-part', Buffer.concat([whole, script])),
    ];
    let stderr = '';
    const pagePath = path.join(out, 'hostile-parts.htm');
    try {
      execFileSync(cli, ['--one-page', pagePath, ...inputs], { stdio: 'pipe' });
    } catch (error) {
      stderr = error.stderr.toString();
    }
    const scriptsOf = (page) => page.evaluate(() => document.querySelectorAll('script:not([type])').length);
    const alone = await open(collectionPage([RUNS]));
    const ownScripts = await scriptsOf(alone.page);
    await alone.page.close();
    const { page, errors } = await open(pagePath);

    const seen = await page.evaluate(() => ({
      ran: window.__ran ?? 0,
      address: location.protocol,
      images: document.querySelectorAll('img[src="x"]').length,
      scripts: document.querySelectorAll('script:not([type])').length,
    }));
    const rows = await listed(page);
    await row(page, 'runs.gpx').click();
    // The map flies to the file, a zoom away.
    await page.waitForFunction(() => {
      const layer = window.watched.layer('collection');
      return !window.watched.map._animatingZoom && !layer.drawing() && layer.drawn.zoom === detailZoomOf(window.watched.map);
      function detailZoomOf(map) { return Math.max(0, Math.ceil(map.getZoom() - 1e-9)); }
    });
    const drawn = await inkAt(page, [[47.0, 8.0], [47.005, 8.005], [47.01, 8.01]]);

    assert.deepEqual(seen, { ran: 0, address: 'file:', images: 0, scripts: ownScripts });
    assert.deepEqual(errors, []);
    assert.deepEqual(context.unexpectedRequests, []);
    assert.deepEqual(rows.map((r) => r.name).sort(), [file.name, 'runs.gpx'].sort());
    assert.ok(drawn.every((a) => a > 200), `drawn: ${drawn}`);
    for (const [name, message] of [
      ['first-version.plotwise-part', 'is a part file of an older version; make it again with this version'],
      ['track.gpx', 'is a part file of an older version; make it again with this version'],
      ['script.plotwise-part', 'is a damaged part file ('],
      ['cut.plotwise-part', 'is a damaged part file (it ends within a record)'],
      ['after.plotwise-part', 'is a damaged part file (bytes follow its end record)'],
    ]) {
      assert.ok(stderr.includes(`${name}: ${message}`), `${name} in: ${stderr}`);
    }
    await page.close();
  });
});

describe('a track whose later segment starts far from where the one before ends', () => {
  test('is one run, drawn with no line across the gap', async () => {
    // One <trkseg>, so that the part says where the second segment starts
    // only once it is marked: the eleventh point.
    const gpx = path.join(out, 'gap.gpx');
    const points = [];
    for (let i = 0; i <= 10; i++) points.push(`<trkpt lat="47.0" lon="${(8 + i * 0.001).toFixed(3)}"/>`);
    for (let i = 0; i <= 10; i++) points.push(`<trkpt lat="47.0" lon="${(8.05 + i * 0.001).toFixed(3)}"/>`);
    fs.writeFileSync(gpx, `<gpx><trk><name>Gap</name><trkseg>${points.join('')}</trkseg></trk></gpx>`);
    const records = partOf(gpx);
    assert.equal(records[0].payload[0], 22); // one piece of all the points
    const part = path.join(out, 'gap-marked.plotwise-part');
    fs.writeFileSync(part, partBytes(withSegmentStarts(records, [11])));
    const drawnOf = async (input) => {
      const { page, errors } = await open(writeCollection([input]).pagePath);
      const seen = await page.evaluate(() => {
        const coll = window.watched.layer('collection').collection;
        window.watched.map.fitBounds([[46.99, 8.0], [47.01, 8.06]], { animate: false });
        return { runs: coll.files[0].runCount, breaks: Array.from(coll.runBreaks.get(0) ?? []) };
      });
      const ink = await inkAt(page, [[47.0, 8.005], [47.0, 8.03], [47.0, 8.055]]);
      await page.close();
      return { ...seen, ink, errors };
    };

    const marked = await drawnOf(part);
    const plain = await drawnOf(gpx);

    assert.deepEqual(marked.errors, []);
    assert.equal(marked.runs, 1);
    assert.deepEqual(marked.breaks, [11]);
    assert.ok(marked.ink[0] > 200 && marked.ink[2] > 200, `on the segments: ${marked.ink}`);
    assert.equal(marked.ink[1], 0, 'nothing drawn across the gap');
    assert.ok(plain.ink[1] > 200, `unmarked, the gap is a leg: ${plain.ink}`);
  });
});
