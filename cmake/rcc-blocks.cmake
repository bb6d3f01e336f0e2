# Keeps the three data blocks of an rcc-generated source (qt_resource_data,
# qt_resource_name, qt_resource_struct) and drops everything after them: the
# registration functions and the static object that would call them.
# Usage: cmake -DINPUT=<rcc output> -DOUTPUT=<blocks file> -P rcc-blocks.cmake
file(READ "${INPUT}" text)
string(FIND "${text}" "static const unsigned char qt_resource_data[]" begin)
string(FIND "${text}" "static const unsigned char qt_resource_name[]" names)
string(FIND "${text}" "static const unsigned char qt_resource_struct[]" tree)
if(begin EQUAL -1 OR names EQUAL -1 OR tree EQUAL -1 OR NOT (begin LESS names AND names LESS tree))
  message(FATAL_ERROR "${INPUT}: not the layout of rcc's output that this script knows")
endif()
string(SUBSTRING "${text}" ${tree} -1 rest)
string(FIND "${rest}" "\n};" end)
if(end EQUAL -1)
  message(FATAL_ERROR "${INPUT}: the resource tree block has no end")
endif()
math(EXPR length "${tree} + ${end} + 3 - ${begin}")
string(SUBSTRING "${text}" ${begin} ${length} blocks)
file(WRITE "${OUTPUT}" "// Generated from rcc's output: its data blocks only.\n${blocks}\n")
