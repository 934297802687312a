// The map's controls: base layers, the path's colour and the profile.

var LAYERS = {
  'open-street': {
    name: 'OpenStreetMap',
    url: 'https://tile.openstreetmap.org/{z}/{x}/{y}.png',
    // Its tile usage policy asks web pages to send a Referer.
    needsReferer: true,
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


// A page opened from a file sends no Referer with its tile requests.
var FROM_FILE = location.protocol === 'file:';

// The base layers, the chosen one first, with the layer control. Opened from
// a file, a layer whose servers ask for a Referer is a plain background that
// asks them for nothing, and the map starts on the first layer that may be
// shown. A note on the map says why, or that the shown layer's tiles did not
// load: a grey map with no word would leave the user guessing. An `embedded`
// map ({ name, layer }) comes before them all and is shown instead. Returns
// the layer control.
function addBaseLayers(map, style, embedded) {
  var chosen = LAYERS[style] ? style : 'open-street';
  var order = [chosen].concat(Object.keys(LAYERS).filter(function (key) { return key !== chosen; }));
  var layerNames = new Map();
  var withheld = new Set();
  if (embedded) layerNames.set(embedded.layer, embedded.name);
  var layers = order.map(function (key) {
    var blank = FROM_FILE && LAYERS[key].needsReferer;
    var layer = blank ? L.gridLayer({ maxZoom: LAYERS[key].options.maxZoom }) : L.tileLayer(LAYERS[key].url, LAYERS[key].options);
    if (blank) withheld.add(layer);
    layerNames.set(layer, LAYERS[key].name);
    return layer;
  });
  if (embedded) layers.unshift(embedded.layer);
  var current = layers.find(function (layer) { return !withheld.has(layer); }) || layers[0];

  // The note stacks over the attribution, which would otherwise run over it
  // from the right corner on a narrow screen.
  map.attributionControl.setPosition('bottomleft');
  var note = L.control({ position: 'bottomleft' });
  note.onAdd = function () {
    var div = L.DomUtil.create('div', 'plotwise-note');
    div.style.display = 'none';
    return div;
  };
  note.addTo(map);
  function showNote(text) {
    var div = note.getContainer();
    div.textContent = text;
    div.style.display = text ? '' : 'none';
  }
  function withheldLine(layer) {
    return 'This page was opened from a file, so ' + layerNames.get(layer) + '\'s tiles are not shown. To see them, run ' +
      'plotwise-cli --serve (it serves the page to your browser), or publish the page on a web site.';
  }
  // An answer that is not an image (a page of HTML, an error status) fails
  // as a tile; a refusal drawn as an image loads as one, and cannot be told.
  layers.forEach(function (layer) {
    layer.on('tileerror', function () {
      if (layer === current)
        showNote(layerNames.get(layer) + ' tiles did not load: the network may be down, or the map service refused them.');
    });
  });
  // The control also tells of the first layer, once the map has a view.
  map.on('baselayerchange', function (e) {
    if (e.layer === current) return;
    current = e.layer;
    showNote(withheld.has(current) ? withheldLine(current) : '');
  });

  current.addTo(map);
  if (withheld.has(layers[0])) showNote(withheldLine(layers[0]));
  var control = new TextLayerControl(null, null, { collapsed: true });
  layers.forEach(function (layer) { control.addBaseLayer(layer, layerNames.get(layer)); });
  return control.addTo(map);
}

// The layer control, taking layer names as plain text: Leaflet's writes them
// as markup, and a name may come from a map file.
var TextLayerControl = L.Control.Layers.extend({
  addBaseLayer: function (layer, name) {
    return L.Control.Layers.prototype.addBaseLayer.call(this, layer, plainTextAsHtml(name));
  },
  addOverlay: function (layer, name) {
    return L.Control.Layers.prototype.addOverlay.call(this, layer, plainTextAsHtml(name));
  }
});

// The view control: the path's colour with its legend, whether the profile
// is shown, and which of the `offered` series it shows (onSeries is told).
function addViewControl(map, pts, track, settings, profileCanvas, offered, onSeries) {
  var hasEle = false;
  var hasTime = false;
  var hasHr = false;
  for (var i = 0; i < pts.count && !(hasEle && hasTime && hasHr); i++) {
    if (!isNaN(pts.ele[i])) hasEle = true;
    if (!isNaN(pts.time[i])) hasTime = true;
    if (!isNaN(pts.hr[i])) hasHr = true;
  }
  var colours = settings.path && (hasEle || hasTime || hasHr);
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
      [['plain', 'Plain'], ['elevation', 'Elevation'], ['speed', 'Speed'], ['hr', 'Heart rate']].forEach(function (choice) {
        if ((choice[0] === 'elevation' && !hasEle) || (choice[0] === 'speed' && !hasTime) || (choice[0] === 'hr' && !hasHr)) {
          return;
        }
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
      var range = null;
      function showRange() {
        legend.style.display = range ? '' : 'none';
        if (!range) return;
        var text = seriesOf(select.value).text;
        low.textContent = text(range.min);
        high.textContent = text(range.max);
      }
      select.addEventListener('change', function () {
        range = track.setColouring(select.value);
        showRange();
      });
      onUnitsChange(showRange);
    }
    if (profileCanvas) {
      var toggle = document.createElement('label');
      var box = document.createElement('input');
      box.type = 'checkbox';
      box.id = 'plotwise-show-profile';
      box.checked = true;
      toggle.appendChild(box);
      toggle.appendChild(document.createTextNode(offered.length > 1 ? ' Profile ' : ' ' + offered[0].label + ' profile'));
      div.appendChild(toggle);
      if (offered.length > 1) {
        var series = document.createElement('select');
        series.id = 'plotwise-profile-series';
        offered.forEach(function (choice) {
          var option = document.createElement('option');
          option.value = choice.key;
          option.textContent = choice.label;
          series.appendChild(option);
        });
        series.addEventListener('change', function () { onSeries(seriesOf(series.value)); });
        toggle.appendChild(series);
      }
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
