#include <gtest/gtest.h>

#include "ModuleTest.h"
#include "TestProbe.h"

namespace {

using vxhost::Instance;
using vxhost::InstanceOptions;

TEST(Framework, Smoke) {
    for (const char* name : {"test_module_factory", "test_module_single"}) {
        auto library = vxtest::LoadModule(name);
        Instance instance(library, InstanceOptions{44100.0f, 64});
        instance.Open();
        instance.Process(64);
        EXPECT_EQ(instance.Buffer(1)[10], 10.0f) << name;
    }
}

}  // namespace
