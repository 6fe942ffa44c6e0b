# Writes the bash completion of the program from its --help, so that every
# option it lists is completed: cmake -DPROGRAM=<program> -DOUTPUT=<file> -P
# bash-completion.cmake. An option whose value is named PATH, FILE or DIR
# completes file names; other values (numbers, addresses) are left to the user.
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed: ${status}")
endif()

# Option lines of the help: two spaces, the option, and its value's name.
string(REGEX MATCHALL "\n  --[a-z][a-z0-9-]*( [A-Z][A-Za-z0-9:._-]*)?" lines "${help}")
set(options)
set(file_options)
set(value_options)
foreach(line IN LISTS lines)
  string(REGEX MATCH "--([a-z][a-z0-9-]*)( ([^ ]+))?" _ "${line}")
  set(option "--${CMAKE_MATCH_1}")
  list(FIND options "${option}" known)
  if(NOT known EQUAL -1)
    continue()
  endif()
  list(APPEND options "${option}")
  if(CMAKE_MATCH_3 MATCHES "^(PATH|FILE|DIR)$")
    list(APPEND file_options "${option}")
  elseif(NOT CMAKE_MATCH_3 STREQUAL "")
    list(APPEND value_options "${option}")
  endif()
endforeach()
if(NOT options)
  message(FATAL_ERROR "${PROGRAM} --help lists no options")
endif()

list(JOIN options " " all_words)
list(JOIN file_options "|" file_cases)
list(JOIN value_options "|" value_cases)
set(cases "")
if(file_cases)
  string(APPEND cases "        ${file_cases})\n            _filedir\n            return\n            ;;\n")
endif()
if(value_cases)
  string(APPEND cases "        ${value_cases})\n            return\n            ;;\n")
endif()

file(WRITE ${OUTPUT} "# bash completion for gnss-emulator                       -*- shell-script -*-
# Generated from gnss-emulator --help when the program is built.

_gnss_emulator()
{
    local cur prev words cword split
    _init_completion -s || return

    case \$prev in
${cases}    esac
    \$split && return

    if [[ \$cur == -* ]]; then
        COMPREPLY=(\$(compgen -W '${all_words}' -- \"\$cur\"))
    fi
} &&
    complete -F _gnss_emulator gnss-emulator

# ex: filetype=sh
")
