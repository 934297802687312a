// The track's canvas: the path of every track and route, and the points as
// dots when there are too many for icon markers; finds the point nearest a
// click.

var CLICK_RADIUS_PX = 8;
var PATH_WIDTH = 4;
// Pixel pairs the path has joined, remembered to pass over repeats: at
// most this many slots (a power of two), fewer for shorter tracks.
var MAX_JOINED_SLOTS = 1 << 20;


var TrackLayer = L.Layer.extend({
  initialize: function (pts, options) {
    this._pts = pts;
    this._options = options;
    this.drawn = { dots: 0, segments: 0 };
  },

  onAdd: function (map) {
    var canvas = (this._canvas = L.DomUtil.create('canvas', 'plotwise-track leaflet-zoom-animated'));
    map.getPane('overlayPane').appendChild(canvas);
    this._draw();
  },

  onRemove: function () {
    L.DomUtil.remove(this._canvas);
  },

  getEvents: function () {
    return { moveend: this._draw, zoomanim: this._animateZoom, resize: this._draw, viewreset: this._draw };
  },

  _animateZoom: function (e) {
    var map = this._map;
    var scale = map.getZoomScale(e.zoom, map.getZoom());
    var offset = map._latLngToNewLayerPoint(this._topLeft, e.zoom, e.center);
    L.DomUtil.setTransform(this._canvas, offset, scale);
  },

  // The point's place on the canvas, in CSS pixels.
  _placer: function () {
    var map = this._map;
    var scale = 256 * Math.pow(2, map.getZoom());
    var origin = map.getPixelOrigin();
    var topLeft = map.containerPointToLayerPoint([0, 0]);
    return { scale: scale, dx: origin.x + topLeft.x, dy: origin.y + topLeft.y };
  },

  _draw: function () {
    var map = this._map;
    if (!map) return;
    var canvas = this._canvas;
    var size = map.getSize();
    var ratio = window.devicePixelRatio || 1;
    var topLeft = map.containerPointToLayerPoint([0, 0]);
    this._topLeft = map.containerPointToLatLng([0, 0]);
    L.DomUtil.setPosition(canvas, topLeft);
    canvas.width = Math.round(size.x * ratio);
    canvas.height = Math.round(size.y * ratio);
    canvas.style.width = size.x + 'px';
    canvas.style.height = size.y + 'px';
    var context = canvas.getContext('2d');
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    var place = this._placer();
    this.drawn = { dots: 0, segments: 0 };
    if (this._options.path) this._drawPath(context, place, size);
    if (this._options.dots) this._drawDots(context, place, size);
  },

  // One line per run of track or route points, never between runs and never
  // through waypoints. Drawn at full strength on a canvas of its own and
  // laid on the track's canvas at the line's opacity, so that where the line
  // crosses itself it is no darker. A point in the same pixel as the pen is
  // passed over, and so is a stretch between two pixels already joined or
  // wholly off to one side of the view: a zigzag of a million points draws
  // as the few lines one sees. No recursion, so no depth to overflow.
  _drawPath: function (context, place, size) {
    var pts = this._pts;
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
      if (to - from === 1) {
        pen.moveTo(penX, penY);
        pen.lineTo(penX, penY);
        segments++;
        continue;
      }
      for (var i = from + 1; i < to; i++) {
        var x = xs[i] * scale - place.dx;
        var y = ys[i] * scale - place.dy;
        var ix = Math.floor(x);
        var iy = Math.floor(y);
        if (ix === penIx && iy === penIy) continue;
        var draw = !((x < -margin && penX < -margin) || (y < -margin && penY < -margin) ||
          (x > width + margin && penX > width + margin) || (y > height + margin && penY > height + margin));
        if (draw && stored < slots / 2) {
          // The pair of pixels, in one order, in an open-addressed table.
          var a = penIx, b = penIy, c = ix, d = iy;
          if (c < a || (c === a && d < b)) {
            a = ix; b = iy; c = penIx; d = penIy;
          }
          var slot = (Math.imul(a, 0x9e3779b1) ^ Math.imul(b, 0x85ebca77) ^ Math.imul(c, 0xc2b2ae3d) ^
            Math.imul(d, 0x27d4eb2f)) & (slots - 1);
          for (;;) {
            var at = 4 * slot;
            if (joined[at] === -2147483648) {
              joined[at] = a; joined[at + 1] = b; joined[at + 2] = c; joined[at + 3] = d;
              stored++;
              break;
            }
            if (joined[at] === a && joined[at + 1] === b && joined[at + 2] === c && joined[at + 3] === d) {
              draw = false;
              break;
            }
            slot = (slot + 1) & (slots - 1);
          }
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
      var values = colourValues(this._pts, by);
      var range = colourRange(values, by);
      if (range) this._colouring = { by: by, values: values, range: range };
    }
    this._draw();
    return this._colouring ? this._colouring.range : null;
  },

  // A dot per point, in the icon's colour; a point on a pixel already
  // dotted is passed over.
  _drawDots: function (context, place, size) {
    var pts = this._pts;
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
    var pts = this._pts;
    var place = this._placer();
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
