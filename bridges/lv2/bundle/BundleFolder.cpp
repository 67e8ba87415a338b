/*
 * Fills a bundle folder, creating it if needed: copies the two binaries, then writes the port map
 * and the Turtle files made from the same description. Failures are thrown, and what was written
 * before them stays in the folder.
 */
#include "BundleFolder.h"

#include <filesystem>
#include <fstream>

#include "ManifestTurtle.h"
#include "PluginTurtle.h"
#include "PresetTurtle.h"
#include "vxhost/Library.h"

namespace vxbundle {

namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Flushing pushes buffered text out, so that a full disk shows here and not unnoticed in the
    // destructor. A file that could not be opened fails this test too.
    if (!out.flush()) throw vxhost::Error("cannot write '" + path.string() + "'");
}

}  // namespace

void WriteBundleFolder(const std::string& dir, const BundleSources& sources,
                       const BundleDescription& bundle, const Authorship& authorship,
                       const std::vector<Preset>& presets) {
    const fs::path folder(dir);
    fs::create_directories(folder);
    const fs::path module(sources.module_path);
    const fs::path bridge(sources.bridge_path);
    fs::copy_file(module, folder / module.filename(), fs::copy_options::overwrite_existing);
    fs::copy_file(bridge, folder / bridge.filename(), fs::copy_options::overwrite_existing);
    // A module called Filter.so gets Filter.ttl.
    const std::string plugin_file = module.stem().string() + ".ttl";
    WriteFile(folder / vxlv2::kPortMapFile, vxlv2::FormatPortMap(bundle.map));
    WriteFile(folder / plugin_file, PluginTurtle(bundle, authorship));
    if (!presets.empty()) WriteFile(folder / kPresetsFile, PresetTurtle(presets));
    // Points to the files above by name, so it is written once they exist.
    WriteFile(folder / "manifest.ttl",
              ManifestTurtle(bundle, bridge.filename().string(), plugin_file, presets));
}

}  // namespace vxbundle
