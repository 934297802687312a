// Colouring the path by elevation or speed: each leg's value and the range
// the colour ramp spans.

// Low to high: blue, green, yellow, red.
var RAMP = ['#2c7bb6', '#00a6ca', '#00ccbc', '#90eb9d', '#ffff8c', '#f9d057', '#f29e2e', '#d7191c'];

// The value that colours the leg ending at each point: the point's
// elevation (m), or the leg's speed (km/h) from the point before it in its
// run. NaN where there is none.
function colourValues(pts, by) {
  var values = new Float64Array(pts.count);
  var starts = new Uint8Array(pts.count);
  for (var r = 0; r < pts.runStarts.length; r++) starts[pts.runStarts[r]] = 1;
  for (var i = 0; i < pts.count; i++) {
    if (by === 'elevation') {
      values[i] = pts.ele[i];
    } else {
      var seconds = i > 0 && !starts[i] ? pts.time[i] - pts.time[i - 1] : NaN;
      values[i] = seconds > 0 ? ((pts.dist[i] - pts.dist[i - 1]) / seconds) * 3.6 : NaN;
    }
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
