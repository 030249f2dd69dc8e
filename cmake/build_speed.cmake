# Build time. A clean build spent most of each unit parsing the shared
# headers, generating code and tracking optimised locals for the debugger;
# the optimisation level stays as it is.
#
# - unity batches: a target's sources compile a few at a time as one unit,
#   so the headers they share are parsed, and the templates they share
#   generated, once per batch. File-local names of sources in one batch must
#   not meet: a test file whose helpers would clash with a neighbour's puts
#   them in a namespace named after it. Only the program's libraries under
#   src/ and the tests are batched. A batch changes what the compiler
#   inlines, so the code the benchmarks count compiles file by file: the
#   conversion libraries (src/markdown, downwrite/) here, the JSON core and
#   the command-line engine by velmora_unity_skip() in their folders. The
#   benchmarks are single sources and gain nothing.
# - no variable tracking: the debug information keeps types, functions,
#   lines and inlined frames, but a local of optimised code is more often
#   shown as optimised out. Tracking where each local lives through the
#   optimised code cost about a quarter of every unit's compile time.
#
# - the gold linker where the toolchain has it (binutils ships it): linking a
#   test binary with its debug information took about 40% less time than
#   with the default linker, for the same program.
#
# Precompiled headers were tried and left out: loading them in every unit
# of a parallel build cost more than the parsing they saved.
#
# Configure with -DVELMORA_UNITY_BUILD=OFF to compile each source on its own
# (to check a file's own includes, for instance), and with
# -DVELMORA_VAR_TRACKING=ON to debug optimised locals.
option(VELMORA_UNITY_BUILD "Compile each target's sources in batches" ON)
option(VELMORA_VAR_TRACKING "Track the locations of locals in optimised code's debug information" OFF)
set(VELMORA_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch")

include(CheckLinkerFlag)

# Keeps sources of the calling directory out of the unity batches.
function(velmora_unity_skip)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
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
# once, after all folders are added.
function(velmora_speed_up_build)
  check_linker_flag(CXX "-fuse-ld=gold" VELMORA_LINKER_GOLD)
  _velmora_targets_under(${PROJECT_SOURCE_DIR} targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    if(VELMORA_UNITY_BUILD AND dir MATCHES "^${PROJECT_SOURCE_DIR}/(tests|src)(/|$)"
       AND NOT dir MATCHES "^${PROJECT_SOURCE_DIR}/src/markdown(/|$)")
      set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VELMORA_UNITY_BATCH_SIZE})
    endif()
    if(NOT VELMORA_VAR_TRACKING)
      target_compile_options(${t} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-fno-var-tracking>)
    endif()
    if(VELMORA_LINKER_GOLD AND type MATCHES "^(SHARED_LIBRARY|EXECUTABLE)$")
      target_link_options(${t} PRIVATE -fuse-ld=gold)
    endif()
  endforeach()
endfunction()
