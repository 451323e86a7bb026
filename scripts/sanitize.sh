#!/usr/bin/env bash
# The C++ suites under the sanitizers, each in a build folder of its own:
#   build/asan  AddressSanitizer + UndefinedBehaviorSanitizer (leaks included)
#   build/tsan  ThreadSanitizer
# Usage: scripts/sanitize.sh [asan|tsan|all] [extra arguments for orva_tests]
# Each run prints how long its build and its tests took.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
which=${1:-all}
shift || true

common_flags="-O1 -g1 -fno-omit-frame-pointer"
declare -A flags=(
  [asan]="$common_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined"
  [tsan]="$common_flags -fsanitize=thread"
)
# Reports stop the run at the first finding, with the whole stack.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}"

status=0
summary=()
run() {  # kind
  local kind=$1 dir=$root/build/$1 t0 t1 t2
  t0=$(date +%s)
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="${flags[$kind]}" \
        -DCMAKE_EXE_LINKER_FLAGS="${flags[$kind]}" -DCMAKE_SHARED_LINKER_FLAGS="${flags[$kind]}" \
        >/dev/null || { summary+=("$kind: configure failed"); status=1; return; }
  # orva_tests brings the doubles and the product it starts; the command-line tests need
  # only the product.
  cmake --build "$dir" --target orva_tests || { summary+=("$kind: build failed"); status=1; return; }
  t1=$(date +%s)
  local rc=0
  "$dir/tests/orva_tests" "$@" || rc=$?
  # The executable's own tests (exit codes and output) also run the instrumented product.
  if [ $# -eq 0 ]; then
    ctest --test-dir "$dir" -R '^cli\.' --output-on-failure || rc=1
  fi
  t2=$(date +%s)
  summary+=("$kind: build $((t1 - t0)) s, tests $((t2 - t1)) s, $([ $rc -eq 0 ] && echo clean || echo FAILED)")
  [ $rc -eq 0 ] || status=1
}

case $which in
  asan|tsan) run "$which" "$@" ;;
  all) run asan "$@"; run tsan "$@" ;;
  *) echo "usage: $0 [asan|tsan|all] [orva_tests arguments]" >&2; exit 2 ;;
esac

echo
echo "== sanitizers =="
printf '%s\n' "${summary[@]}"
exit $status
