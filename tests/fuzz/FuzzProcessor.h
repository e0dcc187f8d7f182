#pragma once

#include "tests/processor/ProcessorUnderTest.h"

namespace tavrin::fuzz
{
using FuzzProcessor = test::ProcessorUnderTest;
}
