// The ladder filter's control side: identity, pins, kernel choice, resets, silence and sleep.
#include <gtest/gtest.h>

#include "LadderHarness.h"
