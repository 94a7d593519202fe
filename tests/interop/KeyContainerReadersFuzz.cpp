// Fuzz input as every key container the formats adapter opens: a Java
// KeyStore (aliases, each private key with its chain, all keys as one
// container), then the whole opener (own container, PFX, legacy blob,
// wrapped form), with and without the wrap flag. The seeds are made with the
// password "fuzzpw", the own container with "fuzz".

#include <cstdio>
#include <cstdlib>
#include <string>

#include "formats/SPKIFormatsSigningSupport.h"

namespace {

SPKIFormats* Formats() {
  // Up once for the whole run; it stays until the process ends.
  static spkisigning::SigningEnvironment* env = [] {
    auto* e = new spkisigning::SigningEnvironment;
    std::string why;
    if (!e->Start(&why)) {
      fprintf(stderr, "cannot start the formats adapter: %s\n", why.c_str());
      abort();
    }
    return e;
  }();
  return env->Formats();
}

void Drop(IPKIPrivateKey*& key) {
  if (key) key->Release();
  key = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SPKIFormats* f = Formats();
  Blob in = {size, const_cast<BYTE*>(data)};
  IPKIPrivateKey* key = nullptr;
  // Bounded: a store of this size names few aliases.
  for (DWORD i = 0; i < 8; ++i) {
    LPSTR alias = nullptr;
    if (!f->EnumJavaKeyStoreAliases(&in, i, &alias)) break;
    Blob bundle = {0, nullptr};
    if (f->GetJavaKeyStorePrivateKey(&in, alias, "fuzzpw", &key, &bundle)) f->FreeBlob(&bundle);
    Drop(key);
    f->FreeMemory(alias);
  }
  if (f->OpenJavaKeyStoreContainer(&in, "fuzzpw", &key)) Drop(key);
  // The own container seed is shared with the asnforms corpus and its password.
  for (const char* password : {"fuzzpw", "fuzz"})
    for (BOOL wrap : {FALSE, TRUE}) {
      DWORD kind = 0;
      if (f->OpenKeyContainerEx(&in, password, wrap, &kind, &key)) Drop(key);
    }
  return 0;
}
