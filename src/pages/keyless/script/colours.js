// Colouring the path by elevation or speed: each leg's value and the range
// the colour ramp spans.

// Low to high: blue, green, yellow, red.
var RAMP = ['#2c7bb6', '#00a6ca', '#00ccbc', '#90eb9d', '#ffff8c', '#f9d057', '#f29e2e', '#d7191c'];

// The series a point may have, for the profile and the path's colours:
// each with the points' values (speed in km/h) and how one is shown.
var SERIES = [
  { key: 'elevation', label: 'Elevation', text: function (m) { return heightText(m); } },
  { key: 'speed', label: 'Speed', text: function (kmh) { return speedText(kmh / 3.6); } },
  { key: 'hr', label: 'Heart rate', text: function (bpm) { return String(roundAway(bpm)) + ' bpm'; } },
  { key: 'cad', label: 'Cadence', text: function (rpm) { return String(roundAway(rpm)) + ' rpm'; } },
  { key: 'power', label: 'Power', text: function (w) { return String(roundAway(w)) + ' W'; } },
  { key: 'temp', label: 'Temperature', text: function (c) { return temperatureText(c); } }
];

function seriesOf(key) {
  return SERIES.filter(function (series) { return series.key === key; })[0];
}

// The value of a series that colours the leg ending at each point: the
// point's own (elevation, heart rate, ...), or the leg's speed (km/h) from
// the point before it in its run. NaN where there is none: at a run's first
// point, and at a segment's, whose step from the point before is no leg.
function colourValues(pts, by) {
  if (by !== 'speed') return by === 'elevation' ? pts.ele : pts[by];
  var values = new Float64Array(pts.count);
  var starts = new Uint8Array(pts.count);
  for (var r = 0; r < pts.runStarts.length; r++) starts[pts.runStarts[r]] = 1;
  (pts.segmentStarts || []).forEach(function (i) { starts[i] = 1; });
  for (var i = 0; i < pts.count; i++) {
    var seconds = i > 0 && !starts[i] ? pts.time[i] - pts.time[i - 1] : NaN;
    values[i] = seconds > 0 ? ((pts.dist[i] - pts.dist[i - 1]) / seconds) * 3.6 : NaN;
  }
  return values;
}

// The range the ramp spans. Speeds from GPS jumps would squeeze the rest
// into one colour, so speeds span the 2nd to the 98th percentile.
function colourRange(values, by) {
  var known = values.filter(function (v) { return !isNaN(v); });
  if (known.length === 0) return null;
  known.sort();
  var low = by === 'speed' ? known[Math.floor(0.02 * (known.length - 1))] : known[0];
  var high = by === 'speed' ? known[Math.ceil(0.98 * (known.length - 1))] : known[known.length - 1];
  return { min: low, max: high > low ? high : low + 1 };
}

function rampIndex(value, range) {
  if (isNaN(value)) return -1;
  var at = Math.floor(((value - range.min) / (range.max - range.min)) * RAMP.length);
  return at < 0 ? 0 : at >= RAMP.length ? RAMP.length - 1 : at;
}

// Each track's and route's own colour, when the user has not fixed one for
// all: the path's colour first, then colours far from it and from each other,
// so that runs side by side never share one.
var RUN_PALETTE = ['#1f78b4', '#33a02c', '#6a3d9a', '#ff7f00', '#a6761d', '#e7298a', '#17becf'];

function pathPalette(settings) {
  return settings.colourFixed ? [settings.colour] : [settings.colour].concat(RUN_PALETTE);
}

// The palette's colour of each run: the tracks and routes in turn.
function runColours(pts, palette) {
  var colours = new Uint8Array(pts.runStarts.length);
  var next = 0;
  for (var r = 0; r < pts.runStarts.length; r++) {
    if (pts.runElements[r] === ELEMENTS.W) continue;
    colours[r] = next;
    next = (next + 1) % palette.length;
  }
  return colours;
}
