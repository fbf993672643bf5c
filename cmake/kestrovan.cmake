# One package = one folder = one static library kv_<name> with explicit
# dependencies. Platform halves are chosen here so headers stay neutral.
# The same functions build the Windows check (cmake/windows-check), so each
# package's lists are written once.
get_filename_component(KV_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# The neutral sources with this platform's halves, from the caller's parsed
# SRCS, LINUX_SRCS and WINDOWS_SRCS.
macro(kv_platform_sources out)
  set(${out} ${A_SRCS})
  if(WIN32)
    list(APPEND ${out} ${A_WINDOWS_SRCS})
  else()
    list(APPEND ${out} ${A_LINUX_SRCS})
  endif()
endmacro()

function(kv_library name)
  cmake_parse_arguments(A "" "" "SRCS;LINUX_SRCS;WINDOWS_SRCS;DEPS" ${ARGN})
  kv_platform_sources(srcs)
  add_library(kv_${name} STATIC ${srcs})
  target_include_directories(kv_${name} PUBLIC ${KV_SOURCE_DIR}/src)
  target_link_libraries(kv_${name} PUBLIC ${A_DEPS})
endfunction()

# A unit test binary beside its package; one CTest entry per binary. Tests
# of a platform half's own behaviour go in LINUX_SRCS or WINDOWS_SRCS.
# KV_TESTDATA_PREFIX is the drive the Windows check's programs see the
# source tree on.
function(kv_test name)
  cmake_parse_arguments(A "" "" "SRCS;LINUX_SRCS;WINDOWS_SRCS;DEPS;LABELS" ${ARGN})
  if(NOT KV_BUILD_TESTS)
    return()
  endif()
  kv_platform_sources(srcs)
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${A_DEPS} kv_testutil GTest::gmock_main)
  add_test(NAME ${name} COMMAND ${name})
  set(labels unit)
  if(A_LABELS)
    set(labels ${A_LABELS})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}"
                       ENVIRONMENT "KV_TESTDATA=${KV_TESTDATA_PREFIX}${CMAKE_CURRENT_SOURCE_DIR}/testdata")
endfunction()

# A libFuzzer harness (clang only). A short run is a CTest entry labelled
# "fuzz"; `make fuzz` runs the same harnesses for longer.
function(kv_fuzzer name)
  cmake_parse_arguments(A "" "" "SRCS;DEPS;CORPUS" ${ARGN})
  if(NOT KV_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SRCS})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  # New inputs go to a corpus in the build tree; the seeds stay untouched.
  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/${A_CORPUS})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
                   $<TARGET_FILE:${name}> -max_total_time=${KV_FUZZ_SECONDS}
                   -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 ${work} ${seeds})
  set_tests_properties(${name} PROPERTIES LABELS fuzz)
endfunction()
