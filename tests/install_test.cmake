# Installs the build into a temporary DESTDIR with prefix /usr, as the Debian package does, and
# checks that every file lands where desktops, man and the package tools look for it.
#   cmake -DBUILD_DIR=... -DSTAGE=... -DGUI=ON|OFF -P install_test.cmake
file(REMOVE_RECURSE "${STAGE}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE} ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result}):\n${output}")
endif()

set(expected
  usr/bin/orvanel-cli
  usr/lib/systemd/user/orvanel-station.service
  usr/share/doc/orvanel/changelog.gz
  usr/share/doc/orvanel/copyright
  usr/share/doc/orvanel/examples/conf.ini
  usr/share/man/man1/orvanel-cli.1.gz
  usr/share/orvanel/profiles/cas4.toml
  usr/share/orvanel/profiles/xw2.toml)
set(icon_sides 16 22 24 32 48 64 128 256)
if(GUI)
  list(APPEND expected
    usr/bin/orvanel
    usr/share/applications/org.orvanel.Orvanel.desktop
    usr/share/icons/hicolor/scalable/apps/org.orvanel.Orvanel.svg
    usr/share/man/man1/orvanel.1.gz
    usr/share/metainfo/org.orvanel.Orvanel.metainfo.xml
    usr/share/mime/packages/orvanel.xml)
  foreach(side IN LISTS icon_sides)
    list(APPEND expected usr/share/icons/hicolor/${side}x${side}/apps/org.orvanel.Orvanel.png)
  endforeach()
endif()
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${STAGE}" "${STAGE}/*")
list(SORT expected)
list(SORT installed)
if(NOT installed STREQUAL expected)
  set(missing ${expected})
  list(REMOVE_ITEM missing ${installed})
  set(extra ${installed})
  list(REMOVE_ITEM extra ${expected})
  message(FATAL_ERROR "installed files differ\n  missing: ${missing}\n  not expected: ${extra}")
endif()

# The installed programs run from where they were put (nothing points back into the build) and
# say the version set in project().
set(programs orvanel-cli)
if(GUI)
  list(APPEND programs orvanel)
endif()
foreach(program IN LISTS programs)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
                          ${STAGE}/usr/bin/${program} --version
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0 OR NOT output MATCHES " ${VERSION}\n")
    message(FATAL_ERROR "installed ${program} --version failed (${result}):\n${output}")
  endif()
endforeach()

# man reads the pages through gzip.
foreach(page IN LISTS programs)
  file(READ "${STAGE}/usr/share/man/man1/${page}.1.gz" magic LIMIT 2 HEX)
  if(NOT magic STREQUAL "1f8b")
    message(FATAL_ERROR "${page}.1.gz is not gzip-compressed")
  endif()
endforeach()

# Each bitmap icon is as large as the folder it is in says (PNG: width and height at byte 16).
if(GUI)
  foreach(side IN LISTS icon_sides)
    set(png "${STAGE}/usr/share/icons/hicolor/${side}x${side}/apps/org.orvanel.Orvanel.png")
    file(READ "${png}" header LIMIT 24 HEX)
    string(SUBSTRING "${header}" 32 16 size)
    string(SUBSTRING "${size}" 0 8 width_hex)
    string(SUBSTRING "${size}" 8 8 height_hex)
    math(EXPR width "0x${width_hex}")
    math(EXPR height "0x${height_hex}")
    if(NOT width EQUAL side OR NOT height EQUAL side)
      message(FATAL_ERROR "${png} is ${width}x${height}, not ${side}x${side}")
    endif()
  endforeach()
  file(READ "${STAGE}/usr/share/icons/hicolor/scalable/apps/org.orvanel.Orvanel.svg" svg)
  if(NOT svg MATCHES "<svg" OR NOT svg MATCHES "<path" OR NOT svg MATCHES "viewBox=\"0 0 256 256\"")
    message(FATAL_ERROR "the scalable icon holds no drawing")
  endif()
endif()
file(REMOVE_RECURSE "${STAGE}")
