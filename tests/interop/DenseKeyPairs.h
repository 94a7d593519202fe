#pragma once
// Dense national key pairs made by the national provider on a curve of the
// test curve file, and key objects holding them through the adapter.

#include <gtest/gtest.h>

#include <string>

#include "Dstu4145DenseRecord.h"
#include "formats/SPKIFormatsSigningSupport.h"

namespace densetest {

using spkisigning::AsBlob;
using spkisigning::Bytes;

struct DensePair {
  Bytes record, value, publicKey;
};

// A key pair the provider makes in the dense form.
inline bool MakeDensePair(spkisigning::SigningEnvironment& env, const std::string& curve, DensePair& pair) {
  const ovtest::Dstu4145CurveRecord* c = ovtest::Dstu4145CurveNamed(curve);
  if (!c) return false;
  pair.record = ovtest::Dstu4145DenseRecord(*c);
  pair.value.assign(2 * ((c->NBits() + 15) / 16), 0);
  pair.publicKey.assign((c->m + 7) / 8, 0);
  Bytes record = pair.record;
  return env.NationalProvider()->DSTU4145GenerateDenseKeys(record.data(), (DWORD)record.size(), pair.value.data(),
                                                           (DWORD)pair.value.size(), pair.publicKey.data(),
                                                           (DWORD)pair.publicKey.size()) == CSP_OK;
}

// A key object holding the pair's key at its first place, its identifier
// made from the public key into `id`; empty on failure.
inline PKIRef<IPKIPrivateKey> AttachedDenseKey(SPKIFormats* f, const DensePair& pair, BYTE id[32],
                                               const Bytes* extra = nullptr) {
  PKIRef<IPKIPrivateKey> key;
  Blob value = AsBlob(pair.value), source = AsBlob(pair.publicKey), record = AsBlob(pair.record);
  Blob more = extra ? AsBlob(*extra) : Blob{0, nullptr};
  if (!f->CreatePrivateKeyObject(key.out()) ||
      !f->AttachPublicKeyObject(key.get(), &value, &source, &record, extra ? &more : nullptr, id))
    key.Reset();
  return key;
}

// A started adapter with the national provider.
class DenseFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(m_env.Start(&why)) << why;
  }
  SPKIFormats* F() { return m_env.Formats(); }
  // The blob's bytes; the blob is freed.
  Bytes Take(Blob& b) {
    Bytes out(b.data, b.data + b.length);
    F()->FreeBlob(&b);
    return out;
  }

  // The key's further value, or nothing when it has none.
  Bytes ExtraValue(IPKIPrivateKey* key) {
    PKIRef<IPKIPrivateKeyExtra> extra;
    Blob got = {0, nullptr};
    if (key->QueryInterface(PKI_IID_KEY_EXTRA_VALUE, extra.outVoid()) != 0 || !extra || extra->GetExtraValue(&got) != 0)
      return Bytes();
    return Take(got);
  }

  spkisigning::SigningEnvironment m_env;
};

}  // namespace densetest
