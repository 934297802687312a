// A collection's points: each file's packed bytes (base64 in the page)
// read into a few typed arrays for the whole collection, the places on the
// map and the level of detail of every point; the rest of a file's values
// (elevations, times, sensors, names) are read only when that file is chosen.

var RUN_ELEVATION = 1;
var RUN_TIME = 2;
var RUN_SENSORS = [4, 8, 16, 32]; // heart rate, cadence, power, temperature
var RUN_POINT_NAMES = 64;
var RUN_NAME = 128;
// The bits of a run's second byte of columns.
var RUN_CONTINUES = 1; // a piece of the run before: the two are one run
var RUN_SEGMENTS = 2; // the points that start a later segment of the run
// Points of this level or deeper are needed at no zoom up to 14: from zoom
// 15 on every point is drawn.
var FULL_DETAIL_ZOOM = 15;
var POWERS_OF_TEN = [1, 10, 100, 1000, 1e4, 1e5, 1e6, 1e7];

// The bytes of one file's packs, joined.
function packBytes(packs) {
  var parts = packs.map(function (pack) {
    var text = pack.textContent;
    if (Uint8Array.fromBase64) return Uint8Array.fromBase64(text.trim());
    var binary = atob(text.replace(/\s+/g, ''));
    var bytes = new Uint8Array(binary.length);
    for (var i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  });
  if (parts.length === 1) return parts[0];
  var size = parts.reduce(function (sum, part) { return sum + part.length; }, 0);
  var joined = new Uint8Array(size);
  var at = 0;
  parts.forEach(function (part) {
    joined.set(part, at);
    at += part.length;
  });
  return joined;
}

// Reads the packed form: unsigned varints of 7 bits a byte, low first, by
// arithmetic (values may pass 2^31), and the zigzag form of signed ones.
function PackReader(bytes) {
  this.bytes = bytes;
  this.at = 0;
}
PackReader.prototype.byte = function () {
  if (this.at >= this.bytes.length) throw new Error('packed points end early');
  return this.bytes[this.at++];
};
PackReader.prototype.varint = function () {
  var b = this.byte();
  if (b < 128) return b;
  var value = b - 128;
  var scale = 128;
  do {
    b = this.byte();
    value += (b & 127) * scale;
    scale *= 128;
  } while (b >= 128);
  return value;
};
PackReader.prototype.signed = function () {
  var v = this.varint();
  return v % 2 === 1 ? -(v + 1) / 2 : v / 2;
};
// Passes over `count` varints.
PackReader.prototype.skipVarints = function (count) {
  var bytes = this.bytes;
  var at = this.at;
  while (count > 0) {
    if (at >= bytes.length) throw new Error('packed points end early');
    if (bytes[at++] < 128) count--;
  }
  this.at = at;
};
PackReader.prototype.text = function () {
  var length = this.varint();
  var start = this.at;
  this.at += length;
  if (this.at > this.bytes.length) throw new Error('packed points end early');
  return new TextDecoder().decode(this.bytes.subarray(start, this.at));
};

// A run's header: its size, element, columns and decimals. A long run comes
// in pieces, each with a header of its own.
function readRunHeader(reader) {
  var header = { n: reader.varint(), element: reader.byte(), columns: reader.byte() };
  header.more = reader.byte();
  header.continues = (header.more & RUN_CONTINUES) !== 0;
  header.coordinateDecimals = reader.byte();
  header.elevationDecimals = header.columns & RUN_ELEVATION ? reader.byte() : 0;
  if (header.columns & RUN_TIME) {
    header.timeDecimals = reader.byte();
    header.zone = reader.signed();
  }
  header.sensorDecimals = RUN_SENSORS.map(function (bit) { return header.columns & bit ? reader.byte() : -1; });
  header.name = header.columns & RUN_NAME ? reader.text() : null;
  return header;
}

// The number of points a presence bitmap of n points marks present.
function presentCount(bytes, at, n) {
  var count = 0;
  for (var i = 0; i < n; i++) if (bytes[at + (i >> 3)] & (1 << (i & 7))) count++;
  return count;
}

// Reads the columns after the coordinates: into `into` (arrays from point
// `base` on, NaN where a value is missing) when given, else passes over them.
// Returns the points of the piece that start a later segment of its run
// (from `base` on), or null.
function readRunValues(reader, header, into, base) {
  var n = header.n;
  var bytes = reader.bytes;
  var targets = into ? [into.ele, into.time, into.hr, into.cad, into.power, into.temp] : [];
  var bits = [RUN_ELEVATION, RUN_TIME].concat(RUN_SENSORS);
  var decimals = [header.elevationDecimals, header.timeDecimals].concat(header.sensorDecimals);
  for (var c = 0; c < bits.length; c++) {
    var target = targets[c];
    if (!(header.columns & bits[c])) {
      if (target) target.fill(NaN, base, base + n);
      continue;
    }
    var presence = reader.at;
    reader.at += (n + 7) >> 3;
    if (!target) {
      reader.skipVarints(presentCount(bytes, presence, n));
      continue;
    }
    var divisor = POWERS_OF_TEN[decimals[c]];
    var value = 0;
    for (var i = 0; i < n; i++) {
      if (bytes[presence + (i >> 3)] & (1 << (i & 7))) {
        value += reader.signed();
        target[base + i] = value / divisor;
      } else {
        target[base + i] = NaN;
      }
    }
  }
  if (header.columns & RUN_POINT_NAMES) {
    var named = reader.varint();
    var index = 0;
    for (var k = 0; k < named; k++) {
      index += reader.varint();
      var name = reader.text();
      if (into) into.names.set(base + index, '=' + name);
    }
  }
  if (!(header.more & RUN_SEGMENTS)) return null;
  var starts = [];
  var at = 0;
  for (var count = reader.varint(), s = 0; s < count; s++) {
    at += reader.varint();
    if (at >= n) throw new Error('a segment starts past the end of its run');
    starts.push(base + at);
  }
  return starts;
}

// Every file of the page: its JSON and its packs, read into one collection.
// Files whose bytes cannot be read are kept with no runs, and say why.
function readCollection(settings) {
  var total = settings.points || 0;
  var coll = {
    files: [],
    count: 0,
    x: new Float64Array(total), // Web Mercator, 0..1 across the world
    y: new Float64Array(total),
    level: new Uint8Array(total), // the shallowest zoom that draws the point
    // By run, for the whole collection:
    runFile: [],
    runStart: [], // its first point
    runCount: [],
    runElement: [],
    runName: new Map(), // run -> its track's or route's name as markup
    runBox: [], // [minX, minY, maxX, maxY], or null for a waypoint run
    // Run -> the points, in order, that start a later segment of it (where a
    // device lost its fix): no line is drawn into them.
    runBreaks: new Map()
  };
  var packs = [];
  var section = document.getElementById('map').nextElementSibling;
  for (; section; section = section.nextElementSibling) {
    if (section.classList.contains('plotwise-pack')) {
      packs.push(section);
    } else if (section.classList.contains('plotwise-file')) {
      var file = JSON.parse(section.textContent);
      file.index = coll.files.length;
      file.packs = packs;
      file.firstRun = coll.runStart.length;
      file.firstPoint = coll.count;
      try {
        readFilePlaces(coll, file);
      } catch (error) {
        file.error = String(error.message || error);
        coll.runFile.length = coll.runStart.length = coll.runCount.length = file.firstRun;
        coll.runElement.length = coll.runBox.length = file.firstRun;
        coll.runBreaks.forEach(function (breaks, r) { if (r >= file.firstRun) coll.runBreaks.delete(r); });
        coll.count = file.firstPoint;
      }
      file.runCount = coll.runStart.length - file.firstRun;
      file.pointCount = coll.count - file.firstPoint;
      file.box = fileBox(coll, file);
      coll.files.push(file);
      packs = [];
    }
  }
  coll.runFile = Int32Array.from(coll.runFile);
  coll.runStart = Int32Array.from(coll.runStart);
  coll.runCount = Int32Array.from(coll.runCount);
  coll.runElement = Uint8Array.from(coll.runElement);
  return coll;
}

// Reads a file's places and levels into the collection's arrays.
function readFilePlaces(coll, file) {
  var bytes = packBytes(file.packs);
  var reader = new PackReader(bytes);
  var rad = Math.PI / 180;
  var limit = 85.0511287798;
  while (reader.at < bytes.length) {
    var header = readRunHeader(reader);
    var n = header.n;
    var base = coll.count;
    if (base + n > coll.x.length) throw new Error('more points than the page says');
    var r = coll.runStart.length;
    if (header.continues) {
      // The pieces of a run are one run.
      r--;
      if (r < file.firstRun || coll.runElement[r] !== header.element) throw new Error('a piece of a run of no run');
      coll.runCount[r] += n;
    } else {
      coll.runFile.push(file.index);
      coll.runStart.push(base);
      coll.runCount.push(n);
      coll.runElement.push(header.element);
      coll.runBox.push(null);
    }
    if (header.name !== null) coll.runName.set(r, '~' + header.name);
    var levels = coll.level;
    for (var i = 0; i < n; i += 2) {
      var pair = bytes[reader.at++];
      levels[base + i] = pair & 15;
      if (i + 1 < n) levels[base + i + 1] = pair >> 4;
    }
    var divisor = POWERS_OF_TEN[header.coordinateDecimals];
    var xs = coll.x;
    var ys = coll.y;
    var minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
    // The varints read in place: this loop reads every point of the page.
    var at = reader.at;
    var value = 0;
    for (var p = 0; p < n; p++) {
      var v = bytes[at++];
      if (v >= 128) {
        v -= 128;
        var scale = 128;
        var b;
        do {
          b = bytes[at++];
          v += (b & 127) * scale;
          scale *= 128;
        } while (b >= 128);
      }
      value += v % 2 === 1 ? -(v + 1) / 2 : v / 2;
      var lat = value / divisor;
      // As Leaflet projects it, in one sine and one logarithm.
      var sine = Math.sin((lat > limit ? limit : lat < -limit ? -limit : lat) * rad);
      var y = 0.5 - Math.log((1 + sine) / (1 - sine)) / (4 * Math.PI);
      ys[base + p] = y;
      if (y < minY) minY = y;
      if (y > maxY) maxY = y;
    }
    value = 0;
    for (var q = 0; q < n; q++) {
      var u = bytes[at++];
      if (u >= 128) {
        u -= 128;
        var scale2 = 128;
        var c;
        do {
          c = bytes[at++];
          u += (c & 127) * scale2;
          scale2 *= 128;
        } while (c >= 128);
      }
      value += u % 2 === 1 ? -(u + 1) / 2 : u / 2;
      var x = (value / divisor + 180) / 360;
      xs[base + q] = x;
      if (x < minX) minX = x;
      if (x > maxX) maxX = x;
    }
    if (at > bytes.length || isNaN(value)) throw new Error('packed points end early');
    reader.at = at;
    var box = coll.runBox[r];
    coll.runBox[r] = box ? [Math.min(box[0], minX), Math.min(box[1], minY), Math.max(box[2], maxX), Math.max(box[3], maxY)]
      : [minX, minY, maxX, maxY];
    var breaks = readRunValues(reader, header, null, base);
    if (breaks) {
      coll.runBreaks.set(r, (coll.runBreaks.get(r) || []).concat(breaks));
      // A segment's ends are drawn at every zoom, as the writer's levels say.
      breaks.forEach(function (b) { levels[b] = levels[b - 1] = 0; });
    }
    coll.count += n;
  }
}

function fileBox(coll, file) {
  var box = null;
  for (var r = file.firstRun; r < file.firstRun + file.runCount; r++) {
    var b = coll.runBox[r];
    if (!box) box = b.slice();
    else box = [Math.min(box[0], b[0]), Math.min(box[1], b[1]), Math.max(box[2], b[2]), Math.max(box[3], b[3])];
  }
  return box;
}

// A box of Web Mercator places as Leaflet bounds.
function boxBounds(box) {
  function lat(y) { return (Math.atan(Math.sinh(Math.PI * (1 - 2 * y))) * 180) / Math.PI; }
  return L.latLngBounds([lat(box[3]), box[0] * 360 - 180], [lat(box[1]), box[2] * 360 - 180]);
}

// One file's points in the single page's form (as readPoints makes them),
// read again from its packs, so that its popups, profile and summary are
// the single page's. Its places are the collection's own.
function filePoints(coll, file, settings) {
  var count = file.pointCount;
  var from = file.firstPoint;
  var pts = {
    count: count,
    lat: new Float64Array(count),
    lon: new Float64Array(count),
    ele: new Float64Array(count),
    time: new Float64Array(count),
    hr: new Float64Array(count),
    cad: new Float64Array(count),
    power: new Float64Array(count),
    temp: new Float64Array(count),
    dist: new Float64Array(count),
    x: coll.x.subarray(from, from + count),
    y: coll.y.subarray(from, from + count),
    runStarts: [],
    runElements: [],
    runZones: [], // minutes east of UTC of each run's times, 0 for UTC
    segmentStarts: [], // points that start a later segment of their run, in order
    names: new Map(),
    runNames: new Map(),
    timeTexts: new Map()
  };
  var bytes = packBytes(file.packs);
  var reader = new PackReader(bytes);
  var rad = Math.PI / 180;
  var earthRadius = settings.earthRadiusM;
  var base = 0;
  var dist = 0;
  while (reader.at < bytes.length && base < count) {
    var header = readRunHeader(reader);
    var n = header.n;
    if (!header.continues) {
      if (header.name !== null) pts.runNames.set(pts.runStarts.length, '~' + header.name);
      pts.runStarts.push(base);
      pts.runElements.push(header.element);
      pts.runZones.push(header.zone || 0);
    }
    reader.at += (n + 1) >> 1;
    var divisor = POWERS_OF_TEN[header.coordinateDecimals];
    var value = 0;
    for (var i = 0; i < n; i++) {
      value += reader.signed();
      pts.lat[base + i] = value / divisor;
    }
    value = 0;
    for (var k = 0; k < n; k++) {
      value += reader.signed();
      pts.lon[base + k] = value / divisor;
    }
    var starts = readRunValues(reader, header, pts, base) || [];
    starts.forEach(function (start) { pts.segmentStarts.push(start); });
    // Great-circle legs, each kept whole, as the single page adds them; a
    // piece goes on from the one before, and the step into a segment is no
    // leg.
    var next = 0;
    var first = base;
    if (header.continues && base > 0) {
      first = base - 1;
    } else {
      dist = 0;
      pts.dist[base] = 0;
    }
    for (var p = first + 1; p < base + n; p++) {
      if (next < starts.length && starts[next] === p) {
        next++;
        pts.dist[p] = dist;
        continue;
      }
      var sinLat = Math.sin(((pts.lat[p] - pts.lat[p - 1]) * rad) / 2);
      var sinLon = Math.sin(((pts.lon[p] - pts.lon[p - 1]) * rad) / 2);
      var cosProduct = Math.cos(pts.lat[p - 1] * rad) * Math.cos(pts.lat[p] * rad);
      dist += 2 * earthRadius * Math.asin(Math.sqrt(sinLat * sinLat + cosProduct * sinLon * sinLon));
      pts.dist[p] = dist;
    }
    base += n;
  }
  return pts;
}
