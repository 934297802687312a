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
  line('Latitude: ', String(pts.lat[i]));
  line('Longitude: ', String(pts.lon[i]));
  // A waypoint is a place of its own, on no way: it has no distance along one.
  if (pts.runElements[runOf(pts, i)] !== ELEMENTS.W) {
    line('Distance: ', (Math.round(pts.dist[i]) / 1000).toFixed(3) + ' km');
  }
  if (!isNaN(pts.ele[i])) line('Elevation: ', Math.round(pts.ele[i]) + ' m');
  if (pts.timeTexts.has(i) || !isNaN(pts.time[i])) line('Time: ', timeText(pts, i));
  return box;
}

// An icon marker for each point, each opening its point's popup.
function addIconMarkers(map, pts, settings, openPopup) {
  var icon = L.icon({ iconUrl: settings.icon, iconSize: settings.iconSize, iconAnchor: settings.iconAnchor });
  var markerLayer = L.layerGroup();
  for (var m = 0; m < pts.count; m++) {
    var marker = L.marker([pts.lat[m], pts.lon[m]], { icon: icon, keyboard: false });
    marker.pointIndex = m;
    marker.on('click', function (e) { openPopup(e.target.pointIndex); });
    markerLayer.addLayer(marker);
  }
  markerLayer.addTo(map);
}
