#include "vxhost/GeneratorSeed.h"

#include "vxhost/Host.h"

namespace vxhost {

void SeedSharedGenerator(const std::shared_ptr<ModuleLibrary>& library, float sample_rate,
                         uint32_t seed) {
    InstanceOptions options;
    options.sample_rate = sample_rate;
    options.block_size = 1;
    Instance seeder(library, options);
    // The values delivered at open are pin changes too: let them pass, then the one that
    // seeds.
    seeder.Open();
    seeder.Process(1);
    seeder.SetClock(seed);
    for (const PinDescription& pin : seeder.Pins()) {
        if (pin.IsOutput()) continue;
        seeder.ChangePin(pin.index, STATUS_STEADY, pin.IsList() ? pin.DefaultItem() : 0, 0);
        break;
    }
    seeder.Process(1);
}

}  // namespace vxhost
