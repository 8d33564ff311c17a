# The library as a sub-project of another project: copies the small project
# of this folder (its CMakeLists.txt takes the library in with
# add_subdirectory and links a game to kvlibrary) into a folder of its own,
# configures it there without building anything, and checks the result:
#
# - its targets are the game and the library's own (kvlibrary, the platform
#   layer kvplatform and the two build tools that make the library's generated
#   sources): no test program, fuzz target, benchmark, host or fake Live2D
#   Core;
# - the game gets the library's include folders, C++ standard and shared
#   library through target_link_libraries alone;
# - neither configuring nor building writes anything outside the library's
#   binary folder (korvan/) but CMake's own files of the top project and the
#   game's: the top build folder is listed after configuring, and every output
#   of the generated build (ninja -t targets all) is looked at;
# - GoogleTest, Google Benchmark, Lua, Python and Xvfb are not looked for: no
#   cache entry names them.
#
#   cmake -D KV_SOURCE_DIR=<the library's source folder> -D KV_CHECK_DIR=<scratch folder>
#         -D KV_C_COMPILER=<cc> -D KV_CXX_COMPILER=<c++> -D KV_NINJA=<ninja>
#         -P CheckSubproject.cmake
cmake_minimum_required(VERSION 3.25)

foreach(name KV_SOURCE_DIR KV_CHECK_DIR KV_C_COMPILER KV_CXX_COMPILER KV_NINJA)
  if(NOT ${name})
    message(FATAL_ERROR "CheckSubproject.cmake: ${name} is not set")
  endif()
endforeach()

set(source ${KV_CHECK_DIR}/source)
set(build ${KV_CHECK_DIR}/build)
file(REMOVE_RECURSE ${KV_CHECK_DIR})
file(MAKE_DIRECTORY ${source} ${build}/.cmake/api/v1/query)
file(COPY ${CMAKE_CURRENT_LIST_DIR}/CMakeLists.txt ${CMAKE_CURRENT_LIST_DIR}/main.cpp DESTINATION ${source})
file(GLOB_RECURSE source_before LIST_DIRECTORIES true RELATIVE ${source} ${source}/*)
# The CMake file API's code model: the targets, their include folders and types.
file(TOUCH ${build}/.cmake/api/v1/query/codemodel-v2)

# Settings from the environment that would put files of their own in the tree.
unset(ENV{CMAKE_EXPORT_COMPILE_COMMANDS})
unset(ENV{CMAKE_TOOLCHAIN_FILE})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${source} -B ${build} -G Ninja -DCMAKE_MAKE_PROGRAM=${KV_NINJA}
          -DCMAKE_C_COMPILER=${KV_C_COMPILER} -DCMAKE_CXX_COMPILER=${KV_CXX_COMPILER}
          -DKV_SOURCE_DIR=${KV_SOURCE_DIR}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring a project that takes the library in with add_subdirectory failed:\n${output}")
endif()

set(failures "")
macro(fail text)
  string(APPEND failures "\n- ${text}")
endmacro()

# ---------------------------------------------------------------- targets
file(GLOB index ${build}/.cmake/api/v1/reply/index-*.json)
list(LENGTH index count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "no reply of the CMake file API in ${build}/.cmake/api/v1/reply")
endif()
file(READ ${index} json)
string(JSON file GET "${json}" reply codemodel-v2 jsonFile)
file(READ ${build}/.cmake/api/v1/reply/${file} codemodel)
string(JSON targets GET "${codemodel}" configurations 0 targets)
string(JSON count LENGTH "${targets}")
set(expected game kvlibrary kvplatform kvshaderpack KvFontSheetPack)
set(found "")
set(extra "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${targets}" ${i} name)
  string(JSON file GET "${targets}" ${i} jsonFile)
  set(target_file_${name} ${build}/.cmake/api/v1/reply/${file})
  list(APPEND found ${name})
  # kvplatform_internal (an interface library for the tests) builds nothing.
  if(NOT name IN_LIST expected AND NOT name STREQUAL "kvplatform_internal")
    list(APPEND extra ${name})
  endif()
endforeach()
if(extra)
  list(JOIN extra " " extra)
  fail("targets beside the game and the library's own: ${extra}")
endif()
foreach(name ${expected})
  if(NOT name IN_LIST found)
    fail("no target ${name}")
  endif()
endforeach()

if(DEFINED target_file_game)
  file(READ ${target_file_game} game)
  string(JSON includes GET "${game}" compileGroups 0 includes)
  string(JSON count LENGTH "${includes}")
  set(paths "")
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON path GET "${includes}" ${i} path)
    list(APPEND paths ${path})
  endforeach()
  foreach(path ${KV_SOURCE_DIR}/Source/Library/Main ${KV_SOURCE_DIR}/Source/Library/Main/Windows
               ${KV_SOURCE_DIR}/Source/Platform/include)
    if(NOT path IN_LIST paths)
      fail("the game, linked to kvlibrary, is not given the include folder ${path}")
    endif()
  endforeach()
  string(JSON standard ERROR_VARIABLE error GET "${game}" compileGroups 0 languageStandard standard)
  if(error)
    fail("the game, linked to kvlibrary, is given no C++ standard: the library's headers need C++17")
  elseif(standard LESS 17)
    fail("the game, linked to kvlibrary, is compiled as C++${standard}: the library's headers need C++17")
  endif()
endif()
if(DEFINED target_file_kvlibrary)
  file(READ ${target_file_kvlibrary} library)
  string(JSON type GET "${library}" type)
  if(NOT type STREQUAL "SHARED_LIBRARY")
    fail("kvlibrary is a ${type}: KV_SHARED_LIBS is ON by default")
  endif()
endif()

# ---------------------------------------------------------------- files
# CMake's own files of the top project: its cache, build file and install
# script, the file API's folder, and CMakeFiles but for the folders of targets
# other than the game.
function(kv_top_file path out)
  set(ok OFF)
  if(path MATCHES "^korvan(/|$)" OR path MATCHES "^\\.cmake(/|$)"
     OR path MATCHES "^(CMakeCache\\.txt|build\\.ninja|cmake_install\\.cmake|game)$")
    set(ok ON)
  elseif(path MATCHES "^CMakeFiles(/|$)")
    set(ok ON)
    if(path MATCHES "^CMakeFiles/([^/]+)\\.dir(/|$)" AND NOT CMAKE_MATCH_1 STREQUAL "game")
      set(ok OFF)
    endif()
  endif()
  set(${out} ${ok} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${build} ${build}/*)
foreach(entry ${entries})
  kv_top_file(${entry} ok)
  if(NOT ok)
    fail("configuring wrote ${entry} into the top project's build folder")
  endif()
endforeach()
file(GLOB_RECURSE source_after LIST_DIRECTORIES true RELATIVE ${source} ${source}/*)
list(REMOVE_ITEM source_after ${source_before})
if(source_after)
  list(JOIN source_after " " source_after)
  fail("configuring wrote ${source_after} into the top project's source folder")
endif()

execute_process(COMMAND ${KV_NINJA} -C ${build} -t targets all
                RESULT_VARIABLE result OUTPUT_VARIABLE outputs ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ninja -t targets all failed in ${build}: ${error}")
endif()
string(REPLACE "\n" ";" outputs "${outputs}")
foreach(line ${outputs})
  if(NOT line MATCHES "^(.+): ([A-Za-z0-9_]+)$")
    continue()
  endif()
  set(path ${CMAKE_MATCH_1})
  set(rule ${CMAKE_MATCH_2})
  # Phony outputs are names, not files; clean and help are ninja's own.
  if(rule STREQUAL "phony" OR path STREQUAL "clean" OR path STREQUAL "help")
    continue()
  endif()
  string(FIND "${path}" "${build}/" at)
  if(at EQUAL 0)
    string(LENGTH "${build}/" length)
    string(SUBSTRING "${path}" ${length} -1 path)
  endif()
  set(ok OFF)
  if(NOT path MATCHES "^/" AND NOT path MATCHES "(^|/)\\.\\.(/|$)")
    kv_top_file(${path} ok)
  endif()
  if(NOT ok)
    fail("the build writes ${path} (${rule}) outside the library's binary folder")
  endif()
endforeach()

# ---------------------------------------------------------------- packages
# A search leaves its result in the cache: GTest_DIR, Python3_EXECUTABLE, the
# LUA_ entries of pkg-config, benchmark_DIR, KV_XVFB and their like.
file(STRINGS ${build}/CMakeCache.txt entries REGEX "^[A-Za-z_][^:=]*[:=]")
set(searched "")
foreach(entry ${entries})
  string(REGEX REPLACE "[:=].*$" "" name "${entry}")
  string(TOLOWER "${name}" lower)
  if(lower MATCHES "(^|_)(gtest|gmock|benchmark|python3?|lua|xvfb)(_|$)")
    list(APPEND searched ${name})
  endif()
endforeach()
if(searched)
  list(JOIN searched " " searched)
  fail("configuring looked for what only the tests, benchmarks or host need: cache entries ${searched}")
endif()

if(failures)
  message(FATAL_ERROR "the library as a sub-project (${build}):${failures}")
endif()
message(STATUS "the library as a sub-project: only its own targets, files and packages")
