# kelvaro-sim's help text, help.txt, is the one source of its command list.
# At configure time it becomes the string that --help prints (help.h) and
# the COMMANDS section of the manual page (kelvaro-sim.1, from
# kelvaro-sim.1.in), both in the build folder; editing either source
# configures again.
#
# A command is a line of two spaces, the command and its arguments separated
# by single spaces, two or more spaces and the start of its description;
# lines indented further go on with the description.

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_SOURCE_DIR}/help.txt ${CMAKE_CURRENT_SOURCE_DIR}/kelvaro-sim.1.in)
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/help.txt help)

# The C string, a line of source per line of text.
string(REGEX REPLACE "\n$" "" helpString "${help}")
string(REPLACE "\\" "\\\\" helpString "${helpString}")
string(REPLACE "\"" "\\\"" helpString "${helpString}")
string(REPLACE "\n" "\\n\"\n    \"" helpString "${helpString}")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/help.h
     CONTENT "// Made by the build from tools/help.txt.\n#pragma once\n\ninline constexpr char helpText[] =\n    \"${helpString}\\n\";\n"
     @ONLY)

# Text for a troff text line: backslashes and minus signs escaped, the spaces
# inside a quoted button text kept as they are and never broken, the words
# in args in italics.
function(kelvaro_troff_text text args out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX MATCHALL "\"[^\"]*\"" quotations "${text}")
  foreach(quotation IN LISTS quotations)
    string(REPLACE " " "\\ " kept "${quotation}")
    string(REPLACE "${quotation}" "${kept}" text "${text}")
  endforeach()
  foreach(arg IN LISTS args)
    string(REGEX REPLACE "(^|[^A-Za-z])${arg}([^A-Za-z]|$)" "\\1\\\\fI${arg}\\\\fR\\2" text "${text}")
  endforeach()
  if(text MATCHES "^[.']")
    string(PREPEND text "\\&")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# One .TP paragraph per command: its name in bold, its arguments in italics.
set(commands "")
set(synopsis "")
set(description "")
# The blank line added at the end closes the last command.
set(rest "${help}\n")
while(NOT rest STREQUAL "")
  string(FIND "${rest}" "\n" end)
  if(end EQUAL -1)
    set(line "${rest}")
    set(rest "")
  else()
    string(SUBSTRING "${rest}" 0 ${end} line)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${rest}" ${end} -1 rest)
  endif()
  if(NOT synopsis STREQUAL "" AND line MATCHES "^     +([^ ].*)$")
    string(APPEND description " ${CMAKE_MATCH_1}")
    continue()
  endif()
  if(NOT synopsis STREQUAL "")
    string(REGEX MATCHALL "[A-Z]+" args "${synopsis}")
    string(REGEX REPLACE "^([a-z]+)" "\\\\fB\\1\\\\fR" entry "${synopsis}")
    foreach(arg IN LISTS args)
      string(REGEX REPLACE "(^|[^A-Za-z])${arg}([^A-Za-z]|$)" "\\1\\\\fI${arg}\\\\fR\\2" entry "${entry}")
    endforeach()
    # A sentence in the page, where --help has a short phrase.
    string(SUBSTRING "${description}" 0 1 first)
    string(SUBSTRING "${description}" 1 -1 description)
    string(TOUPPER "${first}" first)
    kelvaro_troff_text("${first}${description}." "${args}" text)
    string(APPEND commands ".TP\n${entry}\n${text}\n")
    set(synopsis "")
  endif()
  if(line MATCHES "^  ([a-z]+( [^ ]+)*)  +([^ ].*)$")
    set(synopsis "${CMAKE_MATCH_1}")
    set(description "${CMAKE_MATCH_3}")
  endif()
endwhile()
if(commands STREQUAL "")
  message(FATAL_ERROR "tools/help.txt lists no commands")
endif()
string(REGEX REPLACE "\n$" "" KELVARO_SIM_COMMANDS "${commands}")
configure_file(kelvaro-sim.1.in ${CMAKE_CURRENT_BINARY_DIR}/kelvaro-sim.1 @ONLY)
