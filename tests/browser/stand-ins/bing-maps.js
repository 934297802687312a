// Recording stand-in for the parts of the Microsoft.Maps control that
// Plotwise's Bing pages call. It checks arguments the way the control does
// where a wrong value would leave a real map broken, and draws what it was asked.
(function () {
  'use strict';
  const record = window.__standIn;
  record.provider = 'bing';
  record.maps = [];
  record.pushpins = [];
  record.polylines = [];
  record.infoboxes = [];
  record.handlers = [];
  record.unknownMapTypeIds = [];

  const isNumber = (value) => typeof value === 'number' && Number.isFinite(value);

  class Location {
    constructor(latitude, longitude) {
      record.log('Location', arguments);
      if (!isNumber(latitude) || !isNumber(longitude))
        throw new TypeError(`Location: not numbers: ${latitude}, ${longitude}`);
      this.latitude = latitude;
      this.longitude = longitude;
    }
  }

  class LocationRect {
    constructor(center, width, height) {
      this.center = center;
      this.width = width;
      this.height = height;
    }
    getNorth() { return this.center.latitude + this.height / 2; }
    getSouth() { return this.center.latitude - this.height / 2; }
    getWest() { return this.center.longitude - this.width / 2; }
    getEast() { return this.center.longitude + this.width / 2; }
  }
  // A plain function, not a method: pages call it with `new`, which a method
  // would refuse, and get the returned rectangle either way.
  LocationRect.fromEdges = function (north, west, south, east) {
    record.log('LocationRect.fromEdges', arguments);
    for (const edge of [north, west, south, east])
      if (!isNumber(edge)) throw new TypeError(`LocationRect.fromEdges: not a number: ${edge}`);
    return new LocationRect(new Location((north + south) / 2, (west + east) / 2), east - west, north - south);
  };

  // Names the control documents; any other name a page asks for is noted and
  // reads as undefined, as it would from the real enumeration.
  const knownMapTypeIds = {
    aerial: 'a', birdseye: 'be', canvasDark: 'cd', canvasLight: 'cl', grayscale: 'gs',
    mercator: 'm', ordnanceSurvey: 'os', road: 'r', streetside: 'ss',
  };
  const MapTypeId = new Proxy(knownMapTypeIds, {
    get(target, name) {
      if (typeof name === 'string' && !(name in target)) record.unknownMapTypeIds.push(name);
      return target[name];
    },
  });

  class EntityCollection {
    constructor(map) {
      this.map = map;
      this.items = [];
    }
    push(entity) {
      record.log('entities.push', arguments);
      if (!(entity instanceof Pushpin) && !(entity instanceof Polyline))
        throw new TypeError('entities.push: not a map entity');
      this.items.push(entity);
      this.map.surface.schedule();
    }
    getLength() { return this.items.length; }
    get(index) { return this.items[index]; }
  }

  class Map {
    constructor(where, options) {
      record.log('Map', arguments);
      const element = typeof where === 'string' ? document.querySelector(where) : where;
      if (!(element instanceof HTMLElement)) throw new TypeError(`Map: no element for ${where}`);
      this.where = where;
      this.element = element;
      this.options = options || {};
      if (this.options.bounds !== undefined && !(this.options.bounds instanceof LocationRect))
        throw new TypeError('Map: bounds is not a LocationRect');
      this.entities = new EntityCollection(this);
      const os = this.options.mapTypeId === knownMapTypeIds.ordnanceSurvey;
      const land = this.options.customMapStyle?.settings?.landColor;
      this.surface = new record.Surface(element, os ? '#f4ecd2' : land || '#eeeeee',
        `Microsoft.Maps stand-in: ${os ? 'ordnanceSurvey' : 'custom style'}`, () => this.scene());
      record.maps.push(this);
      this.surface.schedule();
    }
    getCenter() {
      const bounds = this.options.bounds;
      return bounds ? new Location(bounds.center.latitude, bounds.center.longitude) : new Location(0, 0);
    }
    scene() {
      const b = this.options.bounds;
      const pins = this.entities.items.filter((e) => e instanceof Pushpin);
      const lines = this.entities.items.filter((e) => e instanceof Polyline);
      const box = record.infoboxes.find((i) => i.map === this && i.options.visible);
      return {
        view: b && { north: b.getNorth(), south: b.getSouth(), west: b.getWest(), east: b.getEast() },
        markers: pins.map((p) => ({ lat: p.location.latitude, lng: p.location.longitude, icon: p.options.icon, visible: p.getVisible() })),
        lines: lines.map((l) => ({
          points: l.locations.map((loc) => [loc.latitude, loc.longitude]),
          colour: l.options.strokeColor, width: l.options.strokeThickness, dash: l.options.strokeDashArray,
        })),
        popup: box && box.options.location && { lat: box.options.location.latitude, lng: box.options.location.longitude },
      };
    }
  }

  class Pushpin {
    constructor(location, options) {
      record.log('Pushpin', arguments);
      if (!(location instanceof Location)) throw new TypeError('Pushpin: location is not a Location');
      this.location = location;
      this.options = options || {};
      this.metadata = undefined;
      record.pushpins.push(this);
    }
    getLocation() { return this.location; }
    getVisible() { return this.options.visible !== false; }
  }

  class Polyline {
    constructor(locations, options) {
      record.log('Polyline', arguments);
      if (!Array.isArray(locations) || !locations.every((l) => l instanceof Location))
        throw new TypeError('Polyline: locations must be an array of Location');
      this.locations = locations;
      this.options = options || {};
      record.polylines.push(this);
    }
  }

  // Title and description are HTML to the control; both are shown as such.
  class Infobox {
    constructor(location, options) {
      record.log('Infobox', arguments);
      if (!(location instanceof Location)) throw new TypeError('Infobox: location is not a Location');
      this.options = { ...(options || {}), location };
      this.map = null;
      record.infoboxes.push(this);
    }
    setMap(map) {
      record.log('Infobox.setMap', arguments);
      if (!(map instanceof Map)) throw new TypeError('Infobox.setMap: not a Map');
      this.map = map;
      this.show();
    }
    setOptions(options) {
      record.log('Infobox.setOptions', arguments);
      if (options.location !== undefined && !(options.location instanceof Location))
        throw new TypeError('Infobox.setOptions: location is not a Location');
      Object.assign(this.options, options);
      this.show();
    }
    show() {
      if (!this.map) return;
      const popup = this.map.surface.popup;
      popup.id = 'standin-infobox';
      if (!this.options.visible) {
        popup.style.display = 'none';
        return;
      }
      popup.innerHTML = '<div class="standin-title" style="font-weight:bold;font-size:15px;margin-bottom:4px"></div>' +
        '<div class="standin-description"></div>';
      popup.firstChild.innerHTML = this.options.title ?? '';
      popup.lastChild.innerHTML = this.options.description ?? '';
      popup.style.display = 'block';
      this.map.surface.draw();
    }
  }

  const Events = {
    addHandler(target, eventName, handler) {
      record.log('Events.addHandler', arguments);
      if (typeof handler !== 'function') throw new TypeError('addHandler: handler is not a function');
      const entry = { target, eventName, handler };
      record.handlers.push(entry);
      if (target && typeof target === 'object') (target.__handlers ??= []).push(entry);
      return entry;
    },
  };

  const plain = (loc) => loc && { lat: loc.latitude, lng: loc.longitude };

  const clickHandlers = (target) => (target.__handlers ?? []).filter((h) => h.eventName === 'click');

  record.summary = function () {
    const map = record.maps[0];
    const onMap = new Set(map ? map.entities.items : []);
    return {
      maps: record.maps.map((m) => {
        const { bounds, ...options } = m.options;
        return {
          where: m.where, options,
          bounds: bounds && { north: bounds.getNorth(), west: bounds.getWest(), south: bounds.getSouth(), east: bounds.getEast() },
        };
      }),
      unknownMapTypeIds: record.unknownMapTypeIds,
      markers: record.pushpins.map((p) => ({
        lat: p.location.latitude, lng: p.location.longitude, icon: p.options.icon, visible: p.getVisible(),
        onMap: onMap.has(p), metadata: p.metadata, clickListeners: clickHandlers(p).length,
      })),
      polylines: record.polylines.map((l) => ({
        path: l.locations.map((loc) => [loc.latitude, loc.longitude]),
        onMap: onMap.has(l), options: l.options,
      })),
      infoboxes: record.infoboxes.map((i) => {
        const { location, ...options } = i.options;
        return { location: plain(location), options, onMap: i.map === map };
      }),
      callNames: record.callNames(),
    };
  };
  record.click = function (index) {
    const pin = record.pushpins[index];
    const handlers = clickHandlers(pin);
    if (handlers.length === 0) throw new Error(`no click handler on pushpin ${index}`);
    for (const h of handlers) h.handler({ eventName: 'click', target: pin, location: pin.getLocation() });
  };
  // Where the visible info box stands.
  record.popupAt = function () {
    const box = record.infoboxes.find((i) => i.options.visible);
    return box ? plain(box.options.location) : null;
  };
  record.flush = function () {
    for (const map of record.maps) map.surface.draw();
  };

  window.Microsoft = { Maps: { Map, MapTypeId, Location, LocationRect, Pushpin, Infobox, Polyline, Events } };
})();
