// The summary panel: the track's figures, when the page has them, as
// plotwise-cli --stats prints them.

function duration(seconds) {
  var s = Math.round(seconds);
  return Math.floor(s / 3600) + ':' + pad(Math.floor(s / 60) % 60) + ':' + pad(s % 60);
}

// Lines of label and value for one set of figures (null values left out).
function figureLines(f) {
  var lines = [];
  function add(label, value) {
    if (value !== null && value !== undefined) lines.push([label, value]);
  }
  if (f.runs_folded > 0) {
    // Beyond the first runs, runs have no figures of their own.
    add('Runs', f.runs + ' (' + f.runs_folded + ' beyond the first ' + (f.runs - f.runs_folded) + ' in the total only)');
  }
  add('Distance', (Math.round(f.distance_m) / 1000).toFixed(3) + ' km');
  if (f.ascent_m !== null && f.min_ele_m !== null) {
    add('Ascent', Math.round(f.ascent_m) + ' m');
    add('Descent', Math.round(f.descent_m) + ' m');
    add('Elevation', Math.round(f.min_ele_m) + ' to ' + Math.round(f.max_ele_m) + ' m');
  }
  if (f.start_time) add('Start', f.start_time);
  if (f.end_time) add('End', f.end_time);
  if (f.duration_s !== null) add('Time', duration(f.duration_s));
  if (f.moving_time_s !== null) add('Moving time', duration(f.moving_time_s));
  if (f.avg_speed_mps !== null) add('Speed', (f.avg_speed_mps * 3.6).toFixed(1) + ' km/h');
  if (f.moving_speed_mps !== null) add('Moving speed', (f.moving_speed_mps * 3.6).toFixed(1) + ' km/h');
  return lines;
}

function figureTable(f) {
  var table = document.createElement('table');
  figureLines(f).forEach(function (line) {
    var row = table.insertRow();
    row.insertCell().textContent = line[0];
    row.insertCell().textContent = line[1];
  });
  return table;
}

function addSummary(map, figures) {
  if (!figures || !figures.total) return;
  var summary = L.control({ position: 'topright' });
  summary.onAdd = function () {
    var div = L.DomUtil.create('div', 'plotwise-summary');
    L.DomEvent.disableClickPropagation(div);
    L.DomEvent.disableScrollPropagation(div);
    var title = document.createElement('b');
    title.textContent = 'Summary';
    div.appendChild(title);
    div.appendChild(figureTable(figures.total));
    var runs = (figures.runs || []).filter(function (run) { return run.kind !== 'waypoints'; });
    if (runs.length > 1) {
      runs.forEach(function (run) {
        var details = document.createElement('details');
        var caption = document.createElement('summary');
        caption.textContent = (run.kind === 'route' ? 'Route ' : 'Track ') + run.run;
        details.appendChild(caption);
        // A run's table is made when it is first opened: a file of a
        // thousand short tracks would otherwise fill the page with tables.
        details.addEventListener('toggle', function () {
          if (details.open && details.childNodes.length === 1) details.appendChild(figureTable(run));
        });
        div.appendChild(details);
      });
    }
    return div;
  };
  summary.addTo(map);
}
