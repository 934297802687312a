// The collection's list: its files by date, and the tracks and routes in
// each, with their colours and figures, a box to show or hide each file, a
// click to choose one; filters by date and by name, and the totals of what
// is shown. Only the rows scrolled into the list are made, so that a list of
// thousands of files stays light.

var FILE_ROW_PX = 38;
var RUN_ROW_PX = 20;
// Rows made beyond each end of those in the list's window, so that a short
// scroll shows rows already there.
var EXTRA_ROWS = 8;

// The date a file's figures start on, as written (its own local date), or
// null.
function figuresDate(figures) {
  var start = figures && figures.total && figures.total.start_time;
  var date = start && /^\s*(\d{4}-\d\d-\d\d)/.exec(start);
  return date ? date[1] : null;
}

// A colour of the palette for each file, such that files whose tracks lie
// near each other get different ones where the palette allows.
function fileColours(coll, palette) {
  var colours = new Uint8Array(coll.files.length);
  if (palette.length < 2) return colours;
  var boxes = coll.files.map(function (file) {
    var box = file.box;
    if (!box) return null;
    // Near: within a tenth of the file's own size.
    var grow = Math.max(box[2] - box[0], box[3] - box[1]) / 10;
    return [box[0] - grow, box[1] - grow, box[2] + grow, box[3] + grow];
  });
  var uses = new Int32Array(palette.length);
  for (var f = 0; f < boxes.length; f++) {
    var box = boxes[f];
    uses.fill(0);
    for (var g = 0; g < f && box; g++) {
      var other = boxes[g];
      if (other && other[0] <= box[2] && other[2] >= box[0] && other[1] <= box[3] && other[3] >= box[1]) uses[colours[g]]++;
    }
    // The least used near by, the search starting further on for each file
    // so that files far from all others still vary.
    var best = f % palette.length;
    for (var k = 1; k < palette.length; k++) {
      var c = (f + k) % palette.length;
      if (uses[c] < uses[best]) best = c;
    }
    colours[f] = best;
  }
  return colours;
}

// The list panel. `options`: palette and fileColour (the files' colours),
// onShown() when the files shown change, onChoose(f, r) when file f (run r of
// the collection, or -1 for the whole file) is clicked, or f = -1 when the
// chosen one is clicked again. Returns { element, shown, setChosen }.
function addCollectionList(map, coll, options) {
  var files = coll.files;
  var checked = new Uint8Array(files.length).fill(1);
  /// Checked and passing the filters: what the map draws.
  var shown = new Uint8Array(files.length).fill(1);
  var chosenFile = -1;
  var chosenRun = -1;
  var dates = files.map(function (file) { return figuresDate(file.figures); });
  var times = files.map(function (file) {
    var start = file.figures && file.figures.total && file.figures.total.start_time;
    var t = start ? Date.parse(start) : NaN;
    return isNaN(t) ? Infinity : t;
  });
  // By date; files with no date last, in the page's order.
  var order = files.map(function (file, f) { return f; });
  order.sort(function (a, b) { return times[a] - times[b] || a - b; });
  var runLabelsOf = [];
  function labelsOf(f) {
    if (!runLabelsOf[f]) {
      var file = files[f];
      var labels = [];
      var counts = [0, 0, 0];
      var seen = [0, 0, 0];
      for (var r = file.firstRun; r < file.firstRun + file.runCount; r++) counts[coll.runElement[r]]++;
      for (var k = file.firstRun; k < file.firstRun + file.runCount; k++) {
        var element = coll.runElement[k];
        seen[element]++;
        if (element === ELEMENTS.W) continue;
        var name = coll.runName.get(k);
        labels.push({
          run: k,
          label: name ? decodeText(name.slice(1)) : (element === ELEMENTS.R ? 'Route ' : 'Track ') + seen[element]
        });
      }
      runLabelsOf[f] = labels;
    }
    return runLabelsOf[f];
  }
  var searchTexts = [];
  function searchText(f) {
    if (searchTexts[f] === undefined) {
      searchTexts[f] = (files[f].name + '\n' + labelsOf(f).map(function (l) { return l.label; }).join('\n')).toLowerCase();
    }
    return searchTexts[f];
  }

  var control = L.control({ position: 'topleft' });
  var panel = L.DomUtil.create('div', 'plotwise-collection-list');
  L.DomEvent.disableClickPropagation(panel);
  L.DomEvent.disableScrollPropagation(panel);
  var head = document.createElement('div');
  head.className = 'plotwise-list-head';
  var title = document.createElement('button');
  title.type = 'button';
  title.className = 'plotwise-summary-title';
  title.textContent = files.length === 1 ? '1 file' : files.length + ' files';
  head.appendChild(title);
  head.appendChild(unitsSwitch());
  panel.appendChild(head);
  var body = document.createElement('div');
  body.className = 'plotwise-list-body';
  panel.appendChild(body);
  title.addEventListener('click', function () {
    panel.classList.toggle('plotwise-folded');
  });
  if (window.innerWidth < NARROW_WINDOW_PX) panel.classList.add('plotwise-folded');

  var filters = document.createElement('div');
  filters.className = 'plotwise-list-filters';
  function input(id, type, label) {
    var box = document.createElement('input');
    box.id = id;
    box.type = type;
    box.setAttribute('aria-label', label);
    box.title = label;
    filters.appendChild(box);
    return box;
  }
  var nameFilter = input('plotwise-filter-name', 'search', 'Name contains');
  nameFilter.placeholder = 'Name';
  var fromFilter = input('plotwise-filter-from', 'date', 'From date');
  var toFilter = input('plotwise-filter-to', 'date', 'To date');
  body.appendChild(filters);
  var actions = document.createElement('div');
  actions.className = 'plotwise-list-actions';
  function button(id, text, onClick) {
    var b = document.createElement('button');
    b.type = 'button';
    b.id = id;
    b.textContent = text;
    b.addEventListener('click', onClick);
    actions.appendChild(b);
  }
  var totals = document.createElement('div');
  totals.id = 'plotwise-totals';
  button('plotwise-show-all', 'All shown', function () { checkListed(1); });
  button('plotwise-show-none', 'None shown', function () { checkListed(0); });
  body.appendChild(actions);
  body.appendChild(totals);
  var rows = document.createElement('div');
  rows.className = 'plotwise-list-rows';
  var spacer = document.createElement('div');
  spacer.className = 'plotwise-list-spacer';
  rows.appendChild(spacer);
  body.appendChild(rows);

  // The rows listed now: a file (run -1) or one of its runs, with where each
  // starts in the list.
  var items = [];
  var tops = [];
  var listHeight = 0;
  function list() {
    var name = nameFilter.value.trim().toLowerCase();
    var from = fromFilter.value;
    var to = toFilter.value;
    items = [];
    tops = [];
    listHeight = 0;
    shown.fill(0);
    order.forEach(function (f) {
      if (name && searchText(f).indexOf(name) < 0) return;
      if ((from || to) && (!dates[f] || (from && dates[f] < from) || (to && dates[f] > to))) return;
      shown[f] = checked[f];
      items.push({ file: f, run: -1 });
      tops.push(listHeight);
      listHeight += FILE_ROW_PX;
      var labels = labelsOf(f);
      if (labels.length < 2) return;
      labels.forEach(function (l) {
        items.push({ file: f, run: l.run });
        tops.push(listHeight);
        listHeight += RUN_ROW_PX;
      });
    });
    spacer.style.height = listHeight + 'px';
    showTotals();
    drawRows();
  }

  function checkListed(value) {
    items.forEach(function (item) {
      if (item.run < 0) checked[item.file] = value;
    });
    list();
    options.onShown();
  }

  function showTotals() {
    var count = 0;
    var distance = 0;
    var ascent = 0;
    var seconds = 0;
    var listed = 0;
    items.forEach(function (item) {
      if (item.run >= 0) return;
      listed++;
      if (!shown[item.file]) return;
      count++;
      var total = files[item.file].figures && files[item.file].figures.total;
      if (!total) return;
      distance += total.distance_m || 0;
      ascent += total.ascent_m || 0;
      seconds += total.duration_s || 0;
    });
    totals.textContent = count + ' of ' + listed + ' shown: ' + shownUnits.lengthText(distance) + ', \u2191 ' +
      heightText(ascent) + ', ' + duration(seconds);
  }

  function figuresText(figures) {
    if (!figures) return '';
    var parts = [shownUnits.lengthText(figures.distance_m)];
    if (figures.ascent_m !== null && figures.min_ele_m !== null) parts.push('\u2191 ' + heightText(figures.ascent_m));
    var date = figures.start_time && /^\s*(\d{4}-\d\d-\d\d)/.exec(figures.start_time);
    if (date) parts.push(date[1]);
    if (figures.duration_s !== null && figures.duration_s !== undefined) parts.push(duration(figures.duration_s));
    return parts.join(' \u00b7 ');
  }

  function row(item) {
    var f = item.file;
    var file = files[f];
    var div = document.createElement('div');
    div.dataset.file = String(f);
    var swatch = document.createElement('span');
    swatch.className = 'plotwise-swatch';
    swatch.style.background = options.palette[options.fileColour[f]];
    var name = document.createElement('span');
    name.className = 'plotwise-row-name';
    var figures = document.createElement('div');
    figures.className = 'plotwise-row-figures';
    if (item.run < 0) {
      div.className = 'plotwise-file-row';
      var box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = !!checked[f];
      box.setAttribute('aria-label', 'Show ' + file.name);
      box.addEventListener('click', function (e) { e.stopPropagation(); });
      box.addEventListener('change', function () {
        checked[f] = box.checked ? 1 : 0;
        shown[f] = checked[f];
        showTotals();
        options.onShown();
      });
      div.appendChild(box);
      div.appendChild(swatch);
      name.textContent = file.name;
      div.appendChild(name);
      figures.textContent = file.error ? 'Could not be read: ' + file.error : figuresText(file.figures && file.figures.total);
      div.appendChild(figures);
      div.style.height = FILE_ROW_PX + 'px';
    } else {
      div.className = 'plotwise-run-row';
      div.dataset.run = String(item.run);
      labelsOf(f).forEach(function (l) {
        if (l.run === item.run) name.textContent = l.label;
      });
      div.appendChild(name);
      var local = item.run - file.firstRun + 1;
      var runFigures = file.figures && file.figures.runs && file.figures.runs.filter(function (run) { return run.run === local; })[0];
      if (runFigures) {
        var distance = document.createElement('span');
        distance.className = 'plotwise-row-distance';
        distance.textContent = shownUnits.lengthText(runFigures.distance_m);
        div.appendChild(distance);
      }
      div.style.height = RUN_ROW_PX + 'px';
    }
    if (f === chosenFile && (chosenRun < 0 || chosenRun === item.run)) div.classList.add('plotwise-chosen');
    div.tabIndex = 0;
    div.addEventListener('click', function () {
      if (f === chosenFile && item.run === chosenRun) options.onChoose(-1, -1);
      else options.onChoose(f, item.run);
    });
    div.addEventListener('keydown', function (e) {
      if (e.target === div && (e.key === 'Enter' || e.key === ' ')) {
        e.preventDefault();
        div.click();
      }
    });
    return div;
  }

  // The rows in the list's window, and a few either side.
  function drawRows() {
    // The list ends above the controls and notes in the lower left corner.
    var mapBox = map.getContainer().getBoundingClientRect();
    var corner = map.getContainer().querySelector('.leaflet-bottom.leaflet-left');
    var cornerBox = corner && corner.getBoundingClientRect();
    var floor = cornerBox && cornerBox.height > 0 ? cornerBox.top : mapBox.bottom;
    var room = floor - rows.getBoundingClientRect().top - 8;
    var height = Math.min(listHeight, Math.max(100, room));
    rows.style.height = height + 'px';
    var top = rows.scrollTop;
    var lo = 0;
    var hi = items.length;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      if (tops[mid] + (items[mid].run < 0 ? FILE_ROW_PX : RUN_ROW_PX) <= top) lo = mid + 1;
      else hi = mid;
    }
    var first = Math.max(0, lo - EXTRA_ROWS);
    var fragment = document.createDocumentFragment();
    for (var k = first; k < items.length && (k < lo || tops[k] < top + height); k++) {
      var div = row(items[k]);
      div.style.top = tops[k] + 'px';
      fragment.appendChild(div);
    }
    for (var extra = 0; k < items.length && extra < EXTRA_ROWS; k++, extra++) {
      var more = row(items[k]);
      more.style.top = tops[k] + 'px';
      fragment.appendChild(more);
    }
    spacer.textContent = '';
    spacer.appendChild(fragment);
  }
  var scrolling = false;
  rows.addEventListener('scroll', function () {
    if (scrolling) return;
    scrolling = true;
    requestAnimationFrame(function () {
      scrolling = false;
      drawRows();
    });
  });
  [nameFilter, fromFilter, toFilter].forEach(function (box) {
    box.addEventListener('input', function () {
      list();
      options.onShown();
    });
  });
  // The corner grows with the heatmap's slider.
  map.on('resize overlayadd overlayremove', drawRows);
  onUnitsChange(function () {
    showTotals();
    drawRows();
  });

  control.onAdd = function () { return panel; };
  control.addTo(map);
  list();

  return {
    element: panel,
    shown: shown,
    /// Marks file f (and run r, or -1) as the chosen one, and scrolls it into the list.
    setChosen: function (f, r) {
      chosenFile = f;
      chosenRun = f >= 0 ? r : -1;
      if (f >= 0) {
        for (var k = 0; k < items.length; k++) {
          if (items[k].file !== f || (r >= 0 && items[k].run !== r)) continue;
          var height = rows.clientHeight;
          if (tops[k] < rows.scrollTop || tops[k] + FILE_ROW_PX > rows.scrollTop + height) rows.scrollTop = Math.max(0, tops[k] - height / 3);
          break;
        }
      }
      drawRows();
    }
  };
}
