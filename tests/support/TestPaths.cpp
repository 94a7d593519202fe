/*
 * Gives the tests their folders: an environment variable that is set and not empty wins over the
 * path fixed by a macro at build time.
 */
#include <cstdlib>
#include <string>

#include "VectorFile.h"

namespace ovtest {

static std::string FromEnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : std::string(fallback);
}

std::string VectorsDir() { return FromEnvOr("OV_VECTORS_DIR", OV_VECTORS_DIR); }
std::string LibDir() { return FromEnvOr("OV_LIB_DIR", OV_LIB_DIR); }
std::string TestDataDir() { return FromEnvOr("OV_TEST_DATA_DIR", OV_TEST_DATA_DIR); }

}  // namespace ovtest
