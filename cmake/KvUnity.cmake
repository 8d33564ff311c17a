# Unity builds (KV_UNITY_BUILD, on in scripts/test): the files of a target are
# compiled a batch at a time as one translation unit, so the headers they share
# (the standard library, the platform layer, GoogleTest) are compiled once a
# batch instead of once a file. Flags are unchanged: a batch is only a .cpp
# file that includes the files it batches.
#
# File-local names (anonymous namespaces, statics, file-scope macros and
# using-directives) must then differ between the files of a target. A file
# whose names clash with another's is kept out of the batches by listing it in
# the solo list of its target (KV_LIBRARY_UNITY_SOLO_FILES in
# Source/Library/UnitySolo.cmake, KV_PLATFORM_UNITY_SOLO_FILES in
# Source/Platform/UnitySolo.cmake, KV_UNITY_SOLO_FILES in tests/CMakeLists.txt);
# it is then compiled alone. A clash shows up as a compile error in
# <build>/<dir>/CMakeFiles/<target>.dir/Unity/unity_<n>_cxx.cxx naming the
# file; scripts/unity-solo finds such files in a build log and prints them.
# scripts/test builds any target whose batches still fail file by file
# (KV_UNITY_OFF_TARGETS) and says so.
option(KV_UNITY_BUILD "Compile the library, platform layer and test programs in batches of files" OFF)
set(KV_UNITY_OFF_TARGETS "" CACHE STRING "Targets compiled file by file in a unity build")

# kv_unity_target(<target> <batch size> <directory of the solo list> <solo files...>)
function(kv_unity_target target batch base)
  if(NOT KV_UNITY_BUILD OR target IN_LIST KV_UNITY_OFF_TARGETS)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  foreach(file ${ARGN})
    if(NOT EXISTS ${base}/${file})
      message(WARNING "unity solo list of ${target}: ${base}/${file} does not exist")
    endif()
    set_source_files_properties(${base}/${file} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()
