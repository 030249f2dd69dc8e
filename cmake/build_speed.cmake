# Build time: most of a unit's compile goes to the same third-party headers
# (parsed again in every unit) and to the same inline and template code
# (generated again in every unit). Two remedies, both leaving the flags alone:
#
# - unity batches: a target's sources are compiled a few at a time as one
#   unit, so shared headers are parsed and shared code generated once per
#   batch. A source whose file-local names clash with another one's is kept
#   out with velmora_unity_skip().
# - precompiled headers: the standard library, {fmt}, nlohmann-json and
#   GoogleTest are parsed once per flag set and reused by every target of
#   that set. Only third-party headers go in, so no unit sees a project
#   declaration it did not include.
#
# Configure with -DVELMORA_UNITY_BUILD=OFF or -DVELMORA_PCH=OFF to compile
# each source on its own (to check a file's own includes, for instance).
option(VELMORA_UNITY_BUILD "Compile each target's sources in batches" ON)
option(VELMORA_PCH "Use precompiled third-party headers" ON)
set(VELMORA_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch")

set(VELMORA_PCH_STD_HEADERS
  <algorithm> <array> <chrono> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring>
  <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set>
  <sstream> <string> <string_view> <system_error> <thread> <utility> <variant>
  <vector>)

# Keeps sources of the calling directory out of the unity batches.
function(velmora_unity_skip)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# A target's flag set, as far as a precompiled header cares: its own
# definitions and options and those its libraries pass on (the interface of
# each library it links, followed through their public links).
function(_velmora_flag_set target defs_out opts_out)
  get_target_property(defs ${target} COMPILE_DEFINITIONS)
  get_target_property(opts ${target} COMPILE_OPTIONS)
  get_target_property(todo ${target} LINK_LIBRARIES)
  foreach(v defs opts todo)
    if(NOT ${v})
      set(${v} "")
    endif()
  endforeach()
  set(seen "")
  while(todo)
    list(POP_FRONT todo t)
    if(NOT TARGET ${t} OR t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    foreach(prop COMPILE_DEFINITIONS COMPILE_OPTIONS LINK_LIBRARIES)
      get_target_property(v ${t} INTERFACE_${prop})
      if(NOT v)
        continue()
      endif()
      foreach(item ${v})
        if(item MATCHES "^\\$<")
          continue()  # link-only entries carry no flags
        endif()
        if(prop STREQUAL "COMPILE_DEFINITIONS")
          list(APPEND defs ${item})
        elseif(prop STREQUAL "COMPILE_OPTIONS")
          list(APPEND opts ${item})
        else()
          list(APPEND todo ${item})
        endif()
      endforeach()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES defs)
  list(REMOVE_DUPLICATES opts)
  list(SORT defs)
  list(SORT opts)
  set(${defs_out} "${defs}" PARENT_SCOPE)
  set(${opts_out} "${opts}" PARENT_SCOPE)
endfunction()

# Makes `target` reuse the precompiled headers of its flag set. The donor of
# each set is an object library of one empty source that owns them, made
# when a first target needs it (`kind` is "src" or "test").
function(_velmora_reuse_pch target kind)
  _velmora_flag_set(${target} defs opts)
  string(MD5 key "${kind};${defs};${opts}")
  string(SUBSTRING ${key} 0 8 key)
  set(donor velmora_pch_${kind}_${key})
  if(NOT TARGET ${donor})
    set(headers ${VELMORA_PCH_STD_HEADERS} <nlohmann/json.hpp>)
    if("FMT_SHARED" IN_LIST defs)
      list(APPEND headers <fmt/format.h>)
    endif()
    if(kind STREQUAL "test")
      list(PREPEND headers <gtest/gtest.h>)
    endif()
    add_library(${donor} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch_donor.cpp)
    target_link_libraries(${donor} PRIVATE nlohmann_json::nlohmann_json)
    if(kind STREQUAL "test")
      target_link_libraries(${donor} PRIVATE GTest::gtest)
    endif()
    target_compile_definitions(${donor} PRIVATE ${defs})
    target_compile_options(${donor} PRIVATE ${opts})
    target_precompile_headers(${donor} PRIVATE ${headers})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${donor})
endfunction()

# Libraries and executables of the project: unity batches only.
function(velmora_unity)
  if(VELMORA_UNITY_BUILD)
    foreach(t ${ARGN})
      if(TARGET ${t})
        set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VELMORA_UNITY_BATCH_SIZE})
      endif()
    endforeach()
  endif()
endfunction()

# Libraries and executables of the project: unity batches and precompiled
# headers. Targets of one batch take velmora_unity(): a precompiled header
# of their own would cost more than the one parse it saves.
function(velmora_speed_up_sources)
  velmora_unity(${ARGN})
  if(VELMORA_PCH)
    foreach(t ${ARGN})
      if(TARGET ${t})
        _velmora_reuse_pch(${t} src)
      endif()
    endforeach()
  endif()
endfunction()

# A test binary (velmora_test): the same, with GoogleTest precompiled too.
function(velmora_speed_up_test target)
  velmora_unity(${target})
  if(VELMORA_PCH)
    _velmora_reuse_pch(${target} test)
  endif()
endfunction()
