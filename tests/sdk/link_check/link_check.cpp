// Uses each installed library on the module built beside it: the host library loads and
// describes it, the render library renders a patch of it into a WAV file and reads the file
// back. Prints one line and exits 0 when every step worked.
#include <cstdio>
#include <exception>
#include <string>

#include "vx/vx_abi.h"
#include "vxhost/AudioFile.h"
#include "vxhost/Host.h"
#include "vxhost/Patch.h"
#include "vxhost/Render.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output WAV file>\n", argv[0]);
        return 2;
    }
    try {
        const auto library = vxhost::ModuleLibrary::Load(MODULE_PATH);
        const std::string name = library->Identity().name;
        std::string output;
        for (const vxhost::PinDescription& pin : library->Pins()) {
            if (pin.IsOutput() && pin.IsSample() && output.empty()) output = pin.name;
        }
        vxhost::Patch patch;
        patch.name = "link_check";
        patch.base_dir = ".";
        patch.nodes.push_back({.name = "m", .module = MODULE_PATH, .inputs = {}, .origin = "m"});
        patch.sinks.push_back({.path = argv[1], .from = {"m." + output}, .origin = "out"});
        patch.length = vxhost::ParseDuration("0.1s");
        vxhost::RenderOptions options;
        vxhost::RenderPatch(patch, options);
        const vxhost::AudioData audio = vxhost::ReadAudioFile(argv[1]);
        std::printf("link_check: %s rendered %lld frames\n", name.c_str(),
                    static_cast<long long>(audio.frames));
        return audio.frames > 0 && audio.samples.front() == 0.5f ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "link_check: %s\n", error.what());
        return 1;
    }
}
