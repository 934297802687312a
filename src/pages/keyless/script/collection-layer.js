// The collection's canvas: every shown file's tracks and routes, each in its
// file's colour, drawn at the level of detail of the zoom and only where
// they cross the view, so that a drawing costs what is on screen.

// The level lists kept at once, in points, before those of other zooms go.
var MAX_LISTED_POINTS = 1 << 23;

// A drawing goes on in the next frame once a frame has spent this long on
// it, or drawn this many legs of line: the lines' strokes, which take most
// of the time, are laid when the slice ends.
var SLICE_MS = 12;
var SLICE_LEGS = 12000;
// The first drawing, before the map has been moved, in larger slices: it
// ends sooner, and there is nothing yet to answer.
var FIRST_SLICE_SCALE = 8;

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

// Points are looked at in chunks of this many: a chunk whose box lies off
// one side of the view is passed over whole.
var CHUNK_POINTS = 64;
var listChunkBoxes = new WeakMap();

// The boxes of run r's chunks at the detail `list` gives (null: every
// point), in the map's world units, four numbers a chunk; each takes in the
// point before it too, so that it holds every leg into the chunk.
function chunkBoxesOf(coll, r, list) {
  var whole = coll.wholeChunkBoxes || (coll.wholeChunkBoxes = []);
  var boxes = list ? listChunkBoxes.get(list) : whole[r];
  if (boxes) return boxes;
  var xs = coll.x;
  var ys = coll.y;
  var from = coll.runStart[r];
  var n = list ? list.length : coll.runCount[r];
  var chunks = Math.ceil(n / CHUNK_POINTS);
  boxes = new Float64Array(4 * chunks);
  for (var c = 0; c < chunks; c++) {
    var minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
    var end = Math.min(n, (c + 1) * CHUNK_POINTS);
    for (var k = Math.max(0, c * CHUNK_POINTS - 1); k < end; k++) {
      var i = list ? list[k] : from + k;
      var x = xs[i];
      var y = ys[i];
      if (x < minX) minX = x;
      if (x > maxX) maxX = x;
      if (y < minY) minY = y;
      if (y > maxY) maxY = y;
    }
    boxes[4 * c] = minX;
    boxes[4 * c + 1] = minY;
    boxes[4 * c + 2] = maxX;
    boxes[4 * c + 3] = maxY;
  }
  if (list) listChunkBoxes.set(list, boxes);
  else whole[r] = boxes;
  return boxes;
}

// Draws run r with `pen` at the detail `list` gives (null: every point): a
// point in the same pixel as the pen is passed over, and so is a leg wholly
// off to one side of the view (a chunk of them at a time), and one `joined`
// (when given) has had in colour `style`. No line is drawn into a point that
// starts a segment, nor across one left out of the list. A run that stays in
// one pixel is a dot.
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
  var boxes = n > CHUNK_POINTS ? chunkBoxesOf(coll, r, list) : null;
  // The segments' first points, in order, and the next one ahead.
  var breaks = coll.runBreaks.get(r);
  var breakAt = 0;
  var nextBreak = breaks ? breaks[0] : Infinity;
  pen.lift();
  for (var start = 1; start < n; start = end) {
    var end = Math.min(n, (Math.floor(start / CHUNK_POINTS) + 1) * CHUNK_POINTS);
    if (boxes) {
      var b = 4 * Math.floor(start / CHUNK_POINTS);
      if (boxes[b + 2] * scale - dx < -margin || boxes[b] * scale - dx > width + margin ||
        boxes[b + 3] * scale - dy < -margin || boxes[b + 1] * scale - dy > height + margin) {
        // Off the view: the pen goes to the chunk's last point.
        var last = list ? list[end - 1] : from + end - 1;
        while (nextBreak <= last) nextBreak = ++breakAt < breaks.length ? breaks[breakAt] : Infinity;
        penX = xs[last] * scale - dx;
        penY = ys[last] * scale - dy;
        penIx = Math.floor(penX);
        penIy = Math.floor(penY);
        moved = true;
        pen.lift();
        continue;
      }
    }
    for (var k = start; k < end; k++) {
      var i = list ? list[k] : from + k;
      var x = xs[i] * scale - dx;
      var y = ys[i] * scale - dy;
      var ix = Math.floor(x);
      var iy = Math.floor(y);
      var broken = false;
      if (nextBreak <= i) {
        // A segment starts at this point or since the last one drawn.
        while (nextBreak <= i) nextBreak = ++breakAt < breaks.length ? breaks[breakAt] : Infinity;
        broken = true;
      }
      if (ix === penIx && iy === penIy && !broken) continue;
      moved = true;
      if (broken || (x < -margin && penX < -margin) || (y < -margin && penY < -margin) ||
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

// The legs of line the pens have drawn.
function sliceLegs(pens, chosenPen) {
  var legs = chosenPen.drawn;
  for (var i = 0; i < pens.length; i++) legs += pens[i].drawn;
  return legs;
}

var CollectionLayer = CanvasRenderer.extend({
  canvasClass: 'plotwise-track plotwise-collection',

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

  // Draws the view the canvas has been fitted to: after a pan, only the
  // strips it uncovered.
  _drawView: function (size, ratio) {
    // Where the view's corner is in the world, in pixels at this zoom: the
    // map's layer points start again when it jumps.
    var last = this._last;
    var corner = this._map.getPixelOrigin().add(this._bounds.min);
    var zoom = this._map.getZoom();
    var dx = last ? last.corner.x - corner.x : 0;
    var dy = last ? last.corner.y - corner.y : 0;
    if (last) this._moved = true;
    // A drawing still under way is begun again whole.
    if (last && last.zoom === zoom && last.ratio === ratio && last.size.equals(size) && dx === Math.round(dx) &&
      dy === Math.round(dy) && Math.abs(dx) < size.x && Math.abs(dy) < size.y && this.drawUncoveredOnly && !this._job) {
      this._drawPanned(dx, dy, size, ratio);
    } else {
      this.redraw();
    }
  },

  /// Whether a drawing is still under way, in slices over the next frames.
  drawing: function () {
    return this._job !== null && this._job !== undefined;
  },

  /// Draws again: after a change of what is shown or chosen.
  redraw: function () {
    if (!this._map || !this._bounds) return;
    var size = this._bounds.getSize();
    var ink = this._ink();
    var canvas = ink.canvas;
    canvas.width = this._container.width;
    canvas.height = this._container.height;
    this._draw([{ x: 0, y: 0, width: size.x, height: size.y }]);
  },

  // Draws `views`, rectangles of the map's view in CSS pixels, on the lines'
  // canvas, and lays it on the layer's. A drawing that takes longer than a
  // frame goes on in the frames after, a slice of runs each, laid on the
  // layer's canvas as it grows, so that the map answers while it draws; a
  // move of the map in between begins it again.
  _draw: function (views) {
    if (this._job) L.Util.cancelAnimFrame(this._job.frame);
    if (this._joined) this._joined.clear();
    this._job = { views: views, view: 0, runs: null, next: 0, fresh: true, frame: 0,
      drawn: { runs: 0, segments: 0, zoom: this.zoomDrawn() } };
    this._goOn(this._job);
  },

  _goOn: function (job) {
    if (this._job !== job || !this._map) return;
    var began = performance.now();
    var ratio = window.devicePixelRatio || 1;
    var size = this._bounds.getSize();
    var ink = this._ink();
    while (job.view < job.views.length) {
      if (!this._drawSlice(ink, ratio, job, began)) {
        this._show(ratio, size);
        var self = this;
        job.frame = L.Util.requestAnimFrame(function () { self._goOn(job); });
        return;
      }
      job.view++;
      job.runs = null;
      job.fresh = true;
    }
    this._job = null;
    this.drawn = job.drawn;
    this._show(ratio, size);
    this.fire('drawn');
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
    this._draw(strips);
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

  // Draws the lines that cross the job's view, a rectangle of the map's view
  // in CSS pixels, within it, on `ink`, from the job's next run on, until
  // they are all drawn (true) or a frame's time since `began` is spent
  // (false). Each colour has a pen of its own, and so do the chosen runs; the
  // lines are drawn at full strength on a canvas of their own, laid on the
  // layer's at the line's opacity, so that a line crossing itself is no
  // darker.
  _drawSlice: function (ink, ratio, job, began) {
    var coll = this.collection;
    var options = this._options;
    var palette = options.palette;
    var view = job.views[job.view];
    var place = placerOf(this._map, this._bounds.min.add([view.x, view.y]));
    var size = { x: view.width, y: view.height };
    var margin = PATH_WIDTH + CHOSEN_EXTRA_WIDTH;
    if (!job.runs) {
      var runs = [];
      this.eachRunInView(place, size, margin, function (r) { runs.push(r); });
      job.runs = runs;
      job.next = 0;
    }
    ink.setTransform(ratio, 0, 0, ratio, view.x * ratio, view.y * ratio);
    ink.save();
    ink.beginPath();
    ink.rect(0, 0, view.width, view.height);
    ink.clip();
    if (job.fresh) ink.clearRect(0, 0, view.width, view.height);
    job.fresh = false;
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
    var zoom = job.drawn.zoom;
    var levels = this.levels;
    var joined = this._joined || (this._joined = new JoinedPairs());
    var chosenStyle = palette.length;
    var scale = this._moved ? 1 : FIRST_SLICE_SCALE;
    var done = true;
    var k = job.next;
    for (; k < job.runs.length; k++) {
      // A slice draws at least one run.
      if (k > job.next && (performance.now() - began > SLICE_MS * scale || sliceLegs(pens, chosenPen) > SLICE_LEGS * scale)) {
        done = false;
        break;
      }
      var r = job.runs[k];
      var f = coll.runFile[r];
      var isChosen = f === chosenFile && (chosenRun < 0 || chosenRun === r);
      // The chosen runs over all the others, which are visited first.
      if (isChosen) pens.forEach(function (pen) { pen.flush(); });
      var style = isChosen ? chosenStyle : options.fileColour[f];
      traceRun(coll, r, levels.of(r, zoom), place, size, margin, isChosen ? chosenPen : pens[style], joined, style);
      job.drawn.runs++;
    }
    job.next = k;
    pens.forEach(function (pen) { pen.flush(); });
    chosenPen.flush();
    ink.restore();
    var segments = chosenPen.drawn;
    pens.forEach(function (pen) { segments += pen.drawn; });
    job.drawn.segments += segments;
    return done;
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
