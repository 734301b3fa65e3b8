# Writes the GResource list of the embedded assets: every file of the web
# build under ui/, and the program's own files. Run as
#   cmake -DSOURCE_DIR=... -DDIST=... -DOUTPUT=... -P gresource_xml.cmake
if(NOT EXISTS ${DIST}/index.html)
  message(FATAL_ERROR "the user interface is not built: ${DIST}/index.html is missing")
endif()
file(GLOB_RECURSE files RELATIVE ${DIST} ${DIST}/*)
list(SORT files)
set(entries "")
macro(add_entry alias source)
  file(RELATIVE_PATH rel ${SOURCE_DIR} ${source})
  string(APPEND entries "    <file alias=\"${alias}\" compressed=\"true\">${rel}</file>\n")
endmacro()
foreach(f ${files})
  add_entry("ui/${f}" ${DIST}/${f})
endforeach()
add_entry("brand/logo.png" ${SOURCE_DIR}/assets/brand/logo.png)
add_entry("brand/logo-light.png" ${SOURCE_DIR}/assets/brand/logo-light.png)
add_entry("brand/icon.png" ${SOURCE_DIR}/assets/brand/icon.png)
add_entry("bridge/webkit-shim.js" ${SOURCE_DIR}/ui/bridge/webkit-shim.js)
add_entry("bridge/ws-shim.js" ${SOURCE_DIR}/ui/bridge/ws-shim.js)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<gresources>
  <gresource prefix=\"/com/zentavir/orlentic\">
${entries}  </gresource>
</gresources>
")
# Unchanged content keeps the file's time, so nothing downstream rebuilds.
file(CONFIGURE OUTPUT ${OUTPUT} CONTENT "${xml}" @ONLY)
