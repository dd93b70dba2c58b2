include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)

# The project's compiler settings, in one place: every library target links this PUBLIC, so
# every program and test built from them gets the same standard, warnings and sanitizers.
add_library(veldra_settings INTERFACE)
target_compile_features(veldra_settings INTERFACE cxx_std_20)
target_compile_options(veldra_settings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra>
  $<$<BOOL:${VELDRA_SANITIZE}>:-fsanitize=address,undefined -fno-omit-frame-pointer>)
target_link_options(veldra_settings INTERFACE
  $<$<BOOL:${VELDRA_SANITIZE}>:-fsanitize=address,undefined>
  # Programs export their own symbols, so that a call stack in a build without debug
  # information (Release) still names the functions it passes through.
  -rdynamic)

# _veldra_check_deps(<folder> <dep>...): a library or test may only use folders below it.
function(_veldra_check_deps folder)
  _veldra_reachable(${folder} _allowed)
  foreach(_dep IN LISTS ARGN)
    if(_dep MATCHES "^veldra_([a-z]+)$" AND NOT _dep STREQUAL "veldra_settings")
      if(NOT CMAKE_MATCH_1 IN_LIST _allowed)
        message(FATAL_ERROR "${folder} may not use ${_dep}: it is not below ${folder} in cmake/layers.cmake")
      endif()
    endif()
  endforeach()
endfunction()

# veldra_library(<name> [DEPS lib...] [PRIVATE lib...])
# One library per folder: every .cpp/.h of the folder (not of its sub-folders) is part of it,
# so adding a file needs no edit here. A main.cpp is left to the folder's program.
# DEPS: what the folder's headers expose (public); PRIVATE: what only its sources use.
function(veldra_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE" ${ARGN})
  get_filename_component(_folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  _veldra_check_deps(${_folder} ${ARG_DEPS} ${ARG_PRIVATE})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
                                   ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  list(FILTER _src EXCLUDE REGEX "/main\\.cpp$")
  list(FILTER _src EXCLUDE REGEX "/tst_[^/]*$")
  if(_src)
    add_library(${name} STATIC ${_src})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC veldra_settings ${ARG_DEPS} PRIVATE ${ARG_PRIVATE})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE veldra_settings ${ARG_DEPS} ${ARG_PRIVATE})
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
  _veldra_check_deps(${_folder} ${ARG_LIBS})
  foreach(src ${_tests})
    get_filename_component(_name ${src} NAME_WE)
    set(_target ${_folder}_${_name})
    add_executable(${_target} ${src} ${_helpers})
    target_link_libraries(${_target} PRIVATE veldra_settings ${ARG_LIBS} Qt6::Test)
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
