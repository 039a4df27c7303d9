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

failures=0
report() {
    echo "check-layers: $1" >&2
    failures=$((failures + 1))
}

# The layer of a source file: its folder under src/, or "app" for the files directly in src/.
layer_of() {
    local rest=${1#src/}
    if [[ $rest == */* ]]; then
        echo "${rest%%/*}"
    else
        echo app
    fi
}

while IFS= read -r file; do
    layer=$(layer_of "$file")
    if [[ -z ${allowed[$layer]+set} ]]; then
        report "$file: the folder src/$layer is in no layer; add it to scripts/check-layers.sh"
        continue
    fi
    while IFS= read -r line; do
        header=${line#*\"}
        header=${header%%\"*}
        target=${header%%/*}
        [[ $header == */* ]] || continue
        [[ " $layers " == *" $target "* ]] || continue
        [[ $target == "$layer" ]] && continue
        [[ " ${allowed[$layer]} " == *" $target "* ]] \
            || report "$file includes \"$header\": $layer may include only: ${allowed[$layer]:-its own folder}"
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find src -type f \( -name '*.cpp' -o -name '*.h' \) | sort)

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
