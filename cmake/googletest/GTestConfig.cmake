# SPDX-License-Identifier: MIT
# Found by find_package(GTest) when googletest.cmake beside this folder has
# built GoogleTest from its sources: its targets exist already.
if(NOT TARGET GTest::gtest OR NOT TARGET GTest::gmock)
  set(GTest_FOUND FALSE)
  set(GTest_NOT_FOUND_MESSAGE "GoogleTest's targets weren't built here (see cmake/googletest.cmake)")
endif()
