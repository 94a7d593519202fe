// Opening national envelopes by the own entry however it names the
// certificate (issuer and serial or key identifier), and through a parameter
// binding instead of a key value.
//
// Every party holds the same key pair (see SPKIFormatsNationalParty.h), so
// who opens an envelope is decided only by the entry that names the
// certificate.

#include <gtest/gtest.h>

#include "formats/envelopes/Envelope.h"
#include "formats/envelopes/EnvelopeRecords.h"
#include "formats/testing/SPKIFormatsNationalParty.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/testing/CSPTestSupport.h"

namespace {

using spkiparty::Party;
using spkisigning::AsBlob;
using spkitest::Bytes;

class EnvelopeOpening : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(m_env.Start(&why)) << why;
    m_own = spkiparty::NationalParty(m_env, 0x10, 0x62, "Own");
    m_other = spkiparty::NationalParty(m_env, 0x10, 0x71, "Other");
    ASSERT_TRUE(m_own.key && m_other.key);
  }
  SPKIFormats* F() { return m_env.Formats(); }

  PKIRef<IPKIEnvelopedData> RoundTrip(IPKIEnvelopedData* ed) { return spkiparty::EnvelopeReadBack(m_env, ed); }
  // Signed content comes back as it went in.
  bool Develops(IPKIEnvelopedData* ed, const Party& p, const Bytes& want) {
    BOOL signedFlag = FALSE;
    Blob out = {0, nullptr};
    if (!F()->DevelopEnvelopedContent(ed, p.key.get(), p.cert.get(), nullptr, 0, &signedFlag, &out)) return false;
    return m_env.Take(out) == want && signedFlag;
  }
  // The same through the content developer that takes no binding.
  bool DevelopsContent(IPKIEnvelopedData* ed, const Party& p, const Bytes& want) {
    BOOL signedFlag = FALSE;
    Blob out = {0, nullptr};
    if (!F()->DevelopEnvelopedDataContent(ed, p.key.get(), p.cert.get(), nullptr, &signedFlag, &out)) return false;
    return m_env.Take(out) == want && signedFlag;
  }

  spkisigning::SigningEnvironment m_env;
  Party m_own, m_other;
};

// Recipients added by key identifier (kinds 2 and 3) open like those named
// by issuer and serial, for both national content ciphers; a certificate
// with another identifier does not.
TEST_F(EnvelopeOpening, OwnEntryNamedEitherWayOpens) {
  Bytes content(1500);
  for (size_t i = 0; i < content.size(); ++i) content[i] = (uint8_t)(i * 5 + 3);
  for (DWORD cipher : {(DWORD)PKI_CIPHER_GOST28147, (DWORD)PKI_CIPHER_DSTU7624}) {
    for (DWORD kind : {1u, 2u, 3u, 4u}) {
      SCOPED_TRACE(testing::Message() << "cipher " << cipher << " kind " << kind);
      Blob b = AsBlob(content);
      PKIRef<IPKIEnvelopedData> ed;
      ASSERT_TRUE(F()->EnvelopBlobForRecipient(cipher, &b, TRUE, nullptr, m_own.cert.get(), ed.out()));
      ASSERT_TRUE(F()->AddRecipient(ed.get(), m_own.cert.get(), kind));
      PKIRef<IPKIEnvelopedData> read = RoundTrip(ed.get());
      ASSERT_TRUE(read);
      EXPECT_TRUE(Develops(read.get(), m_own, content));
      EXPECT_TRUE(DevelopsContent(read.get(), m_own, content));
      EXPECT_TRUE(F()->OpenEnvelopedContentKey(read.get(), m_own.key.get(), nullptr, m_own.cert.get(), nullptr));
      EXPECT_FALSE(Develops(read.get(), m_other, content));
      EXPECT_FALSE(DevelopsContent(read.get(), m_other, content));
      EXPECT_FALSE(F()->OpenEnvelopedContentKey(read.get(), m_other.key.get(), nullptr, m_other.cert.get(), nullptr));
    }
  }
}

// A key device that holds the key-agreement key d and computes with the
// real provider; it answers the public-key and KDF capability queries.
class AgreementDevice final : public csptest::RecordingDevice {
 public:
  AgreementDevice(CSP* csp, Bytes d) : m_csp(csp), m_d(std::move(d)) { answeredCodes = {11, 21}; }
  BOOL GetKeyAgreementPublicKey(DSTU4145Parameters* p, DSTU4145ParametersRecord* r, BYTE* pub) override {
    RecordingDevice::GetKeyAgreementPublicKey(p, r, pub);
    return !bRefuse && m_csp->DSTU4145GetKeyAgreementPublicKey(p, r, m_d.data(), pub) == CSP_OK;
  }
  BOOL ECDHUAWrapSharedKey(DSTU4145Parameters* p, DSTU4145ParametersRecord* r, const BYTE* peer, DWORD e1,
                           const BYTE* e2, DWORD e3, const BYTE* e4, const BYTE* e6, BYTE* e7, BYTE* e8) override {
    RecordingDevice::ECDHUAWrapSharedKey(p, r, peer, e1, e2, e3, e4, e6, e7, e8);
    return !bRefuse && m_csp->ECDHUAWrapSharedKey(p, r, m_d.data(), peer, e1, e2, e3, e4, nullptr, e6, e7, e8) == CSP_OK;
  }
  BOOL ECDHUAUnwrapSharedKey(DSTU4145Parameters* p, DSTU4145ParametersRecord* r, const BYTE* peer, DWORD e1,
                             const BYTE* e2, DWORD e3, const BYTE* e4, const BYTE* e6, BYTE* e7, BYTE* e8) override {
    RecordingDevice::ECDHUAUnwrapSharedKey(p, r, peer, e1, e2, e3, e4, e6, e7, e8);
    return !bRefuse &&
           m_csp->ECDHUAUnwrapSharedKey(p, r, m_d.data(), peer, e1, e2, e3, e4, nullptr, e6, e7, e8) == CSP_OK;
  }
  BOOL ECDHKDFWrapSharedKey(DSTU4145Parameters* p, DSTU4145ParametersRecord* r, const BYTE* peer, DWORD e1,
                            const BYTE* e2, DWORD e3, const BYTE* e4, DWORD e5, BYTE* e6, DWORD e7,
                            DWORD* e8) override {
    RecordingDevice::ECDHKDFWrapSharedKey(p, r, peer, e1, e2, e3, e4, e5, e6, e7, e8);
    return !bRefuse && m_csp->ECDHKDFWrapSharedKey(p, r, m_d.data(), peer, e1, e2, e3, e4, e5, e6, e7, e8) == CSP_OK;
  }
  BOOL ECDHKDFUnwrapSharedKey(DSTU4145Parameters* p, DSTU4145ParametersRecord* r, const BYTE* peer, DWORD e1,
                              const BYTE* e2, DWORD e3, const BYTE* e4, DWORD e5, const BYTE* e6, BYTE* e7,
                              DWORD* e8) override {
    RecordingDevice::ECDHKDFUnwrapSharedKey(p, r, peer, e1, e2, e3, e4, e5, e6, e7, e8);
    return !bRefuse &&
           m_csp->ECDHKDFUnwrapSharedKey(p, r, m_d.data(), peer, e1, e2, e3, e4, e5, e6, e7, e8) == CSP_OK;
  }

 private:
  CSP* m_csp;
  Bytes m_d;
};

class EnvelopeOnDevice : public EnvelopeOpening {
 protected:
  void SetUp() override {
    EnvelopeOpening::SetUp();
    BYTE d[PKI_NATIONAL_KEY_MAX];
    DWORD length = sizeof d;
    ASSERT_EQ(m_own.key->GetKeyAgreementKey(d, &length), 0u);
    m_device.reset(new AgreementDevice(m_env.NationalProvider(), Bytes(d, d + length)));
  }
  // A binding to the own key as a key object whose set names the device:
  // the parameters object of the own certificate, given the set first.
  void BindToDevice(AlgorithmParametersBinding* binding, IKeyDevice* device) {
    BYTE key[PKI_NATIONAL_KEY_MAX];
    DWORD length = sizeof key;
    ASSERT_EQ(m_own.cert->GetNationalPublicKey(key, &length, m_keyObject.out()), 0u);
    PKIRef<IPKIKeyParameterSet> sets;
    ASSERT_EQ(m_keyObject->QueryInterface(PKI_IID_KEY_PARAMETER_SET, sets.outVoid()), 0u);
    AlgorithmParameterSet set = {nullptr, device, nullptr};
    ASSERT_EQ(sets->StoreSet(&set, 0x0B), 0u);
    AlgorithmParametersBinding::BindCSP(binding, m_env.NationalProvider(),
                                        reinterpret_cast<IPKIParameterObject*>(m_keyObject.get()), 1, 1);
    ASSERT_EQ(binding->initialised, 1u);
    ASSERT_EQ(binding->set.pKeyDevice, device);
  }
  // The content of an envelope whose content key is already open.
  Bytes OpenedContent(IPKIEnvelopedData* ed) {
    Blob out = {0, nullptr};
    int kind = -1;
    if (!spkienv::DecryptContent(F(), ed, [] { return (DWORD)0; }, &out, &kind)) return {};
    EXPECT_EQ(kind, 1);
    return m_env.Take(out);
  }

  std::unique_ptr<AgreementDevice> m_device;
  PKIRef<IPKIKeyParameters> m_keyObject;
};

// The own key stays on the device: 697 with a binding opens the content
// key there (never through a key value), for both national ciphers, and
// the content decrypts; a device that refuses opens nothing.
TEST_F(EnvelopeOnDevice, BindingOpensTheContentKeyOnTheDevice) {
  Bytes content(900, 0x5A);
  for (DWORD cipher : {(DWORD)PKI_CIPHER_GOST28147, (DWORD)PKI_CIPHER_DSTU7624}) {
    SCOPED_TRACE(cipher);
    Blob b = AsBlob(content);
    PKIRef<IPKIEnvelopedData> ed;
    ASSERT_TRUE(F()->EnvelopBlobForRecipient(cipher, &b, TRUE, nullptr, m_own.cert.get(), ed.out()));
    ASSERT_TRUE(F()->AddRecipient(ed.get(), m_own.cert.get(), 4));
    PKIRef<IPKIEnvelopedData> read = RoundTrip(ed.get());
    ASSERT_TRUE(read);
    AlgorithmParametersBinding binding;
    BindToDevice(&binding, m_device.get());
    const int unwrapOp = cipher == PKI_CIPHER_GOST28147 ? 10 : 25;
    int before = m_device->Count(unwrapOp);
    ASSERT_TRUE(F()->OpenEnvelopedContentKey(read.get(), nullptr, &binding, m_own.cert.get(), nullptr));
    EXPECT_EQ(m_device->Count(unwrapOp), before + 1);
    EXPECT_EQ(OpenedContent(read.get()), content);
    m_device->bRefuse = true;
    PKIRef<IPKIEnvelopedData> again = RoundTrip(ed.get());
    EXPECT_FALSE(F()->OpenEnvelopedContentKey(again.get(), nullptr, &binding, m_own.cert.get(), nullptr));
    m_device->bRefuse = false;
    // The binding names the own certificate's entry only.
    EXPECT_FALSE(F()->OpenEnvelopedContentKey(again.get(), nullptr, &binding, m_other.cert.get(), nullptr));
  }
}

// The sender's key stays on the device: 545 with a binding adds the
// recipient through it; the recipient develops with its own key. The
// originator is the device's public key.
TEST_F(EnvelopeOnDevice, BindingAddsARecipientFromTheDevice) {
  Bytes content(2100);
  for (size_t i = 0; i < content.size(); ++i) content[i] = (uint8_t)(i * 11);
  for (DWORD cipher : {(DWORD)PKI_CIPHER_GOST28147, (DWORD)PKI_CIPHER_DSTU7624}) {
    SCOPED_TRACE(cipher);
    Blob b = AsBlob(content);
    PKIRef<IPKIEnvelopedData> ed;
    ASSERT_TRUE(F()->EnvelopBlobForRecipient(cipher, &b, TRUE, nullptr, m_own.cert.get(), ed.out()));
    AlgorithmParametersBinding binding;
    BindToDevice(&binding, m_device.get());
    const int wrapOp = cipher == PKI_CIPHER_GOST28147 ? 9 : 24;
    ASSERT_TRUE(F()->AddRecipientWithKey(ed.get(), nullptr, &binding, m_own.cert.get()));
    EXPECT_EQ(m_device->Count(wrapOp), 1);
    EXPECT_EQ(m_device->Count(21), 1) << "the originator key comes from the device";
    m_device->calls.clear();
    PKIRef<IPKIEnvelopedData> read = RoundTrip(ed.get());
    ASSERT_TRUE(read);
    EXPECT_TRUE(Develops(read.get(), m_own, content));
    EXPECT_FALSE(Develops(read.get(), m_other, content));
  }
}

// 684 leaves the key value out and hands the binding's set to the
// parameters object; a binding without a key device adds no recipient and
// opens nothing.
TEST_F(EnvelopeOnDevice, RecordForABindingHoldsNoKeyValue) {
  AlgorithmParametersBinding binding;
  BindToDevice(&binding, m_device.get());
  PrivateKeyAgreementRecord record;
  memset(&record, 0x77, sizeof record);
  ASSERT_TRUE(F()->MakePrivateKeyAgreementRecordForBinding(&binding, m_other.cert.get(), &record));
  EXPECT_EQ(record.bits, 0u);
  EXPECT_EQ(record.longKey.length, 0u);
  ASSERT_TRUE(record.parameters);
  AlgorithmParametersBinding back;
  AlgorithmParametersBinding::BindCSP(&back, m_env.NationalProvider(),
                                      reinterpret_cast<IPKIParameterObject*>(record.parameters), 1, 0);
  EXPECT_EQ(back.set.pKeyDevice, m_device.get()) << "the record's parameters carry the device";
  F()->FreePrivateKeyAgreementRecord(&record);
  EXPECT_FALSE(record.parameters);
  EXPECT_FALSE(F()->MakePrivateKeyAgreementRecordForBinding(nullptr, m_other.cert.get(), &record));
  EXPECT_FALSE(F()->MakePrivateKeyAgreementRecordForBinding(&binding, nullptr, &record));

  AlgorithmParametersBinding plain;
  AlgorithmParametersBinding::BindCSP(&plain, m_env.NationalProvider(), nullptr, 1, 0);
  Bytes content(64, 1);
  Blob b = AsBlob(content);
  PKIRef<IPKIEnvelopedData> ed;
  ASSERT_TRUE(F()->EnvelopBlobForRecipient(PKI_CIPHER_GOST28147, &b, TRUE, nullptr, m_own.cert.get(), ed.out()));
  EXPECT_FALSE(F()->AddRecipientWithKey(ed.get(), nullptr, &plain, m_own.cert.get()));
  DWORD n = 9;
  ASSERT_EQ(ed->GetRecipientInfoCount(&n), 0u);
  EXPECT_EQ(n, 0u);
  ASSERT_TRUE(F()->AddRecipient(ed.get(), m_own.cert.get(), 4));
  EXPECT_FALSE(F()->OpenEnvelopedContentKey(ed.get(), nullptr, &plain, m_own.cert.get(), nullptr));
}

// The long-key readers: a key and a certificate key that fit the fixed
// field are no long keys.
TEST_F(EnvelopeOpening, NoKeyIsALongKey) {
  Blob blob = {5, (BYTE*)&blob};
  PKIRef<IPKIKeyParameters> parameters;
  EXPECT_FALSE(F()->PrepareLongKeyAgreement(m_own.key.get(), m_own.cert.get(), &blob, parameters.out()));
  EXPECT_EQ(blob.length, 0u);
  EXPECT_FALSE(blob.data);
  EXPECT_FALSE(parameters);
  EXPECT_FALSE(F()->PrepareLongCertificateKey(m_own.cert.get(), &blob, parameters.out()));
  EXPECT_FALSE(F()->PrepareLongKeyAgreement(nullptr, m_own.cert.get(), nullptr, nullptr));
  // The records still take the keys as values.
  PublicKeyAgreementRecord pub;
  ASSERT_TRUE(F()->MakePublicKeyAgreementRecord(m_own.cert.get(), &pub));
  EXPECT_GT(pub.bits, 0u);
  EXPECT_EQ(pub.longKey.length, 0u);
  F()->FreePublicKeyAgreementRecord(&pub);
}

}  // namespace
