// Icon markers and popups: a point's popup says what the file says of it.

// Up to this many points each gets an icon marker; beyond, the points are
// dots in the icon's colour on the track's canvas (still clickable).
var MAX_ICON_MARKERS = 10000;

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
  // Six decimals are a tenth of a metre: more is the receiver's noise.
  line('Latitude: ', pts.lat[i].toFixed(6));
  line('Longitude: ', pts.lon[i].toFixed(6));
  // A waypoint is a place of its own, on no way: it has no distance along one.
  if (pts.runElements[runOf(pts, i)] !== ELEMENTS.W) line('Distance: ', shownUnits.lengthText(pts.dist[i]));
  if (!isNaN(pts.ele[i])) line('Elevation: ', heightText(pts.ele[i]));
  if (pts.timeTexts.has(i) || !isNaN(pts.time[i])) line('Time: ', readableTime(pts, i));
  if (!isNaN(pts.hr[i])) line('Heart rate: ', pts.hr[i] + ' bpm');
  if (!isNaN(pts.cad[i])) line('Cadence: ', pts.cad[i] + ' rpm');
  if (!isNaN(pts.power[i])) line('Power: ', pts.power[i] + ' W');
  if (!isNaN(pts.temp[i])) line('Temperature: ', temperatureText(pts.temp[i]));
  return box;
}

// An icon marker for each point (with `waypointsOnly`, each waypoint), each
// opening its point's popup. Waypoints beyond MAX_ICON_MARKERS get none.
// Returns the markers' layer, or null.
function addIconMarkers(map, pts, settings, openPopup, waypointsOnly) {
  if (waypointsOnly) {
    var waypoints = 0;
    for (var r = 0; r < pts.runStarts.length; r++) {
      if (pts.runElements[r] !== ELEMENTS.W) continue;
      waypoints += runEnd(pts, r) - pts.runStarts[r];
    }
    if (waypoints > MAX_ICON_MARKERS) return null;
  }
  var icon = L.icon({ iconUrl: settings.icon, iconSize: settings.iconSize, iconAnchor: settings.iconAnchor });
  var markerLayer = L.layerGroup();
  var run = 0; // point m's
  for (var m = 0; m < pts.count; m++) {
    while (run + 1 < pts.runStarts.length && pts.runStarts[run + 1] <= m) run++;
    if (waypointsOnly && pts.runElements[run] !== ELEMENTS.W) continue;
    var marker = L.marker([pts.lat[m], pts.lon[m]], { icon: icon, keyboard: false });
    marker.pointIndex = m;
    marker.on('click', function (e) { openPopup(e.target.pointIndex); });
    markerLayer.addLayer(marker);
  }
  markerLayer.addTo(map);
  return markerLayer;
}

// The first and the last track or route point, or null when there are none.
function pathEnds(pts) {
  var first = -1;
  var last = -1;
  for (var r = 0; r < pts.runStarts.length; r++) {
    if (pts.runElements[r] === ELEMENTS.W) continue;
    if (first < 0) first = pts.runStarts[r];
    last = runEnd(pts, r) - 1;
  }
  return first < 0 ? null : { start: first, finish: last };
}

// A start and a finish marker on the path, unlike the points' icons, each
// opening its point's popup. Returns their layer, or null.
function addPathEnds(map, pts, openPopup) {
  var ends = pathEnds(pts);
  if (!ends) return null;
  var endLayer = L.layerGroup().addTo(map);
  [['start', ends.start], ['finish', ends.finish]].forEach(function (end) {
    var icon = L.divIcon({ className: 'plotwise-' + end[0], iconSize: [16, 16], iconAnchor: [8, 8] });
    var title = end[0] === 'start' ? 'Start' : 'Finish';
    var marker = L.marker([pts.lat[end[1]], pts.lon[end[1]]], { icon: icon, keyboard: false, title: title });
    marker.on('click', function () { openPopup(end[1]); });
    endLayer.addLayer(marker);
  });
  return endLayer;
}
