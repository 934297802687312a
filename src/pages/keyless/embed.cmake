# Writes OUTPUT, a C++ source that holds each of FILES (a ;-list of
# NAME=PATH pairs) as bytes under plotwise::keyless_assets::NAME, so that the
# keyless page carries Leaflet, its own script and style and the icons
# without reading any file at run time.
#   cmake -DOUTPUT=out.cpp "-DFILES=kLeafletJs=a.js;kLeafletCss=b.css" -P embed.cmake
# The views of files that only ARRAY names are kept inside the source.
set(source "// Written by embed.cmake from the files named below; do not edit.\n")
string(APPEND source "#include \"pages/keyless_assets.h\"\n\nnamespace plotwise::keyless_assets {\nnamespace {\n")
set(views "")
foreach(pair IN LISTS FILES)
  string(FIND "${pair}" "=" at)
  string(SUBSTRING "${pair}" 0 ${at} name)
  math(EXPR from "${at} + 1")
  string(SUBSTRING "${pair}" ${from} -1 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  # Lines of 32 bytes keep the source readable by tools.
  string(REGEX REPLACE "(('[^']*',){32})" "\\1\n" bytes "${bytes}")
  get_filename_component(file_name "${path}" NAME)
  string(APPEND source "// ${file_name}\nconst char ${name}Bytes[] = {\n${bytes}0\n};\n")
  string(APPEND views "const std::string_view ${name}{${name}Bytes, ${size}};\n")
endforeach()
# ARRAY (NAME=A,B,...) gathers some of the files into one array.
if(DEFINED ARRAY)
  string(FIND "${ARRAY}" "=" at)
  string(SUBSTRING "${ARRAY}" 0 ${at} name)
  math(EXPR from "${at} + 1")
  string(SUBSTRING "${ARRAY}" ${from} -1 members)
  string(REPLACE "," ";" members "${members}")
  list(LENGTH members count)
  string(REPLACE ";" ", " members "${members}")
  string(APPEND views "const std::array<std::string_view, ${count}> ${name}{${members}};\n")
endif()
string(APPEND source "} // namespace\n\n${views}\n} // namespace plotwise::keyless_assets\n")
file(WRITE "${OUTPUT}.new" "${source}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
