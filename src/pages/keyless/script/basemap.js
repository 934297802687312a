// The offline map: the tiles of an MBTiles file over the points, carried by
// the page in a block per zoom, so that it shows a map with no network.

// The page's own map as { name, layer }, or null when it carries none.
function embeddedBaseLayer(basemap) {
  if (!basemap) return null;
  var blocks = {};
  document.querySelectorAll('script.plotwise-tiles').forEach(function (block) {
    blocks[block.getAttribute('data-zoom')] = block;
  });
  // A zoom's block is parsed when the map first shows that zoom.
  var parsed = {};
  function tilesOf(zoom) {
    if (!parsed[zoom]) {
      var block = blocks[zoom];
      parsed[zoom] = block ? JSON.parse(block.textContent) : {};
      if (block) block.remove();
    }
    return parsed[zoom];
  }
  var EmbeddedLayer = L.TileLayer.extend({
    getTileUrl: function (coords) {
      return tilesOf(coords.z)[coords.x + '/' + coords.y];
    },
    createTile: function (coords, done) {
      if (this.getTileUrl(coords)) return L.TileLayer.prototype.createTile.call(this, coords, done);
      // Where the file has no tile, an empty square: nothing is asked of
      // any server.
      var empty = document.createElement('div');
      setTimeout(function () { done(null, empty); }, 0);
      return empty;
    }
  });
  // Past the deepest tiles carried, the map enlarges them.
  var layer = new EmbeddedLayer('', {
    minNativeZoom: basemap.minZoom,
    maxNativeZoom: basemap.maxZoom,
    maxZoom: 19,
    attribution: plainTextAsHtml(basemap.attribution)
  });
  var name = basemap.name || 'Offline map';
  var online = Object.keys(LAYERS).some(function (key) { return LAYERS[key].name === name; });
  return { name: online ? name + ' (offline)' : name, layer: layer };
}

// The texts of a map file are plain text; Leaflet shows attributions and
// layer names as markup.
function plainTextAsHtml(text) {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}
