// Self-signed national requests made under a provider parameter binding:
// with the key value the signature runs on the binding's set, without one on
// the key device the set names. Each request verifies and parses; what
// cannot be signed is refused and leaves no output.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TempFolder.h"
#include "formats/testing/SPKIFormatsNationalParty.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/testing/CSPTestSupport.h"

namespace {

using spkiparty::Party;
using spkisigning::AsBlob;
using spkitest::Bytes;

// A key device that holds the signing key d and signs with the real provider.
class SigningDevice final : public csptest::RecordingDevice {
 public:
  // The provider reads a whole key field: d little-endian, zero above.
  SigningDevice(CSP* csp, Bytes d) : m_csp(csp), m_d(std::move(d)) { m_d.resize(DSTU4145_PUBLIC_KEY_SIZE, 0); }
  BOOL SignHash(const void* p, DSTU4145ParametersRecord* r, const BYTE* h, BYTE* s) override {
    RecordingDevice::SignHash(p, r, h, s);
    auto* parameters = static_cast<DSTU4145Parameters*>(const_cast<void*>(p));
    return !bRefuse && m_csp->DSTU4145SignHash(h, parameters, r, m_d.data(), s) == CSP_OK;
  }

 private:
  CSP* m_csp;
  Bytes m_d;
};

class BoundRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(m_env.Start(&why)) << why;
    m_party = spkiparty::NationalParty(m_env, 0x03, 0x5A, "Requester");
    ASSERT_TRUE(m_party.key && m_party.cert);
    m_publicLength = sizeof m_public;
    ASSERT_EQ(m_party.cert->GetNationalPublicKey(m_public, &m_publicLength, m_parameters.out()), 0u);
    BYTE d[PKI_NATIONAL_KEY_MAX];
    DWORD length = sizeof d;
    PKIRef<IPKIKeyParameters> own;
    ASSERT_EQ(m_party.key->GetNationalKey(d, &length, own.out()), 0u);
    m_d.assign(d, d + length);
    m_device.reset(new SigningDevice(m_env.NationalProvider(), m_d));
  }
  SPKIFormats* F() { return m_env.Formats(); }

  // A binding whose set names only the device (as a key read from a key
  // medium has it); its key object is a parameters object given that set.
  void BindToDevice(AlgorithmParametersBinding* binding) {
    BYTE key[PKI_NATIONAL_KEY_MAX];
    DWORD length = sizeof key;
    ASSERT_EQ(m_party.cert->GetNationalPublicKey(key, &length, m_keyObject.out()), 0u);
    PKIRef<IPKIKeyParameterSet> sets;
    ASSERT_EQ(m_keyObject->QueryInterface(PKI_IID_KEY_PARAMETER_SET, sets.outVoid()), 0u);
    AlgorithmParameterSet set = {nullptr, m_device.get(), nullptr};
    ASSERT_EQ(sets->StoreSet(&set, 0x0B), 0u);
    AlgorithmParametersBinding::BindCSP(binding, m_env.NationalProvider(),
                                        reinterpret_cast<IPKIParameterObject*>(m_keyObject.get()), 1, 0);
    ASSERT_EQ(binding->set.pKeyDevice, m_device.get());
  }
  // The default generator of the national provider as the binding's set.
  void BindToDefaultSet(AlgorithmParametersBinding* binding) {
    AlgorithmParametersBinding::BindCSP(binding, m_env.NationalProvider(), nullptr, 1, 1);
    ASSERT_TRUE(binding->set.hGenerator);
  }
  // A request decodes, verifies with its own key and parses as DER.
  void ExpectGoodRequest(const Bytes& request) {
    Blob in = AsBlob(request);
    PKIRef<IPKICertificateRequest> decoded;
    ASSERT_TRUE(F()->DecodeCertificateRequest(&in, decoded.out()));
    EXPECT_TRUE(F()->VerifyCertificateRequestSignature(decoded.get()));
    ovtest::TempFolder dir("bound-request");
    dir.Write("request.der", request);
    auto parsed = ovtest::RunShell("openssl asn1parse -inform DER -in " + dir.Path("request.der") + " 2>&1");
    EXPECT_EQ(parsed.status, 0) << parsed.output;
  }
  // The caller's parameters keep no set of the binding.
  void ExpectCallerParametersUntouched() {
    PKIRef<IPKIKeyParameterSet> sets;
    ASSERT_EQ(m_parameters->QueryInterface(PKI_IID_KEY_PARAMETER_SET, sets.outVoid()), 0u);
    AlgorithmParameterSet set = {};
    ASSERT_EQ(sets->GetSet(0, &set), 0u);
    EXPECT_FALSE(set.pKeyDevice || set.hGenerator || set.pRandomSource);
  }

  spkisigning::SigningEnvironment m_env;
  Party m_party;
  BYTE m_public[PKI_NATIONAL_KEY_MAX];
  DWORD m_publicLength = 0;
  PKIRef<IPKIKeyParameters> m_parameters;
  Bytes m_d;
  std::unique_ptr<SigningDevice> m_device;
  PKIRef<IPKIKeyParameters> m_keyObject;
};

// Both forms, with the key value on the binding's generator and without it
// on the device: the device signs exactly when it holds the key.
TEST_F(BoundRequests, SignedThroughTheBinding) {
  const struct {
    const char* what;
    BOOL second;
    bool onDevice;
  } rows[] = {{"first form, set", FALSE, false},
              {"second form, set", TRUE, false},
              {"first form, device", FALSE, true},
              {"second form, device", TRUE, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    AlgorithmParametersBinding binding;
    if (row.onDevice)
      BindToDevice(&binding);
    else
      BindToDefaultSet(&binding);
    const int before = m_device->Count(2);
    Blob out = {0, nullptr};
    ASSERT_TRUE(F()->BuildSignedRequest(row.onDevice ? nullptr : m_d.data(), row.onDevice ? 0 : (DWORD)m_d.size(),
                                        m_public, m_publicLength, m_parameters.get(), nullptr, row.second, &binding,
                                        &out));
    EXPECT_EQ(m_device->Count(2), before + (row.onDevice ? 1 : 0));
    ExpectGoodRequest(m_env.Take(out));
    ExpectCallerParametersUntouched();
  }
}

// What cannot be signed is refused and hands out nothing.
TEST_F(BoundRequests, WhatCannotBeSignedIsRefused) {
  AlgorithmParametersBinding uninitialised, defaultSet, device, refusing;
  BindToDefaultSet(&defaultSet);
  BindToDevice(&device);
  const struct {
    const char* what;
    bool withKey;
    AlgorithmParametersBinding* binding;
    bool refuse;
  } rows[] = {{"no key, no binding", false, nullptr, false},
              {"no key, a set without a device", false, &defaultSet, false},
              {"a binding never bound", true, &uninitialised, false},
              {"the device refuses", false, &device, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    m_device->bRefuse = row.refuse;
    Blob out = {0, nullptr};
    EXPECT_FALSE(F()->BuildSignedRequest(row.withKey ? m_d.data() : nullptr, row.withKey ? (DWORD)m_d.size() : 0,
                                         m_public, m_publicLength, m_parameters.get(), nullptr, FALSE, row.binding,
                                         &out));
    EXPECT_EQ(out.data, nullptr);
  }
}

}  // namespace
