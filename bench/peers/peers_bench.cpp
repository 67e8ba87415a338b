// Our LV2 plug-ins against other LV2 plug-ins that do the same kind of work, per sample.
//
// Every plug-in, ours (the DAW forms from the build's bundles) and the installed third-party
// ones, is loaded through liblilv and driven as a host drives it: instantiated at 48 kHz with
// urid:map, options (block lengths) and log, every port connected, activated, then run over a
// stream of white noise. All of them run in ONE loop: each iteration gives every plug-in of a
// group one chunk of blocks in turn (the order rotated each iteration), so that all meet the
// same load of a shared machine. A round is a number of such iterations; each plug-in's figure
// is its time over its samples in the round, and the program reports the minimum and median
// over the rounds, and the median of the per-round ratios ours / peer.
//
// A host connects the audio buffers before every run (Ardour does), and so does this loop:
// that small per-block cost is in every plug-in's figure. Denormals are flushed to zero (FTZ
// and DAZ), as DAWs run their plug-ins. A plug-in with two channels (the Calf ones) is fed the
// noise on both and its time is divided by its channels: the figures are per mono sample.
// Below 1, a ratio ours / peer says ours takes less time per sample.
//
// peers_bench [--rounds N] [--seconds S] [--blocks 64,256,1024]
//   S: seconds of audio every plug-in processes per round (default 10).
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>

#include "BenchSupport.h"
#endif

namespace {

constexpr double kRate = 48000.0;
// One core at 48 kHz has this many ns of work per sample.
constexpr double kBudgetNs = 1e9 / kRate;
// The input: uniform white noise at an RMS of 0.1 (-20 dBFS), the level the gates' thresholds
// are set to.
constexpr float kNoiseRms = 0.1f;
// Samples of noise the stream cycles through (ten seconds, so no filter settles on a loop).
constexpr size_t kNoiseLength = 10 * 48000;
// Capacity of an atom output buffer (LSP's UI ports want a few kB).
constexpr uint32_t kAtomCapacity = 64 * 1024;

// A plug-in to measure: where it is, what it is, and its settings (control symbol -> value;
// every other input control at its default).
struct Candidate {
    const char* group;
    bool ours;
    const char* uri;
    const char* label;
    const char* computes;
    std::vector<std::pair<const char*, float>> settings;
};

const std::vector<Candidate>& Candidates() {
    static const std::vector<Candidate> candidates = {
        // Low-pass filters, cutoff 1 kHz, resonant but not self-oscillating.
        {"filter",
         true,
         "urn:voxhall:module:ladder",
         "ours: ladder, Digital",
         "4 of 5 Stilson/Smith ladder stages (24 dB/oct), one sample per sample, run in "
         "64-sample cells",
         {{"pitch", 1000},
          {"resonance", 7},
          {"type", 0},
          {"filter_tap", 2},
          {"q_tap", 2},
          {"emulate", 1},
          {"enabled", 1}}},
        {"filter",
         true,
         "urn:voxhall:module:ladder",
         "ours: ladder, Analog",
         "the same with every stage soft-limited",
         {{"pitch", 1000},
          {"resonance", 7},
          {"type", 0},
          {"filter_tap", 2},
          {"q_tap", 2},
          {"emulate", 0},
          {"enabled", 1}}},
        {"filter",
         false,
         "http://drobilla.net/plugins/blop/lp4pole",
         "blop lp4pole",
         "4-pole Stilson/Smith ladder, one sample per sample",
         {{"cutoff", 1000}, {"resonance", 2.8f}}},
        {"filter",
         false,
         "http://drobilla.net/plugins/fomp/mvclpf4",
         "fomp Moog LPF 4",
         "Moog ladder, 5 nonlinear elements, 2x internal rate (24 dB/oct)",
         {{"freq", 1000}, {"res", 0.7f}, {"poles", 4}}},
        {"filter",
         false,
         "http://calf.sourceforge.net/plugins/Filter",
         "calf Filter",
         "2 cascaded biquads (24 dB/oct), stereo, smoothed cutoff, meters",
         {{"freq", 1000}, {"res", 3}, {"mode", 1}}},
        {"filter",
         false,
         "http://gareus.org/oss/lv2/fil4#mono",
         "x42 fil4 (mono)",
         "EQ with only its resonant 2-pole low-pass on, parametric sections off",
         {{"enable", 1},
          {"HighPass", 0},
          {"LowPass", 1},
          {"LPfreq", 1000},
          {"LPQ", 1.2f},
          {"LSsec", 0},
          {"sec1", 0},
          {"sec2", 0},
          {"sec3", 0},
          {"sec4", 0},
          {"HSsec", 0}}},
        {"filter",
         false,
         "http://plugin.org.uk/swh-plugins/svf",
         "swh State Variable Filter",
         "Chamberlin state-variable filter (12 dB/oct), 2x oversampled",
         {{"filt_type", 1}, {"filt_freq", 1000}, {"filt_q", 0.5f}, {"filt_res", 0.5f}}},
        {"filter",
         false,
         "http://plugin.org.uk/swh-plugins/lsFilter",
         "swh LS Filter",
         "resonant 2-pole low-pass (biquad)",
         {{"type", 0}, {"cutoff", 1000}, {"resonance", 0.5f}}},
        {"filter",
         false,
         "http://plugin.org.uk/swh-plugins/buttlow_iir",
         "swh GLAME Butterworth LP",
         "one biquad (2-pole Butterworth with resonance)",
         {{"cutoff", 1000}, {"resonance", 0.5f}}},
        {"filter",
         false,
         "http://plugin.org.uk/swh-plugins/lowpass_iir",
         "swh GLAME Lowpass",
         "2 cascaded biquads (Chebyshev, 4 poles), no resonance",
         {{"cutoff", 1000}, {"stages", 2}}},

        // Gates whose threshold sits at the noise's level (RMS 0.1, -20 dBFS).
        {"gate",
         true,
         "urn:voxhall:module:contour",
         "ours: contour",
         "1 ms sliding RMS, gate with 100 ms hold, trapezoid gain shape and delayed input out",
         {{"denoise", 1},  // volts: 0.1 full scale x 10 V
          {"width_ms", 1},
          {"nopump_ms", 100},
          {"math", 2},
          {"mode", 2},
          {"enabled", 1}}},
        {"gate",
         false,
         "http://lsp-plug.in/plugins/lv2/gate_mono",
         "LSP Gate Mono",
         "RMS detector, gain curve with zone, attack/release, meters and graphs",
         {{"gt", 0.1f}, {"scm", 1}, {"at", 20}, {"rt", 100}}},
        {"gate",
         false,
         "http://calf.sourceforge.net/plugins/Gate",
         "calf Gate",
         "RMS expander gate (ratio 20), soft knee, stereo, meters",
         {{"threshold", 0.1f}, {"ratio", 20}, {"detection", 0}, {"attack", 20}}},
        {"gate",
         false,
         "http://plugin.org.uk/swh-plugins/gate",
         "swh Gate",
         "peak gate with key filters opened wide, attack/hold/decay",
         {{"threshold", -20}, {"lf_fc", 25}, {"hf_fc", 20000}, {"select", 0}}},
    };
    return candidates;
}

// The host features every instance gets.
class HostFeatures {
public:
    explicit HostFeatures(int32_t max_block) : m_max_block(max_block) {
        m_map_data = {this, &HostFeatures::Map};
        m_unmap_data = {this, &HostFeatures::Unmap};
        m_log_data = {nullptr, &HostFeatures::Printf, &HostFeatures::Vprintf};
        const LV2_URID atom_int = Map(this, LV2_ATOM__Int);
        const LV2_URID atom_float = Map(this, LV2_ATOM__Float);
        m_rate = static_cast<float>(kRate);
        m_options = {
            {LV2_OPTIONS_INSTANCE, 0, Map(this, LV2_BUF_SIZE__minBlockLength), sizeof(int32_t),
             atom_int, &m_min_block},
            {LV2_OPTIONS_INSTANCE, 0, Map(this, LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
             atom_int, &m_max_block},
            {LV2_OPTIONS_INSTANCE, 0, Map(this, LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t),
             atom_int, &m_max_block},
            {LV2_OPTIONS_INSTANCE, 0, Map(this, "http://lv2plug.in/ns/ext/parameters#sampleRate"),
             sizeof(float), atom_float, &m_rate},
            {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
        };
        m_map_feature = {LV2_URID__map, &m_map_data};
        m_unmap_feature = {LV2_URID__unmap, &m_unmap_data};
        m_options_feature = {LV2_OPTIONS__options, m_options.data()};
        m_log_feature = {LV2_LOG__log, &m_log_data};
        m_bounded_feature = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
        m_features = {&m_map_feature, &m_unmap_feature,   &m_options_feature,
                      &m_log_feature, &m_bounded_feature, nullptr};
    }
    HostFeatures(const HostFeatures&) = delete;
    HostFeatures& operator=(const HostFeatures&) = delete;

    const LV2_Feature* const* Features() const { return m_features.data(); }
    LV2_URID Urid(const char* uri) { return Map(this, uri); }

private:
    static LV2_URID Map(LV2_URID_Map_Handle handle, const char* uri) {
        auto* self = static_cast<HostFeatures*>(handle);
        for (size_t i = 0; i < self->m_uris.size(); ++i) {
            if (self->m_uris[i] == uri) return static_cast<LV2_URID>(i + 1);
        }
        self->m_uris.emplace_back(uri);
        return static_cast<LV2_URID>(self->m_uris.size());
    }
    static const char* Unmap(LV2_URID_Unmap_Handle handle, LV2_URID urid) {
        auto* self = static_cast<HostFeatures*>(handle);
        return urid >= 1 && urid <= self->m_uris.size() ? self->m_uris[urid - 1].c_str() : nullptr;
    }
    // The plug-ins' messages are dropped: they would land in the middle of the table.
    static int Printf(LV2_Log_Handle, LV2_URID, const char*, ...) { return 0; }
    static int Vprintf(LV2_Log_Handle, LV2_URID, const char*, va_list) { return 0; }

    int32_t m_min_block = 1;
    int32_t m_max_block;
    float m_rate = 0;
    std::vector<std::string> m_uris;
    LV2_URID_Map m_map_data{};
    LV2_URID_Unmap m_unmap_data{};
    LV2_Log_Log m_log_data{};
    std::vector<LV2_Options_Option> m_options;
    LV2_Feature m_map_feature{}, m_unmap_feature{}, m_options_feature{}, m_log_feature{},
        m_bounded_feature{};
    std::vector<const LV2_Feature*> m_features;
};

// The lilv nodes of the port classes and properties the host tells apart.
struct PortClasses {
    explicit PortClasses(LilvWorld* world)
        : input(lilv_new_uri(world, LV2_CORE__InputPort)),
          audio(lilv_new_uri(world, LV2_CORE__AudioPort)),
          cv(lilv_new_uri(world, LV2_CORE__CVPort)),
          control(lilv_new_uri(world, LV2_CORE__ControlPort)),
          atom(lilv_new_uri(world, LV2_ATOM__AtomPort)),
          sample_rate(lilv_new_uri(world, LV2_CORE__sampleRate)) {}
    ~PortClasses() {
        for (LilvNode* node : {input, audio, cv, control, atom, sample_rate}) lilv_node_free(node);
    }
    PortClasses(const PortClasses&) = delete;
    PortClasses& operator=(const PortClasses&) = delete;
    LilvNode *input, *audio, *cv, *control, *atom, *sample_rate;
};

std::vector<float> Noise() {
    std::mt19937 generator(17);
    const float peak = kNoiseRms * std::sqrt(3.0f);
    std::uniform_real_distribution<float> noise(-peak, peak);
    std::vector<float> samples(kNoiseLength);
    for (float& sample : samples) sample = noise(generator);
    return samples;
}

// One instantiated, activated plug-in with every port connected.
class Plugin {
public:
    Plugin(const LilvPlugin* plugin, const Candidate& candidate, const PortClasses& classes,
           HostFeatures& features, uint32_t max_block, const std::vector<float>& noise)
        : m_candidate(candidate), m_noise(noise) {
        m_instance = lilv_plugin_instantiate(plugin, kRate, features.Features());
        if (m_instance == nullptr) return;
        const uint32_t count = lilv_plugin_get_num_ports(plugin);
        std::vector<float> minimum(count), maximum(count), fallback(count);
        lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), fallback.data());
        m_controls.assign(count, 0.0f);
        m_buffers.resize(count);
        const LV2_URID sequence = features.Urid(LV2_ATOM__Sequence);
        const LV2_URID chunk = features.Urid(LV2_ATOM__Chunk);
        for (uint32_t index = 0; index < count; ++index) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
            const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
            const bool input = lilv_port_is_a(plugin, port, classes.input);
            if (lilv_port_is_a(plugin, port, classes.audio)) {
                if (input) {
                    m_audio_inputs.push_back(index);
                } else {
                    m_buffers[index].assign(max_block, 0.0f);
                    m_audio_outputs.push_back(index);
                    lilv_instance_connect_port(m_instance, index, m_buffers[index].data());
                }
            } else if (lilv_port_is_a(plugin, port, classes.cv)) {
                // A modulation input held at zero; a CV output written and ignored.
                m_buffers[index].assign(max_block, 0.0f);
                lilv_instance_connect_port(m_instance, index, m_buffers[index].data());
            } else if (lilv_port_is_a(plugin, port, classes.atom)) {
                // Atoms are 8-byte aligned: the buffer is kept in floats of a multiple of 8.
                m_buffers[index].assign(kAtomCapacity / sizeof(float), 0.0f);
                auto* atom = reinterpret_cast<LV2_Atom_Sequence*>(m_buffers[index].data());
                if (input) {
                    atom->atom = {sizeof(LV2_Atom_Sequence_Body), sequence};
                } else {
                    atom->atom = {kAtomCapacity - sizeof(LV2_Atom), chunk};
                    m_atom_outputs.push_back({index, chunk});
                }
                lilv_instance_connect_port(m_instance, index, atom);
            } else if (lilv_port_is_a(plugin, port, classes.control)) {
                float value = std::isnan(fallback[index]) ? 0.0f : fallback[index];
                // Bounds and defaults given as fractions of the sample rate.
                if (lilv_port_has_property(plugin, port, classes.sample_rate))
                    value *= static_cast<float>(kRate);
                for (const auto& [name, setting] : candidate.settings) {
                    if (input && symbol == name) {
                        value = setting;
                        m_applied.push_back(name);
                    }
                }
                m_controls[index] = value;
                lilv_instance_connect_port(m_instance, index, &m_controls[index]);
            } else {
                lilv_instance_connect_port(m_instance, index, nullptr);
            }
        }
        lilv_instance_activate(m_instance);
    }

    ~Plugin() {
        if (m_instance == nullptr) return;
        lilv_instance_deactivate(m_instance);
        lilv_instance_free(m_instance);
    }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    bool Ready() const { return m_instance != nullptr && !m_audio_outputs.empty(); }
    const Candidate& Which() const { return m_candidate; }
    // Settings the plug-in has no control port for (a sign that a port changed its symbol).
    std::vector<std::string> Unapplied() const {
        std::vector<std::string> missing;
        for (const auto& [name, value] : m_candidate.settings) {
            if (std::find(m_applied.begin(), m_applied.end(), name) == m_applied.end())
                missing.emplace_back(name);
        }
        return missing;
    }
    // Channels of audio it computes: its audio inputs (contour has one input and two audio
    // outputs, its envelope and the delayed input).
    size_t Channels() const { return std::max<size_t>(1, m_audio_inputs.size()); }

    // One host block: the audio inputs connected to the next stretch of noise, then run().
    void Run(uint32_t frames) {
        if (m_position + frames > m_noise.size()) m_position = 0;
        const float* input = m_noise.data() + m_position;
        for (const uint32_t index : m_audio_inputs)
            lilv_instance_connect_port(m_instance, index, const_cast<float*>(input));
        for (const auto& [index, type] : m_atom_outputs) {
            auto* atom = reinterpret_cast<LV2_Atom*>(m_buffers[index].data());
            atom->size = kAtomCapacity - sizeof(LV2_Atom);
            atom->type = type;
        }
        lilv_instance_run(m_instance, frames);
        m_position += frames;
    }

    // The RMS of the first output over the last block run, for the sanity column.
    double OutputSquares(uint32_t frames) const {
        const std::vector<float>& out = m_buffers[m_audio_outputs.front()];
        double sum = 0;
        for (uint32_t i = 0; i < frames; ++i) sum += static_cast<double>(out[i]) * out[i];
        return sum;
    }

    // Seconds and samples (per channel) of the current round.
    double seconds = 0;
    double samples = 0;
    std::vector<double> ns_per_sample;  // by round

private:
    const Candidate& m_candidate;
    const std::vector<float>& m_noise;
    LilvInstance* m_instance = nullptr;
    std::vector<float> m_controls;
    std::vector<std::vector<float>> m_buffers;  // by port index
    std::vector<uint32_t> m_audio_inputs;
    std::vector<uint32_t> m_audio_outputs;
    std::vector<std::pair<uint32_t, LV2_URID>> m_atom_outputs;
    std::vector<const char*> m_applied;
    size_t m_position = 0;
};

using vxbench::Median;

std::string SettingsText(const Candidate& candidate) {
    std::string text;
    for (const auto& [name, value] : candidate.settings) {
        char item[64];
        std::snprintf(item, sizeof(item), "%s%s=%g", text.empty() ? "" : " ", name,
                      static_cast<double>(value));
        text += item;
    }
    return text;
}

struct Options {
    int rounds = 9;
    double seconds = 10.0;
    std::vector<uint32_t> blocks = {256, 64, 1024};
};

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--rounds") {
            options.rounds = std::max(1, std::atoi(value));
        } else if (name == "--seconds") {
            options.seconds = std::max(0.05, std::atof(value));
        } else if (name == "--blocks") {
            options.blocks.clear();
            for (const char* at = value; *at != '\0';) {
                char* end = nullptr;
                const long block = std::strtol(at, &end, 10);
                if (end == at) break;
                if (block > 0) options.blocks.push_back(static_cast<uint32_t>(block));
                at = *end == ',' ? end + 1 : end;
            }
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--seconds S] [--blocks 64,256,...]\n",
                         argv[0]);
            std::exit(2);
        }
    }
    if (options.blocks.empty()) options.blocks = {256};
    return options;
}

// Every plug-in of one group at one block size, interleaved; prints the group's table.
void MeasureGroup(const char* group, uint32_t block, const Options& options, LilvWorld* world,
                  const PortClasses& classes, const std::vector<float>& noise) {
    HostFeatures features(static_cast<int32_t>(block));
    const LilvPlugins* all = lilv_world_get_all_plugins(world);
    std::vector<std::unique_ptr<Plugin>> plugins;
    std::vector<std::string> skipped;  // and notes, one line each
    for (const Candidate& candidate : Candidates()) {
        if (std::strcmp(candidate.group, group) != 0) continue;
        LilvNode* uri = lilv_new_uri(world, candidate.uri);
        const LilvPlugin* plugin = lilv_plugins_get_by_uri(all, uri);
        lilv_node_free(uri);
        if (plugin == nullptr) {
            skipped.push_back("skipped: " + std::string(candidate.label) + ": not installed (" +
                              candidate.uri + ")");
            continue;
        }
        // Ours is meant to come from this build; a copy installed elsewhere is named.
        const std::string bundle = lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin));
        if (candidate.ours && bundle.find(VX_LV2_DIR) == std::string::npos)
            skipped.push_back(std::string("note: ") + candidate.label + " loaded from " + bundle);
        auto instance =
            std::make_unique<Plugin>(plugin, candidate, classes, features, block, noise);
        if (!instance->Ready()) {
            skipped.push_back("skipped: " + std::string(candidate.label) +
                              ": cannot be instantiated");
            continue;
        }
        for (const std::string& missing : instance->Unapplied())
            skipped.push_back("note: " + std::string(candidate.label) + ": has no control '" +
                              missing + "' (left at its default)");
        plugins.push_back(std::move(instance));
    }

    // Blocks each plug-in runs back to back before the next one's turn: about 4096 samples,
    // long enough that the clock's own cost does not count, short enough to interleave finely.
    const uint32_t chunk = std::max<uint32_t>(1, 4096 / block);
    const auto iterations = static_cast<size_t>(
        std::max(1.0, options.seconds * kRate / (static_cast<double>(chunk) * block)));

    // Warm-up: one second of audio each, the last block's output RMS kept as a sanity figure
    // (it shows that the settings took: a low-pass at 1 kHz keeps about a fifth of white
    // noise's RMS, and a gate at its threshold lets some through).
    std::vector<double> out_squares(plugins.size(), 0.0);
    const auto warm_blocks = static_cast<uint32_t>(kRate) / block;
    for (size_t p = 0; p < plugins.size(); ++p) {
        for (uint32_t b = 0; b < warm_blocks; ++b) {
            plugins[p]->Run(block);
            if (b >= warm_blocks / 2) out_squares[p] += plugins[p]->OutputSquares(block);
        }
    }

    using Clock = std::chrono::steady_clock;
    for (int round = 0; round < options.rounds; ++round) {
        for (auto& plugin : plugins) plugin->seconds = plugin->samples = 0;
        for (size_t iteration = 0; iteration < iterations; ++iteration) {
            for (size_t turn = 0; turn < plugins.size(); ++turn) {
                Plugin& plugin = *plugins[(turn + iteration) % plugins.size()];
                const auto start = Clock::now();
                for (uint32_t b = 0; b < chunk; ++b) plugin.Run(block);
                const auto end = Clock::now();
                plugin.seconds += std::chrono::duration<double>(end - start).count();
                plugin.samples +=
                    static_cast<double>(chunk) * block * static_cast<double>(plugin.Channels());
            }
        }
        for (auto& plugin : plugins)
            plugin->ns_per_sample.push_back(plugin->seconds / plugin->samples * 1e9);
    }

    // The reference of the ratios: the group's first plug-in of ours.
    const Plugin* ours = nullptr;
    for (const auto& plugin : plugins) {
        if (plugin->Which().ours) {
            ours = plugin.get();
            break;
        }
    }

    std::printf("\n-- %ss, block %u, %d rounds of %.1f s of audio each, %u blocks per turn\n",
                group, block, options.rounds, options.seconds, chunk);
    for (const std::string& line : skipped) std::printf("%s\n", line.c_str());
    std::printf("%-26s %3s %9s %9s %9s %10s %8s  %s\n", "plug-in", "ch", "min ns", "median ns",
                "per core", "ours/peer", "out dB", "what it computes");
    for (size_t p = 0; p < plugins.size(); ++p) {
        const Plugin& plugin = *plugins[p];
        const double minimum =
            *std::min_element(plugin.ns_per_sample.begin(), plugin.ns_per_sample.end());
        const double median = Median(plugin.ns_per_sample);
        char ratio[32] = "-";
        if (ours != nullptr && &plugin != ours) {
            std::vector<double> ratios;
            for (size_t r = 0; r < plugin.ns_per_sample.size(); ++r)
                ratios.push_back(ours->ns_per_sample[r] / plugin.ns_per_sample[r]);
            std::snprintf(ratio, sizeof(ratio), "%.2f", Median(ratios));
        }
        const double rms =
            std::sqrt(out_squares[p] / (static_cast<double>(warm_blocks - warm_blocks / 2) *
                                        static_cast<double>(block)));
        std::printf("%-26s %3zu %9.2f %9.2f %9.0f %10s %8.1f  %s\n", plugin.Which().label,
                    plugin.Channels(), minimum, median, kBudgetNs / median, ratio,
                    20 * std::log10(std::max(rms, 1e-12)), plugin.Which().computes);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr(_mm_getcsr() | 0x8040);  // flush-to-zero and denormals-are-zero
#endif
    LilvWorld* world = lilv_world_new();
    // Ours from the build first, then whatever the system has installed.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(VX_LV2_DIR, error)) {
        if (entry.path().extension() != ".lv2") continue;
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, (entry.path().string() + "/").c_str());
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
    }
    lilv_world_load_all(world);
    auto classes = std::make_unique<PortClasses>(world);
    const std::vector<float> noise = Noise();

    std::string processor = "unknown";
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) == 0) {
            processor = line.substr(line.find(':') + 2);
            break;
        }
    }
    std::printf("LV2 plug-ins at 48 kHz, driven through liblilv in one interleaved loop\n");
    std::printf("processor: %s\n", processor.c_str());
    std::printf("input: uniform white noise, RMS %.2f (%.0f dBFS), on every audio input\n",
                static_cast<double>(kNoiseRms), 20 * std::log10(static_cast<double>(kNoiseRms)));
    std::printf(
        "ns: per mono sample (a stereo plug-in's time over its 2 channels); per core: "
        "instances one core runs at 48 kHz (%.0f ns / median); ours/peer: median of "
        "the rounds' ratios of the group's first plug-in of ours to each (below 1: ours is "
        "faster); out dB: the first audio output's RMS after warm-up\n",
        kBudgetNs);
    std::printf("settings (control=value, every other control at its default):\n");
    for (const Candidate& candidate : Candidates())
        std::printf("  %-26s %s\n", candidate.label, SettingsText(candidate).c_str());
    std::printf(
        "  (ladder: pitch in Hz, resonance 0-10 V, taps 2 = after 4 stages, emulate 1 = "
        "Digital; blop resonance 0-4, 4 oscillates; calf res is a Q, mode 1 = 24 dB/oct "
        "low-pass; contour: denoise 1 V = 0.1 full scale = the noise's RMS, math 2 = RMS, "
        "mode 2 = trapezoid; LSP gt and calf threshold are gains, swh threshold is in dB. "
        "On this steady noise every gate stays open: contour's first output is its gain "
        "shape at 10 V = 0 dB, the others pass the noise at -20 dB.)\n");

    for (const uint32_t block : options.blocks) {
        MeasureGroup("filter", block, options, world, *classes, noise);
        MeasureGroup("gate", block, options, world, *classes, noise);
    }
    classes.reset();
    lilv_world_free(world);
    return 0;
}
