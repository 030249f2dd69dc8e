# Sourced by each benchmark's run script. bench_build BUILD_DIR
# TARGET:FILE...: builds the targets whose file (relative to BUILD_DIR) is
# missing, or all of them when VELMORA_BENCH_BUILD=1 asks for a fresh build;
# otherwise a benchmark runs what is built (scripts/bench builds first).
bench_build() {
  local build="$1" pair targets=()
  shift
  for pair in "$@"; do
    if [ "${VELMORA_BENCH_BUILD:-0}" = 1 ] || [ ! -x "$build/${pair#*:}" ]; then
      targets+=("${pair%%:*}")
    fi
  done
  [ ${#targets[@]} -eq 0 ] || cmake --build "$build" --target "${targets[@]}"
}
