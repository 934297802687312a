// The profile: a series (elevation, speed, heart rate, ...) along the
// track, under the map and linked to it both ways.

// The track and route points that have a value of `series`, laid end to end
// by distance (each run after the one before), or null when fewer than two.
function profileOf(pts, series) {
  var values = colourValues(pts, series.key);
  var order = new Int32Array(pts.count);
  var along = new Float64Array(pts.count);
  var n = 0;
  var offset = 0;
  var low = Infinity;
  var high = -Infinity;
  for (var r = 0; r < pts.runStarts.length; r++) {
    if (pts.runElements[r] === ELEMENTS.W) continue;
    var from = pts.runStarts[r];
    var to = runEnd(pts, r);
    for (var i = from; i < to; i++) {
      var ele = values[i];
      if (isNaN(ele)) continue;
      order[n] = i;
      along[n++] = offset + pts.dist[i];
      if (ele < low) low = ele;
      if (ele > high) high = ele;
    }
    offset += pts.dist[to - 1];
  }
  if (n < 2) return null;
  return {
    series: series, values: values, order: order.subarray(0, n), along: along.subarray(0, n),
    length: Math.max(offset, 1), low: low, high: high
  };
}

// The series the profile offers: those with values on two track or route
// points or more, when the file has elevations or a sensor's values (a
// file of times alone gets no profile, as it gets no elevation profile).
function offeredSeries(pts) {
  var offered = SERIES.filter(function (series) {
    var values = series.key === 'speed' ? pts.time : colourValues(pts, series.key);
    var found = 0;
    for (var r = 0; r < pts.runStarts.length && found < 2; r++) {
      if (pts.runElements[r] === ELEMENTS.W) continue;
      var to = runEnd(pts, r);
      for (var i = pts.runStarts[r]; i < to && found < 2; i++) if (!isNaN(values[i])) found++;
    }
    return found >= 2;
  });
  var speedOnly = offered.length === 1 && offered[0].key === 'speed';
  return offered.length === 0 || speedOnly ? [] : offered;
}

function ProfileView(canvas, pts, profile, onPick) {
  var values = profile.values;
  var self = this;
  var padLeft = 48;
  var padRight = 12;
  var padTop = 8;
  var padBottom = 18;
  var marked = -1;

  // The canvas's size, read once a drawing: reading it is a layout.
  var cssWidth = 0;
  var cssHeight = 0;
  function width() { return cssWidth; }
  function height() { return cssHeight; }
  function xOf(metres) { return padLeft + (metres / profile.length) * (cssWidth - padLeft - padRight); }
  function yOf(ele) {
    var span = profile.high - profile.low || 1;
    return padTop + (1 - (ele - profile.low) / span) * (cssHeight - padTop - padBottom);
  }

  this.draw = function () {
    cssWidth = canvas.clientWidth;
    cssHeight = canvas.clientHeight;
    var ratio = window.devicePixelRatio || 1;
    canvas.width = Math.round(width() * ratio);
    canvas.height = Math.round(height() * ratio);
    var context = canvas.getContext('2d');
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.clearRect(0, 0, width(), height());
    context.beginPath();
    if (profile.order.length <= 4 * cssWidth) {
      // Few points: a line through them all.
      for (var p = 0; p < profile.order.length; p++) {
        context.lineTo(xOf(profile.along[p]), yOf(values[profile.order[p]]));
      }
    } else {
      // Many: one vertical stroke per pixel column, from its lowest to its
      // highest point, so a million points draw as a few hundred lines.
      var column = -1;
      var top = 0;
      var bottom = 0;
      var flush = function () {
        if (column < 0) return;
        context.moveTo(column + 0.5, top);
        context.lineTo(column + 0.5, Math.max(bottom, top + 1));
      };
      for (var k = 0; k < profile.order.length; k++) {
        var x = Math.floor(xOf(profile.along[k]));
        var y = yOf(values[profile.order[k]]);
        if (x !== column) {
          flush();
          column = x;
          top = bottom = y;
        } else {
          if (y < top) top = y;
          if (y > bottom) bottom = y;
        }
      }
      flush();
    }
    context.strokeStyle = '#6b4f2a';
    context.lineWidth = 1;
    context.stroke();
    context.fillStyle = '#333';
    context.font = '11px sans-serif';
    context.textBaseline = 'top';
    context.fillText(profile.series.text(profile.high), 4, padTop);
    context.textBaseline = 'bottom';
    context.fillText(profile.series.text(profile.low), 4, height() - padBottom);
    context.fillText('0 ' + shownUnits.lengthUnit, padLeft, height() - 2);
    var total = fixed(shownUnits.length(profile.length), 1) + ' ' + shownUnits.lengthUnit;
    context.textAlign = 'right';
    context.fillText(total, width() - padRight, height() - 2);
    context.textAlign = 'left';
    if (marked >= 0) {
      context.strokeStyle = '#d00';
      context.beginPath();
      context.moveTo(xOf(profile.along[marked]) + 0.5, padTop);
      context.lineTo(xOf(profile.along[marked]) + 0.5, height() - padBottom);
      context.stroke();
    }
  };

  // The profile entry nearest to a place across the canvas.
  function entryAt(clientX) {
    var box = canvas.getBoundingClientRect();
    var metres = ((clientX - box.left - padLeft) / (width() - padLeft - padRight)) * profile.length;
    var lo = 0;
    var hi = profile.along.length - 1;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      if (profile.along[mid] < metres) lo = mid + 1;
      else hi = mid;
    }
    if (lo > 0 && metres - profile.along[lo - 1] < profile.along[lo] - metres) lo--;
    return lo;
  }

  /// Shows another profile of the same points.
  this.show = function (other) {
    profile = other;
    values = other.values;
    marked = -1;
    self.draw();
  };

  // Marks point i of the track, if it is on the profile.
  this.mark = function (i) {
    var lo = 0;
    var hi = profile.order.length - 1;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      if (profile.order[mid] < i) lo = mid + 1;
      else hi = mid;
    }
    marked = profile.order[lo] === i ? lo : -1;
    self.draw();
  };

  canvas.addEventListener('mousemove', function (e) {
    onPick(profile.order[entryAt(e.clientX)], false);
  });
  canvas.addEventListener('click', function (e) {
    onPick(profile.order[entryAt(e.clientX)], true);
  });
}
