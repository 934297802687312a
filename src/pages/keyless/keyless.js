// The keyless map page: reads the points the page carries, draws the map with
// Leaflet, the path and (on large tracks) the points on one canvas, icon
// markers on small ones, and shows a point's popup when it is clicked.
// Kept to ASCII: the page declares the character set of its GPX file.
(function () {
  'use strict';

  // Up to this many points each gets an icon marker; beyond, the points are
  // dots in the icon's colour on the track's canvas (still clickable).
  var MAX_ICON_MARKERS = 10000;
  var EARTH_RADIUS_M = 1000 * 6371.071;
  var CLICK_RADIUS_PX = 8;
  var PATH_WIDTH = 4;
  // Pixel pairs the path has joined, remembered to pass over repeats: at
  // most this many slots (a power of two), fewer for shorter tracks.
  var MAX_JOINED_SLOTS = 1 << 20;

  var LAYERS = {
    'open-street': {
      name: 'OpenStreetMap',
      url: 'https://tile.openstreetmap.org/{z}/{x}/{y}.png',
      options: {
        maxZoom: 19,
        attribution: '\u00a9 <a href="https://www.openstreetmap.org/copyright">OpenStreetMap</a> contributors'
      }
    },
    'open-topo': {
      name: 'OpenTopoMap',
      url: 'https://{s}.tile.opentopomap.org/{z}/{x}/{y}.png',
      options: {
        maxZoom: 17,
        subdomains: 'abc',
        attribution: 'Map data: \u00a9 <a href="https://www.openstreetmap.org/copyright">OpenStreetMap</a> contributors, ' +
          'SRTM | Map style: \u00a9 <a href="https://opentopomap.org">OpenTopoMap</a> ' +
          '(<a href="https://creativecommons.org/licenses/by-sa/3.0/">CC-BY-SA</a>)'
      }
    },
    'open-imagery': {
      name: 'World Imagery',
      url: 'https://server.arcgisonline.com/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}',
      options: {
        maxZoom: 19,
        attribution: 'Tiles \u00a9 Esri \u2014 Source: Esri, i-cubed, USDA, USGS, AEX, GeoEye, Getmapping, Aerogrid, ' +
          'IGN, IGP, UPR-EGP, and the GIS User Community'
      }
    }
  };

  var ELEMENTS = { W: 0, T: 1, R: 2 }; // waypoint, track point, route point

  function readJson(id) {
    return document.getElementById(id).textContent;
  }

  var settings = JSON.parse(readJson('plotwise-settings'));

  // ---- The points ----------------------------------------------------------

  // The page data is one array, written in blocks: per point its latitude
  // and longitude as written, then its elevation and its time if the current
  // shape says so. A string starting with '=' before a point is its name; any
  // other string starts a run ('W', 'T', 'R') and/or sets the shape: 'e'
  // elevation, 's' time as seconds since the time before, 'x' time as written.
  function readPoints() {
    var count = settings.points;
    var pts = {
      count: 0,
      lat: new Float64Array(count),
      lon: new Float64Array(count),
      ele: new Float64Array(count),
      time: new Float64Array(count), // seconds since 1970, NaN when none
      dist: new Float64Array(count), // metres along the point's run
      x: new Float64Array(count), // Web Mercator, 0..1 across the world
      y: new Float64Array(count),
      runStarts: [], // first point of each run
      runElements: [],
      names: new Map(), // point -> name as markup ('=' first)
      timeTexts: new Map() // point -> time as written, when not in seconds
    };
    var rad = Math.PI / 180;
    var hasEle = false;
    var timeForm = 0; // 0 none, 1 seconds, 2 text
    var seconds = 0;
    var name = null;
    var newRun = false;
    var k = 0;
    var prevLat = 0;
    var prevLon = 0;
    var prevCos = 1;
    var dist = 0;
    var blocks = document.getElementsByClassName('plotwise-points');
    for (var b = 0; b < blocks.length; b++) {
      var text = blocks[b].textContent;
      if (settings.leadBytes) {
        // A two-byte character whose second byte is a backslash that the
        // browser does not pair leaves that backslash alone before the next
        // character; doubling an odd run after it keeps the array readable.
        text = text.replace(/\uFFFD(\\+)/g, function (run, slashes) {
          return slashes.length % 2 ? run + '\\' : run;
        });
      }
      var data = JSON.parse(text);
      for (var i = 0, n = data.length; i < n;) {
        var token = data[i];
        if (typeof token === 'string') {
          i++;
          if (token.charCodeAt(0) === 61) {
            name = token;
            continue;
          }
          hasEle = false;
          timeForm = 0;
          for (var c = 0; c < token.length; c++) {
            var letter = token.charAt(c);
            if (letter in ELEMENTS) {
              newRun = true;
              pts.runStarts.push(k);
              pts.runElements.push(ELEMENTS[letter]);
            } else if (letter === 'e') {
              hasEle = true;
            } else if (letter === 's') {
              timeForm = 1;
            } else if (letter === 'x') {
              timeForm = 2;
            }
          }
          continue;
        }
        if (k >= count) break;
        var lat = token;
        var lon = data[i + 1];
        i += 2;
        pts.lat[k] = lat;
        pts.lon[k] = lon;
        pts.ele[k] = hasEle ? data[i++] : NaN;
        if (timeForm === 1) {
          seconds += data[i++];
          pts.time[k] = seconds;
        } else if (timeForm === 2) {
          var written = data[i++];
          pts.timeTexts.set(k, written);
          pts.time[k] = Date.parse(decodeText(written)) / 1000;
        } else {
          pts.time[k] = NaN;
        }
        if (name !== null) {
          pts.names.set(k, name);
          name = null;
        }
        var cosLat = Math.cos(lat * rad);
        if (newRun || k === 0) {
          dist = 0;
          newRun = false;
        } else {
          // Great-circle legs, each kept whole: the distance is rounded once, when shown.
          var sinLat = Math.sin((lat - prevLat) * rad / 2);
          var sinLon = Math.sin((lon - prevLon) * rad / 2);
          dist += 2 * EARTH_RADIUS_M * Math.asin(Math.sqrt(sinLat * sinLat + prevCos * cosLat * sinLon * sinLon));
        }
        pts.dist[k] = dist;
        prevLat = lat;
        prevLon = lon;
        prevCos = cosLat;
        var clamped = Math.max(Math.min(lat, 85.0511287798), -85.0511287798) * rad;
        pts.x[k] = (lon + 180) / 360;
        pts.y[k] = 0.5 - Math.log(Math.tan(Math.PI / 4 + clamped / 2)) / (2 * Math.PI);
        k++;
      }
    }
    pts.count = k;
    if (pts.runStarts.length === 0 && k > 0) {
      pts.runStarts.push(0);
      pts.runElements.push(ELEMENTS.T);
    }
    return pts;
  }

  // Names and written times are markup: references such as &amp; or &#233;
  // are decoded here, as text that is never read as HTML.
  var decoder = document.createElement('textarea');
  function decodeText(markup) {
    if (markup.indexOf('&') < 0) return markup;
    decoder.innerHTML = markup;
    return decoder.value;
  }

  function pad(number) {
    return (number < 10 ? '0' : '') + number;
  }

  function timeText(pts, i) {
    if (pts.timeTexts.has(i)) return decodeText(pts.timeTexts.get(i));
    var date = new Date(pts.time[i] * 1000);
    var year = date.getUTCFullYear();
    return ('000' + year).slice(-4) + '-' + pad(date.getUTCMonth() + 1) + '-' + pad(date.getUTCDate()) + 'T' +
      pad(date.getUTCHours()) + ':' + pad(date.getUTCMinutes()) + ':' + pad(date.getUTCSeconds()) + 'Z';
  }

  // ---- The popup -----------------------------------------------------------

  function popupContent(pts, i) {
    var box = document.createElement('div');
    box.className = 'plotwise-popup';
    function line(label, value) {
      if (box.firstChild) box.appendChild(document.createElement('br'));
      if (label) box.appendChild(document.createTextNode(label));
      var bold = document.createElement('b');
      bold.textContent = value;
      box.appendChild(bold);
    }
    if (pts.names.has(i)) line('', decodeText(pts.names.get(i).slice(1)));
    line('Latitude: ', String(pts.lat[i]));
    line('Longitude: ', String(pts.lon[i]));
    line('Distance: ', (Math.round(pts.dist[i]) / 1000).toFixed(3) + ' km');
    if (!isNaN(pts.ele[i])) line('Elevation: ', Math.round(pts.ele[i]) + ' m');
    if (pts.timeTexts.has(i) || !isNaN(pts.time[i])) line('Time: ', timeText(pts, i));
    return box;
  }

  // ---- Colouring the path by elevation or speed ---------------------------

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

  // ---- The track's canvas: path and dots -----------------------------------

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

  // ---- The elevation profile: under the map, linked to it ------------------

  // The track and route points that have an elevation, laid end to end by
  // distance (each run after the one before), or null when there are none.
  function profileOf(pts) {
    var order = new Int32Array(pts.count);
    var along = new Float64Array(pts.count);
    var n = 0;
    var offset = 0;
    var low = Infinity;
    var high = -Infinity;
    for (var r = 0; r < pts.runStarts.length; r++) {
      if (pts.runElements[r] === ELEMENTS.W) continue;
      var from = pts.runStarts[r];
      var to = r + 1 < pts.runStarts.length ? pts.runStarts[r + 1] : pts.count;
      for (var i = from; i < to; i++) {
        var ele = pts.ele[i];
        if (isNaN(ele)) continue;
        order[n] = i;
        along[n++] = offset + pts.dist[i];
        if (ele < low) low = ele;
        if (ele > high) high = ele;
      }
      offset += pts.dist[to - 1];
    }
    if (n < 2) return null;
    return { order: order.subarray(0, n), along: along.subarray(0, n), length: Math.max(offset, 1), low: low, high: high };
  }

  function ProfileView(canvas, pts, profile, onPick) {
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
          context.lineTo(xOf(profile.along[p]), yOf(pts.ele[profile.order[p]]));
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
          var y = yOf(pts.ele[profile.order[k]]);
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
      context.fillText(Math.round(profile.high) + ' m', 4, padTop);
      context.textBaseline = 'bottom';
      context.fillText(Math.round(profile.low) + ' m', 4, height() - padBottom);
      context.fillText('0 km', padLeft, height() - 2);
      var total = (profile.length / 1000).toFixed(1) + ' km';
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


  // ---- The summary panel: the track's figures, when the page has them -------

  function duration(seconds) {
    var s = Math.round(seconds);
    return Math.floor(s / 3600) + ':' + pad(Math.floor(s / 60) % 60) + ':' + pad(s % 60);
  }

  // Lines of label and value for one set of figures (null values left out).
  function figureLines(f) {
    var lines = [];
    function add(label, value) {
      if (value !== null && value !== undefined) lines.push([label, value]);
    }
    add('Distance', (Math.round(f.distance_m) / 1000).toFixed(3) + ' km');
    if (f.ascent_m !== null && f.min_ele_m !== null) {
      add('Ascent', Math.round(f.ascent_m) + ' m');
      add('Descent', Math.round(f.descent_m) + ' m');
      add('Elevation', Math.round(f.min_ele_m) + ' to ' + Math.round(f.max_ele_m) + ' m');
    }
    if (f.start_time) add('Start', f.start_time);
    if (f.end_time) add('End', f.end_time);
    if (f.duration_s !== null) add('Time', duration(f.duration_s));
    if (f.moving_time_s !== null) add('Moving time', duration(f.moving_time_s));
    if (f.avg_speed_mps !== null) add('Speed', (f.avg_speed_mps * 3.6).toFixed(1) + ' km/h');
    if (f.moving_speed_mps !== null) add('Moving speed', (f.moving_speed_mps * 3.6).toFixed(1) + ' km/h');
    return lines;
  }

  function figureTable(f) {
    var table = document.createElement('table');
    figureLines(f).forEach(function (line) {
      var row = table.insertRow();
      row.insertCell().textContent = line[0];
      row.insertCell().textContent = line[1];
    });
    return table;
  }

  function addSummary(map, figures) {
    if (!figures || !figures.total) return;
    var summary = L.control({ position: 'topright' });
    summary.onAdd = function () {
      var div = L.DomUtil.create('div', 'plotwise-summary');
      L.DomEvent.disableClickPropagation(div);
      L.DomEvent.disableScrollPropagation(div);
      var title = document.createElement('b');
      title.textContent = 'Summary';
      div.appendChild(title);
      div.appendChild(figureTable(figures.total));
      var runs = (figures.runs || []).filter(function (run) { return run.kind !== 'waypoints'; });
      if (runs.length > 1) {
        runs.forEach(function (run) {
          var details = document.createElement('details');
          var caption = document.createElement('summary');
          caption.textContent = (run.kind === 'route' ? 'Route ' : 'Track ') + run.run;
          details.appendChild(caption);
          details.appendChild(figureTable(run));
          div.appendChild(details);
        });
      }
      return div;
    };
    summary.addTo(map);
  }

  // ---- The view control: path colour with its legend, profile shown -------

  function addViewControl(map, pts, track, settings, profileCanvas) {
    var hasEle = false;
    var hasTime = false;
    for (var i = 0; i < pts.count && !(hasEle && hasTime); i++) {
      if (!isNaN(pts.ele[i])) hasEle = true;
      if (!isNaN(pts.time[i])) hasTime = true;
    }
    var colours = settings.path && (hasEle || hasTime);
    if (!colours && !profileCanvas) return null;
    var control = L.control({ position: 'bottomleft' });
    control.onAdd = function () {
      var div = L.DomUtil.create('div', 'plotwise-view');
      L.DomEvent.disableClickPropagation(div);
      if (colours) {
        var label = document.createElement('label');
        label.textContent = 'Path colour ';
        var select = document.createElement('select');
        select.id = 'plotwise-colour-by';
        [['plain', 'Plain'], ['elevation', 'Elevation'], ['speed', 'Speed']].forEach(function (choice) {
          if ((choice[0] === 'elevation' && !hasEle) || (choice[0] === 'speed' && !hasTime)) return;
          var option = document.createElement('option');
          option.value = choice[0];
          option.textContent = choice[1];
          select.appendChild(option);
        });
        label.appendChild(select);
        div.appendChild(label);
        var legend = document.createElement('div');
        legend.className = 'plotwise-legend';
        legend.style.display = 'none';
        var bar = document.createElement('div');
        bar.className = 'plotwise-legend-bar';
        bar.style.background = 'linear-gradient(to right, ' + RAMP.join(', ') + ')';
        var low = document.createElement('span');
        var high = document.createElement('span');
        high.className = 'plotwise-legend-high';
        legend.appendChild(bar);
        legend.appendChild(low);
        legend.appendChild(high);
        div.appendChild(legend);
        select.addEventListener('change', function () {
          var range = track.setColouring(select.value);
          legend.style.display = range ? '' : 'none';
          if (range) {
            var unit = select.value === 'speed' ? ' km/h' : ' m';
            var digits = select.value === 'speed' ? 1 : 0;
            low.textContent = range.min.toFixed(digits) + unit;
            high.textContent = range.max.toFixed(digits) + unit;
          }
        });
      }
      if (profileCanvas) {
        var toggle = document.createElement('label');
        var box = document.createElement('input');
        box.type = 'checkbox';
        box.id = 'plotwise-show-profile';
        box.checked = true;
        toggle.appendChild(box);
        toggle.appendChild(document.createTextNode(' Elevation profile'));
        div.appendChild(toggle);
        box.addEventListener('change', function () {
          // Hidden, the map takes the profile's strip.
          document.body.classList.toggle('plotwise-with-profile', box.checked);
          profileCanvas.style.display = box.checked ? '' : 'none';
          map.invalidateSize();
          if (box.checked) window.dispatchEvent(new Event('resize'));
        });
      }
      return div;
    };
    control.addTo(map);
    return control;
  }

  // ---- The map -------------------------------------------------------------

  var pts = readPoints();
  var profile = profileOf(pts);
  var profileCanvas = null;
  if (profile) {
    // The map gives the profile a strip at the bottom of the window.
    document.body.classList.add('plotwise-with-profile');
    profileCanvas = document.createElement('canvas');
    profileCanvas.id = 'plotwise-profile';
    document.body.appendChild(profileCanvas);
  }
  var map = L.map('map', { zoomControl: true });

  var chosen = LAYERS[settings.style] ? settings.style : 'open-street';
  var order = [chosen].concat(Object.keys(LAYERS).filter(function (key) { return key !== chosen; }));
  var baseLayers = {};
  var layerNames = new Map();
  order.forEach(function (key) {
    var layer = L.tileLayer(LAYERS[key].url, LAYERS[key].options);
    baseLayers[LAYERS[key].name] = layer;
    layerNames.set(layer, LAYERS[key].name);
  });

  // Tile servers may refuse a page opened from disk (it sends no Referer);
  // a grey map with no word would leave the user guessing.
  var note = L.control({ position: 'bottomleft' });
  note.onAdd = function () {
    var div = L.DomUtil.create('div', 'plotwise-note');
    div.style.display = 'none';
    return div;
  };
  note.addTo(map);
  var current = baseLayers[LAYERS[chosen].name];
  function showNote(layer) {
    var div = note.getContainer();
    div.textContent = layerNames.get(layer) + ' tiles did not load: another layer, or this page put on a web site, may work.';
    div.style.display = '';
  }
  layerNames.forEach(function (name, layer) {
    layer.on('tileerror', function () {
      if (layer === current) showNote(layer);
    });
  });
  map.on('baselayerchange', function (e) {
    current = e.layer;
    note.getContainer().style.display = 'none';
  });

  current.addTo(map);
  L.control.layers(baseLayers, null, { collapsed: true }).addTo(map);
  L.control.scale().addTo(map);
  addSummary(map, settings.figures);

  // The view: all points, or the world when there are none.
  if (pts.count === 0) {
    map.setView([20, 0], 2);
  } else {
    var south = Infinity, west = Infinity, north = -Infinity, east = -Infinity;
    for (var i = 0; i < pts.count; i++) {
      if (pts.lat[i] < south) south = pts.lat[i];
      if (pts.lat[i] > north) north = pts.lat[i];
      if (pts.lon[i] < west) west = pts.lon[i];
      if (pts.lon[i] > east) east = pts.lon[i];
    }
    if (south === north && west === east) map.setView([south, west], 15);
    else map.fitBounds([[south, west], [north, east]], { padding: [12, 12] });
  }

  var iconMarkers = settings.markers && pts.count <= MAX_ICON_MARKERS;
  var track = new TrackLayer(pts, {
    path: settings.path,
    colour: settings.colour,
    opacity: settings.opacity,
    dots: settings.markers && !iconMarkers,
    dotColour: settings.dotColour
  });
  track.addTo(map);
  addViewControl(map, pts, track, settings, profileCanvas);

  var popup = L.popup({ maxWidth: 360 });
  var profileView = null;
  function openPopup(i) {
    popup.setLatLng([pts.lat[i], pts.lon[i]]).setContent(popupContent(pts, i)).openOn(map);
    if (profileView) profileView.mark(i);
  }
  if (profile) {
    // Pointing at the profile shows where on the map; a click opens the
    // point's popup there.
    var here = L.circleMarker([0, 0], { radius: 6, color: '#d00', weight: 2, fillOpacity: 0.3, interactive: false });
    profileView = new ProfileView(profileCanvas, pts, profile, function (i, open) {
      here.setLatLng([pts.lat[i], pts.lon[i]]);
      if (!map.hasLayer(here)) here.addTo(map);
      if (open) {
        map.panTo([pts.lat[i], pts.lon[i]]);
        openPopup(i);
      }
    });
    profileView.draw();
    window.addEventListener('resize', profileView.draw);
  }

  var markers = [];
  if (iconMarkers) {
    var icon = L.icon({ iconUrl: settings.icon, iconSize: settings.iconSize, iconAnchor: settings.iconAnchor });
    var markerLayer = L.layerGroup();
    for (var m = 0; m < pts.count; m++) {
      var marker = L.marker([pts.lat[m], pts.lon[m]], { icon: icon, keyboard: false });
      marker.pointIndex = m;
      marker.on('click', function (e) { openPopup(e.target.pointIndex); });
      markers.push(marker);
      markerLayer.addLayer(marker);
    }
    markerLayer.addTo(map);
  } else if (settings.markers || settings.path) {
    // Dots, and a path without markers, answer clicks by the nearest point.
    map.on('click', function (e) {
      var i = track.pointAt(e.containerPoint, !settings.markers);
      if (i >= 0) openPopup(i);
    });
  }

  // For the browser tests and the benchmark: what the page drew, and when.
  window.plotwise = {
    map: map, points: pts, track: track, markers: markers, baseLayers: baseLayers, popup: popup,
    openPopup: openPopup, settings: settings, profile: profile
  };
  requestAnimationFrame(function () {
    window.plotwise.drawnAt = performance.now();
  });
})();
