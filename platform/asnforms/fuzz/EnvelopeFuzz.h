#pragma once
// Enveloped data for the decoder's fuzz entry point.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

void ReadEnvelope(const uint8_t* data, size_t size);
