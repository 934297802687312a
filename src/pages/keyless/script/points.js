// The points the page carries: read from its JSON blocks into typed arrays,
// with each point's distance along its run and its place on the map.

var ELEMENTS = { W: 0, T: 1, R: 2 }; // waypoint, track point, route point

// The page data is one array, written in blocks: per point its latitude
// and longitude as written, then its elevation and its time if the current
// shape says so. A string starting with '=' before a point is its name, one
// starting with '~' (after the item that starts a run) its run's name; any
// other string starts a run ('W', 'T', 'R') or a later segment of the run
// ('g': the step into it is no leg) and/or sets the shape: 'e' elevation, 's' the time in seconds since the time before, 'x' the time as
// written (after its seconds, if any: a time with no seconds is one that the
// program could not read, and counts for nothing). A '0' makes this point's
// seconds count from 1970 again. 'h' heart rate (bpm), 'c' cadence (rpm),
// 'p' power (W) and 'a' temperature (degrees Celsius) follow, in that order. The
// times are never parsed here: the
// seconds are those the figures use.
function readPoints(settings) {
  var count = settings.points;
  var pts = {
    count: 0,
    lat: new Float64Array(count),
    lon: new Float64Array(count),
    ele: new Float64Array(count),
    time: new Float64Array(count), // seconds since 1970, NaN when none
    hr: new Float64Array(count), // the sensors' values, NaN when none
    cad: new Float64Array(count),
    power: new Float64Array(count),
    temp: new Float64Array(count),
    dist: new Float64Array(count), // metres along the point's run
    x: new Float64Array(count), // Web Mercator, 0..1 across the world
    y: new Float64Array(count),
    runStarts: [], // first point of each run
    runElements: [],
    // The points that begin a later segment of their run, in order: no line
    // joins one to the point before, and no distance.
    segmentStarts: [],
    names: new Map(), // point -> name as markup ('=' first)
    runNames: new Map(), // run -> its track's or route's name as markup ('~' first)
    timeTexts: new Map() // point -> time as written, unless the seconds give it back
  };
  var rad = Math.PI / 180;
  // The radius the figures use, so that the page's distances are theirs.
  var earthRadius = settings.earthRadiusM;
  var hasEle = false;
  var timeInSeconds = false;
  var timeAsText = false;
  var hasHr = false;
  var hasCad = false;
  var hasPower = false;
  var hasTemp = false;
  var seconds = 0;
  var name = null;
  var newRun = false;
  var newSegment = false;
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
        if (token.charCodeAt(0) === 126) {
          pts.runNames.set(pts.runStarts.length - 1, token);
          continue;
        }
        hasEle = false;
        timeInSeconds = false;
        timeAsText = false;
        hasHr = hasCad = hasPower = hasTemp = false;
        for (var c = 0; c < token.length; c++) {
          var letter = token.charAt(c);
          if (letter in ELEMENTS) {
            newRun = true;
            pts.runStarts.push(k);
            pts.runElements.push(ELEMENTS[letter]);
          } else if (letter === 'g') {
            newSegment = true;
          } else if (letter === 'e') {
            hasEle = true;
          } else if (letter === 's') {
            timeInSeconds = true;
          } else if (letter === 'x') {
            timeAsText = true;
          } else if (letter === '0') {
            seconds = 0;
          } else if (letter === 'h') {
            hasHr = true;
          } else if (letter === 'c') {
            hasCad = true;
          } else if (letter === 'p') {
            hasPower = true;
          } else if (letter === 'a') {
            hasTemp = true;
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
      if (timeInSeconds) {
        seconds += data[i++];
        pts.time[k] = seconds;
      } else {
        pts.time[k] = NaN;
      }
      if (timeAsText) pts.timeTexts.set(k, data[i++]);
      pts.hr[k] = hasHr ? data[i++] : NaN;
      pts.cad[k] = hasCad ? data[i++] : NaN;
      pts.power[k] = hasPower ? data[i++] : NaN;
      pts.temp[k] = hasTemp ? data[i++] : NaN;
      if (name !== null) {
        pts.names.set(k, name);
        name = null;
      }
      var cosLat = Math.cos(lat * rad);
      if (newRun || k === 0) {
        dist = 0;
        newRun = false;
        newSegment = false;
      } else if (newSegment) {
        pts.segmentStarts.push(k);
        newSegment = false;
      } else {
        // Great-circle legs, each kept whole: the distance is rounded once, when shown.
        var sinLat = Math.sin((lat - prevLat) * rad / 2);
        var sinLon = Math.sin((lon - prevLon) * rad / 2);
        dist += 2 * earthRadius * Math.asin(Math.sqrt(sinLat * sinLat + prevCos * cosLat * sinLon * sinLon));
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

// The index in pts.segmentStarts of the first segment start after point i
// (pts.segmentStarts.length when none): pages of many files may have no
// segment starts at all.
function segmentAfter(pts, i) {
  var starts = pts.segmentStarts || [];
  var lo = 0;
  var hi = starts.length;
  while (lo < hi) {
    var mid = (lo + hi) >> 1;
    if (starts[mid] <= i) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The point after the last of run r.
function runEnd(pts, r) {
  return r + 1 < pts.runStarts.length ? pts.runStarts[r + 1] : pts.count;
}

// The run that point i belongs to.
function runOf(pts, i) {
  var lo = 0;
  var hi = pts.runStarts.length - 1;
  while (lo < hi) {
    var mid = (lo + hi + 1) >> 1;
    if (pts.runStarts[mid] <= i) lo = mid;
    else hi = mid - 1;
  }
  return lo;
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

// The zone a time's text gives, in minutes east of UTC, or null for a time
// in UTC: 'Z', '+00:00' written as such, or no zone at all (read as UTC).
function offsetMinutes(text) {
  var zone = /\d([+-])(\d\d)(?::?(\d\d))?\s*$/.exec(text);
  if (!zone) return null;
  var minutes = Number(zone[2]) * 60 + Number(zone[3] || 0);
  return zone[1] === '-' ? -minutes : minutes;
}

// A point's time as a reader reads it: in the track's own local time with
// its offset when the time's text gives one ("2024-06-01 14:03:12 +02:00")
// or its run's zone does (points read from a collection), else in UTC, said so; from the seconds the figures use, never parsed here.
// A time the program could not read is shown as written.
function readableTime(pts, i) {
  var text = pts.timeTexts.has(i) ? decodeText(pts.timeTexts.get(i)) : null;
  if (isNaN(pts.time[i])) return text;
  var offset = text !== null ? offsetMinutes(text) : pts.runZones ? pts.runZones[runOf(pts, i)] || null : null;
  var date = new Date(Math.floor(pts.time[i] + (offset || 0) * 60) * 1000);
  var shown = ('000' + date.getUTCFullYear()).slice(-4) + '-' + pad(date.getUTCMonth() + 1) + '-' +
    pad(date.getUTCDate()) + ' ' + pad(date.getUTCHours()) + ':' + pad(date.getUTCMinutes()) + ':' +
    pad(date.getUTCSeconds());
  if (offset === null) return shown + ' UTC';
  var size = Math.abs(offset);
  return shown + ' ' + (offset < 0 ? '-' : '+') + pad(Math.floor(size / 60)) + ':' + pad(size % 60);
}
