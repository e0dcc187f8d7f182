#pragma once

#include "processor/PluginProcessor.h"

namespace tavrin::fuzz
{
using FuzzProcessor = TavrinPlessaAudioProcessor;
}
