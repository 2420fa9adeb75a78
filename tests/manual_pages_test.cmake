# The manual pages keep up with the programs: every long option that a program's --help lists
# and every conf.ini key the settings reader knows is described in the page's source (and shown in
# samples/conf.ini), and groff reads the pages without a warning.
# cmake -DCLI=orvanel-cli [-DWINDOW=orvanel] -DSOURCE_DIR=repository -P manual_pages_test.cmake

# The long options of a program's --help (run without a display; the window needs none for it).
function(long_options program out_var)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
            --unset=QT_QPA_PLATFORM ${program} --help
    RESULT_VARIABLE result OUTPUT_VARIABLE help ERROR_VARIABLE help)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${program} --help failed (${result}):\n${help}")
  endif()
  string(REGEX MATCHALL "(^|[ ,])--[a-z][a-z-]*" found "${help}")
  set(options)
  foreach(option IN LISTS found)
    string(REGEX REPLACE "^[ ,]" "" option "${option}")
    list(APPEND options "${option}")
  endforeach()
  list(REMOVE_DUPLICATES options)
  if(NOT options)
    message(FATAL_ERROR "${program} --help lists no long option:\n${help}")
  endif()
  set(${out_var} ${options} PARENT_SCOPE)
endfunction()

# Fails for each of `options` that the page does not name (with its hyphens escaped, as man
# pages write them, and not only as the start of a longer option).
function(expect_options page options)
  file(READ "${page}" source)
  foreach(option IN LISTS options)
    string(REPLACE "-" "\\\\-" escaped "${option}")
    if(NOT source MATCHES "${escaped}([^a-z\\\\]|$)")
      message(SEND_ERROR "${page} does not describe ${option}")
    endif()
  endforeach()
endfunction()

function(expect_clean page)
  find_program(GROFF groff)
  if(NOT GROFF)
    message(STATUS "SKIPPED: groff is not installed; ${page} was not checked for warnings")
    return()
  endif()
  execute_process(COMMAND ${GROFF} -ww -man -z ${page}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0 OR NOT out STREQUAL "")
    message(SEND_ERROR "groff warns about ${page} (${result}):\n${out}")
  endif()
endfunction()

long_options(${CLI} cli_options)
expect_options(${SOURCE_DIR}/packaging/orvanel-cli.1 "${cli_options}")
expect_clean(${SOURCE_DIR}/packaging/orvanel-cli.1)

if(WINDOW)
  long_options(${WINDOW} window_options)
  expect_options(${SOURCE_DIR}/packaging/orvanel.1 "${window_options}")
  # Every key of conf.ini, as the settings reader compares them.
  file(READ ${SOURCE_DIR}/src/app/settings.cpp reader)
  string(REGEX MATCHALL "key == \"[A-Z_]+\"" compared "${reader}")
  if(NOT compared)
    message(FATAL_ERROR "no conf.ini key found in src/app/settings.cpp")
  endif()
  file(READ ${SOURCE_DIR}/packaging/orvanel.1 window_page)
  file(READ ${SOURCE_DIR}/samples/conf.ini sample_settings)
  foreach(comparison IN LISTS compared)
    string(REGEX REPLACE "key == \"([A-Z_]+)\"" "\\1" key "${comparison}")
    string(FIND "${window_page}" "${key}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "packaging/orvanel.1 does not describe the conf.ini key ${key}")
    endif()
    if(NOT sample_settings MATCHES "\n#${key}=")
      message(SEND_ERROR "samples/conf.ini does not show the conf.ini key ${key}")
    endif()
  endforeach()
  expect_clean(${SOURCE_DIR}/packaging/orvanel.1)
endif()
