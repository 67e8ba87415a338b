/*
 * Turns the overview of a render into JSON and has the plot script draw it. DrawRenderPicture
 * writes the JSON to a scratch file, hands its path to RunPlot and lets the scratch object delete
 * it afterwards. The picture stays staged throughout, so committing it is left to the caller.
 */
#include "RenderPicture.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "Tool.h"

namespace vxtool {

namespace {

// `name` without `drop_prefix` in front of it.
std::string Shortened(const std::string& name, const std::string& drop_prefix) {
    // Searching backwards from position 0 can match at the front and nowhere else. With the prefix
    // "ladder.", "ladder.out" becomes "out", while "my.ladder.out" stays whole.
    const bool drop = !drop_prefix.empty() && name.rfind(drop_prefix, 0) == 0;
    return drop ? name.substr(drop_prefix.size()) : name;
}

// Removes the file it names when it goes.
class ScratchFile {
public:
    explicit ScratchFile(std::string path) : m_path(std::move(path)) {}
    // Copying is deleted below because a second owner of the path would remove the file while the
    // first still needs it.
    ~ScratchFile() { std::remove(m_path.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace

std::string OverviewJson(const vxhost::WaveOverview& overview, const std::string& drop_prefix) {
    nlohmann::ordered_json traces = nlohmann::ordered_json::array();
    for (const vxhost::WaveTrace& trace : overview.Traces()) {
        nlohmann::ordered_json minimum = nlohmann::ordered_json::array();
        nlohmann::ordered_json maximum = nlohmann::ordered_json::array();
        for (const vxhost::TraceChannel& channel : trace.channels) {
            // A column no finite sample reached is written as null (JSON has no infinity).
            minimum.push_back(channel.minimum);
            maximum.push_back(channel.maximum);
        }
        traces.push_back({{"kind", trace.kind == vxhost::TraceKind::kInput ? "input" : "output"},
                          {"name", Shortened(trace.name, drop_prefix)},
                          {"source", trace.source},
                          {"items", trace.items},
                          {"minimum", std::move(minimum)},
                          {"maximum", std::move(maximum)}});
    }
    const nlohmann::ordered_json data = {{"sample_rate", overview.SampleRate()},
                                         {"frames", overview.Frames()},
                                         {"columns", overview.Columns()},
                                         {"traces", std::move(traces)}};
    return data.dump() + "\n";
}

void DrawRenderPicture(const vxhost::PendingFile& picture, const std::string& title,
                       const vxhost::WaveOverview& overview, const std::string& drop_prefix) {
    // Declared outside the try block so that the file outlives RunPlot, which reads it, and is
    // removed on a throw as well.
    const ScratchFile data(picture.TemporaryPath() + ".json");
    try {
        WriteTextFile(data.Path(), OverviewJson(overview, drop_prefix));
    } catch (const vxhost::Error& error) {
        // The write error names the scratch file, which the user never asked for, so it is wrapped
        // in one that names the picture.
        throw vxhost::Error("cannot draw '" + picture.Path() + "': " + error.what());
    }
    RunPlot("overview", picture, title, {data.Path()});
}

}  // namespace vxtool
