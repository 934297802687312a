// The summary panel: the track's figures, when the page has them, as
// plotwise-cli --stats prints them.

// Whole seconds as h:mm:ss, and from a day on as "20 d 05:31:12"; the sign
// before either: as plotwise-cli --stats writes them, rounded from the JSON
// figure halves away from zero.
var SECONDS_A_DAY = 86400;
function duration(seconds) {
  var whole = Math.round(Math.abs(seconds));
  var days = Math.floor(whole / SECONDS_A_DAY);
  var hours = Math.floor(whole / 3600) % 24;
  var clock = pad(Math.floor(whole / 60) % 60) + ':' + pad(whole % 60);
  var text = days > 0 ? days + ' d ' + pad(hours) + ':' + clock : hours + ':' + clock;
  return (seconds < 0 && whole > 0 ? '-' : '') + text;
}

// Lines of label and value for one set of figures (null values left out),
// in the units shown; `times` has the points of its earliest and latest
// time, shown as the popups show them.
function figureLines(f, pts, times) {
  var lines = [];
  function add(label, value) {
    if (value !== null && value !== undefined) lines.push([label, value]);
  }
  if (f.runs_folded > 0) {
    // Beyond the first runs, runs have no figures of their own.
    add('Runs', f.runs + ' (' + f.runs_folded + ' beyond the first ' + (f.runs - f.runs_folded) + ' in the total only)');
  }
  add('Distance', shownUnits.lengthText(f.distance_m));
  if (f.ascent_m !== null && f.min_ele_m !== null) {
    add('Ascent', heightText(f.ascent_m));
    add('Descent', heightText(f.descent_m));
    add('Elevation', String(roundAway(shownUnits.height(f.min_ele_m))) + ' to ' + heightText(f.max_ele_m));
  }
  if (f.start_time) add('Start', times && times.first >= 0 ? readableTime(pts, times.first) : f.start_time);
  if (f.end_time) add('End', times && times.last >= 0 ? readableTime(pts, times.last) : f.end_time);
  if (f.duration_s !== null) add('Time', duration(f.duration_s));
  // Time between runs (a night, a year) is in no run's time.
  if (f.elapsed_s !== null && f.elapsed_s !== f.duration_s) add('Elapsed', duration(f.elapsed_s));
  if (f.moving_time_s !== null) add('Moving time', duration(f.moving_time_s));
  if (f.avg_speed_mps !== null) add('Speed', speedText(f.avg_speed_mps));
  if (f.moving_speed_mps !== null) add('Moving speed', speedText(f.moving_speed_mps));
  return lines;
}

function figureTable(f, pts, times) {
  var table = document.createElement('table');
  figureLines(f, pts, times).forEach(function (line) {
    var row = table.insertRow();
    row.insertCell().textContent = line[0];
    row.insertCell().textContent = line[1];
  });
  return table;
}

// Takes point i into `span`, the points of the earliest and the latest
// time seen ({ first, last }, -1 while none), as the figures take a run's
// start and end.
function widenSpan(span, pts, i) {
  if (isNaN(pts.time[i])) return;
  if (span.first < 0 || pts.time[i] < pts.time[span.first]) span.first = i;
  if (span.last < 0 || pts.time[i] > pts.time[span.last]) span.last = i;
}

// The span of run r.
function runSpan(pts, r) {
  var span = { first: -1, last: -1 };
  var to = runEnd(pts, r);
  for (var i = pts.runStarts[r]; i < to; i++) widenSpan(span, pts, i);
  return span;
}

// The span of the whole file, as the figures take it: its tracks' times
// (recorded), or its routes' and waypoints' (planned, or of places) when its
// tracks have none.
function fileSpan(pts) {
  var tracks = { first: -1, last: -1 };
  var others = { first: -1, last: -1 };
  for (var r = 0; r < pts.runStarts.length; r++) {
    var span = pts.runElements[r] === ELEMENTS.T ? tracks : others;
    var to = runEnd(pts, r);
    for (var i = pts.runStarts[r]; i < to; i++) widenSpan(span, pts, i);
  }
  return tracks.first >= 0 ? tracks : others;
}

// What each track and route is called, as a function of its run: its own
// name, else the file's, with its place among the file's tracks or routes
// when there are more than one ("walk.gpx, track 2"); undefined for
// waypoints. Each label is made when asked for: a file of a hundred
// thousand tracks shows few of them.
function runLabels(pts, fileName) {
  var runs = pts.runStarts.length;
  var places = new Int32Array(runs); // among the runs of its kind, from 1
  var seen = [0, 0, 0];
  for (var r = 0; r < runs; r++) places[r] = ++seen[pts.runElements[r]];
  var onePath = seen[ELEMENTS.T] + seen[ELEMENTS.R] === 1;
  return function (k) {
    var element = pts.runElements[k];
    if (element === undefined || element === ELEMENTS.W) return undefined;
    if (pts.runNames.has(k)) return decodeText(pts.runNames.get(k).slice(1));
    if (onePath) return fileName;
    return fileName + ', ' + (element === ELEMENTS.R ? 'route ' : 'track ') + places[k];
  };
}

// The list of runs grows as it is scrolled: this many at first, more than
// the panel shows, and as many again each time its end comes into view.
var LISTED_RUNS_AT_ONCE = 60;

// Lists `runs` at the end of `list`, each as itemOf(run) makes it, a
// screenful and more at a time.
function listRuns(list, runs, itemOf) {
  var listed = 0;
  var end = document.createElement('div'); // where the list ends so far
  end.className = 'plotwise-list-end';
  list.appendChild(end);
  var watcher = null;
  function more() {
    var upTo = Math.min(runs.length, listed + LISTED_RUNS_AT_ONCE);
    for (; listed < upTo; listed++) list.insertBefore(itemOf(runs[listed]), end);
    if (listed < runs.length) return;
    end.remove();
    if (watcher) watcher.disconnect();
  }
  more();
  if (listed === runs.length) return;
  watcher = new IntersectionObserver(function (entries) {
    if (!entries.some(function (entry) { return entry.isIntersecting; })) return;
    more();
    // Watched afresh, the end is reported at once if it is still in view.
    watcher.unobserve(end);
    if (listed < runs.length) watcher.observe(end);
  });
  watcher.observe(end);
}

// Below this window width the summary starts folded: unfolded, it would
// cover much of a phone's map.
var NARROW_WINDOW_PX = 600;

// The summary panel, folded to its title by a click on it; returns the
// panel, or null when the page has no figures. Its runs are listed by
// `label` (of a run); opening one calls onChoose with its run, closing it
// with -1.
function addSummary(map, figures, pts, label, onChoose) {
  if (!figures || !figures.total) return null;
  var totalSpan = fileSpan(pts);
  var summary = L.control({ position: 'topright' });
  // The panel's tables follow the units while it is on the map.
  var stopUnits = null;
  summary.onRemove = function () {
    if (stopUnits) stopUnits();
  };
  var panel = null;
  summary.onAdd = function () {
    var div = L.DomUtil.create('div', 'plotwise-summary');
    L.DomEvent.disableClickPropagation(div);
    L.DomEvent.disableScrollPropagation(div);
    var title = document.createElement('button');
    title.type = 'button';
    title.className = 'plotwise-summary-title';
    title.textContent = 'Summary';
    div.appendChild(title);
    div.appendChild(unitsSwitch());
    var body = document.createElement('div');
    body.className = 'plotwise-summary-body';
    div.appendChild(body);
    function fold(folded) {
      div.classList.toggle('plotwise-folded', folded);
      title.setAttribute('aria-expanded', String(!folded));
    }
    fold(window.innerWidth < NARROW_WINDOW_PX);
    title.addEventListener('click', function () {
      fold(!div.classList.contains('plotwise-folded'));
    });
    var totalTable = figureTable(figures.total, pts, totalSpan);
    body.appendChild(totalTable);
    var runTables = [];
    var runs = (figures.runs || []).filter(function (run) { return run.kind !== 'waypoints'; });
    if (runs.length === 1 && label(runs[0].run - 1) !== undefined) {
      var only = document.createElement('div');
      only.className = 'plotwise-run-name';
      only.textContent = label(runs[0].run - 1);
      body.insertBefore(only, totalTable);
    }
    var chosen = null;
    function runItem(run) {
      var details = document.createElement('details');
      var caption = document.createElement('summary');
      caption.textContent = label(run.run - 1) || (run.kind === 'route' ? 'Route ' : 'Track ') + run.run;
      details.appendChild(caption);
      // A run's table is made when it is first opened: a file of a
      // thousand short tracks would otherwise fill the page with tables.
      // The run opened is the one chosen on the map.
      details.addEventListener('toggle', function () {
        if (details.open && details.childNodes.length === 1) {
          details.appendChild(figureTable(run, pts, runSpan(pts, run.run - 1)));
          runTables.push([details, run]);
        }
        if (details.open && chosen !== details) {
          var before = chosen;
          chosen = details;
          if (before) before.open = false;
          onChoose(run.run - 1);
        } else if (!details.open && chosen === details) {
          chosen = null;
          onChoose(-1);
        }
      });
      return details;
    }
    if (runs.length > 1) listRuns(body, runs, runItem);
    stopUnits = onUnitsChange(function () {
      var table = figureTable(figures.total, pts, totalSpan);
      body.replaceChild(table, totalTable);
      totalTable = table;
      runTables.forEach(function (shown) {
        shown[0].replaceChild(figureTable(shown[1], pts, runSpan(pts, shown[1].run - 1)), shown[0].lastChild);
      });
    });
    panel = div;
    return div;
  };
  summary.addTo(map);
  // A page that shows another file's summary removes this one's control.
  panel.control = summary;
  return panel;
}

// The room a view or a popup leaves for the summary, as Leaflet's padding
// options: the track goes beside the panel or under it, whichever keeps more
// of the map. Popups open above their point, so they keep under it.
function clearOfPanel(map, panel, margin) {
  var padding = { paddingTopLeft: [margin, margin], paddingBottomRight: [margin, margin] };
  var mapBox = map.getContainer().getBoundingClientRect();
  if (panel) {
    var box = panel.getBoundingClientRect();
    var right = mapBox.right - box.left + margin;
    var top = box.bottom - mapBox.top + margin;
    if (right / mapBox.width < top / mapBox.height) padding.paddingBottomRight[0] = right;
    else padding.paddingTopLeft[1] = top;
  }
  // The controls and notes in the bottom-left corner, by the same rule: the
  // track goes beside them or above them.
  var corner = map.getContainer().querySelector('.leaflet-bottom.leaflet-left');
  var stack = corner && corner.getBoundingClientRect();
  if (stack && stack.height > 0 && stack.width > 0) {
    var left = stack.right - mapBox.left + margin;
    var bottom = mapBox.bottom - stack.top + margin;
    if (left / mapBox.width < bottom / mapBox.height) padding.paddingTopLeft[0] = Math.max(padding.paddingTopLeft[0], left);
    else padding.paddingBottomRight[1] = Math.max(padding.paddingBottomRight[1], bottom);
  }
  // Padding wider or taller than the map would leave the track no room.
  if (padding.paddingTopLeft[0] + padding.paddingBottomRight[0] > mapBox.width * 0.8) padding.paddingTopLeft[0] = margin;
  if (padding.paddingTopLeft[1] + padding.paddingBottomRight[1] > mapBox.height * 0.8) padding.paddingBottomRight[1] = margin;
  return padding;
}

// Pans the map so that an open popup lies in the view and clear of the
// summary: moved down below the panel or left of it, whichever is the
// shorter way.
function panPopupClear(map, popup, panel) {
  var margin = 5;
  var mapBox = map.getContainer().getBoundingClientRect();
  var box = popup.getElement().getBoundingClientRect();
  var dx = 0;
  var dy = 0;
  if (box.top - margin < mapBox.top) dy = box.top - margin - mapBox.top;
  if (box.left - margin < mapBox.left) dx = box.left - margin - mapBox.left;
  else if (box.right + margin > mapBox.right) dx = box.right + margin - mapBox.right;
  if (panel) {
    var clear = panel.getBoundingClientRect();
    var top = box.top - dy;
    var right = box.right - dx;
    var left = box.left - dx;
    if (right > clear.left && left < clear.right && top < clear.bottom && box.bottom - dy > clear.top) {
      var down = clear.bottom + margin - top;
      var aside = right + margin - clear.left;
      if (down < aside) dy -= down;
      else dx += aside;
    }
  }
  if (dx || dy) map.panBy([dx, dy]);
}
