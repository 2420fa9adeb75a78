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

# CLI11, Asio, toml++ and nlohmann-json are header-only, so the host's copies serve the target too.
# They are seen through a folder of links that holds them alone, so that no other host header or
# package can be found.
set(ORVANEL_HOST_ONLY ${CMAKE_BINARY_DIR}/header-only-packages)
file(MAKE_DIRECTORY ${ORVANEL_HOST_ONLY}/usr/include ${ORVANEL_HOST_ONLY}/usr/share/cmake)
foreach(host_path /usr/include/CLI /usr/share/cmake/CLI11 /usr/include/asio /usr/include/asio.hpp
                  /usr/include/toml++ /usr/include/nlohmann /usr/share/cmake/nlohmann_json)
  if(EXISTS ${host_path})
    file(CREATE_LINK ${host_path} ${ORVANEL_HOST_ONLY}${host_path} SYMBOLIC)
  endif()
endforeach()
list(APPEND CMAKE_FIND_ROOT_PATH ${ORVANEL_HOST_ONLY})
