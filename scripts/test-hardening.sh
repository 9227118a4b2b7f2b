#!/usr/bin/env bash
# The hardening layers of the test command, each in a build of its own under
# build-hardening/:
#   asan  the whole suite (unit, system, browser) under AddressSanitizer and
#         UndefinedBehaviorSanitizer, built with clang together with the
#         libFuzzer targets of fuzz/, which then run TAVIX_FUZZ_SECONDS each
#         (default 30), as many at once as there are cores;
#   tsan  the concurrent paths under ThreadSanitizer.
# Any sanitizer report, in a test program or in the host under a system
# test, fails the run. TAVIX_HARDENING_LAYERS picks layers ("asan fuzz tsan").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${TAVIX_HARDENING_BUILD:-$root/build-hardening}
layers=${TAVIX_HARDENING_LAYERS:-asan fuzz tsan}
fuzz_seconds=${TAVIX_FUZZ_SECONDS:-30}
cores=$(nproc)
build_jobs=${TAVIX_BUILD_JOBS:-$cores}
test_jobs=$(( cores > 4 ? 4 : cores ))

wanted=(clang libclang-rt-14-dev)
missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

has_layer() { case " $layers " in *" $1 "*) return 0 ;; esac; return 1; }
elapsed() { echo "hardening: $1 took $(( SECONDS - $2 )) s"; }

configure() {  # build dir, extra cmake arguments...
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -DTAVIX_TESTS=ON "$@" \
    -DTAVIX_CLOUD_BASE=https://cloud.tavix.localhost:47443 \
    -DTAVIX_CA_BUNDLE="$dir/test-cloud/ca.pem" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; return 1; }
}

# Runs ctest like the test command does: as root inside a network namespace
# that has only loopback.
isolated_ctest() {
  if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    unshare -n sh -c 'ip link set lo up && exec "$@"' sh ctest "$@"
  else
    ctest "$@"
  fi
}

# Sanitizer reports go to files as well as to the test's output, so one in
# a host process that a system test started cannot pass unseen.
fail_on_reports() {  # report dir, layer name
  if compgen -G "$1/*" >/dev/null; then
    echo "hardening: $2 reports:" >&2
    for report in "$1"/*; do
      echo "== $report" >&2
      head -n 60 "$report" >&2
    done
    return 1
  fi
}

mkdir -p "$out"

if has_layer asan || has_layer fuzz; then
  start=$SECONDS
  asan=$out/asan
  mkdir -p "$asan"
  CC=clang CXX=clang++ configure "$asan" -DTAVIX_SANITIZE=ON -DTAVIX_FUZZ=ON
  cmake --build "$asan" -j"$build_jobs" >"$asan.build.log" 2>&1 || { tail -n 60 "$asan.build.log"; exit 1; }
  elapsed "ASan+UBSan build (clang, with fuzz targets)" "$start"
fi

if has_layer fuzz; then
  start=$SECONDS
  findings=$out/fuzz-findings
  mkdir -p "$findings" "$out/fuzz-corpus"
  export root out fuzz_seconds findings
  # One line per target; a target fails on a crash, a leak, a time-out of a
  # single input or a broken property (fuzz/fuzz_check.hpp).
  run_one() {
    name=$1
    work="$out/fuzz-corpus/$name"
    mkdir -p "$work"
    seeds=("$root/fuzz/corpus/$name")
    [ "$name" = netsh ] && seeds+=("$root/tests/unit/data")
    log="$out/fuzz-$name.log"
    # A fixed seed: every run of the test command tries the same inputs in
    # the same order (a slower machine just gets fewer of them), so a red
    # run can be repeated; the longer runs of docs/testing.md take random seeds.
    if "$out/asan/fuzz/fuzz_$name" -seed="${TAVIX_FUZZ_SEED:-1}" -max_total_time="$fuzz_seconds" \
        -timeout=10 -rss_limit_mb=2048 -max_len=8192 -artifact_prefix="$findings/$name-" "$work" "${seeds[@]}" >"$log" 2>&1; then
      echo "fuzz $name: $(grep -aEo "Done [0-9]+ runs" "$log" | grep -Eo "[0-9]+") runs, no finding"
    else
      echo "fuzz $name: FINDING (see $log and $findings)" >&2
      grep -a -A 30 -E "ERROR|property broken|runtime error" "$log" | head -n 40 >&2
      return 1
    fi
  }
  export -f run_one
  ls "$root/fuzz/corpus" | xargs -P "$cores" -I{} bash -c 'run_one "$@"' _ {}
  elapsed "fuzz runs ($fuzz_seconds s each)" "$start"
fi

# The TSan build runs beside the ASan+UBSan suite, whose waits (trickling
# peers, idle stops, the lab's listening windows) leave cores idle.
tsan=$out/tsan
build_tsan() {
  mkdir -p "$tsan"
  # clang: GCC's ThreadSanitizer refuses Asio's standalone fences.
  CC=clang CXX=clang++ configure "$tsan" -DTAVIX_TSAN=ON &&
    cmake --build "$tsan" -j"$build_jobs" --target unit_tests tavix-lan-control >"$tsan.build.log" 2>&1 ||
    { tail -n 60 "$tsan.build.log"; return 1; }
}
if has_layer tsan; then
  tsan_start=$SECONDS
  build_tsan &
  tsan_build_pid=$!
  # A failed ASan+UBSan suite ends the script: the build goes with it.
  trap 'kill "$tsan_build_pid" 2>/dev/null || true' EXIT
fi

if has_layer asan; then
  start=$SECONDS
  reports=$out/asan-reports
  rm -rf "$reports" && mkdir -p "$reports"
  export ASAN_OPTIONS="log_path=$reports/asan:detect_stack_use_after_return=1:strict_string_checks=1"
  export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1"
  isolated_ctest --test-dir "$out/asan" --output-on-failure -j"$test_jobs"
  fail_on_reports "$reports" "ASan/UBSan"
  unset ASAN_OPTIONS UBSAN_OPTIONS
  elapsed "ASan+UBSan suite" "$start"
fi

if has_layer tsan; then
  wait "$tsan_build_pid" || exit 1
  elapsed "TSan build (beside the ASan+UBSan suite)" "$tsan_start"
  start=$SECONDS
  reports=$out/tsan-reports
  rm -rf "$reports" && mkdir -p "$reports"
  export TSAN_OPTIONS="log_path=$reports/tsan:second_deadlock_stack=1"
  # A fifth of the load test: a thread costs far more under ThreadSanitizer.
  export TAVIX_LOAD_SCALE=0.2
  # The concurrent paths: many connections at once, discovery's workers and
  # its stop, concurrent relays saving the cookie jar, update checks during
  # a download, the idle watch during requests.
  isolated_ctest --test-dir "$tsan" --output-on-failure -j"$test_jobs" -L "unit|system" \
    -E '^format$' -R "${TAVIX_TSAN_TESTS:-DesktopServer|Discovery|CookieJar|CloudSession|Updater|system\.test_(host_load|host_hostile|lan_discovery|lan_relay|cloud_relay|update_download|host_launcher)}"
  fail_on_reports "$reports" "TSan"
  elapsed "TSan tests" "$start"
fi
