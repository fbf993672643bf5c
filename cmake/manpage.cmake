# Writes one gzipped manual page (or other document) at build time:
#   cmake -DPROGRAM=prog "-DARGS=arg ..." -DOUT=FILE.1.gz -P manpage.cmake
#   cmake -DSOURCE=FILE.1 -DOUT=FILE.1.gz -P manpage.cmake
# PROGRAM with ARGS prints the page (roff) on standard output; SOURCE is a
# page written by hand instead. A program that cannot print a page (an older
# build without the option) leaves the page out with a warning, so the
# packages still build.
if(SOURCE)
  file(READ ${SOURCE} page)
else()
  # No display: a program that would open its window fails instead.
  separate_arguments(args UNIX_COMMAND "${ARGS}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                          ${PROGRAM} ${args}
                  OUTPUT_VARIABLE page ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 20)
  if(NOT rc EQUAL 0 OR NOT page MATCHES "(^|\n)\\.TH ")
    file(REMOVE ${OUT})
    message(WARNING "manual page ${OUT} left out: `${PROGRAM} ${ARGS}` printed no manual page (exit ${rc})")
    return()
  endif()
endif()
get_filename_component(base ${OUT} NAME_WLE)
get_filename_component(dir ${OUT} DIRECTORY)
file(WRITE ${dir}/${base} "${page}")
# -n: no name or time stamp inside, so the same page gives the same bytes.
execute_process(COMMAND gzip -9nf ${dir}/${base} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip failed for ${dir}/${base}")
endif()
