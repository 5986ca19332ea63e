# SPDX-License-Identifier: MIT
# GoogleTest built in this build from its sources, with this build's compiler
# and standard library, when APPDATA_GTEST_SOURCE_DIR names them (Debian's
# package googletest puts them in /usr/src/googletest): the installed
# libgtest is built for libstdc++ and can't be linked into a libc++ build.
# Every find_package(GTest) after this include finds these targets.
set(APPDATA_GTEST_SOURCE_DIR "" CACHE PATH
    "GoogleTest's sources, built here with this build's flags (empty: the installed GoogleTest)")
if(APPDATA_GTEST_SOURCE_DIR AND NOT TARGET gtest)
  if(NOT EXISTS ${APPDATA_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "APPDATA_GTEST_SOURCE_DIR: no GoogleTest sources in ${APPDATA_GTEST_SOURCE_DIR} "
                        "(Debian: the package googletest; scripts/install-deps.sh installs it)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${APPDATA_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(target gtest gtest_main gmock gmock_main)
    # Its own code, not ours: its warnings are not ours to fail on.
    set_target_properties(${target} PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
    if(NOT TARGET GTest::${target})
      add_library(GTest::${target} ALIAS ${target})
    endif()
  endforeach()
  set(GTest_DIR ${CMAKE_CURRENT_LIST_DIR}/googletest CACHE PATH "GoogleTest's package folder" FORCE)
endif()
