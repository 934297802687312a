// Start-up: reads the page's settings and points, then builds the map, the
// track, the markers, the profile and the panels, and links them; a page of
// many files starts as a collection.

function readJson(id) {
  return document.getElementById(id).textContent;
}

var settings = JSON.parse(readJson('plotwise-settings'));
startUnits(settings);
if (settings.collection) startCollection(settings);
else startSinglePage(settings);

// A page of one file: its points, read whole.
function startSinglePage(settings) {
  var pts = readPoints(settings);
  var offered = offeredSeries(pts);
  var profile = null;
  for (var o = 0; o < offered.length && !profile; o++) profile = profileOf(pts, offered[o]);
  var profileCanvas = null;
  if (profile) {
    // The map gives the profile a strip at the bottom of the window.
    document.body.classList.add('plotwise-with-profile');
    profileCanvas = document.createElement('canvas');
    profileCanvas.id = 'plotwise-profile';
    document.body.appendChild(profileCanvas);
  }
  var map = L.map('map', { zoomControl: true });
  addBaseLayers(map, settings.style, embeddedBaseLayer(settings.basemap));
  L.control.scale().addTo(map);
  // The title names the first track, then the file.
  var fileName = document.title;
  var label = runLabels(pts, fileName);
  for (var first = 0; first < pts.runStarts.length; first++) {
    if (pts.runElements[first] === ELEMENTS.W) continue;
    if (pts.runNames.has(first)) document.title = label(first) + ' \u2014 ' + fileName;
    break;
  }
  var track = null;
  var summaryPanel = addSummary(map, settings.figures, pts, label, function (r) {
    track.choose(r);
    if (r >= 0) fitPoints(pts.runStarts[r], runEnd(pts, r));
  });

  // Fits the view to points from..to (not included), clear of the summary.
  function fitPoints(from, to) {
    var south = Infinity, west = Infinity, north = -Infinity, east = -Infinity;
    for (var i = from; i < to; i++) {
      if (pts.lat[i] < south) south = pts.lat[i];
      if (pts.lat[i] > north) north = pts.lat[i];
      if (pts.lon[i] < west) west = pts.lon[i];
      if (pts.lon[i] > east) east = pts.lon[i];
    }
    if (south === north && west === east) map.setView([south, west], Math.max(map.getZoom() || 0, 15));
    else map.fitBounds([[south, west], [north, east]], clearOfPanel(map, summaryPanel, 12));
  }

  var iconMarkers = settings.markers && pts.count <= MAX_ICON_MARKERS;
  var palette = pathPalette(settings);
  track = new TrackLayer(pts, {
    path: settings.path,
    palette: palette,
    runColour: runColours(pts, palette),
    opacity: settings.opacity,
    dots: settings.markers && !iconMarkers,
    dotColour: settings.dotColour
  });
  addViewControl(map, pts, track, settings, profileCanvas, offered, function (series) {
    var other = profileOf(pts, series);
    if (other && profileView) profileView.show(other);
  });
  // The view, once the panels and controls it keeps clear of are there: all
  // points, or the world when there are none.
  if (pts.count === 0) map.setView([20, 0], 2);
  else fitPoints(0, pts.count);
  track.addTo(map);

  // Panned into view by panPopupClear, which knows the summary.
  var popup = L.popup({ maxWidth: 360, autoPan: false });
  var profileView = null;
  var popupPoint = -1;
  function openPopup(i) {
    popupPoint = i;
    popup.setLatLng([pts.lat[i], pts.lon[i]]).setContent(popupContent(pts, i)).openOn(map);
    panPopupClear(map, popup, summaryPanel);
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
    onUnitsChange(profileView.draw);
  }
  onUnitsChange(function () {
    if (map.hasLayer(popup)) popup.setContent(popupContent(pts, popupPoint));
  });

  if (iconMarkers) {
    addIconMarkers(map, pts, settings, openPopup, false);
  } else if (settings.markers || settings.path) {
    // Dots, and a path without markers, answer clicks by the nearest point.
    map.on('click', function (e) {
      var i = track.pointAt(e.containerPoint, !settings.markers, e.originalEvent && e.originalEvent.pointerType === 'touch');
      if (i >= 0) openPopup(i);
    });
  }
  if (settings.path && !settings.markers) {
    // The path alone: where it starts and ends is marked, and the waypoints,
    // which are on no path, keep their icons.
    addPathEnds(map, pts, openPopup);
    addIconMarkers(map, pts, settings, openPopup, true);
  }
}
