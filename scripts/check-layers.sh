#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own, or of a sibling layer, or a
# private header of another library. The layers, lowest first (one folder and one library each):
#
#   0  foundation              logging, errors, limits, clock, base64, HTML text, files, network
#   1  desktop   widgets   providers   pdf
#                              desktop: interfaces to other applications and their X11 backends
#                              widgets: Markdown view, remote images, symbols, shortcut recorder
#                              providers: the language-model services (pure network and JSON)
#                              pdf: the PDF text reader (poppler), used by the PDF helper process
#   2  core                    application state, windows, capture, the shell
#   3  chat      setup         the popup, quick actions and response windows; onboarding, settings
#   4  app                     src/main.cpp and the wiring beside it
#
# A file may include its own folder and the folders its layer lists below; siblings on one level
# never include each other. The headers in src/desktop/x11/ are private to the desktop library
# (and its tests); everything else reaches X11 through the desktop interfaces.
#
# Tests and benchmarks follow the same order: tests/unit/<layer>, tests/fuzz/<layer> and
# bench/<layer> are of that layer, and so are the headers of tests/support they include (the
# table below: a fake of the desktop is of the desktop layer). So the tests of a layer build on
# that layer and the ones below it only. End-to-end tests (tests/e2e) drive the assembled
# application and the real desktop; they are of no single layer and are not checked.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
    [foundation]=""
    [desktop]="foundation"
    [widgets]="foundation"
    [providers]="foundation"
    [pdf]="foundation"
    [core]="foundation desktop widgets providers pdf"
    [chat]="foundation desktop widgets providers core"
    [setup]="foundation desktop widgets providers core"
    [app]="foundation desktop widgets providers core chat setup"
)
layers="${!allowed[*]}"

# The layer of each header of tests/support, by the libraries it builds on.
declare -A support_layer=(
    [testsupport.h]=foundation
    [testserver.h]=foundation
    [fakescheduler.h]=foundation
    [fakeplatform.h]=desktop
    [fakeprovider.h]=providers
    [desktopfixtures.h]=core
    [recordingresponsewindows.h]=core
    [runnerfixture.h]=core
    [e2esupport.h]=core
    [testmain.cpp]=foundation
    [testservermain.cpp]=foundation
)

failures=0
report() {
    echo "check-layers: $1" >&2
    failures=$((failures + 1))
}

# The layer of a source file, set in `layer`: its folder under src/ ("app" for the files directly
# in src/), under tests/unit, tests/fuzz or bench, or the table's entry for tests/support (a .cpp
# file is of its header's layer). Empty for files beside the layer folders (bench/benchsupport.h).
layer_of() {
    local rest name
    layer=
    case $1 in
        src/*/*) rest=${1#src/} ;;
        src/*) layer=app && return ;;
        tests/unit/*/* | tests/fuzz/*/*) rest=${1#tests/*/} ;;
        bench/*/*) rest=${1#bench/} ;;
        tests/support/*)
            name=${1#tests/support/}
            layer=${support_layer[$name]:-${support_layer[${name%.*}.h]:-}}
            [[ -n $layer ]] || layer=unknown
            return
            ;;
        *) return ;;
    esac
    layer=${rest%%/*}
}

# One pass over every include of every file. Headers named by path ("core/appstate.h") are of that
# folder's layer; the support headers of the tests are named alone ("fakeplatform.h").
current=
while IFS= read -r hit; do
    file=${hit%%:*}
    if [[ $file != "$current" ]]; then
        current=$file
        layer_of "$file"
        if [[ -n $layer && -z ${allowed[$layer]+set} ]]; then
            report "$file is of no layer; add it to scripts/check-layers.sh"
            layer=
        fi
    fi
    [[ -n $layer ]] || continue
    header=${hit#*\"}
    header=${header%%\"*}
    if [[ $header == */* ]]; then
        target=${header%%/*}
    elif [[ $file != src/* && -n ${support_layer[$header]+set} ]]; then
        target=${support_layer[$header]}
    else
        continue
    fi
    [[ " $layers " == *" $target "* ]] || continue
    [[ $target == "$layer" ]] && continue
    [[ " ${allowed[$layer]} " == *" $target "* ]] \
        || report "$file includes \"$header\": $layer may include only: ${allowed[$layer]:-its own folder}"
done < <(grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' src tests/unit tests/fuzz tests/support bench \
             --include='*.cpp' --include='*.h' | sort)

# The X11 backends stay behind the desktop interfaces.
while IFS= read -r hit; do
    report "${hit%%:*} includes a private header of the desktop library (desktop/x11/)"
done < <(grep -rlE '#[[:space:]]*include[[:space:]]*"desktop/x11/' src tests bench --include='*.cpp' --include='*.h' \
             | grep -vE '^(src/desktop|tests/unit/desktop|tests/e2e/desktop)/' || true)

if ((failures > 0)); then
    echo "check-layers: $failures finding(s) against the layer order" >&2
    exit 1
fi
echo "check-layers: every include follows the layer order"
