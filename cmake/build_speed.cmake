# Build time. A clean build spent most of each unit on the same third-party
# headers, parsed again in every unit, and on the same inline code,
# generated again in every unit; the optimisation level stays as it is.
#
# - precompiled headers: the standard library, {fmt}, nlohmann-json and
#   GoogleTest are parsed once per flag set and reused by every target of
#   that set. Only third-party headers go in, so no unit sees a project
#   declaration it did not include. A compiler cache cannot reuse units
#   built against a precompiled header, so they are off by default when a
#   compiler launcher is configured.
# - unity batches for the tests: a test target's sources compile a few at a
#   time as one unit, so what they share is parsed and generated once per
#   batch. A source whose file-local names clash with another one's is kept
#   out with velmora_unity_skip(). The program's own libraries and the
#   benchmarks compile file by file: a batch changes what the compiler
#   inlines, and with it the code the benchmarks measure.
# - no variable tracking: the debug information keeps types, functions,
#   lines and inlined frames, but a local of optimised code is more often
#   shown as optimised out. Tracking where each local lives through the
#   optimised code cost about a quarter of every unit's compile time.
#
# Configure with -DVELMORA_PCH=OFF or -DVELMORA_UNITY_BUILD=OFF to compile
# each source on its own (to check a file's own includes, for instance), and
# with -DVELMORA_VAR_TRACKING=ON to debug optimised locals.
if(CMAKE_CXX_COMPILER_LAUNCHER)
  set(_velmora_pch_default OFF)
else()
  set(_velmora_pch_default ON)
endif()
option(VELMORA_PCH "Use precompiled third-party headers" ${_velmora_pch_default})
option(VELMORA_UNITY_BUILD "Compile each test target's sources in batches" ON)
option(VELMORA_VAR_TRACKING "Track the locations of locals in optimised code's debug information" OFF)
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
  # The test binaries' own paths do not reach the headers; leaving them out
  # lets every test target share one precompiled set.
  list(FILTER defs EXCLUDE REGEX "^VELMORA_(SOURCE_DIR|BINARY)=")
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

# Every C++ target defined under `dir`, recursively.
function(_velmora_targets_under dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _velmora_targets_under(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} "${targets}" PARENT_SCOPE)
endfunction()

# Applies the above to every library and executable of the project; called
# once, after all folders are added. Test binaries are the targets that link
# GoogleTest.
function(velmora_speed_up_build)
  _velmora_targets_under(${PROJECT_SOURCE_DIR} targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" OR t MATCHES "^velmora_pch_")
      continue()
    endif()
    get_target_property(links ${t} LINK_LIBRARIES)
    set(kind src)
    if(links AND ("GTest::gtest" IN_LIST links OR "GTest::gtest_main" IN_LIST links))
      set(kind test)
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    if(VELMORA_UNITY_BUILD AND dir MATCHES "^${PROJECT_SOURCE_DIR}/tests(/|$)")
      set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VELMORA_UNITY_BATCH_SIZE})
    endif()
    if(NOT VELMORA_VAR_TRACKING)
      target_compile_options(${t} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-fno-var-tracking>)
    endif()
    if(VELMORA_PCH)
      _velmora_reuse_pch(${t} ${kind})
    endif()
  endforeach()
endfunction()
