// The track's canvas: the path of every track and route, and the points as
// dots when there are too many for icon markers; finds the point nearest a
// click.

var CLICK_RADIUS_PX = 8;
var PATH_WIDTH = 4;
// Pixel pairs the path has joined, remembered to pass over repeats: at
// most this many slots (a power of two), fewer for shorter tracks.
var MAX_JOINED_SLOTS = 1 << 20;

// A renderer of its own: Leaflet's base renderer keeps the canvas over the
// view and scales it through zoom animations; this one only draws. The
// points are one set of typed arrays, drawn in one pass whatever the number
// of runs: no Leaflet layer per track.
var TrackLayer = L.Renderer.extend({
  // The canvas covers the view and no more: what lies beyond is drawn when
  // the map comes to rest.
  options: { padding: 0 },

  initialize: function (pts, options) {
    L.Renderer.prototype.initialize.call(this);
    /// The points it draws, as readPoints made them.
    this.points = pts;
    this._options = options;
    /// What the last drawing drew: dots, and segments of the path.
    this.drawn = { dots: 0, segments: 0 };
  },

  getEvents: function () {
    var events = L.Renderer.prototype.getEvents.call(this);
    events.resize = this._update;
    return events;
  },

  _initContainer: function () {
    this._container = L.DomUtil.create('canvas', 'plotwise-track');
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
    this._redraw();
    this.fire('update');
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
    this.drawn = { dots: 0, segments: 0 };
    if (this._options.path) this._drawPath(context, place, size);
    if (this._options.dots) this._drawDots(context, place, size);
  },

  // A point's place in CSS pixels from `topLeft`, a layer point.
  _placer: function (topLeft) {
    var map = this._map;
    var scale = 256 * Math.pow(2, map.getZoom());
    var origin = map.getPixelOrigin();
    return { scale: scale, dx: origin.x + topLeft.x, dy: origin.y + topLeft.y };
  },

  // One line per run of track or route points, never between runs and never
  // through waypoints. Drawn at full strength on a canvas of its own and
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
    pen.strokeStyle = this._options.colour;
    pen.lineWidth = PATH_WIDTH;
    pen.lineJoin = 'round';
    pen.lineCap = 'round';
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
    var inStroke = 0;
    // Coloured by a value: each leg goes to the path of its colour; legs
    // without a value keep the line's own colour.
    var colouring = this._colouring;
    var legs = colouring ? RAMP.map(function () { return new Path2D(); }) : null;
    var inLegs = colouring ? RAMP.map(function () { return 0; }) : null;
    pen.beginPath();
    for (var r = 0; r < pts.runStarts.length; r++) {
      if (pts.runElements[r] === ELEMENTS.W) continue;
      var from = pts.runStarts[r];
      var to = r + 1 < pts.runStarts.length ? pts.runStarts[r + 1] : pts.count;
      var penX = xs[from] * scale - place.dx;
      var penY = ys[from] * scale - place.dy;
      var penIx = Math.floor(penX);
      var penIy = Math.floor(penY);
      var down = false;
      var moved = false;
      for (var i = from + 1; i < to; i++) {
        var x = xs[i] * scale - place.dx;
        var y = ys[i] * scale - place.dy;
        var ix = Math.floor(x);
        var iy = Math.floor(y);
        if (ix === penIx && iy === penIy) continue;
        moved = true;
        var draw = !((x < -margin && penX < -margin) || (y < -margin && penY < -margin) ||
          (x > width + margin && penX > width + margin) || (y > height + margin && penY > height + margin));
        if (draw && stored < slots / 2) {
          // The pair of pixels, in one order.
          draw = ix < penIx || (ix === penIx && iy < penIy) ?
            !joinedBefore(ix, iy, penIx, penIy) : !joinedBefore(penIx, penIy, ix, iy);
        }
        var bin = draw && colouring ? rampIndex(colouring.values[i], colouring.range) : -1;
        if (bin >= 0) {
          legs[bin].moveTo(penX, penY);
          legs[bin].lineTo(x, y);
          segments++;
          down = false;
          if (++inLegs[bin] === 2048) {
            pen.strokeStyle = RAMP[bin];
            pen.stroke(legs[bin]);
            pen.strokeStyle = this._options.colour;
            legs[bin] = new Path2D();
            inLegs[bin] = 0;
          }
        } else if (draw) {
          if (!down) pen.moveTo(penX, penY);
          pen.lineTo(x, y);
          down = true;
          segments++;
          // Short strokes: the cost of one stroke grows faster than its length.
          if (++inStroke === 2048) {
            pen.stroke();
            pen.beginPath();
            inStroke = 0;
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
      // A run that stays in one pixel (one point, or a short track seen from
      // afar) is a dot of the line's width, drawn once a pixel.
      if (!moved && !(penX < -margin || penY < -margin || penX > width + margin || penY > height + margin) &&
        !(stored < slots / 2 && joinedBefore(penIx, penIy, penIx, penIy))) {
        pen.moveTo(penX, penY);
        pen.lineTo(penX, penY);
        segments++;
        if (++inStroke === 2048) {
          pen.stroke();
          pen.beginPath();
          inStroke = 0;
        }
      }
    }
    pen.stroke();
    if (colouring) {
      legs.forEach(function (path, bin) {
        pen.strokeStyle = RAMP[bin];
        pen.stroke(path);
      });
    }
    context.save();
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.globalAlpha = this._options.opacity;
    context.drawImage(canvas, 0, 0);
    context.restore();
    this.drawn.segments = segments;
  },

  /// Colours the path by 'elevation' or 'speed', or in its own colour for
  /// 'plain'; returns the range the colours span, or null.
  setColouring: function (by) {
    this._colouring = null;
    if (by === 'elevation' || by === 'speed') {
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

  // The point nearest to a click, within a few pixels, or -1. With
  // `pathOnly` only track and route points are found.
  pointAt: function (containerPoint, pathOnly) {
    var pts = this.points;
    var place = this._placer(this._map.containerPointToLayerPoint([0, 0]));
    var best = -1;
    var bestDistance = CLICK_RADIUS_PX * CLICK_RADIUS_PX;
    for (var r = 0; r < pts.runStarts.length; r++) {
      if (pathOnly && pts.runElements[r] === ELEMENTS.W) continue;
      var to = r + 1 < pts.runStarts.length ? pts.runStarts[r + 1] : pts.count;
      for (var i = pts.runStarts[r]; i < to; i++) {
        var dx = pts.x[i] * place.scale - place.dx - containerPoint.x;
        var dy = pts.y[i] * place.scale - place.dy - containerPoint.y;
        var d = dx * dx + dy * dy;
        if (d <= bestDistance) {
          bestDistance = d;
          best = i;
        }
      }
    }
    return best;
  }
});
