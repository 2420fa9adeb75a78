# orvanel answers --help, --version and a wrong option without a display: it is started with no
# DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM, as on a server or in a package build.
# cmake -DPROGRAM=path/to/orvanel -DVERSION=x.y.z -P window_command_line_test.cmake

function(expect arguments status pattern)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
            --unset=QT_QPA_PLATFORM ${PROGRAM} ${arguments}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result STREQUAL "${status}" OR NOT "${out}${err}" MATCHES "${pattern}")
    message(SEND_ERROR "orvanel ${arguments}: exit status ${result} (expected ${status}), output "
                       "does not match '${pattern}':\n${out}${err}")
  endif()
endfunction()

string(REPLACE "." "\\." version_pattern "${VERSION}")
expect("--version" 0 "^Orvanel ${version_pattern}\nCopyright [^\n]*\nLicense GPLv3\\+: GNU GPL version 3 or later")
expect("-v" 0 "^Orvanel ${version_pattern}\n")
# QCommandLineParser's own help, with our description and the logs.
expect("--help" 0 "^Usage: [^\n]*orvanel \\[options\\] \\[--\\] \\[LOG\\.\\.\\.\\]\n.*XW-2E.*--version.*logs")
expect("-h" 0 "^Usage: ")
expect("--no-such-option" 1 "Unknown option '--no-such-option'")
# One word, as typed, with the way to open a log of that name.
expect("-reverse" 1 "^orvanel: Unknown option '-reverse'\\. A log whose name starts with '-' goes after '--': orvanel -- -reverse\n$")
