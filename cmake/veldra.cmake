# veldra_library(<name> [DEPS lib...])
# One library per folder: every .cpp/.h of the folder (not of its sub-folders) is part of it,
# so adding a file needs no edit here. A main.cpp is left to the folder's program.
function(veldra_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
                                   ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  list(FILTER _src EXCLUDE REGEX "/main\\.cpp$")
  list(FILTER _src EXCLUDE REGEX "/tst_[^/]*$")
  if(_src)
    add_library(${name} STATIC ${_src})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# veldra_tests(LIBS lib... [ENV VAR=value ...])
# Every tst_*.cpp in the calling folder becomes one QtTest executable and one CTest test.
# A test file holding the line "// ctest-label: locale" runs again under a Serbian locale.
function(veldra_tests)
  cmake_parse_arguments(ARG "" "" "LIBS;ENV" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  file(GLOB _helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/helper_*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  get_filename_component(_folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  foreach(src ${_tests})
    get_filename_component(_name ${src} NAME_WE)
    set(_target ${_folder}_${_name})
    add_executable(${_target} ${src} ${_helpers})
    target_link_libraries(${_target} PRIVATE ${ARG_LIBS} Qt6::Test)
    target_include_directories(${_target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${_target} PRIVATE
      VELDRA_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
      VELDRA_BUILD_DIR="${PROJECT_BINARY_DIR}")
    add_test(NAME ${_target} COMMAND ${_target})
    set_tests_properties(${_target} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${ARG_ENV}"
      TIMEOUT 600)
    file(STRINGS ${src} _label REGEX "^// ctest-label: locale")
    if(_label)
      set_tests_properties(${_target} PROPERTIES LABELS locale)
    endif()
  endforeach()
endfunction()
