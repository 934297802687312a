// The start of a collection's page: its files read, the map with their
// tracks and the heatmap, the list; and for the file chosen, as on the
// single page, its summary, profile and popups.

function startCollection(settings) {
  var coll = readCollection(settings);
  var map = L.map('map', { zoomControl: true });
  var layers = addBaseLayers(map, settings.style, embeddedBaseLayer(settings.basemap));
  L.control.scale().addTo(map);
  var palette = pathPalette(settings);
  var fileColour = fileColours(coll, palette);
  var tracks = new CollectionLayer(coll, { palette: palette, fileColour: fileColour, opacity: settings.opacity });
  var heat = new HeatLayer(tracks);
  layers.addOverlay(tracks, 'Tracks');
  layers.addOverlay(heat, 'Heatmap');
  addHeatControl(map, heat);

  // The file chosen: { file, pts, summary (its panel), profile (its view),
  // markers (its layers of markers) }.
  var chosen = null;
  var profileCanvas = null;
  var popup = L.popup({ maxWidth: 360, autoPan: false });
  var popupPoint = -1;
  var here = L.circleMarker([0, 0], { radius: 6, color: '#d00', weight: 2, fillOpacity: 0.3, interactive: false });

  var list = addCollectionList(map, coll, {
    palette: palette,
    fileColour: fileColour,
    onShown: function () {
      tracks.shown.set(list.shown);
      tracks.redraw();
      heat.redraw();
      if (chosen) chosen.colouring.show(list.shown[chosen.file] === 1);
    },
    onChoose: function (f, r) {
      choose(f, r);
      if (f >= 0) fitBox(r >= 0 ? coll.runBox[r] : coll.files[f].box);
    }
  });
  tracks.shown.set(list.shown);

  // The room a view leaves for the list and the summary.
  function padding() {
    var margin = 12;
    var room = clearOfPanel(map, chosen && chosen.summary, margin);
    var mapBox = map.getContainer().getBoundingClientRect();
    var listBox = list.element.getBoundingClientRect();
    var left = listBox.right - mapBox.left + margin;
    if (listBox.width > 0 && left < mapBox.width * 0.6) room.paddingTopLeft[0] = Math.max(room.paddingTopLeft[0], left);
    return room;
  }

  function fitBox(box) {
    if (!box) return;
    var bounds = boxBounds(box);
    if (box[0] === box[2] && box[1] === box[3]) map.setView(bounds.getCenter(), Math.max(map.getZoom() || 0, 15));
    else map.fitBounds(bounds, padding());
  }

  function openPopup(i) {
    var pts = chosen.pts;
    popupPoint = i;
    popup.setLatLng([pts.lat[i], pts.lon[i]]).setContent(popupContent(pts, i)).openOn(map);
    panPopupClear(map, popup, chosen.summary);
    if (chosen.profile) chosen.profile.mark(i);
  }

  function unchoose() {
    if (!chosen) return;
    if (chosen.summary) chosen.summary.control.remove();
    if (chosen.view) chosen.view.remove();
    if (chosen.colouring.layer) chosen.colouring.layer.remove();
    chosen.markers.forEach(function (layer) { if (layer) layer.remove(); });
    if (profileCanvas) {
      profileCanvas.remove();
      profileCanvas = null;
      document.body.classList.remove('plotwise-with-profile');
      map.invalidateSize();
    }
    map.closePopup(popup);
    here.remove();
    chosen = null;
  }

  // Chooses file f, and run r of the collection (-1: the whole file); f = -1
  // chooses none.
  function choose(f, r) {
    if (f < 0) {
      unchoose();
    } else if (!chosen || chosen.file !== f) {
      unchoose();
      var file = coll.files[f];
      var pts = filePoints(coll, file, settings);
      var label = runLabels(pts, file.name);
      chosen = { file: f, pts: pts, summary: null, profile: null, markers: [], colouring: colouringOf(pts) };
      chosen.colouring.shown = list.shown[f] === 1;
      chosen.summary = addSummary(map, file.figures, pts, label, function (local) {
        var run = local >= 0 ? file.firstRun + local : -1;
        tracks.choose(f, run);
        list.setChosen(f, run);
        fitBox(run >= 0 ? coll.runBox[run] : file.box);
      });
      // Its start, finish and waypoints, as the single page marks them.
      chosen.markers = [addPathEnds(map, pts, openPopup), addIconMarkers(map, pts, settings, openPopup, true)];
      var offered = offeredSeries(pts);
      var profile = offered.length ? profileOf(pts, offered[0]) : null;
      if (profile) {
        document.body.classList.add('plotwise-with-profile');
        profileCanvas = document.createElement('canvas');
        profileCanvas.id = 'plotwise-profile';
        document.body.appendChild(profileCanvas);
        map.invalidateSize();
        chosen.profile = new ProfileView(profileCanvas, pts, profile, function (i, open) {
          here.setLatLng([pts.lat[i], pts.lon[i]]);
          if (!map.hasLayer(here)) here.addTo(map);
          if (open) {
            map.panTo([pts.lat[i], pts.lon[i]]);
            openPopup(i);
          }
        });
        chosen.profile.draw();
      }
      // The path's colour by elevation, speed or heart rate, and which series
      // the profile shows, as on the single page.
      chosen.view = addViewControl(map, pts, chosen.colouring, { path: true }, profileCanvas, offered, function (series) {
        var other = profileOf(pts, series);
        if (other && chosen && chosen.profile) chosen.profile.show(other);
      });
    }
    tracks.choose(f, f >= 0 ? r : -1);
    list.setChosen(f, r);
  }
  window.addEventListener('resize', function () {
    if (chosen && chosen.profile) chosen.profile.draw();
  });
  onUnitsChange(function () {
    if (chosen && chosen.profile) chosen.profile.draw();
    if (chosen && map.hasLayer(popup)) popup.setContent(popupContent(chosen.pts, popupPoint));
  });

  // The chosen file's path coloured by a series: the single page's track
  // layer over the collection's line, there only while a series is chosen.
  // Hidden with its file in the list.
  function colouringOf(pts) {
    return {
      layer: null,
      shown: true,
      setColouring: function (by) {
        if (!seriesOf(by)) {
          if (this.layer) this.layer.remove();
          this.layer = null;
          return null;
        }
        if (!this.layer) {
          this.layer = new TrackLayer(pts, { path: true, palette: palette, runColour: runColours(pts, palette), opacity: settings.opacity });
          if (this.shown) this.layer.addTo(map);
        }
        return this.layer.setColouring(by);
      },
      show: function (shown) {
        this.shown = shown;
        if (!this.layer) return;
        if (shown && !map.hasLayer(this.layer)) this.layer.addTo(map);
        if (!shown && map.hasLayer(this.layer)) this.layer.remove();
      }
    };
  }

  // A click on a line chooses its file and opens the popup of the point
  // there, found among all the file's points.
  map.on('click', function (e) {
    var tap = e.originalEvent && e.originalEvent.pointerType === 'touch';
    var r = tracks.runAt(e.containerPoint, tap);
    if (r < 0) return;
    var f = coll.runFile[r];
    if (!chosen || chosen.file !== f) choose(f, -1);
    // Choosing may have given the profile room, and moved the map's points.
    var i = nearestPoint(map, chosen.pts, map.latLngToContainerPoint(e.latlng), true, tap);
    if (i >= 0) openPopup(i);
  });

  var all = null;
  coll.files.forEach(function (file) {
    var box = file.box;
    if (!box) return;
    all = all ? [Math.min(all[0], box[0]), Math.min(all[1], box[1]), Math.max(all[2], box[2]), Math.max(all[3], box[3])] : box.slice();
  });
  if (all) fitBox(all);
  else map.setView([20, 0], 2);
  tracks.addTo(map);
}
