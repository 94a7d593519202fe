# Writes the C source of a library that exports the slots of the core
# library's export list (core/Exports.def) by their names, for the loader
# tests: every name a stub that answers 65534 ("not supported") and records
# the call, or (KIND bridge) the built exports forwarded to the real library
# and only the pending ones stubbed.
#
#   cmake -D DEF=<Exports.def> -D OUTPUT=<file.c> -D KIND=stub|bridge
#         [-D DROP=<export name>] -P MakeExportLibrary.cmake
#
# DROP leaves one name out. The source holds the list as one macro,
# OV_EXPORT_LINES(STUB, FORWARD), and ExportLibrary.h makes the functions.
foreach(var DEF OUTPUT KIND)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "MakeExportLibrary.cmake needs -D ${var}=...")
  endif()
endforeach()
if(NOT KIND MATCHES "^(stub|bridge)$")
  message(FATAL_ERROR "KIND is stub or bridge, not ${KIND}")
endif()

file(STRINGS ${DEF} lines REGEX "^EXPORT_(OP|PENDING)\\(")
set(body "")
set(dropped FALSE)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^EXPORT_(OP|PENDING)\\(([0-9]+), *([A-Za-z_][A-Za-z0-9_]*)[,)]")
    message(FATAL_ERROR "${DEF}: cannot read the line: ${line}")
  endif()
  set(kind ${CMAKE_MATCH_1})
  set(slot ${CMAKE_MATCH_2})
  set(name ${CMAKE_MATCH_3})
  if(DEFINED DROP AND name STREQUAL DROP)
    set(dropped TRUE)
    continue()
  endif()
  if(KIND STREQUAL "bridge" AND kind STREQUAL "OP")
    string(APPEND body "  FORWARD(${slot}, ${name}) \\\n")
  else()
    string(APPEND body "  STUB(${slot}, ${name}) \\\n")
  endif()
endforeach()
if(DEFINED DROP AND NOT dropped)
  message(FATAL_ERROR "${DEF} has no export ${DROP} to leave out")
endif()

set(text "/* Made from core/Exports.def by tests/binding/MakeExportLibrary.cmake. */\n")
string(APPEND text "#define OV_EXPORT_LINES(STUB, FORWARD) \\\n${body}\n")
string(APPEND text "#include \"ExportLibrary.h\"\n")
# Rewritten only when it changes, so the library is not rebuilt for nothing.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${text}")
