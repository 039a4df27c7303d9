#!/usr/bin/env bash
# Runs clang-tidy with the project's .clang-tidy on the given C++ files; with --all, on every C++
# source of src/, tests/ and bench/ that build/ compiles (scripts/test.sh runs it so); or else on
# the C++ files changed since the branch left main (committed or not). Needs the compile database
# of build/ (./scripts/test.sh or a cmake configure writes it). Any finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
tidy=$(command -v clang-tidy || command -v clang-tidy-14)
[[ -f build/compile_commands.json ]] || { echo "tidy.sh: configure build/ first (cmake -S . -B build -G Ninja)" >&2; exit 2; }
if [[ ${1:-} == --all ]]; then
  mapfile -t files < <(python3 -c '
import json, os, sys
root = os.getcwd() + "/"
for entry in json.load(open("build/compile_commands.json")):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if path.startswith(root) and path[len(root):].split("/")[0] in ("src", "tests", "bench"):
        print(path[len(root):])
' | sort -u)
elif (($# > 0)); then
  files=("$@")
else
  base=$(git merge-base HEAD main 2>/dev/null || git rev-parse HEAD)
  mapfile -t files < <({ git diff --name-only "$base"; git diff --name-only HEAD; } | sort -u \
    | grep -E '^(src|tests|bench)/.*\.cpp$' | while read -r f; do [[ -f $f ]] && echo "$f"; done)
fi
if ((${#files[@]} == 0)); then
  echo "tidy.sh: no changed C++ files"
  exit 0
fi
# clang-tidy reads GCC's compile commands; drop the flags clang does not know.
mkdir -p build/tidy
sed -e 's/ -fcoroutines//g' build/compile_commands.json >build/tidy/compile_commands.json
printf '%s\n' "${files[@]}" | xargs -P "${QW_TIDY_JOBS:-$(nproc)}" -n 4 "$tidy" -p build/tidy --quiet
echo "tidy.sh: ${#files[@]} files clean"
