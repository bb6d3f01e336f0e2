# pictavo_add_qt_test(<name> SOURCES <files...> LIBRARIES <targets...> [LABELS <labels...>])
# A QtTest executable registered with CTest, always on the offscreen platform.
function(pictavo_add_qt_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES;LABELS")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} Qt6::Test)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS "${arg_LABELS}")
endfunction()
