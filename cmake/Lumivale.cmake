# Helpers shared by every component of the cross build.

# Boost is header-only here; the cross compiler must never see /usr/include itself.
set(LUMIVALE_BOOST_DIR ${CMAKE_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${LUMIVALE_BOOST_DIR})
if(NOT EXISTS ${LUMIVALE_BOOST_DIR}/boost)
  file(CREATE_LINK /usr/include/boost ${LUMIVALE_BOOST_DIR}/boost SYMBOLIC)
endif()
include_directories(SYSTEM ${LUMIVALE_BOOST_DIR})

set(LUMIVALE_WINE_RUN ${CMAKE_SOURCE_DIR}/tools/wine-run.sh)
if(LUMIVALE_ARCH STREQUAL "x86_64")
  set(LUMIVALE_WINE /usr/lib/wine/wine64)
else()
  set(LUMIVALE_WINE /usr/lib/wine/wine)
endif()
# LC_ALL fixes Wine's ANSI code page (1252) whatever the machine's locale.
set(LUMIVALE_TEST_ENV "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;LUMIVALE_WINE=${LUMIVALE_WINE};LC_ALL=C.UTF-8")

set(LUMIVALE_DIST_DIR ${CMAKE_SOURCE_DIR}/dist CACHE PATH "Where the deliverables are installed")

# lumivale_test(<name> SOURCES ... [LIBS ...] [SERIAL] [DISPLAY] [TIMEOUT s] [ARGS ...])
# A GoogleTest program run whole under Wine. SERIAL for tests that use fixed kernel-object names or
# hold a key (the key state is the desktop's, shared with every test that moves the focus or sends
# keys), DISPLAY for tests that need an X server.
function(lumivale_test name)
  cmake_parse_arguments(T "SERIAL;DISPLAY" "TIMEOUT" "SOURCES;LIBS;ARGS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} lumivale_gtest_main)
  set(runner ${LUMIVALE_WINE_RUN})
  if(T_DISPLAY)
    list(APPEND runner --display)
  endif()
  add_test(NAME ${name} COMMAND ${runner} $<TARGET_FILE:${name}> ${T_ARGS})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${LUMIVALE_TEST_ENV}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_SERIAL)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

# lumivale_deliverable(<target>): installed into dist/.
# Every deliverable also hangs off the target "deliverables", so a build can make just those.
add_custom_target(deliverables)
function(lumivale_deliverable target)
  install(TARGETS ${target} RUNTIME DESTINATION . LIBRARY DESTINATION .)
  add_dependencies(deliverables ${target})
endfunction()

# lumivale_left_out(<kind> <what>): tests this build does not register, named in the test
# command's closing line ("...; <kind>: <what>, ..."), so a run never passes for tests it left out.
# The list goes to <build>/left-out.txt, one "<kind>: <what>" a line.
function(lumivale_left_out kind what)
  set_property(GLOBAL APPEND PROPERTY LUMIVALE_LEFT_OUT "${kind}: ${what}")
endfunction()
function(lumivale_write_left_out)
  get_property(lines GLOBAL PROPERTY LUMIVALE_LEFT_OUT)
  list(JOIN lines "\n" text)
  if(text)
    string(APPEND text "\n")
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/left-out.txt "${text}")
endfunction()

# Each object's and each linked program's diagnostics are kept beside it (tools/keep-warnings.sh),
# so the check that the i686 tree builds without warnings sees every one, also those an earlier run
# made.
foreach(lang C CXX)
  set(CMAKE_${lang}_COMPILER_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/../tools/keep-warnings.sh ${CMAKE_${lang}_COMPILER_LAUNCHER})
  set(CMAKE_${lang}_LINKER_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/../tools/keep-warnings.sh ${CMAKE_${lang}_LINKER_LAUNCHER})
endforeach()
