#pragma once
// The parameter set handed to every ...WithParams operation of both facades:
// where random bytes come from, which key device holds the private key and
// which provider generator to draw from. A null member means none.

#include "winport.h"

class IRandomSource;
class IKeyDevice;

struct AlgorithmParameterSet {
  IRandomSource* pRandomSource;
  // The national facade's key device; the international facade keeps its own
  // key device kind in this slot.
  IKeyDevice* pKeyDevice;
  HANDLE hGenerator;
};

static_assert(sizeof(AlgorithmParameterSet) == 3 * sizeof(void*), "three pointer-sized members");
