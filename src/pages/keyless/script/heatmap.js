// The heatmap: how many of the shown tracks pass each place, drawn from the
// collection's own points at the level of detail of the zoom.

// Each run adds this much to the alpha of the pixels it covers (of 255), so
// that where tracks overlap the count shows, up to about 30 of them.
var HEAT_STEP = 8;
var HEAT_RADIUS_PX = 8;
// The counts are made at this share of the map's pixels in each direction.
var HEAT_SCALE = 0.5;
// And at the level of detail of this many zooms before the map's.
var HEAT_COARSER_ZOOMS = 2;
// Cold to hot: blue, cyan, green, yellow, red.
var HEAT_STOPS = [[0, 0, 0, 255], [0.25, 0, 200, 255], [0.5, 0, 220, 0], [0.75, 255, 230, 0], [1, 230, 0, 0]];

// The colour and opacity of each count, as bytes: a lone track shows, and
// the more tracks, the hotter and the more opaque.
var HEAT_COLOURS = (function () {
  var colours = new Uint8ClampedArray(256 * 4);
  for (var a = 1; a < 256; a++) {
    var t = Math.sqrt(a / 255);
    var s = 1;
    while (s < HEAT_STOPS.length - 1 && HEAT_STOPS[s][0] < t) s++;
    var low = HEAT_STOPS[s - 1];
    var high = HEAT_STOPS[s];
    var f = (t - low[0]) / (high[0] - low[0]);
    for (var c = 1; c < 4; c++) colours[4 * a + c - 1] = low[c] + f * (high[c] - low[c]);
    colours[4 * a + 3] = 255 * Math.min(0.9, 1.8 * t);
  }
  return colours;
})();

var HeatLayer = CanvasRenderer.extend({
  canvasClass: 'plotwise-heat',

  // `tracks` is the collection's layer: its files shown and its levels.
  initialize: function (tracks) {
    L.Renderer.prototype.initialize.call(this);
    this.tracks = tracks;
    /// The width of a track's heat, in pixels: its line's half width and
    /// the blur's.
    this.radius = HEAT_RADIUS_PX;
    /// What the last drawing drew, and how long it took (ms).
    this.drawn = { runs: 0, segments: 0, ms: 0 };
  },

  _drawView: function () {
    this.redraw();
  },

  setRadius: function (radius) {
    this.radius = radius;
    this.redraw();
  },

  // Each run is stroked alone, adding to the alpha where it passes, so that
  // a track crossing itself counts once; the counts are then blurred and
  // coloured.
  redraw: function () {
    if (!this._map || !this._bounds) return;
    var started = performance.now();
    var canvas = this._container;
    var size = this._bounds.getSize();
    var ratio = window.devicePixelRatio || 1;
    // The counts are made at half the pixels, and at the level of detail of
    // two zooms before (within two pixels): the blur hides the difference, the
    // wide strokes cost a quarter, and far fewer points are read.
    var counts = this._counts || (this._counts = document.createElement('canvas'));
    counts.width = Math.ceil(canvas.width * HEAT_SCALE);
    counts.height = Math.ceil(canvas.height * HEAT_SCALE);
    var ink = counts.getContext('2d');
    ink.setTransform(ratio * HEAT_SCALE, 0, 0, ratio * HEAT_SCALE, 0, 0);
    ink.globalCompositeOperation = 'lighter';
    ink.globalAlpha = HEAT_STEP / 255;
    ink.strokeStyle = '#000';
    ink.lineWidth = this.radius;
    ink.lineJoin = 'round';
    ink.lineCap = 'round';
    var tracks = this.tracks;
    var coll = tracks.collection;
    var place = placerOf(this._map, this._bounds.min);
    // The tracks' level of detail, whether or not they are on the map.
    var zoom = tracks.fullDetail ? FULL_DETAIL_ZOOM : Math.max(0, detailZoom(this._map) - HEAT_COARSER_ZOOMS);
    var pen = new Pen(function (path) { ink.stroke(path); });
    var runs = 0;
    var margin = 2 * this.radius;
    tracks.eachRunInView(place, size, margin, function (r) {
      traceRun(coll, r, tracks.levels.of(r, zoom), place, size, margin, pen);
      pen.flush();
      runs++;
    });
    var context = canvas.getContext('2d');
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.clearRect(0, 0, canvas.width, canvas.height);
    if (runs > 0) {
      // Blurred on a canvas of its own that is read back each time.
      var blurred = this._blurred || (this._blurred = document.createElement('canvas'));
      blurred.width = canvas.width;
      blurred.height = canvas.height;
      var spread = blurred.getContext('2d', { willReadFrequently: true });
      spread.filter = 'blur(' + (this.radius * ratio) / 2 + 'px)';
      spread.drawImage(counts, 0, 0, canvas.width, canvas.height);
      var image = spread.getImageData(0, 0, canvas.width, canvas.height);
      var data = image.data;
      for (var i = 3; i < data.length; i += 4) {
        var a = data[i];
        if (a === 0) continue;
        data[i - 3] = HEAT_COLOURS[4 * a];
        data[i - 2] = HEAT_COLOURS[4 * a + 1];
        data[i - 1] = HEAT_COLOURS[4 * a + 2];
        data[i] = HEAT_COLOURS[4 * a + 3];
      }
      context.putImageData(image, 0, 0);
    }
    this.drawn = { runs: runs, segments: pen.drawn, ms: performance.now() - started };
  }
});

// The heatmap's radius, a slider shown while the heatmap is on the map.
function addHeatControl(map, heat) {
  var control = L.control({ position: 'bottomleft' });
  control.onAdd = function () {
    var div = L.DomUtil.create('div', 'plotwise-view plotwise-heat-control');
    L.DomEvent.disableClickPropagation(div);
    var label = document.createElement('label');
    label.textContent = 'Heat radius ';
    var slider = document.createElement('input');
    slider.type = 'range';
    slider.id = 'plotwise-heat-radius';
    slider.min = '2';
    slider.max = '40';
    slider.value = String(heat.radius);
    slider.addEventListener('input', function () { heat.setRadius(Number(slider.value)); });
    label.appendChild(slider);
    div.appendChild(label);
    return div;
  };
  map.on('overlayadd', function (e) {
    if (e.layer === heat) control.addTo(map);
  });
  map.on('overlayremove', function (e) {
    if (e.layer === heat) control.remove();
  });
  return control;
}
