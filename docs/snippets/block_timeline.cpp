// Draws one 64-sample block of the block tracer (BlockTracer.cpp) with three pin changes in
// it: where the block was cut, which process function ran on each piece, and where each event
// was delivered. It runs the tracer in both generations (the host cuts the block in one, the
// framework in the other) and fails unless both cut it the same way.
//   block_timeline MODULE_DIR
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "vxhost/Host.h"

namespace {

constexpr int32_t kInput = 0;
constexpr int32_t kMode = 1;
constexpr int32_t kBlock = 64;
constexpr uint32_t kBlockStart = 1000;  // the clock at the block's first sample

struct Change {
    uint32_t offset;
    int32_t pin;
    int32_t status;
    int32_t value;
    const char* text;
};

const Change kChanges[] = {
    {10, kMode, STATUS_SINGLE, 1, "Mode -> Half"},
    {10, kInput, STATUS_STREAMING, 0, "Input status -> streaming"},
    {40, kMode, STATUS_SINGLE, 0, "Mode -> Copy"},
};

std::string Timeline(const std::string& module) {
    vxhost::InstanceOptions options;
    options.block_size = kBlock;
    vxhost::Instance instance(vxhost::ModuleLibrary::Load(module), options);
    // One block before the drawn one delivers the values the host sends at open (queued in
    // the single-module generation, so they arrive with the first block).
    instance.SetClock(kBlockStart - kBlock);
    instance.Open();
    instance.Process(kBlock);
    instance.ClearRequests();
    for (const Change& change : kChanges) {
        instance.ChangePin(change.pin, change.status, change.value, change.offset);
    }
    instance.Process(kBlock);

    std::string ruler(kBlock, ' '), runs(kBlock, ' '), marks(kBlock, ' ');
    for (int32_t i = 0; i < kBlock; i += 10) ruler.replace(i, 2, std::to_string(i));
    std::string log;
    size_t delivered = 0;
    char line[160];
    for (const vxhost::HostRequest& request : instance.Requests()) {
        const int32_t at = static_cast<int32_t>(static_cast<uint32_t>(request.ptr) - kBlockStart);
        if (request.opcode == HOST_PIN_SEND) {
            const int32_t count = request.value & 0xFFFF;
            const char* name = (request.value >> 16) == 2 ? "ProcessHalf" : "ProcessCopy";
            runs[at] = '[';
            std::fill(runs.begin() + at + 1, runs.begin() + at + count - 1,
                      name[7] == 'H' ? 'h' : 'c');
            runs[at + count - 1] = ']';
            std::snprintf(line, sizeof line, "  %s(start %d, count %d)\n", name, at, count);
            log += line;
        } else if (request.opcode == HOST_PIN_STATUS && delivered < std::size(kChanges)) {
            marks[at] = '^';
            std::snprintf(line, sizeof line, "  event at sample %d: %s -> OnPinChange\n", at,
                          kChanges[delivered++].text);
            log += line;
        }
    }
    const auto trimmed = [](std::string text) {
        return text.erase(text.find_last_not_of(' ') + 1);
    };
    return trimmed("sample  " + ruler) + "\n" + trimmed("events  " + marks) + "\n" +
           trimmed("runs    " + runs) + "\n\n" + log;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: block_timeline MODULE_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::string factory = Timeline(dir + "/tracer_factory.so");
    const std::string single = Timeline(dir + "/tracer_single.so");
    if (factory != single) {
        std::fprintf(stderr, "the generations cut the block differently:\n%s\n%s", factory.c_str(),
                     single.c_str());
        return 1;
    }
    std::fputs(factory.c_str(), stdout);
    return 0;
}
