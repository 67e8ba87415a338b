# Shared by the scripts (sourced, from the repository root).

# configure PRESET [CMAKE ARGS...]: configures the build folder of a preset in CMakePresets.json
# (default: build/, i386, sanitize, fuzz, win32, win64), quietly.
configure() {
    local preset=$1
    shift
    cmake --preset "$preset" "$@" >/dev/null
}

# registered_modules BUILD_FOLDER: the deliverables' names, one per line, as vx_add_module
# recorded them when the folder was configured.
registered_modules() {
    cut -d' ' -f1 "$1/vx_modules.txt"
}
