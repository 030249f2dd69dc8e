# Sourced by each benchmark's run script. bench_build BUILD_DIR
# TARGET:FILE...: builds the targets whose file (relative to BUILD_DIR) is
# missing, or all of them when VELMORA_BENCH_BUILD=1 asks for a fresh build;
# otherwise a benchmark runs what is built. A build that fails exits 2, as a
# benchmark that cannot measure does.
bench_build() {
  local build="$1" pair targets=()
  shift
  for pair in "$@"; do
    if [ "${VELMORA_BENCH_BUILD:-0}" = 1 ] || [ ! -e "$build/${pair#*:}" ]; then
      targets+=("${pair%%:*}")
    fi
  done
  [ ${#targets[@]} -eq 0 ] || cmake --build "$build" --target "${targets[@]}" || exit 2
}
