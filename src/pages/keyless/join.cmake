# Writes OUTPUT, the keyless page's script: the files of PARTS (a ;-list) in
# order, in one function scope, so that they share their names with each
# other and with nothing else on the page.
#   cmake -DOUTPUT=keyless.js "-DPARTS=a.js;b.js" -P join.cmake
set(script "// The keyless map page: reads the points the page carries, draws the map with\n")
string(APPEND script "// Leaflet, the path and (on large tracks) the points on one canvas, icon\n")
string(APPEND script "// markers on small ones, and shows a point's popup when it is clicked.\n")
string(APPEND script "// Kept to ASCII: the page declares the character set of its GPX file.\n")
string(APPEND script "(function () {\n'use strict';\n")
foreach(part IN LISTS PARTS)
  file(READ "${part}" text)
  get_filename_component(name "${part}" NAME)
  string(APPEND script "\n// ---- ${name}\n\n${text}")
endforeach()
string(APPEND script "})();\n")
file(WRITE "${OUTPUT}.new" "${script}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
