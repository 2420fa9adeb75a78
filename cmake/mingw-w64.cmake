# Cross build for 64-bit Windows with Debian's MinGW-w64 compiler (POSIX threads flavour, which
# std::thread and std::mutex need). Tests run under Wine where it is installed; how programs take
# the compiler's runtime is set in the top CMakeLists.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-toolchain.cmake)

find_program(ORVANEL_WINE NAMES wine wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT ORVANEL_WINE)
  find_program(ORVANEL_WINE NAMES wine wine64)
endif()
if(ORVANEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVANEL_WINE})
endif()

# CLI11 is header-only, so the host's copy serves the target too. It is seen through a folder of
# links that holds it alone, so that no other host header or package can be found.
if(EXISTS /usr/share/cmake/CLI11/CLI11Config.cmake)
  set(ORVANEL_HOST_ONLY ${CMAKE_BINARY_DIR}/header-only-packages)
  file(MAKE_DIRECTORY ${ORVANEL_HOST_ONLY}/usr/include ${ORVANEL_HOST_ONLY}/usr/share/cmake)
  file(CREATE_LINK /usr/include/CLI ${ORVANEL_HOST_ONLY}/usr/include/CLI SYMBOLIC)
  file(CREATE_LINK /usr/share/cmake/CLI11 ${ORVANEL_HOST_ONLY}/usr/share/cmake/CLI11 SYMBOLIC)
  list(APPEND CMAKE_FIND_ROOT_PATH ${ORVANEL_HOST_ONLY})
endif()
