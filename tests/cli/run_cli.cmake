# Runs the executable (through the emulator when cross-built) and checks its exit code,
# standard output (exactly) and standard error (a regular expression).
string(REPLACE "|" ";" emu "${EMU}")
string(REPLACE "|" ";" ARGS "${ARGS}")
execute_process(COMMAND ${emu} ${EXE} ${ARGS}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                INPUT_FILE /dev/null TIMEOUT 60)
# Lines written by Windows programs arrive with CRLF under Wine.
string(REPLACE "\r\n" "\n" out "${out}")
string(REPLACE "\r\n" "\n" err "${err}")
set(fail "")
if(NOT rc STREQUAL CODE)
  string(APPEND fail "exit code ${rc}, want ${CODE}\n")
endif()
if(NOT out STREQUAL OUT)
  string(APPEND fail "stdout [${out}], want [${OUT}]\n")
endif()
if(NOT err MATCHES "${ERR}")
  string(APPEND fail "stderr [${err}] does not match [${ERR}]\n")
endif()
if(fail)
  message(FATAL_ERROR "${EXE} ${ARGS}:\n${fail}")
endif()
