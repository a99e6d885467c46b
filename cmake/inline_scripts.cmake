# Writes IN (web/index.html) to OUT with each <script src="NAME.js"></script>
# replaced by an inline script holding web/NAME.bundle.js (web/build.mjs
# makes the page's one bundle, page.bundle.js, which is checked in).
file(READ ${IN} page)
get_filename_component(dir ${IN} DIRECTORY)
string(REGEX MATCHALL "<script src=\"[a-z0-9_-]+\\.js\"></script>" tags "${page}")
foreach(tag IN LISTS tags)
  string(REGEX REPLACE "<script src=\"([a-z0-9_-]+)\\.js\"></script>" "\\1" name "${tag}")
  file(READ ${dir}/${name}.bundle.js js)
  string(REGEX REPLACE "\n$" "" js "${js}")
  string(REPLACE "${tag}" "<script>${js}</script>" page "${page}")
endforeach()
file(WRITE ${OUT} "${page}")
