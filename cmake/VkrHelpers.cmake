# vkr_library(NAME [DEPS ...]): a static library from every .cpp/.h of the calling folder.
function(vkr_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
       ${CMAKE_CURRENT_SOURCE_DIR}/*.ui ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  list(FILTER _src INCLUDE REGEX "\\.(cpp|h|ui|qrc)$")
  add_library(${name} STATIC ${_src})
  # One translation unit per batch of the folder's files: the Qt headers are parsed once
  # per batch instead of once per file, which roughly halves a clean build.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# No test sees the machine's own FTDI adapters: without a tree of its own (set in ENV, or
# by the test itself) the FTDI substitute looks at an empty folder. Tests added with a
# plain add_test put VKR_TEST_NO_DEVICES_ENV into their ENVIRONMENT themselves.
set(VKR_TEST_NO_DEVICES_DIR ${CMAKE_BINARY_DIR}/vkr_test_no_devices)
file(MAKE_DIRECTORY ${VKR_TEST_NO_DEVICES_DIR})
set(VKR_TEST_NO_DEVICES_ENV
    "VKRSCANER_SYSFS=${VKR_TEST_NO_DEVICES_DIR};VKRSCANER_DEVDIR=${VKR_TEST_NO_DEVICES_DIR}")

# vkr_test(NAME SOURCES ... [LIBS ...] [LABELS ...] [ENV ...] [TIMEOUT s] [COST s])
# One QtTest executable, registered with ctest. Tests run headless (offscreen).
# COST, about the seconds a plain run takes, for the tests that scan whole buses: ctest starts
# the costliest first, so in a fresh tree (no timings of its own yet) the longest scans do not
# start last and make the whole run wait for them.
function(vkr_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;COST" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${VKR_TEST_NO_DEVICES_ENV};${ARG_ENV}")
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  if(ARG_COST)
    set_tests_properties(${name} PROPERTIES COST ${ARG_COST})
  endif()
endfunction()
