#include "RenderPicture.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "Tool.h"

namespace vxtool {

namespace {

// A name as JSON text, with what `drop_prefix` says to leave out.
std::string NameText(const std::string& name, const std::string& drop_prefix) {
    const bool drop = !drop_prefix.empty() && name.rfind(drop_prefix, 0) == 0;
    return nlohmann::json(drop ? name.substr(drop_prefix.size()) : name).dump();
}

// A list of column values; six digits are more than a picture can show.
void AppendValues(std::string& text, const std::vector<float>& values) {
    text += '[';
    char number[32];
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ',';
        if (std::isfinite(values[i])) {
            std::snprintf(number, sizeof number, "%.6g", static_cast<double>(values[i]));
            text += number;
        } else {
            text += "null";
        }
    }
    text += ']';
}

// Removes the file it names when it goes.
class ScratchFile {
public:
    explicit ScratchFile(std::string path) : m_path(std::move(path)) {}
    ~ScratchFile() { std::remove(m_path.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace

std::string OverviewJson(const vxhost::WaveOverview& overview, const std::string& drop_prefix) {
    std::string text = "{\"sample_rate\": " + std::to_string(overview.SampleRate()) +
                       ", \"frames\": " + std::to_string(overview.Frames()) +
                       ", \"columns\": " + std::to_string(overview.Columns()) + ",\n \"traces\": [";
    bool first = true;
    for (const vxhost::WaveTrace& trace : overview.Traces()) {
        text += first ? "\n  " : ",\n  ";
        first = false;
        text += "{\"kind\": ";
        text += trace.kind == vxhost::TraceKind::kInput ? "\"input\"" : "\"output\"";
        text += ", \"name\": " + NameText(trace.name, drop_prefix);
        text += ", \"source\": " + nlohmann::json(trace.source).dump();
        text += ", \"items\": ";
        text += trace.items ? "true" : "false";
        const std::pair<const char*, std::vector<float> vxhost::TraceChannel::*> bounds[] = {
            {"minimum", &vxhost::TraceChannel::minimum},
            {"maximum", &vxhost::TraceChannel::maximum}};
        for (const auto& [key, bound] : bounds) {
            text += ",\n   \"" + std::string(key) + "\": [";
            for (size_t c = 0; c < trace.channels.size(); ++c) {
                if (c > 0) text += ",\n    ";
                AppendValues(text, trace.channels[c].*bound);
            }
            text += ']';
        }
        text += '}';
    }
    text += "]}\n";
    return text;
}

void DrawRenderPicture(const vxhost::PendingFile& picture, const std::string& title,
                       const vxhost::WaveOverview& overview, const std::string& drop_prefix) {
    const ScratchFile data(picture.TemporaryPath() + ".json");
    try {
        WriteTextFile(data.Path(), OverviewJson(overview, drop_prefix));
    } catch (const vxhost::Error& error) {
        throw vxhost::Error("cannot draw '" + picture.Path() + "': " + error.what());
    }
    RunPlot("overview", picture, title, {data.Path()});
}

}  // namespace vxtool
