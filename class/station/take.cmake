# Takes the class's station from the browser build's folder FROM into TO,
# for kelvaro-class to carry: kelvaro-station.js and kelvaro-station.wasm,
# each copied only when it differs, so that the program is built again
# only when the station changed. Without a browser build, the files are
# stand-ins that say so on the trainee's page. Run with
# cmake -DFROM=... -DTO=... -P take.cmake.
file(MAKE_DIRECTORY ${TO})
if(EXISTS ${FROM}/kelvaro-station.js AND EXISTS ${FROM}/kelvaro-station.wasm)
  foreach(name kelvaro-station.js kelvaro-station.wasm)
    file(COPY_FILE ${FROM}/${name} ${TO}/${name} ONLY_IF_DIFFERENT)
  endforeach()
else()
  file(WRITE ${TO}/missing.js "// kelvaro-class was built without the browser build's station.
window.kelvaroStationMissing = 'this server was built without the station: build the web preset, then kelvaro-class';
")
  file(COPY_FILE ${TO}/missing.js ${TO}/kelvaro-station.js ONLY_IF_DIFFERENT)
  file(WRITE ${TO}/missing.wasm "")
  file(COPY_FILE ${TO}/missing.wasm ${TO}/kelvaro-station.wasm ONLY_IF_DIFFERENT)
  file(REMOVE ${TO}/missing.js ${TO}/missing.wasm)
  message(STATUS "class: no station in ${FROM}; kelvaro-class carries a stand-in (build the web preset first)")
endif()
