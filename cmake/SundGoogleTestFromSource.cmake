# GoogleTest for a cross build to another Linux: Debian packages the library
# for the build machine only, so it is built here from the sources Debian
# ships (package googletest), as the Windows build does. A config file in
# the build tree then lets every find_package(GTest) of the test folders take
# these targets.
set(SUND_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${SUND_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(SUND_GTEST_CONFIG_DIR ${CMAKE_BINARY_DIR}/googletest-config)
file(WRITE ${SUND_GTEST_CONFIG_DIR}/GTestConfig.cmake
     "# GTest::gtest, GTest::gtest_main and GTest::gmock come from the sources built in this tree.\n")
set(GTest_DIR ${SUND_GTEST_CONFIG_DIR} CACHE PATH "GoogleTest built from source" FORCE)
