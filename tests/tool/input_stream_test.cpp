// The render's reading of input files in blocks: what a feed reads at each position, before
// and after the file's end, and how long a converted file turns out.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "InputStream.h"
#include "PatchGraph.h"
#include "Sources.h"
#include "TemporaryFolder.h"
#include "vxhost/AudioFile.h"

namespace {

class InputStreamTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_dir.empty()) << "no temporary folder"; }

    // A float WAV file of interleaved frames whose every sample tells its frame and channel.
    std::string Write(const std::string& name, int32_t channels, int32_t rate, int64_t frames,
                      std::vector<float>* samples = nullptr) const {
        const std::string path = m_dir + "/" + name;
        std::vector<float> interleaved(static_cast<size_t>(frames * channels));
        for (size_t i = 0; i < interleaved.size(); ++i) {
            interleaved[i] = static_cast<float>(i % 100003) / 100003.0f - 0.5f;
        }
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
        sf_writef_float(file, interleaved.data(), frames);
        sf_close(file);
        if (samples != nullptr) *samples = std::move(interleaved);
        return path;
    }

    vxtest::TemporaryFolder m_folder{"vxhost-stream-test"};
    const std::string m_dir = m_folder.Path();
};

// Read in blocks of any size, each channel reads its samples of the file in order, then 0, or
// the last sample where the pin holds it; a position before the ones read starts over.
TEST_F(InputStreamTest, BlocksReadTheFileThenSilenceOrItsLastSample) {
    constexpr int32_t kChannels = 3;
    constexpr int64_t kFrames = 50000;
    std::vector<float> samples;
    const std::string path = Write("three.wav", kChannels, 48000, kFrames, &samples);
    for (const int32_t block : {1, 255, 4096, 16384, 40000}) {
        for (const bool hold : {false, true}) {
            SCOPED_TRACE(testing::Message() << "blocks of " << block << (hold ? ", held" : ""));
            vxhost::InputStream stream(path);
            EXPECT_EQ(stream.Frames(), kFrames);
            std::vector<float> out(static_cast<size_t>(block));
            for (int64_t position = 0; position < kFrames + 2 * block; position += block) {
                for (int32_t channel = 0; channel < kChannels; ++channel) {
                    stream.Read(position, block, channel, out.data(), hold);
                    for (int32_t i = 0; i < block; ++i) {
                        const int64_t frame = position + i;
                        const float expected =
                            frame < kFrames
                                ? samples[static_cast<size_t>(frame * kChannels + channel)]
                            : hold
                                ? samples[static_cast<size_t>((kFrames - 1) * kChannels + channel)]
                                : 0.0f;
                        ASSERT_EQ(out[static_cast<size_t>(i)], expected)
                            << "frame " << frame << " channel " << channel;
                    }
                }
            }
            stream.Read(7, 1, 2, out.data(), false);
            EXPECT_EQ(out[0], samples[7 * kChannels + 2]);
        }
    }
}

// A feed holds its samples' last value after their end where it is asked to, whether they
// come from a file or from the caller; otherwise the pin reads 0.
TEST_F(InputStreamTest, FeedHoldsTheLastSampleOnlyWhenAsked) {
    std::vector<float> samples;
    const std::string path = Write("mono.wav", 1, 48000, 1000, &samples);
    vxhost::render::Feed file_feed;
    file_feed.kind = vxhost::render::FeedKind::kSamples;
    file_feed.stream = std::make_shared<vxhost::InputStream>(path);
    vxhost::render::Feed caller_feed;
    caller_feed.kind = vxhost::render::FeedKind::kSamples;
    caller_feed.data = std::make_shared<const std::vector<float>>(samples);
    caller_feed.frames = 1000;
    for (vxhost::render::Feed* feed : {&file_feed, &caller_feed}) {
        for (const bool hold : {false, true}) {
            feed->hold_after_end = hold;
            std::vector<float> block(256);
            vxhost::render::ReadSamples(*feed, 768, 256, block.data());
            EXPECT_EQ(block[231], samples[999]);
            EXPECT_EQ(block[232], hold ? samples[999] : 0.0f);
            EXPECT_EQ(block[255], hold ? samples[999] : 0.0f);
            vxhost::render::ReadSamples(*feed, 4096, 256, block.data());
            EXPECT_EQ(block[0], hold ? samples[999] : 0.0f);
            const std::optional<int64_t> end = vxhost::render::EndBefore(*feed, 1001);
            ASSERT_TRUE(end.has_value());
            EXPECT_EQ(*end, 1000);
            EXPECT_FALSE(vxhost::render::EndBefore(*feed, 1000).has_value());
        }
    }
}

// The length of a converted file is known before it is converted: from the converter's position
// arithmetic, or where that cannot tell (an end on a whole frame), by converting it once. Either
// way it is the length a conversion of the whole file gives.
TEST_F(InputStreamTest, ConvertedLengthIsTheWholeConversionsLength) {
    struct Case {
        int32_t from;
        int32_t to;
        int32_t channels;
        int64_t frames;
    };
    const Case cases[] = {
        {22050, 48000, 1, 0},       {22050, 48000, 1, 1},     {48000, 11025, 1, 3},
        {22050, 48000, 1, 2205},    {44100, 48000, 1, 44100}, {44100, 48000, 2, 44100},
        {48000, 44100, 1, 12345},   {48000, 11025, 1, 16000}, {88200, 32000, 1, 132300},
        {192000, 11025, 1, 192000}, {32000, 48000, 2, 99991}, {96000, 44100, 2, 2340},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " Hz -> " << c.to << " Hz, " << c.channels
                                        << " channels, " << c.frames << " frames");
        vxhost::AudioData zeros;
        zeros.channels = c.channels;
        zeros.sample_rate = c.from;
        zeros.frames = c.frames;
        zeros.samples.resize(static_cast<size_t>(c.frames * c.channels));
        const int64_t whole = vxhost::ResampleAudio(zeros, c.to, "zeros").frames;
        const std::optional<int64_t> predicted =
            vxhost::ConvertedFrames(c.frames, static_cast<double>(c.to) / c.from, c.channels);
        if (predicted) {
            EXPECT_EQ(*predicted, whole);
        }
        vxhost::InputStream stream(Write("in.wav", c.channels, c.from, c.frames));
        stream.ResampleTo(c.to);
        EXPECT_EQ(stream.Frames(), whole);
        EXPECT_EQ(stream.EndsBefore(whole + 1), true);
        EXPECT_EQ(stream.EndsBefore(whole), false);
    }
}

}  // namespace
