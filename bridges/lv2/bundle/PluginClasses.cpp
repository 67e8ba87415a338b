/*
 * Turns a class word into a term ready for Turtle. A URI in angle brackets passes through as it
 * is, a name from LV2's core list gets the lv2: prefix, and anything else yields nothing, leaving
 * the error to the caller.
 */
#include "PluginClasses.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace vxbundle {

namespace {

// The plug-in classes of LV2's core vocabulary, which hosts sort their plug-in menus by.
constexpr std::array<std::string_view, 38> kCoreClasses = {
    "AllpassPlugin",    "AmplifierPlugin",  "AnalyserPlugin",   "BandpassPlugin",
    "ChorusPlugin",     "CombPlugin",       "CompressorPlugin", "ConstantPlugin",
    "ConverterPlugin",  "DelayPlugin",      "DistortionPlugin", "DynamicsPlugin",
    "EQPlugin",         "EnvelopePlugin",   "ExpanderPlugin",   "FilterPlugin",
    "FlangerPlugin",    "FunctionPlugin",   "GatePlugin",       "GeneratorPlugin",
    "HighpassPlugin",   "InstrumentPlugin", "LimiterPlugin",    "LowpassPlugin",
    "MIDIPlugin",       "MixerPlugin",      "ModulatorPlugin",  "MultiEQPlugin",
    "OscillatorPlugin", "ParaEQPlugin",     "PhaserPlugin",     "PitchPlugin",
    "ReverbPlugin",     "SimulatorPlugin",  "SpatialPlugin",    "SpectralPlugin",
    "UtilityPlugin",    "WaveshaperPlugin"};

bool IsBracketedUri(const std::string& word) {
    // The length test comes first because front and back need a non-empty string.
    if (word.size() < 3 || word.front() != '<' || word.back() != '>') return false;
    const std::string inner = word.substr(1, word.size() - 2);
    // A URI needs a scheme before its colon: <urn:x> passes, <x> and <:x> do not.
    return inner.find_first_of(" \t<>\"") == std::string::npos && inner.find(':') != 0 &&
           inner.find(':') != std::string::npos;
}

}  // namespace

std::optional<std::string> PluginClassTerm(const std::string& word) {
    if (IsBracketedUri(word)) return word;
    // The match is exact: GatePlugin becomes lv2:GatePlugin, while gateplugin or an already
    // prefixed lv2:GatePlugin is refused.
    if (std::find(kCoreClasses.begin(), kCoreClasses.end(), word) == kCoreClasses.end())
        return std::nullopt;
    return "lv2:" + word;
}

}  // namespace vxbundle
