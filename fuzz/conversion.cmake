# Builds a libFuzzer target over the conversion sources, compiled into the
# target itself so the fuzzer sees inside them, with the round-trip check the
# tests use. Takes only the error value from the records library, so it
# builds whatever else that library holds; from the sync engine only the
# link write-back that check runs after the push conversion.
function(velmora_conversion_fuzz target source)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/markdown/*.cpp)
  add_executable(${target} ${source} ${sources}
    ${PROJECT_SOURCE_DIR}/src/records/error.cpp
    ${PROJECT_SOURCE_DIR}/src/records/json.cpp
    ${PROJECT_SOURCE_DIR}/src/records/datetime.cpp
    ${PROJECT_SOURCE_DIR}/src/records/utf8.cpp
    ${PROJECT_SOURCE_DIR}/src/records/error_kinds.cpp
    ${PROJECT_SOURCE_DIR}/src/records/frontmatter.cpp
    ${PROJECT_SOURCE_DIR}/src/records/sidecar.cpp
    ${PROJECT_SOURCE_DIR}/src/records/yaml.cpp
    ${PROJECT_SOURCE_DIR}/src/records/kinds.cpp
    ${PROJECT_SOURCE_DIR}/src/records/plan.cpp
    ${PROJECT_SOURCE_DIR}/src/provider/urls.cpp
    ${PROJECT_SOURCE_DIR}/src/sync/link_text.cpp
    ${PROJECT_SOURCE_DIR}/src/sync/markup_lines.cpp
    ${PROJECT_SOURCE_DIR}/src/sync/page_dir.cpp
    ${PROJECT_SOURCE_DIR}/src/sync/tree.cpp
    ${PROJECT_SOURCE_DIR}/src/sync/tree_path.cpp
    ${PROJECT_SOURCE_DIR}/src/sync/file_names.cpp
    ${PROJECT_SOURCE_DIR}/src/sync/reserved_names.cpp
    ${PROJECT_SOURCE_DIR}/src/sync/sync_root.cpp
    ${PROJECT_SOURCE_DIR}/src/sync/failures.cpp
    ${PROJECT_SOURCE_DIR}/src/sync/transliteration.cpp
    ${PROJECT_SOURCE_DIR}/src/sync/push_links.cpp
    ${PROJECT_SOURCE_DIR}/src/sync/legacy_pull.cpp
    ${PROJECT_SOURCE_DIR}/tests/markdown/push/round_trip_check.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/xml_check.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests/markdown/push
    ${PROJECT_SOURCE_DIR}/tests/support)
  target_link_libraries(${target} PRIVATE downwrite fmt::fmt nlohmann_json::nlohmann_json OpenSSL::Crypto PkgConfig::YAML date::date
    CURL::libcurl PkgConfig::LIBXML2 PkgConfig::RE2 PkgConfig::CMARK_GFM cmark-gfm-extensions PkgConfig::ICU_UC
    ${CMAKE_DL_LIBS})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
endfunction()
