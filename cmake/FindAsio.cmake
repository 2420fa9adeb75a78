# Standalone Asio (Debian's libasio-dev), header-only, as the target Asio::Asio. On Windows it
# brings the Winsock libraries along.
find_path(Asio_INCLUDE_DIR asio.hpp)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Asio REQUIRED_VARS Asio_INCLUDE_DIR)
if(Asio_FOUND AND NOT TARGET Asio::Asio)
  add_library(Asio::Asio INTERFACE IMPORTED)
  set_target_properties(Asio::Asio PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${Asio_INCLUDE_DIR}"
    INTERFACE_COMPILE_DEFINITIONS "ASIO_STANDALONE;ASIO_NO_DEPRECATED")
  if(WIN32)
    # Windows 10, the oldest the program is meant for; Asio picks its Windows calls by it.
    set_property(TARGET Asio::Asio APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS _WIN32_WINNT=0x0A00)
    set_property(TARGET Asio::Asio PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 mswsock)
  endif()
endif()
mark_as_advanced(Asio_INCLUDE_DIR)
