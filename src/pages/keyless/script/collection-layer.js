// The collection's canvas: every shown file's tracks and routes, each in its
// file's colour, drawn at the level of detail of the zoom and only where
// they cross the view, so that a drawing costs what is on screen.

// The level lists kept at once, in points, before those of other zooms go.
var MAX_LISTED_POINTS = 1 << 23;

// The points of run `r` drawn at zoom `zoom`, by index, or null for all.
function LevelLists(coll) {
  this.coll = coll;
  this.byZoom = [];
  this.listed = 0;
}
LevelLists.prototype.of = function (r, zoom) {
  if (zoom >= FULL_DETAIL_ZOOM) return null;
  var lists = this.byZoom[zoom] || (this.byZoom[zoom] = []);
  var list = lists[r];
  if (list) return list;
  var coll = this.coll;
  var levels = coll.level;
  // From a deeper zoom's list when there is one (zooming out), else from
  // the whole run.
  var deeper = null;
  for (var z = zoom + 1; z < FULL_DETAIL_ZOOM && !deeper; z++) deeper = this.byZoom[z] && this.byZoom[z][r];
  var n = 0;
  if (deeper) {
    for (var d = 0; d < deeper.length; d++) if (levels[deeper[d]] <= zoom) n++;
    list = new Int32Array(n);
    n = 0;
    for (var e = 0; e < deeper.length; e++) if (levels[deeper[e]] <= zoom) list[n++] = deeper[e];
  } else {
    var from = coll.runStart[r];
    var to = from + coll.runCount[r];
    for (var i = from; i < to; i++) if (levels[i] <= zoom) n++;
    list = new Int32Array(n);
    n = 0;
    for (var k = from; k < to; k++) if (levels[k] <= zoom) list[n++] = k;
  }
  if (this.listed + n > MAX_LISTED_POINTS) {
    // Zooms other than this one are made again when the map returns to them.
    this.byZoom = [];
    this.byZoom[zoom] = lists;
    this.listed = lists.reduce(function (sum, l) { return sum + (l ? l.length : 0); }, 0);
  }
  this.listed += n;
  lists[r] = list;
  return list;
};

// The zoom whose level of detail the map draws: a fractional zoom draws as
// the next whole one.
function detailZoom(map) {
  return Math.max(0, Math.ceil(map.getZoom() - 1e-9));
}

// A stroke split every 2048 legs: the cost of one stroke grows faster than
// its length. `stroke` draws a full path.
function Pen(stroke) {
  this.path = new Path2D();
  this.legs = 0;
  this.drawn = 0;
  this.down = false;
  this.stroke = stroke;
}
Pen.prototype.leg = function (x0, y0, x1, y1) {
  if (!this.down) this.path.moveTo(x0, y0);
  this.path.lineTo(x1, y1);
  this.down = true;
  this.drawn++;
  if (++this.legs === 2048) this.flush();
};
Pen.prototype.lift = function () {
  this.down = false;
};
Pen.prototype.flush = function () {
  if (this.legs) this.stroke(this.path);
  this.path = new Path2D();
  this.legs = 0;
  this.down = false;
};

// Pixel pairs already joined in a drawing, by colour: tracks that follow
// the same roads (a commute, a loop ridden every week) are drawn once where
// they coincide. An open-addressed table, kept from one drawing to the
// next, that doubles (up to MAX_JOINED_SLOTS) when half full.
function JoinedPairs() {
  this.slots = 1 << 12;
  this.table = new Int32Array(4 * this.slots).fill(-2147483648);
  this.stored = 0;
}
/// Forgets every leg, for a new drawing.
JoinedPairs.prototype.clear = function () {
  if (this.stored) this.table.fill(-2147483648);
  this.stored = 0;
};
JoinedPairs.prototype._grow = function () {
  var old = this.table;
  this.slots *= 2;
  this.table = new Int32Array(4 * this.slots).fill(-2147483648);
  this.stored = 0;
  for (var at = 0; at < old.length; at += 4) {
    if (old[at] !== -2147483648) this._add(old[at], old[at + 1], old[at + 2], old[at + 3]);
  }
};
// Adds a leg unless it is there; returns whether it was.
JoinedPairs.prototype._add = function (a, b, c, d) {
  var table = this.table;
  var mask = this.slots - 1;
  var slot = (Math.imul(a, 0x9e3779b1) ^ Math.imul(b, 0x85ebca77) ^ Math.imul(c, 0xc2b2ae3d) ^ Math.imul(d, 0x27d4eb2f)) & mask;
  for (;;) {
    var at = 4 * slot;
    if (table[at] === -2147483648) {
      table[at] = a; table[at + 1] = b; table[at + 2] = c; table[at + 3] = d;
      this.stored++;
      return false;
    }
    if (table[at] === a && table[at + 1] === b && table[at + 2] === c && table[at + 3] === d) return true;
    slot = (slot + 1) & mask;
  }
};
/// Whether the leg between pixels (a, b) and (c, d) in colour `style` was
/// joined before; if not, it is now. Once the table is as large as it may
/// be and half full, every leg is new.
JoinedPairs.prototype.before = function (a, b, c, d, style) {
  if (this.stored >= this.slots / 2) {
    if (this.slots >= MAX_JOINED_SLOTS) return false;
    this._grow();
  }
  if (c < a || (c === a && d < b)) {
    var t = a; a = c; c = t;
    t = b; b = d; d = t;
  }
  return this._add(a, b, c, (d * 16 + style) | 0);
};

// Whether run r's box, widened by `margin` pixels, meets the view.
function runInView(coll, r, place, size, margin) {
  var box = coll.runBox[r];
  var s = place.scale;
  return box[0] * s - place.dx <= size.x + margin && box[2] * s - place.dx >= -margin &&
    box[1] * s - place.dy <= size.y + margin && box[3] * s - place.dy >= -margin;
}

// Draws run r with `pen` at the detail `list` gives (null: every point): a
// point in the same pixel as the pen is passed over, and so is a leg wholly
// off to one side of the view, and one `joined` (when given) has had in
// colour `style`. A run that stays in one pixel is a dot.
function traceRun(coll, r, list, place, size, margin, pen, joined, style) {
  var xs = coll.x;
  var ys = coll.y;
  var scale = place.scale;
  var dx = place.dx;
  var dy = place.dy;
  var width = size.x;
  var height = size.y;
  var from = coll.runStart[r];
  var n = list ? list.length : coll.runCount[r];
  var first = list ? list[0] : from;
  var penX = xs[first] * scale - dx;
  var penY = ys[first] * scale - dy;
  var penIx = Math.floor(penX);
  var penIy = Math.floor(penY);
  var moved = false;
  pen.lift();
  for (var k = 1; k < n; k++) {
    var i = list ? list[k] : from + k;
    var x = xs[i] * scale - dx;
    var y = ys[i] * scale - dy;
    var ix = Math.floor(x);
    var iy = Math.floor(y);
    if (ix === penIx && iy === penIy) continue;
    moved = true;
    if ((x < -margin && penX < -margin) || (y < -margin && penY < -margin) ||
      (x > width + margin && penX > width + margin) || (y > height + margin && penY > height + margin) ||
      (joined && joined.before(penIx, penIy, ix, iy, style))) {
      pen.lift();
    } else {
      pen.leg(penX, penY, x, y);
    }
    penX = x;
    penY = y;
    penIx = ix;
    penIy = iy;
  }
  if (!moved && penX >= -margin && penY >= -margin && penX <= width + margin && penY <= height + margin &&
    !(joined && joined.before(penIx, penIy, penIx, penIy, style))) {
    // Not of length zero: Chromium draws no dot for a path that is one
    // such leg alone.
    pen.lift();
    pen.leg(penX, penY, penX + 0.01, penY);
  }
  pen.lift();
}

var CollectionLayer = L.Renderer.extend({
  options: { padding: 0 },

  initialize: function (coll, options) {
    L.Renderer.prototype.initialize.call(this);
    /// The collection it draws, as readCollection made it.
    this.collection = coll;
    this._options = options;
    this.levels = new LevelLists(coll);
    /// Whether each file is drawn.
    this.shown = new Uint8Array(coll.files.length).fill(1);
    /// The file drawn over the others, and its run (-1: all its runs), or -1.
    this.chosenFile = -1;
    this.chosenRun = -1;
    /// Draw every point whatever the zoom (to compare with the levels).
    this.fullDetail = false;
    /// After a pan, draw only what it uncovered (else all, to compare).
    this.drawUncoveredOnly = true;
    /// What the last drawing drew: runs and legs.
    this.drawn = { runs: 0, segments: 0, zoom: 0 };
  },

  getEvents: function () {
    var events = L.Renderer.prototype.getEvents.call(this);
    events.resize = this._update;
    return events;
  },

  _initContainer: function () {
    this._container = L.DomUtil.create('canvas', 'plotwise-track plotwise-collection');
  },

  _destroyContainer: function () {
    L.DomUtil.remove(this._container);
    delete this._container;
  },

  // Fits the canvas to the view, as the base renderer has worked it out, and
  // draws: after a pan, only the strips it uncovered.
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
    // Where the view's corner is in the world, in pixels at this zoom: the
    // map's layer points start again when it jumps.
    var last = this._last;
    var corner = this._map.getPixelOrigin().add(this._bounds.min);
    var zoom = this._map.getZoom();
    var dx = last ? last.corner.x - corner.x : 0;
    var dy = last ? last.corner.y - corner.y : 0;
    if (last && last.zoom === zoom && last.ratio === ratio && last.size.equals(size) && dx === Math.round(dx) &&
      dy === Math.round(dy) && Math.abs(dx) < size.x && Math.abs(dy) < size.y && this.drawUncoveredOnly) {
      this._drawPanned(dx, dy, size, ratio);
    } else {
      this.redraw();
    }
    this.fire('update');
  },

  /// Draws again: after a change of what is shown or chosen.
  redraw: function () {
    if (!this._map || !this._bounds) return;
    var size = this._bounds.getSize();
    var ratio = window.devicePixelRatio || 1;
    var ink = this._ink();
    var canvas = ink.canvas;
    canvas.width = this._container.width;
    canvas.height = this._container.height;
    this._drawPaths(ink, ratio, { x: 0, y: 0, width: size.x, height: size.y });
    this._show(ratio, size);
  },

  // The canvas the lines are drawn on at full strength.
  _ink: function () {
    var canvas = this._pathCanvas || (this._pathCanvas = document.createElement('canvas'));
    return canvas.getContext('2d');
  },

  // Lays the lines on the layer's canvas at their opacity, and remembers
  // where they were drawn.
  _show: function (ratio, size) {
    var context = this._container.getContext('2d');
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.clearRect(0, 0, this._container.width, this._container.height);
    context.globalAlpha = this._options.opacity;
    context.drawImage(this._pathCanvas, 0, 0);
    context.globalAlpha = 1;
    this._last = { corner: this._map.getPixelOrigin().add(this._bounds.min), zoom: this._map.getZoom(), ratio: ratio, size: size };
  },

  // After a pan by whole pixels: the lines drawn before are moved with the
  // map, and only what the pan uncovered is drawn, so that a pan costs what
  // comes into view.
  _drawPanned: function (dx, dy, size, ratio) {
    if (dx === 0 && dy === 0) {
      this._show(ratio, size);
      return;
    }
    var ink = this._ink();
    ink.setTransform(1, 0, 0, 1, 0, 0);
    ink.globalCompositeOperation = 'copy';
    ink.globalAlpha = 1;
    ink.drawImage(ink.canvas, dx * ratio, dy * ratio);
    ink.globalCompositeOperation = 'source-over';
    var strips = [];
    // The columns uncovered, then the rows, each a rectangle of the view.
    if (dx > 0) strips.push({ x: 0, y: 0, width: dx, height: size.y });
    if (dx < 0) strips.push({ x: size.x + dx, y: 0, width: -dx, height: size.y });
    var left = Math.max(dx, 0);
    var width = size.x - Math.abs(dx);
    if (dy > 0) strips.push({ x: left, y: 0, width: width, height: dy });
    if (dy < 0) strips.push({ x: left, y: size.y + dy, width: width, height: -dy });
    var drawn = { runs: 0, segments: 0, zoom: 0 };
    for (var k = 0; k < strips.length; k++) {
      this._drawPaths(ink, ratio, strips[k]);
      drawn.runs += this.drawn.runs;
      drawn.segments += this.drawn.segments;
      drawn.zoom = this.drawn.zoom;
    }
    this.drawn = drawn;
    this._show(ratio, size);
  },

  /// The zoom whose level of detail is drawn.
  zoomDrawn: function () {
    return this.fullDetail ? FULL_DETAIL_ZOOM : detailZoom(this._map);
  },

  /// Calls visit(r) for every track and route run of the shown files whose
  /// box meets the view (`place` and `size`, widened by `margin`), the
  /// chosen file's last.
  eachRunInView: function (place, size, margin, visit) {
    var coll = this.collection;
    var chosen = this.chosenFile;
    var self = this;
    function visitFile(f) {
      var file = coll.files[f];
      for (var r = file.firstRun; r < file.firstRun + file.runCount; r++) {
        if (coll.runElement[r] !== ELEMENTS.W && runInView(coll, r, place, size, margin)) visit(r);
      }
    }
    for (var f = 0; f < coll.files.length; f++) {
      if (self.shown[f] && f !== chosen) visitFile(f);
    }
    if (chosen >= 0 && self.shown[chosen]) visitFile(chosen);
  },

  // Draws the lines that cross `view`, a rectangle of the map's view in CSS
  // pixels, within it, on `ink`. Each colour has a pen of its own, and so do
  // the chosen runs; the lines are drawn at full strength on a canvas of
  // their own, laid on the layer's at the line's opacity, so that a line
  // crossing itself is no darker.
  _drawPaths: function (ink, ratio, view) {
    var coll = this.collection;
    var options = this._options;
    var palette = options.palette;
    var place = placerOf(this._map, this._bounds.min.add([view.x, view.y]));
    var size = { x: view.width, y: view.height };
    ink.setTransform(ratio, 0, 0, ratio, view.x * ratio, view.y * ratio);
    ink.save();
    ink.beginPath();
    ink.rect(0, 0, view.width, view.height);
    ink.clip();
    ink.clearRect(0, 0, view.width, view.height);
    ink.lineJoin = 'round';
    ink.lineCap = 'round';
    var chosenFile = this.chosenFile;
    var chosenRun = this.chosenRun;
    var anyChosen = chosenFile >= 0;
    var pens = palette.map(function (colour) {
      return new Pen(function (path) {
        ink.globalAlpha = anyChosen ? FADED_ALPHA : 1;
        ink.lineWidth = PATH_WIDTH;
        ink.strokeStyle = colour;
        ink.stroke(path);
      });
    });
    var chosenColour = anyChosen ? palette[options.fileColour[chosenFile]] : null;
    var chosenPen = new Pen(function (path) {
      ink.globalAlpha = 1;
      ink.lineWidth = PATH_WIDTH + CHOSEN_EXTRA_WIDTH;
      ink.strokeStyle = chosenColour;
      ink.stroke(path);
    });
    var zoom = this.zoomDrawn();
    var levels = this.levels;
    var margin = PATH_WIDTH + CHOSEN_EXTRA_WIDTH;
    var runs = 0;
    var flushed = false;
    var joined = this._joined || (this._joined = new JoinedPairs());
    joined.clear();
    var chosenStyle = palette.length;
    this.eachRunInView(place, size, margin, function (r) {
      var f = coll.runFile[r];
      var isChosen = f === chosenFile && (chosenRun < 0 || chosenRun === r);
      if (isChosen && !flushed) {
        // The chosen runs over all the others.
        pens.forEach(function (pen) { pen.flush(); });
        flushed = true;
      }
      var style = isChosen ? chosenStyle : options.fileColour[f];
      traceRun(coll, r, levels.of(r, zoom), place, size, margin, isChosen ? chosenPen : pens[style], joined, style);
      runs++;
    });
    pens.forEach(function (pen) { pen.flush(); });
    chosenPen.flush();
    ink.restore();
    var segments = chosenPen.drawn;
    pens.forEach(function (pen) { segments += pen.drawn; });
    this.drawn = { runs: runs, segments: segments, zoom: zoom };
  },

  /// Draws file f over the others, which fade (with run r >= 0, that run
  /// alone); -1 draws all alike.
  choose: function (f, r) {
    this.chosenFile = f;
    this.chosenRun = f >= 0 && r !== undefined ? r : -1;
    this.redraw();
  },

  /// The run whose drawn line passes nearest a container point, within a
  /// few pixels (more for a tap), or -1.
  runAt: function (containerPoint, tap) {
    var coll = this.collection;
    var map = this._map;
    var place = placerOf(map, map.containerPointToLayerPoint([0, 0]));
    var size = map.getSize();
    var radius = tap ? TAP_RADIUS_PX : CLICK_RADIUS_PX;
    var cx = containerPoint.x;
    var cy = containerPoint.y;
    // Only runs whose box comes near the click.
    var near = { scale: place.scale, dx: place.dx + cx - radius, dy: place.dy + cy - radius };
    var box = { x: 2 * radius, y: 2 * radius };
    var zoom = this.zoomDrawn();
    var levels = this.levels;
    var best = -1;
    var bestDistance = radius * radius;
    var probe = {
      run: -1,
      lift: function () {},
      leg: function (x0, y0, x1, y1) {
        var px = x0 - cx;
        var py = y0 - cy;
        var lx = x1 - x0;
        var ly = y1 - y0;
        var length = lx * lx + ly * ly;
        var t = length > 0 ? Math.min(Math.max(-(px * lx + py * ly) / length, 0), 1) : 0;
        var ox = px + t * lx;
        var oy = py + t * ly;
        var off = ox * ox + oy * oy;
        // The later of equals: the chosen file is visited last.
        if (off <= bestDistance) {
          bestDistance = off;
          best = this.run;
        }
      }
    };
    this.eachRunInView(near, box, 0, function (r) {
      probe.run = r;
      traceRun(coll, r, levels.of(r, zoom), place, size, radius, probe);
    });
    return best;
  }
});
