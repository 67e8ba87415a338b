#!/usr/bin/env bash
# The SDK stage: installs build/ into a temporary prefix and uses it as a module author would.
# Builds a program on every installed header and library; builds the example and `vxhost new` modules of both generations as projects of their own
# against the installed package and runs their tests and renders; rebuilds two of this
# repository's modules against the package and checks they match the in-tree deliverables;
# checks the guide's snippets against compiled files; builds the API reference (Doxygen,
# warnings are errors). Expects build/ configured and built (scripts/test.sh does that).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
root=$PWD
jobs=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
vxhost=$prefix/bin/vxhost
stage_start=$SECONDS

step() {  # step NAME COMMAND...: runs it and prints how long it took
    local name=$1 start=$SECONDS
    shift
    "$@"
    echo "   sdk: $name: $((SECONDS - start)) s" >&2
}

configure_and_test() {  # SOURCE BUILD [CMAKE ARGS]: an outside project against the package
    local source=$1 binary=$2
    shift 2
    cmake -S "$source" -B "$binary" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DCMAKE_PREFIX_PATH="$prefix" "$@" >/dev/null
    cmake --build "$binary" -j "$jobs" >/dev/null
    if ! ctest --test-dir "$binary" --output-on-failure --no-tests=ignore -j "$jobs" \
            >"$work/ctest.log" 2>&1; then
        cat "$work/ctest.log" >&2
        return 1
    fi
}

install_sdk() {
    # Already built by scripts/test.sh; alone, this builds just what is installed.
    cmake --build build -j "$jobs" --target vxhost_cli vxhost_man >/dev/null
    cmake --install build --prefix "$prefix" >/dev/null
    test -s "$prefix/share/man/man1/vxhost.1"
    for module in $(registered_modules build); do
        cmp "build/modules/$module.so" "$prefix/lib/vx/modules/$module.so"
    done
    # The installed vxhost finds the installed modules by name, with no build tree around.
    VXHOST_MODULE_PATH= "$vxhost" info ladder | grep "lib/vx/modules/ladder.so" >/dev/null
    # ... and, beside each, what it promises the validator: the installed ladder passes the
    # block-cutting comparison only with its steady pins held.
    cmp modules/ladder_filter/validate.txt "$prefix/lib/vx/modules/ladder.validate.txt"
    VXHOST_MODULE_PATH= "$vxhost" validate ladder --check split --level 1 >/dev/null
}

# Same exported symbols, same code and same rendered bytes from the installed package as
# from the tree (one module of each generation; the other two only take longer to compile).
rebuild_against_package() {
    configure_and_test tests/sdk/rebuild_modules "$work/rebuild" \
        -DVX_MODULE_FOLDERS="random_source;smoother"
    for module in B-Aleator vx_smooth; do
        local tree=build/modules/$module.so outside=$work/rebuild/modules/$module.so
        diff <(nm -D --defined-only "$tree") <(nm -D --defined-only "$outside")
        objcopy -O binary --only-section=.text "$tree" "$work/tree.text"
        objcopy -O binary --only-section=.text "$outside" "$work/outside.text"
        cmp "$work/tree.text" "$work/outside.text"
    done
    local render=(Mode=Continuous -l 0.5s)
    "$vxhost" render build/modules/B-Aleator.so "${render[@]}" -o "$work/tree.wav" >/dev/null
    "$vxhost" render "$work/rebuild/modules/B-Aleator.so" "${render[@]}" -o "$work/outside.wav" >/dev/null
    cmp "$work/tree.wav" "$work/outside.wav"
    render=("Input=ramp:0s=-5V,0.5s=5V" "Smooth Rate=2V" -l 0.5s)
    "$vxhost" render build/modules/vx_smooth.so "${render[@]}" -o "$work/tree.wav" >/dev/null
    "$vxhost" render "$work/rebuild/modules/vx_smooth.so" "${render[@]}" -o "$work/outside.wav" >/dev/null
    cmp "$work/tree.wav" "$work/outside.wav"
}

example() {
    configure_and_test examples/sample_hold "$work/example"
    "$vxhost" info "$work/example/modules/sample_hold.so" >/dev/null
    "$vxhost" render "$work/example/modules/sample_hold.so" "Input=ramp:0s=-5V,1s=5V" \
        "Trigger=step:0s=0V,0.1s=5V,0.15s=0V,0.3s=5V,0.35s=0V" Slew=5V Response=Exponential \
        -l 1s -o "$work/held.wav" >/dev/null
    # The validator's whole battery at its default level, as the guide tells an author to run.
    "$vxhost" validate "$work/example/modules/sample_hold.so" >"$work/example-validate.txt" ||
        { cat "$work/example-validate.txt"; return 1; }
    # The installed bridge turns it into an LV2 bundle that lilv's tools accept.
    local bundle=$work/example/lv2/sample_hold.lv2
    for ttl in "$bundle"/*.ttl; do serdi -i turtle -o ntriples "$ttl" >/dev/null; done
    LV2_PATH=$(dirname "$bundle") lv2info https://example.org/lv2/sample_hold >/dev/null
}

new_modules() {
    for generation in factory single_module; do
        local dir=$work/new/$generation/fresh_$generation  # parent folders do not exist yet
        "$vxhost" new "fresh_$generation" --generation "$generation" --dir "$dir" >/dev/null
        configure_and_test "$dir" "$dir/build"
        local module=$dir/build/modules/fresh_$generation.so
        "$vxhost" info "$module" | grep "generation: ${generation/_/-}" >/dev/null
        "$vxhost" render "$module" "Input=ramp:0s=-5V,0.2s=5V" Mode=Invert -l 0.2s \
            -o "$work/new_$generation.wav" >/dev/null
        "$vxhost" validate "$module" >/dev/null
    done
    # A folder that holds the files already is refused, in one line, and left alone.
    if "$vxhost" new fresh_factory --dir "$work/new/factory/fresh_factory" 2>"$work/refusal"; then
        echo "vxhost new overwrote a module folder" >&2
        return 1
    fi
    grep -q "exists already" "$work/refusal"
}

snippets() {
    configure_and_test docs/snippets "$work/snippets"
    python3 docs/snippets/check_snippets.py docs/writing-a-module.md
    # The block timeline in the guide is this program's output.
    "$work/snippets/block_timeline" "$work/snippets/modules" > "$work/timeline.txt"
    python3 docs/snippets/check_snippets.py --output "$work/timeline.txt" docs/writing-a-module.md
}

# Every installed header compiles on its own, and a module and a program built on them link
# against the package's libraries; the program renders the module.
headers_and_libraries() {
    configure_and_test tests/sdk/link_check "$work/link_check"
    "$work/link_check/link_check" "$work/link_check.wav" >/dev/null
}

api_reference() {
    VX_API_OUTPUT="$work/api" doxygen docs/Doxyfile
}

step "install into a temporary prefix" install_sdk
step "every installed header with its library" headers_and_libraries
step "modules rebuilt against the package match the tree" rebuild_against_package
step "example built, tested and rendered against the package" example
step "vxhost new, both generations, built, tested, rendered" new_modules
step "guide snippets" snippets
step "API reference (Doxygen)" api_reference
echo "== SDK stage passed in $((SECONDS - stage_start)) s" >&2
