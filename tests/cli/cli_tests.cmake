# The executable itself, run as a user would: the words, exit codes and the exact
# lines on standard output and standard error.
set(_runner ${CMAKE_CURRENT_LIST_DIR}/run_cli.cmake)
set(_emu "${CMAKE_CROSSCOMPILING_EMULATOR}")
string(REPLACE ";" "|" _emu "${_emu}")

# name | arguments (;-separated) | exit code | stdout | regex stderr must match
function(orva_cli_test name args code out err)
  add_test(NAME cli.${name}
           COMMAND ${CMAKE_COMMAND} "-DEXE=$<TARGET_FILE:orva-vpn-gui>" "-DEMU=${_emu}"
                   "-DARGS=${args}" "-DCODE=${code}" "-DOUT=${out}" "-DERR=${err}" -P ${_runner})
endfunction()

set(_usage "Usage of [^\n]*orva-vpn-gui[^\n]*:\n  -serve\n    \tserve the UI and print its URL without opening a window\n$")
orva_cli_test(version_short "-v" 0 "orva-vpn-gui 1.2.2\n" "^$")
orva_cli_test(version_word "version|ignored" 0 "orva-vpn-gui 1.2.2\n" "^$")
orva_cli_test(version_long "--version" 0 "orva-vpn-gui 1.2.2\n" "^$")
orva_cli_test(help "-help" 0 "" "^${_usage}")
orva_cli_test(unknown_flag "-V" 2 "" "^flag provided but not defined: -V\n${_usage}")
orva_cli_test(version_after_serve "--serve|-v" 2 "" "^flag provided but not defined: -v\n${_usage}")
orva_cli_test(bad_bool "--serve=maybe" 2 "" "^invalid boolean value \"maybe\" for -serve: parse error\n${_usage}")
orva_cli_test(bad_syntax "---serve" 2 "" "^bad flag syntax: ---serve\n${_usage}")

# The installer words without root, on Linux: refused before anything is touched (the
# full install and removal run in private mount namespaces in tests/service).
if(NOT WIN32)
  foreach(_word install-service uninstall-service)
    string(REPLACE "-service" "ing" _verb "${_word}")
    string(REPLACE "uninstalling" "removing" _verb "${_verb}")
    add_test(NAME cli.${_word}_needs_root
             COMMAND ${CMAKE_COMMAND} "-DEXE=$<TARGET_FILE:orva-vpn-gui>"
                     "-DEMU=setpriv|--reuid=65534|--regid=65534|--clear-groups"
                     "-DARGS=${_word}" "-DCODE=1" "-DOUT=" "-DERR=^error: ${_verb} the service needs root — run it with sudo\n$"
                     -P ${_runner})
  endforeach()
endif()
