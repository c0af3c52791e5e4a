# cmake -DNPM=... -DUI_DIR=... -DOUT_DIR=... -P build_page.cmake
# Type-checks and bundles the page into OUT_DIR (never into the source tree),
# and turns any failure into one clear line that names the cause.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QM_PAGE_OUT=${OUT_DIR} ${NPM} run --silent build
  WORKING_DIRECTORY ${UI_DIR}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The page (ui/) failed to build (see the errors above); the executable is not made without it.")
endif()
foreach(asset IN ITEMS index.html app.js app.css)
  if(NOT EXISTS ${OUT_DIR}/${asset})
    message(FATAL_ERROR "The page build left no ${asset} in ${OUT_DIR}.")
  endif()
endforeach()
