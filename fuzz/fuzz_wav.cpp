// Audio files: any bytes either read as audio or are refused with an Error. The bytes go into
// an in-memory file reached through its /proc path, as the reader only takes paths.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vxhost/Host.h"
#include "vxhost/Render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int file = [] {
        const int fd = memfd_create("fuzz.wav", 0);
        if (fd < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        return fd;
    }();
    static const std::string path = "/proc/self/fd/" + std::to_string(file);
    if (ftruncate(file, 0) != 0 || pwrite(file, data, size, 0) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    try {
        const vxhost::AudioData audio = vxhost::ReadAudioFile(path);
        if (audio.samples.size() != static_cast<size_t>(audio.frames * audio.channels))
            std::abort();
    } catch (const vxhost::Error&) {
    }
    return 0;
}
