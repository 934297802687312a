// Shared part of the map stand-ins: the record that tests read, and a plain
// drawing of what a page asked for (markers as positioned icon images, the path
// as an SVG line) so that a screenshot shows it. Served before either stand-in.
(function () {
  'use strict';

  const record = {
    provider: null,
    scriptUrl: document.currentScript ? document.currentScript.src : null,
    callbackName: null,
    callbackDone: false,
    calls: [],
  };

  // Every call into the stand-in is logged by name with its raw arguments, in order.
  record.log = function (name, args) {
    record.calls.push({ name, args: Array.from(args) });
  };
  record.callNames = function () {
    return record.calls.map((call) => call.name);
  };

  // The real services call the named callback once their script has run; the
  // page's own script is parsed by then, which waiting for the document ensures.
  record.callBack = function (name) {
    record.callbackName = name;
    const run = () => {
      const callback = window[name];
      try {
        if (typeof callback !== 'function')
          throw new TypeError(`map stand-in: callback ${name} is not a function`);
        callback();
      } finally {
        record.callbackDone = true;
      }
    };
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', run);
    else run();
  };

  // Web Mercator, scaled so that a box of points fills the element with a margin.
  function mercator(lat, lng) {
    const clamped = Math.max(-85, Math.min(85, lat));
    const phi = (clamped * Math.PI) / 180;
    return { x: (lng + 180) / 360, y: 0.5 - Math.log(Math.tan(Math.PI / 4 + phi / 2)) / (2 * Math.PI) };
  }

  function projection(element, view) {
    const width = element.clientWidth || 800;
    const height = element.clientHeight || 600;
    const margin = 48;
    const nw = mercator(view.north, view.west);
    const se = mercator(view.south, view.east);
    const spanX = Math.max(se.x - nw.x, 1e-9);
    const spanY = Math.max(se.y - nw.y, 1e-9);
    const scale = Math.min((width - 2 * margin) / spanX, (height - 2 * margin) / spanY);
    const offsetX = (width - spanX * scale) / 2;
    const offsetY = (height - spanY * scale) / 2;
    return (lat, lng) => {
      const p = mercator(lat, lng);
      return { x: offsetX + (p.x - nw.x) * scale, y: offsetY + (p.y - nw.y) * scale };
    };
  }

  const SVG = 'http://www.w3.org/2000/svg';

  // A surface draws into the map element: background, caption, icons, lines
  // and one popup. `scene()` is asked for the current state at each drawing.
  record.Surface = class Surface {
    constructor(element, background, caption, scene) {
      this.element = element;
      this.scene = scene;
      this.pending = false;
      element.style.position = 'relative';
      element.style.overflow = 'hidden';
      element.style.background = background;
      element.style.fontFamily = 'Liberation Sans, Arial, sans-serif';
      const label = document.createElement('div');
      label.className = 'standin-caption';
      label.textContent = caption;
      label.style.cssText =
        'position:absolute;left:8px;bottom:6px;font-size:12px;color:#333;background:rgba(255,255,255,.7);padding:2px 6px;z-index:3';
      this.svg = document.createElementNS(SVG, 'svg');
      this.svg.setAttribute('class', 'standin-lines');
      this.svg.style.cssText = 'position:absolute;left:0;top:0;width:100%;height:100%;z-index:1';
      this.markerLayer = document.createElement('div');
      this.markerLayer.className = 'standin-markers';
      this.markerLayer.style.cssText = 'position:absolute;left:0;top:0;width:100%;height:100%;z-index:2';
      this.popup = document.createElement('div');
      this.popup.style.cssText =
        'position:absolute;display:none;z-index:4;background:#fff;border:1px solid #888;padding:8px;font-size:13px;width:max-content;max-width:400px;box-shadow:0 2px 6px rgba(0,0,0,.3)';
      element.append(this.svg, this.markerLayer, this.popup, label);
    }

    // Drawing is batched: pages add markers one at a time.
    schedule() {
      if (this.pending) return;
      this.pending = true;
      setTimeout(() => this.draw(), 0);
    }

    draw() {
      this.pending = false;
      const scene = this.scene();
      this.svg.replaceChildren();
      this.markerLayer.replaceChildren();
      if (!scene.view) return;
      const place = projection(this.element, scene.view);
      for (const line of scene.lines) {
        const polyline = document.createElementNS(SVG, 'polyline');
        polyline.setAttribute('points', line.points.map(([lat, lng]) => {
          const p = place(lat, lng);
          return `${p.x.toFixed(1)},${p.y.toFixed(1)}`;
        }).join(' '));
        polyline.setAttribute('fill', 'none');
        polyline.setAttribute('stroke', line.colour);
        polyline.setAttribute('stroke-width', String(line.width));
        polyline.setAttribute('stroke-linejoin', 'round');
        if (line.opacity !== undefined) polyline.setAttribute('stroke-opacity', String(line.opacity));
        if (line.dash) polyline.setAttribute('stroke-dasharray', line.dash.map((n) => n * line.width).join(' '));
        this.svg.append(polyline);
      }
      scene.markers.forEach((marker, index) => {
        const img = document.createElement('img');
        const p = place(marker.lat, marker.lng);
        img.className = 'standin-marker';
        img.dataset.index = String(index);
        img.src = marker.icon;
        img.alt = '';
        img.style.cssText = `position:absolute;left:${p.x.toFixed(1)}px;top:${p.y.toFixed(1)}px;transform:translate(-50%,-100%)`;
        if (!marker.visible) img.style.display = 'none';
        this.markerLayer.append(img);
      });
      if (scene.popup) {
        // Above its marker, kept inside the map as the services keep theirs.
        const p = place(scene.popup.lat, scene.popup.lng);
        const half = this.popup.offsetWidth / 2;
        const x = Math.max(half + 4, Math.min(this.element.clientWidth - half - 4, p.x));
        this.popup.style.left = `${x.toFixed(1)}px`;
        this.popup.style.top = `${Math.max(this.popup.offsetHeight + 44, p.y).toFixed(1)}px`;
        this.popup.style.transform = 'translate(-50%, calc(-100% - 40px))';
      }
    }
  };

  window.__standIn = record;
})();
