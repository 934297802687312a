// Units: every figure the page shows, in km, m and km/h or in mi, ft and
// mph, rounded as plotwise-cli --stats rounds its table: from the figure as
// the JSON gives it, once more to the digits shown, halves away from zero.

var METRES_A_MILE = 1609.344;
var METRES_A_FOOT = 0.3048;
var MPS_A_MPH = 0.44704;
var UNITS_KEY = 'plotwise-units';

function roundAway(x) {
  return x < 0 ? -Math.round(-x) : Math.round(x) || 0;
}

// `x` to `digits` decimals, the last one rounded away from zero on a half.
function fixed(x, digits) {
  var steps = Math.pow(10, digits);
  return (roundAway(x * steps) / steps).toFixed(digits);
}

var UNIT_SYSTEMS = {
  metric: {
    switchLabel: 'km',
    lengthUnit: 'km',
    heightUnit: 'm',
    speedUnit: 'km/h',
    temperatureUnit: '\u00b0C',
    length: function (m) { return m / 1000; },
    height: function (m) { return m; },
    speed: function (mps) { return mps * 3.6; },
    temperature: function (c) { return c; },
    // Whole metres first, as the table: km / 1000 * 1000 would not give them back.
    lengthText: function (m) { return (roundAway(m) / 1000).toFixed(3) + ' km'; }
  },
  imperial: {
    switchLabel: 'mi',
    lengthUnit: 'mi',
    heightUnit: 'ft',
    speedUnit: 'mph',
    temperatureUnit: '\u00b0F',
    length: function (m) { return m / METRES_A_MILE; },
    height: function (m) { return m / METRES_A_FOOT; },
    speed: function (mps) { return mps / MPS_A_MPH; },
    temperature: function (c) { return c * 1.8 + 32; },
    lengthText: function (m) { return fixed(m / METRES_A_MILE, 3) + ' mi'; }
  }
};

// The units shown now, and what must be shown again when they change.
var shownUnits = UNIT_SYSTEMS.metric;
var unitsListeners = [];

function heightText(m) {
  return String(roundAway(shownUnits.height(m))) + ' ' + shownUnits.heightUnit;
}
function speedText(mps) {
  return fixed(shownUnits.speed(mps), 1) + ' ' + shownUnits.speedUnit;
}
function temperatureText(c) {
  return fixed(shownUnits.temperature(c), 1) + ' ' + shownUnits.temperatureUnit;
}

// The units a reader chose last on any page, when the browser lets the
// page remember (a page opened from disk may not), else the page's own.
function startUnits(settings) {
  var remembered = null;
  try {
    remembered = window.localStorage.getItem(UNITS_KEY);
  } catch (e) {
    remembered = null;
  }
  var name = UNIT_SYSTEMS[remembered] ? remembered : UNIT_SYSTEMS[settings.units] ? settings.units : 'metric';
  shownUnits = UNIT_SYSTEMS[name];
  return name;
}

function setUnits(name) {
  if (!UNIT_SYSTEMS[name] || UNIT_SYSTEMS[name] === shownUnits) return;
  shownUnits = UNIT_SYSTEMS[name];
  try {
    window.localStorage.setItem(UNITS_KEY, name);
  } catch (e) {
    // Not remembered; still shown.
  }
  unitsListeners.forEach(function (listener) { listener(); });
}

// Calls `listener` at every change of units; returns what stops it.
function onUnitsChange(listener) {
  unitsListeners.push(listener);
  return function () {
    var at = unitsListeners.indexOf(listener);
    if (at >= 0) unitsListeners.splice(at, 1);
  };
}

// The switch between the two, as two buttons of which the shown one is pressed.
function unitsSwitch() {
  var box = document.createElement('span');
  box.className = 'plotwise-units';
  var buttons = Object.keys(UNIT_SYSTEMS).map(function (name) {
    var button = document.createElement('button');
    button.type = 'button';
    button.value = name;
    button.textContent = UNIT_SYSTEMS[name].switchLabel;
    button.addEventListener('click', function () { setUnits(name); });
    box.appendChild(button);
    return button;
  });
  function show() {
    buttons.forEach(function (button) {
      button.setAttribute('aria-pressed', String(UNIT_SYSTEMS[button.value] === shownUnits));
    });
  }
  show();
  onUnitsChange(show);
  return box;
}
