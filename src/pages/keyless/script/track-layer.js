// The track's canvas: the path of every track and route, and the points as
// dots when there are too many for icon markers; finds the point nearest a
// click.

var CLICK_RADIUS_PX = 8;
var TAP_RADIUS_PX = 16; // a finger covers more than a pointer
var PATH_WIDTH = 4;
// A chosen run is drawn this much wider, over the others, which fade.
var CHOSEN_EXTRA_WIDTH = 3;
var FADED_ALPHA = 0.3;
// Direction arrows: one every this many pixels along each run, the first
// half that far from its start, and at most one in each square of this
// many pixels, so that a track that doubles back on itself shows a few
// arrows, not a heap.
var ARROW_SPACING_PX = 150;
var ARROW_CELL_PX = 40;
var ARROW_LENGTH_PX = 11;
var ARROW_HALF_WIDTH_PX = 6;
// Pixel pairs the path has joined, remembered to pass over repeats: at
// most this many slots (a power of two), fewer for shorter tracks.
var MAX_JOINED_SLOTS = 1 << 20;

// A renderer of its own: Leaflet's base renderer keeps a canvas over the
// view and scales it through zoom animations; this one fits the canvas to
// the view when the map comes to rest and leaves the drawing to the layers
// built on it, which name their canvas's class in `canvasClass` and draw in
// _drawView(size, ratio).
var CanvasRenderer = L.Renderer.extend({
  // The canvas covers the view and no more: what lies beyond is drawn when
  // the map comes to rest.
  options: { padding: 0 },

  getEvents: function () {
    var events = L.Renderer.prototype.getEvents.call(this);
    events.resize = this._update;
    return events;
  },

  _initContainer: function () {
    this._container = L.DomUtil.create('canvas', this.canvasClass);
  },

  _destroyContainer: function () {
    L.DomUtil.remove(this._container);
    delete this._container;
  },

  // Fits the canvas to the view, as the base renderer has worked it out, and
  // draws.
  _update: function () {
    L.Renderer.prototype._update.call(this);
    var canvas = this._container;
    var size = this._bounds.getSize();
    var ratio = window.devicePixelRatio || 1;
    L.DomUtil.setPosition(canvas, this._bounds.min);
    canvas.width = Math.round(size.x * ratio);
    canvas.height = Math.round(size.y * ratio);
    canvas.style.width = size.x + 'px';
    canvas.style.height = size.y + 'px';
    this._drawView(size, ratio);
    this.fire('update');
  }
});

// The track's canvas. The points are one set of typed arrays, drawn in one
// pass whatever the number of runs: no Leaflet layer per track.
var TrackLayer = CanvasRenderer.extend({
  canvasClass: 'plotwise-track',

  initialize: function (pts, options) {
    L.Renderer.prototype.initialize.call(this);
    /// The points it draws, as readPoints made them.
    this.points = pts;
    this._options = options;
    /// What the last drawing drew: dots, segments of the path and arrows.
    this.drawn = { dots: 0, segments: 0, arrows: 0 };
    /// The run drawn over the others, or -1.
    this.chosen = -1;
  },

  _drawView: function () {
    this._redraw();
  },

  _redraw: function () {
    var canvas = this._container;
    var size = this._bounds.getSize();
    var ratio = window.devicePixelRatio || 1;
    var context = canvas.getContext('2d');
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.clearRect(0, 0, canvas.width, canvas.height);
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    var place = this._placer(this._bounds.min);
    this.drawn = { dots: 0, segments: 0, arrows: 0 };
    if (this._options.path) this._drawPath(context, place, size);
    if (this._options.dots) this._drawDots(context, place, size);
  },

  _placer: function (topLeft) {
    return placerOf(this._map, topLeft);
  },

  // One line per run of track or route points, never between runs, never
  // through waypoints and never across the step into a later segment of a
  // run (where the device lost its fix: a segment is drawn as a run is,
  // a dot when it stays in one pixel). Drawn at full strength on a canvas of its own and
  // laid on the track's canvas at the line's opacity, so that where the line
  // crosses itself it is no darker. A point in the same pixel as the pen is
  // passed over, and so is a stretch between two pixels already joined or
  // wholly off to one side of the view: a zigzag of a million points draws
  // as the few lines one sees. No recursion, so no depth to overflow.
  _drawPath: function (context, place, size) {
    var pts = this.points;
    var xs = pts.x;
    var ys = pts.y;
    var scale = place.scale;
    var width = size.x;
    var height = size.y;
    var margin = PATH_WIDTH;
    var canvas = this._pathCanvas || (this._pathCanvas = document.createElement('canvas'));
    canvas.width = context.canvas.width;
    canvas.height = context.canvas.height;
    var pen = canvas.getContext('2d');
    pen.setTransform(context.getTransform());
    pen.lineJoin = 'round';
    pen.lineCap = 'round';
    // One path for each colour of the palette, and one for the chosen run,
    // each stroked every 2048 legs: the cost of one stroke grows faster than
    // its length.
    var palette = this._options.palette;
    var runColour = this._options.runColour;
    var chosen = this.chosen;
    var chosenStyle = palette.length;
    var paths = [];
    var inPaths = [];
    for (var p = 0; p <= palette.length; p++) {
      paths.push(new Path2D());
      inPaths.push(0);
    }
    function flush(style) {
      pen.globalAlpha = style === chosenStyle || chosen < 0 ? 1 : FADED_ALPHA;
      pen.lineWidth = style === chosenStyle ? PATH_WIDTH + CHOSEN_EXTRA_WIDTH : PATH_WIDTH;
      pen.strokeStyle = palette[style === chosenStyle ? runColour[chosen] : style];
      pen.stroke(paths[style]);
      paths[style] = new Path2D();
      inPaths[style] = 0;
    }
    var slots = 1024;
    while (slots < 2 * pts.count && slots < MAX_JOINED_SLOTS) slots *= 2;
    var joined = this._joined || (this._joined = new Int32Array(4 * slots));
    joined.fill(-2147483648);
    var stored = 0;
    // Whether the pixels (a, b) and (c, d) were joined before; if not, they
    // are now. An open-addressed table.
    function joinedBefore(a, b, c, d) {
      var slot = (Math.imul(a, 0x9e3779b1) ^ Math.imul(b, 0x85ebca77) ^ Math.imul(c, 0xc2b2ae3d) ^
        Math.imul(d, 0x27d4eb2f)) & (slots - 1);
      for (;;) {
        var at = 4 * slot;
        if (joined[at] === -2147483648) {
          joined[at] = a; joined[at + 1] = b; joined[at + 2] = c; joined[at + 3] = d;
          stored++;
          return false;
        }
        if (joined[at] === a && joined[at + 1] === b && joined[at + 2] === c && joined[at + 3] === d) return true;
        slot = (slot + 1) & (slots - 1);
      }
    }
    var segments = 0;
    // Coloured by a value: each leg goes to the path of its colour; legs
    // without a value keep the line's own colour.
    var colouring = this._colouring;
    var legs = colouring ? RAMP.map(function () { return new Path2D(); }) : null;
    var inLegs = colouring ? RAMP.map(function () { return 0; }) : null;
    var arrows = [];
    var cellsAcross = Math.ceil(width / ARROW_CELL_PX);
    var arrowCells = new Uint8Array(cellsAcross * Math.ceil(height / ARROW_CELL_PX));
    var runs = pts.runStarts.length;
    var segmentStarts = pts.segmentStarts || [];
    // A stretch that stays in one pixel (one point, or a short track seen
    // from afar) is a dot of the line's width, drawn once a pixel whatever
    // its colour (dots of several colours in one pixel would lie one over the
    // other), but for the chosen run's; its leg is not of length zero,
    // which Chromium draws as nothing.
    function dotUnlessMoved() {
      if (moved || penX < -margin || penY < -margin || penX > width + margin || penY > height + margin) return;
      if (stored < slots / 2 && joinedBefore(penIx, penIy, penIx, (penIy * 16 + (style === chosenStyle ? 15 : 14)) | 0)) return;
      path.moveTo(penX, penY);
      path.lineTo(penX + 0.01, penY);
      segments++;
      if (++inPaths[style] === 2048) {
        flush(style);
        path = paths[style];
      }
    }
    // The chosen run last, over the others.
    for (var k = 0; k <= runs; k++) {
      var r = k < runs ? k : chosen;
      if (r < 0 || (k < runs && r === chosen) || pts.runElements[r] === ELEMENTS.W) continue;
      var style = r === chosen ? chosenStyle : runColour[r];
      if (r === chosen) {
        for (var other = 0; other < chosenStyle; other++) if (inPaths[other]) flush(other);
      }
      var path = paths[style];
      var from = pts.runStarts[r];
      var to = runEnd(pts, r);
      var penX = xs[from] * scale - place.dx;
      var penY = ys[from] * scale - place.dy;
      var penIx = Math.floor(penX);
      var penIy = Math.floor(penY);
      var down = false;
      var moved = false;
      // Pixels along the run at this zoom, wherever the view is: arrows stay
      // in their places as the map is panned.
      var along = 0;
      var nextArrow = ARROW_SPACING_PX / 2;
      var segment = segmentAfter(pts, from);
      var nextSegment = segment < segmentStarts.length ? segmentStarts[segment] : to;
      for (var i = from + 1; i < to; i++) {
        var x = xs[i] * scale - place.dx;
        var y = ys[i] * scale - place.dy;
        var ix = Math.floor(x);
        var iy = Math.floor(y);
        if (i === nextSegment) {
          // The pen is lifted and set down at the segment's first point.
          dotUnlessMoved();
          nextSegment = ++segment < segmentStarts.length ? segmentStarts[segment] : to;
          moved = false;
          down = false;
          penX = x;
          penY = y;
          penIx = ix;
          penIy = iy;
          continue;
        }
        if (ix === penIx && iy === penIy) continue;
        moved = true;
        var draw = !((x < -margin && penX < -margin) || (y < -margin && penY < -margin) ||
          (x > width + margin && penX > width + margin) || (y > height + margin && penY > height + margin));
        var legLength = Math.sqrt((x - penX) * (x - penX) + (y - penY) * (y - penY));
        if (along + legLength >= nextArrow) {
          if (draw) {
            var arrowBin = colouring ? rampIndex(colouring.values[i], colouring.range) : -1;
            this._placeArrows(arrows, arrowCells, cellsAcross, size, penX, penY, x, y, along, nextArrow,
              arrowBin >= 0 ? RAMP[arrowBin] : palette[runColour[r]], chosen < 0 || r === chosen ? 1 : FADED_ALPHA);
          }
          nextArrow += (Math.floor((along + legLength - nextArrow) / ARROW_SPACING_PX) + 1) * ARROW_SPACING_PX;
        }
        along += legLength;
        if (draw && stored < slots / 2) {
          // The pair of pixels, in one order.
          // Per colour: a run crossing another of another colour still shows.
          draw = ix < penIx || (ix === penIx && iy < penIy) ?
            !joinedBefore(ix, iy, penIx, (penIy * 16 + style) | 0) : !joinedBefore(penIx, penIy, ix, (iy * 16 + style) | 0);
        }
        var bin = draw && colouring ? rampIndex(colouring.values[i], colouring.range) : -1;
        if (bin >= 0) {
          legs[bin].moveTo(penX, penY);
          legs[bin].lineTo(x, y);
          segments++;
          down = false;
          if (++inLegs[bin] === 2048) {
            pen.globalAlpha = 1;
            pen.lineWidth = PATH_WIDTH;
            pen.strokeStyle = RAMP[bin];
            pen.stroke(legs[bin]);
            legs[bin] = new Path2D();
            inLegs[bin] = 0;
          }
        } else if (draw) {
          if (!down) path.moveTo(penX, penY);
          path.lineTo(x, y);
          down = true;
          segments++;
          if (++inPaths[style] === 2048) {
            flush(style);
            path = paths[style];
            down = false;
          }
        } else {
          down = false;
        }
        penX = x;
        penY = y;
        penIx = ix;
        penIy = iy;
      }
      dotUnlessMoved();
    }
    for (var left = 0; left < paths.length; left++) if (inPaths[left]) flush(left);
    if (colouring) {
      pen.globalAlpha = 1;
      pen.lineWidth = PATH_WIDTH;
      legs.forEach(function (legPath, bin) {
        pen.strokeStyle = RAMP[bin];
        pen.stroke(legPath);
      });
    }
    pen.globalAlpha = 1;
    this._drawArrows(pen, arrows);
    context.save();
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.globalAlpha = this._options.opacity;
    context.drawImage(canvas, 0, 0);
    context.restore();
    this.drawn.segments = segments;
  },

  // Adds the arrows of the leg from (x0, y0) to (x1, y1), which starts
  // `along` pixels into its run, where they fall in the view: every
  // ARROW_SPACING_PX from `first`, one to a cell, in `colour` at `alpha`.
  _placeArrows: function (arrows, cells, cellsAcross, size, x0, y0, x1, y1, along, first, colour, alpha) {
    var lx = x1 - x0;
    var ly = y1 - y0;
    var length = Math.sqrt(lx * lx + ly * ly);
    // The part of the leg in the view, as fractions of it.
    var low = 0;
    var high = 1;
    var edges = [[-lx, x0], [lx, size.x - x0], [-ly, y0], [ly, size.y - y0]];
    for (var e = 0; e < 4 && low <= high; e++) {
      var p = edges[e][0];
      var q = edges[e][1];
      if (p === 0) {
        if (q < 0) high = -1;
      } else if (p < 0) {
        low = Math.max(low, q / p);
      } else {
        high = Math.min(high, q / p);
      }
    }
    if (low > high) return;
    var from = along + low * length;
    var at = first >= from ? first : first + Math.ceil((from - first) / ARROW_SPACING_PX) * ARROW_SPACING_PX;
    for (; at <= along + high * length; at += ARROW_SPACING_PX) {
      var t = (at - along) / length;
      var ax = x0 + t * lx;
      var ay = y0 + t * ly;
      var cell = Math.floor(Math.min(ay, size.y - 1) / ARROW_CELL_PX) * cellsAcross +
        Math.floor(Math.min(ax, size.x - 1) / ARROW_CELL_PX);
      if (cells[cell]) continue;
      cells[cell] = 1;
      arrows.push(ax, ay, lx / length, ly / length, colour, alpha);
    }
  },

  // Arrowheads on the path, in the colour of the leg they lie on, pointing
  // the way the run goes. `arrows` holds x, y, the direction's x and y, the
  // colour and the alpha of each.
  _drawArrows: function (pen, arrows) {
    this.drawn.arrows = arrows.length / 6;
    for (var a = 0; a < arrows.length; a += 6) {
      var x = arrows[a];
      var y = arrows[a + 1];
      var dx = arrows[a + 2];
      var dy = arrows[a + 3];
      var tipX = x + dx * ARROW_LENGTH_PX / 2;
      var tipY = y + dy * ARROW_LENGTH_PX / 2;
      var baseX = x - dx * ARROW_LENGTH_PX / 2;
      var baseY = y - dy * ARROW_LENGTH_PX / 2;
      pen.fillStyle = arrows[a + 4];
      pen.globalAlpha = arrows[a + 5];
      pen.beginPath();
      pen.moveTo(tipX, tipY);
      pen.lineTo(baseX - dy * ARROW_HALF_WIDTH_PX, baseY + dx * ARROW_HALF_WIDTH_PX);
      pen.lineTo(baseX + dy * ARROW_HALF_WIDTH_PX, baseY - dx * ARROW_HALF_WIDTH_PX);
      pen.closePath();
      pen.fill();
    }
    pen.globalAlpha = 1;
  },

  /// Draws run `r` over the others, which fade; -1 draws all alike.
  choose: function (r) {
    this.chosen = r;
    if (this._map) this._redraw();
  },

  /// Colours the path by a series ('elevation', 'speed', 'hr', ...), or in
  /// its own colours for 'plain'; returns the range the colours span, or null.
  setColouring: function (by) {
    this._colouring = null;
    if (seriesOf(by)) {
      var values = colourValues(this.points, by);
      var range = colourRange(values, by);
      if (range) this._colouring = { by: by, values: values, range: range };
    }
    if (this._map) this._redraw();
    return this._colouring ? this._colouring.range : null;
  },

  // A dot per point, in the icon's colour; a point on a pixel already
  // dotted is passed over.
  _drawDots: function (context, place, size) {
    var pts = this.points;
    var width = size.x;
    var height = size.y;
    var covered = new Uint8Array(width * height);
    var scale = place.scale;
    var radius = 3;
    context.fillStyle = this._options.dotColour;
    context.strokeStyle = '#ffffff';
    context.lineWidth = 1;
    var dots = 0;
    context.beginPath();
    for (var i = 0; i < pts.count; i++) {
      var x = pts.x[i] * scale - place.dx;
      var y = pts.y[i] * scale - place.dy;
      if (x < -radius || y < -radius || x >= width + radius || y >= height + radius) continue;
      var px = Math.min(Math.max(Math.round(x), 0), width - 1);
      var py = Math.min(Math.max(Math.round(y), 0), height - 1);
      if (covered[py * width + px]) continue;
      covered[py * width + px] = 1;
      context.moveTo(x + radius, y);
      context.arc(x, y, radius, 0, 2 * Math.PI);
      dots++;
    }
    // Outlines first, so that dots in a row read as a line of the icon's colour.
    context.stroke();
    context.fill();
    this.drawn.dots = dots;
  },

  // The point nearest to a click, within a few pixels (more for a tap), or
  // -1. With `onPath` only track and route points are found, and a click
  // anywhere on the path finds the nearer end of the leg it is on.
  pointAt: function (containerPoint, onPath, tap) {
    return nearestPoint(this._map, this.points, containerPoint, onPath, tap);
  }
});

// A point's place in CSS pixels from `topLeft`, a layer point of the map.
function placerOf(map, topLeft) {
  var scale = 256 * Math.pow(2, map.getZoom());
  var origin = map.getPixelOrigin();
  return { scale: scale, dx: origin.x + topLeft.x, dy: origin.y + topLeft.y };
}

// The point of `pts` nearest to a click on `map`, within a few pixels (more
// for a tap), or -1; with `onPath`, as TrackLayer.pointAt.
function nearestPoint(map, pts, containerPoint, onPath, tap) {
  var place = placerOf(map, map.containerPointToLayerPoint([0, 0]));
  var radius = tap ? TAP_RADIUS_PX : CLICK_RADIUS_PX;
  var best = -1;
  var bestDistance = radius * radius;
  var cx = containerPoint.x + place.dx;
  var cy = containerPoint.y + place.dy;
  var scale = place.scale;
  var segmentStarts = pts.segmentStarts || [];
  for (var r = 0; r < pts.runStarts.length; r++) {
    if (onPath && pts.runElements[r] === ELEMENTS.W) continue;
    var from = pts.runStarts[r];
    var to = runEnd(pts, r);
    var px = pts.x[from] * scale - cx;
    var py = pts.y[from] * scale - cy;
    var segment = segmentAfter(pts, from);
    var nextSegment = segment < segmentStarts.length ? segmentStarts[segment] : to;
    for (var i = from; i < to; i++) {
      var dx = pts.x[i] * scale - cx;
      var dy = pts.y[i] * scale - cy;
      var d = dx * dx + dy * dy;
      if (d <= bestDistance) {
        bestDistance = d;
        best = i;
      }
      var legBefore = i > from && i !== nextSegment;
      if (i === nextSegment) nextSegment = ++segment < segmentStarts.length ? segmentStarts[segment] : to;
      if (onPath && legBefore) {
        // The click's distance from the leg: if it is on it, the leg's
        // nearer end is the point, though that end may be far off.
        var lx = dx - px;
        var ly = dy - py;
        var length = lx * lx + ly * ly;
        var t = length > 0 ? Math.min(Math.max(-(px * lx + py * ly) / length, 0), 1) : 0;
        var ox = px + t * lx;
        var oy = py + t * ly;
        var off = ox * ox + oy * oy;
        if (off < bestDistance) {
          bestDistance = off;
          best = px * px + py * py <= d ? i - 1 : i;
        }
      }
      px = dx;
      py = dy;
    }
  }
  return best;
}
