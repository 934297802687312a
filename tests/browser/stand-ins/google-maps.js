// Recording stand-in for the parts of the google.maps script interface that
// Plotwise's Google pages call. It checks arguments the way the service does
// where a wrong value would leave a real map broken, and draws what it was asked.
(function () {
  'use strict';
  const record = window.__standIn;
  record.provider = 'google';
  record.maps = [];
  record.markers = [];
  record.polylines = [];
  record.infoWindows = [];
  record.listeners = [];

  class InvalidValueError extends Error {
    constructor(message) {
      super(message);
      this.name = 'InvalidValueError';
    }
  }

  const isNumber = (value) => typeof value === 'number' && Number.isFinite(value);

  class LatLng {
    constructor(lat, lng) {
      record.log('LatLng', arguments);
      if (!isNumber(lat) || !isNumber(lng)) throw new InvalidValueError(`LatLng: not numbers: ${lat}, ${lng}`);
      this._lat = lat;
      this._lng = lng;
    }
    lat() { return this._lat; }
    lng() { return this._lng; }
  }

  // A position may be a LatLng or a literal with numeric lat and lng.
  function toLatLng(value, where) {
    if (value instanceof LatLng) return { lat: value.lat(), lng: value.lng() };
    if (value && isNumber(value.lat) && isNumber(value.lng)) return { lat: value.lat, lng: value.lng };
    throw new InvalidValueError(`${where}: not a LatLng or LatLngLiteral: ${JSON.stringify(value)}`);
  }

  class LatLngBounds {
    constructor() {
      record.log('LatLngBounds', arguments);
      this.points = [];
    }
    extend(point) {
      record.log('LatLngBounds.extend', arguments);
      this.points.push(toLatLng(point, 'LatLngBounds.extend'));
      return this;
    }
    isEmpty() { return this.points.length === 0; }
    box() {
      if (this.isEmpty()) return null;
      const lats = this.points.map((p) => p.lat);
      const lngs = this.points.map((p) => p.lng);
      return { north: Math.max(...lats), south: Math.min(...lats), east: Math.max(...lngs), west: Math.min(...lngs) };
    }
  }

  const MapTypeId = Object.freeze({ HYBRID: 'hybrid', ROADMAP: 'roadmap', SATELLITE: 'satellite', TERRAIN: 'terrain' });

  class Map {
    constructor(element, options) {
      record.log('Map', arguments);
      if (!(element instanceof HTMLElement))
        throw new InvalidValueError(`Map: Expected mapDiv of type HTMLElement but was passed ${element}`);
      this.element = element;
      this.options = options;
      this.view = null;
      this.fittedTo = [];
      const roadmap = options && options.mapTypeId === MapTypeId.ROADMAP;
      this.surface = new record.Surface(element, roadmap ? '#f1f0e8' : '#3a4a3a',
        `google.maps stand-in: ${options ? options.mapTypeId : 'no options'}`, () => this.scene());
      record.maps.push(this);
    }
    fitBounds(bounds) {
      record.log('Map.fitBounds', arguments);
      if (!(bounds instanceof LatLngBounds)) throw new InvalidValueError('fitBounds: not a LatLngBounds');
      this.fittedTo.push(bounds.box());
      this.view = bounds.box();
      this.surface.schedule();
    }
    scene() {
      return {
        view: this.view,
        markers: record.markers.filter((m) => m.map === this).map((m) => ({ ...m.position, icon: m.icon, visible: m.visible })),
        lines: record.polylines.filter((l) => l.map === this).map((l) => ({
          points: l.path.map((p) => [p.lat, p.lng]),
          colour: l.options.strokeColor,
          opacity: l.options.strokeOpacity,
          width: l.options.strokeWeight,
        })),
        popup: record.infoWindows.find((w) => w.openedOn === this)?.anchorPosition(),
      };
    }
  }

  class Marker {
    constructor(options) {
      record.log('Marker', arguments);
      this.options = options;
      this.position = toLatLng(options.position, 'Marker.position');
      this.icon = options.icon;
      this.visible = options.visible !== false;
      this.map = null;
      if (options.map !== undefined) this.setMap(options.map);
      record.markers.push(this);
    }
    setMap(map) {
      if (map !== null && !(map instanceof Map)) throw new InvalidValueError('setMap: not an instance of Map');
      this.map = map;
      if (map) map.surface.schedule();
    }
    getPosition() { return new LatLng(this.position.lat, this.position.lng); }
    getVisible() { return this.visible; }
  }

  class InfoWindow {
    constructor(options) {
      record.log('InfoWindow', arguments);
      this.options = options;
      this.content = undefined;
      this.openedOn = null;
      this.anchor = null;
      record.infoWindows.push(this);
    }
    setContent(content) {
      record.log('InfoWindow.setContent', arguments);
      this.content = content;
    }
    // A string content is HTML, as the service treats it.
    open(map, anchor) {
      record.log('InfoWindow.open', arguments);
      if (!(map instanceof Map)) throw new InvalidValueError('InfoWindow.open: not an instance of Map');
      this.openedOn = map;
      this.anchor = anchor;
      const popup = map.surface.popup;
      popup.id = 'standin-infowindow';
      if (typeof this.content === 'string') popup.innerHTML = this.content;
      else popup.replaceChildren(this.content);
      popup.style.display = 'block';
      map.surface.draw();
    }
    anchorPosition() { return this.anchor ? this.anchor.position : null; }
  }

  class Polyline {
    constructor(options) {
      record.log('Polyline', arguments);
      this.options = options;
      this.path = (options.path || []).map((p, i) => toLatLng(p, `Polyline.path[${i}]`));
      this.map = null;
      if (options.map) this.setMap(options.map);
      record.polylines.push(this);
    }
    setMap(map) {
      record.log('Polyline.setMap', arguments);
      if (map !== null && !(map instanceof Map)) throw new InvalidValueError('setMap: not an instance of Map');
      this.map = map;
      if (map) map.surface.schedule();
    }
  }

  const event = {
    addListener(instance, eventName, handler) {
      record.log('event.addListener', arguments);
      if (typeof handler !== 'function') throw new InvalidValueError('addListener: handler is not a function');
      const listener = { instance, eventName, handler, removed: false };
      record.listeners.push(listener);
      if (instance && typeof instance === 'object') (instance.__listeners ??= []).push(listener);
      return { remove() { listener.removed = true; } };
    },
  };

  // What tests ask: a plain summary, and a click on marker `index` through
  // the listeners the page registered for it.
  const clickListeners = (marker) => (marker.__listeners ?? []).filter((l) => l.eventName === 'click' && !l.removed);

  record.summary = function () {
    return {
      maps: record.maps.map((m) => ({ elementId: m.element.id, options: m.options, fittedTo: m.fittedTo })),
      markers: record.markers.map((m) => ({
        lat: m.position.lat, lng: m.position.lng, icon: m.icon, visible: m.visible,
        onMap: m.map === record.maps[0],
        clickListeners: clickListeners(m).length,
      })),
      polylines: record.polylines.map((l) => ({
        path: l.path.map((p) => [p.lat, p.lng]), onMap: l.map === record.maps[0],
        options: Object.fromEntries(Object.entries(l.options).filter(([k]) => k !== 'path' && k !== 'map')),
      })),
      extended: record.calls.filter((c) => c.name === 'LatLngBounds.extend').map((c) => toLatLng(c.args[0], 'extend')),
      callNames: record.callNames(),
    };
  };
  record.click = function (index) {
    const marker = record.markers[index];
    const handlers = clickListeners(marker);
    if (handlers.length === 0) throw new Error(`no click listener on marker ${index}`);
    for (const l of handlers) l.handler.call(marker, { latLng: marker.getPosition() });
  };
  // Where the open info window points: the position of the marker it was opened on.
  record.popupAt = function () {
    const open = record.infoWindows.find((w) => w.openedOn);
    return open ? open.anchorPosition() : null;
  };
  record.flush = function () {
    for (const map of record.maps) map.surface.draw();
  };

  window.google = { maps: { Map, MapTypeId, LatLng, LatLngBounds, Marker, InfoWindow, Polyline, event } };
})();
