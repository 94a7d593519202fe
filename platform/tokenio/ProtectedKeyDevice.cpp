#include "ProtectedKeyDevice.h"

#include <openssl/rand.h>

#include <cstring>
#include <type_traits>

#include "algobase/Dstu4145Api.h"

namespace tokenio {

namespace {

// The capability queries the device answers yes to (the code is in the
// record's last word when the parameters are empty).
const DWORD kQueryRawSharedKey = 3;
const DWORD kQueryPublicKey = 11;
const DWORD kQueryLongHash = 17;

// Bit 31 of the curve's A marks parameters handed to a key device.
const uint32_t kKeyDeviceFlag = 0x80000000u;

// A verification block (the caller's public key instead of ours) carries
// this where the parameters hold the cofactor.
const uint32_t kVerifyMarker = 0xFFFFFFFFu;

const size_t kPublicKey = DSTU4145_PUBLIC_KEY_BYTES;
const size_t kMaxPrivateKey = 96;

DSTU4145Parameters Plain(const DSTU4145Parameters& parameters) {
  DSTU4145Parameters p = parameters;
  p.A &= ~kKeyDeviceFlag;
  return p;
}

bool SameCurve(const DSTU4145Parameters& a, const DSTU4145ParametersRecord& ar, const DSTU4145Parameters& b,
               const DSTU4145ParametersRecord& br) {
  DSTU4145Parameters pa = Plain(a), pb = Plain(b);
  return memcmp(&pa, &pb, sizeof(pa)) == 0 && memcmp(ar.BasePoint, br.BasePoint, sizeof(ar.BasePoint)) == 0 &&
         memcmp(ar.N, br.N, sizeof(ar.N)) == 0;
}

// L = 2 ceil(bits(N) / 16): the length of private keys and signature halves.
size_t PrivateKeyLength(uint32_t bits) { return 2 * ((bits + 15) / 16); }

}  // namespace

struct ProtectedKeyDevice::Key {
  DSTU4145Parameters parameters = {};
  DSTU4145ParametersRecord record = {};
  ov::SecureBytes d;
  BYTE publicKey[kPublicKey] = {};

  void Store(ov::SecureBytes& out) const {
    const uint32_t n = static_cast<uint32_t>(d.size());
    out.Reset(sizeof(parameters) + sizeof(record) + 4 + d.size() + kPublicKey);
    uint8_t* p = out.data();
    memcpy(p, &parameters, sizeof(parameters));
    memcpy(p += sizeof(parameters), &record, sizeof(record));
    memcpy(p += sizeof(record), &n, 4);
    memcpy(p += 4, d.data(), d.size());
    memcpy(p + d.size(), publicKey, kPublicKey);
  }
  bool Load(const ov::SecureBytes& in) {
    const size_t fixed = sizeof(parameters) + sizeof(record) + 4;
    if (in.size() < fixed + kPublicKey) return false;
    uint32_t n = 0;
    memcpy(&n, in.data() + sizeof(parameters) + sizeof(record), 4);
    if (n == 0 || n > kMaxPrivateKey || in.size() != fixed + n + kPublicKey) return false;
    memcpy(&parameters, in.data(), sizeof(parameters));
    memcpy(&record, in.data() + sizeof(parameters), sizeof(record));
    d.Assign(in.data() + fixed, n);
    memcpy(publicKey, in.data() + fixed + n, kPublicKey);
    return true;
  }
};

namespace {

// A state of algobase, released on every path.
class State {
 public:
  State(PFN_DSTU4145AcquireState acquire, PFN_DSTU4145ReleaseState release)
      : m_h(acquire(DSTU4145_MODE_COMPUTE, 0)), m_release(release) {}
  ~State() {
    if (m_h != nullptr) m_release(m_h);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  HANDLE h() const { return m_h; }

 private:
  HANDLE m_h;
  PFN_DSTU4145ReleaseState m_release;
};

// A generator seeded afresh from the system's random bytes.
class Generator {
 public:
  Generator(PFN_DSTU4145PseudoRNGInitialize initialize, PFN_DSTU4145PseudoRNGDeinitialize deinitialize)
      : m_deinitialize(deinitialize) {
    ov::SecureArray<48> seed;
    if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) == 1)
      m_h = initialize(seed.data(), seed.data() + 8, seed.data() + 16, nullptr);
  }
  ~Generator() {
    if (m_h != nullptr) m_deinitialize(m_h);
  }
  Generator(const Generator&) = delete;
  Generator& operator=(const Generator&) = delete;
  HANDLE h() const { return m_h; }

 private:
  HANDLE m_h = nullptr;
  PFN_DSTU4145PseudoRNGDeinitialize m_deinitialize;
};

}  // namespace

ProtectedKeyDevice::~ProtectedKeyDevice() {
  if (m_algobase != nullptr) FreeLibrary(m_algobase);
}

const ProtectedKeyDevice::Algorithms* ProtectedKeyDevice::Algo() {
  if (m_algo.sign != nullptr) return &m_algo;
  if (m_algobase == nullptr && (m_algobase = LoadLibrary("algobase.dylib")) == nullptr) return nullptr;
  Algorithms a;
  auto get = [&](auto& pfn, const char* name) {
    pfn = reinterpret_cast<std::remove_reference_t<decltype(pfn)>>(GetProcAddress(m_algobase, name));
    return pfn != nullptr;
  };
  bool ok = get(a.acquire, "DSTU4145AcquireState") && get(a.release, "DSTU4145ReleaseState") &&
            get(a.set, "DSTU4145SetStateParameters") && get(a.get, "DSTU4145GetStateParameters") &&
            get(a.generate, "DSTU4145GenerateParameters") && get(a.prngInitialize, "DSTU4145PseudoRNGInitialize") &&
            get(a.prngDeinitialize, "DSTU4145PseudoRNGDeinitialize") &&
            get(a.sharedKey, "ECDHCalculateSharedKey") && get(a.sign, "DSTU4145SignHash");
  if (!ok) return nullptr;
  m_algo = a;
  return &m_algo;
}

BOOL ProtectedKeyDevice::GenerateSequence(BYTE* buffer, DWORD length) {
  if (buffer == nullptr || length > 0x7FFFFFFF) return FALSE;
  return length == 0 || RAND_bytes(buffer, static_cast<int>(length)) == 1;
}

bool ProtectedKeyDevice::FindKey(const DSTU4145Parameters* pParameters, const DSTU4145ParametersRecord* pRecord,
                                 DWORD tag, Key& key) const {
  if (pParameters == nullptr || pRecord == nullptr || !m_store.IsOpen()) return false;
  const ov::SecureBytes* stored = m_store.Get(tag);
  if (stored == nullptr && tag == ProtectedStore::kKeyAgreementKey)
    stored = m_store.Get(ProtectedStore::kSignatureKey);
  return stored != nullptr && key.Load(*stored) && SameCurve(key.parameters, key.record, *pParameters, *pRecord);
}

BOOL ProtectedKeyDevice::Generate(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                  BYTE* pPublicKey, DWORD tag) {
  return Run([&]() -> DWORD {
           if (pParameters == nullptr || pRecord == nullptr) return KM_E_BAD_PARAMETER;
           if (pParameters->M == 0) {
             const DWORD code = pRecord->Value;
             return code == kQueryRawSharedKey || code == kQueryPublicKey || code == kQueryLongHash ? KM_OK
                                                                                                    : KM_E_NOT_SUPPORTED;
           }
           const Algorithms* a = Algo();
           if (a == nullptr || !m_store.IsOpen()) return KM_E_NOT_OPEN;
           Key key;
           key.parameters = Plain(*pParameters);
           key.record = *pRecord;
           State state(a->acquire, a->release);
           Generator generator(a->prngInitialize, a->prngDeinitialize);
           uint32_t bits = 0;
           if (state.h() == nullptr || generator.h() == nullptr ||
               !a->set(state.h(), &key.parameters, DSTU4145_KIND_PARAMETERS) ||
               !a->set(state.h(), &key.record, DSTU4145_KIND_RECORD) ||
               !a->get(state.h(), &bits, DSTU4145_KIND_VALUE) || PrivateKeyLength(bits) > kMaxPrivateKey ||
               !a->set(state.h(), generator.h(), DSTU4145_KIND_GENERATOR) ||
               !a->generate(state.h(), DSTU4145_GENERATE_KEY_PAIR))
             return KM_E_FAILED;
           ov::SecureArray<kMaxPrivateKey> d;
           if (!a->get(state.h(), d.data(), DSTU4145_KIND_PRIVATE_KEY) ||
               !a->get(state.h(), key.publicKey, DSTU4145_KIND_PUBLIC_KEY))
             return KM_E_FAILED;
           key.d.Assign(d.data(), PrivateKeyLength(bits));
           key.record.Value = bits;
           ov::SecureBytes record;
           key.Store(record);
           DWORD result = m_store.Put(tag, record.data(), record.size());
           if (result != KM_OK) return result;
           if (pPublicKey != nullptr) memcpy(pPublicKey, key.publicKey, kPublicKey);
           pRecord->Value = bits;
           return KM_OK;
         }) == KM_OK;
}

BOOL ProtectedKeyDevice::GenerateKeys(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                      BYTE* pPublicKey) {
  return Generate(pParameters, pRecord, pPublicKey, ProtectedStore::kSignatureKey);
}

BOOL ProtectedKeyDevice::GenerateKeyAgreementKeys(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                                  BYTE* pPublicKey) {
  return Generate(pParameters, pRecord, pPublicKey, ProtectedStore::kKeyAgreementKey);
}

BOOL ProtectedKeyDevice::Sign(const DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                              DWORD dwHashLength, const BYTE* pHash, BYTE* pSignature) {
  return Run([&]() -> DWORD {
           if (pHash == nullptr || pSignature == nullptr || dwHashLength == 0 || dwHashLength > 64)
             return KM_E_BAD_PARAMETER;
           Key key;
           const Algorithms* a = Algo();
           if (a == nullptr || !FindKey(pParameters, pRecord, ProtectedStore::kSignatureKey, key)) return KM_E_NO_DATA;
           ov::SecureArray<64> hash;
           memcpy(hash.data(), pHash, dwHashLength);
           const uint32_t words = static_cast<uint32_t>((dwHashLength + 3) / 4);
           State state(a->acquire, a->release);
           Generator generator(a->prngInitialize, a->prngDeinitialize);
           BYTE signature[DSTU4145_MAX_SIGNATURE_BYTES] = {};
           bool ok = state.h() != nullptr && generator.h() != nullptr &&
                     a->set(state.h(), &key.parameters, DSTU4145_KIND_PARAMETERS) &&
                     a->set(state.h(), &key.record, DSTU4145_KIND_RECORD) &&
                     a->set(state.h(), key.d.data(), DSTU4145_KIND_PRIVATE_KEY) &&
                     a->set(state.h(), generator.h(), DSTU4145_KIND_GENERATOR) &&
                     (words == 8 || a->set(state.h(), &words, DSTU4145_KIND_HASH_WORDS)) &&
                     a->set(state.h(), hash.data(), DSTU4145_KIND_HASH) && a->sign(state.h()) &&
                     a->get(state.h(), signature, DSTU4145_KIND_SIGNATURE);
           if (!ok) return KM_E_FAILED;
           memcpy(pSignature, signature, 2 * key.d.size());
           pRecord->Value = key.record.Value;
           return KM_OK;
         }) == KM_OK;
}

BOOL ProtectedKeyDevice::SignHash(const void* pParametersOrBlock, DSTU4145ParametersRecord* pRecord,
                                  const BYTE* pHash, BYTE* pSignature) {
  if (pParametersOrBlock == nullptr) return FALSE;
  const DSTU4145Parameters* pParameters = static_cast<const DSTU4145Parameters*>(pParametersOrBlock);
  // The device does not verify (it says so when asked): the facade does.
  if (pParameters->Cofactor == kVerifyMarker) return FALSE;
  return Sign(pParameters, pRecord, 32, pHash, pSignature);
}

BOOL ProtectedKeyDevice::SignHashEx(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                    DWORD dwHashLength, const BYTE* pHash, BYTE* pSignature) {
  return Sign(pParameters, pRecord, dwHashLength, pHash, pSignature);
}

BOOL ProtectedKeyDevice::WrapSharedKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                       const BYTE* pPeerPublicKey, BYTE* pUKM, BYTE* pKey, DWORD dwKeyLength,
                                       BYTE* pMAC) {
  // Only the raw shared key is agreed here; wrapping stays with the facade.
  if (pMAC != nullptr || pPeerPublicKey == nullptr || pKey == nullptr || dwKeyLength < 32) return FALSE;
  return Run([&]() -> DWORD {
           Key key;
           const Algorithms* a = Algo();
           if (a == nullptr || !FindKey(pParameters, pRecord, ProtectedStore::kKeyAgreementKey, key))
             return KM_E_NO_DATA;
           return a->sharedKey(&key.parameters, &key.record, key.d.data(), pPeerPublicKey, pUKM, nullptr, nullptr,
                               pKey)
                      ? KM_OK
                      : KM_E_FAILED;
         }) == KM_OK;
}

BOOL ProtectedKeyDevice::UnwrapSharedKey(DSTU4145Parameters*, DSTU4145ParametersRecord*, const BYTE*, const BYTE*,
                                         BYTE*, DWORD, const BYTE*) {
  return FALSE;
}

BOOL ProtectedKeyDevice::CheckPrivateKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                         const BYTE* pPublicKey) {
  Key key;
  return Run([&]() -> DWORD {
           if (!FindKey(pParameters, pRecord, ProtectedStore::kSignatureKey, key)) return KM_E_NO_DATA;
           return pPublicKey == nullptr || memcmp(pPublicKey, key.publicKey, kPublicKey) == 0 ? KM_OK
                                                                                              : KM_E_FAILED;
         }) == KM_OK;
}

BOOL ProtectedKeyDevice::CheckKeyAgreementPrivateKey(DSTU4145Parameters* pParameters,
                                                     DSTU4145ParametersRecord* pRecord, const BYTE* pPublicKey) {
  Key key;
  return Run([&]() -> DWORD {
           if (!FindKey(pParameters, pRecord, ProtectedStore::kKeyAgreementKey, key)) return KM_E_NO_DATA;
           return pPublicKey == nullptr || memcmp(pPublicKey, key.publicKey, kPublicKey) == 0 ? KM_OK
                                                                                              : KM_E_FAILED;
         }) == KM_OK;
}

BOOL ProtectedKeyDevice::GetPublicKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                      BYTE* pPublicKey) {
  Key key;
  if (pPublicKey == nullptr) return FALSE;
  return Run([&]() -> DWORD {
           if (!FindKey(pParameters, pRecord, ProtectedStore::kSignatureKey, key)) return KM_E_NO_DATA;
           memcpy(pPublicKey, key.publicKey, kPublicKey);
           return KM_OK;
         }) == KM_OK;
}

BOOL ProtectedKeyDevice::GetKeyAgreementPublicKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                                  BYTE* pPublicKey) {
  Key key;
  if (pPublicKey == nullptr) return FALSE;
  return Run([&]() -> DWORD {
           if (!FindKey(pParameters, pRecord, ProtectedStore::kKeyAgreementKey, key)) return KM_E_NO_DATA;
           memcpy(pPublicKey, key.publicKey, kPublicKey);
           return KM_OK;
         }) == KM_OK;
}

// The S-boxes passed during key generation are for devices that compute
// with them; this one uses the standard ones.
BOOL ProtectedKeyDevice::PassValues(void*, void*, void*, void*) { return TRUE; }

BOOL ProtectedKeyDevice::GetKeyDataValue(BYTE*) { return FALSE; }

BOOL ProtectedKeyDevice::ECDHUAWrapSharedKey(DSTU4145Parameters*, DSTU4145ParametersRecord*, const BYTE*, DWORD,
                                             const BYTE*, DWORD, const BYTE*, const BYTE*, BYTE*, BYTE*) {
  return FALSE;
}

BOOL ProtectedKeyDevice::ECDHUAUnwrapSharedKey(DSTU4145Parameters*, DSTU4145ParametersRecord*, const BYTE*, DWORD,
                                               const BYTE*, DWORD, const BYTE*, const BYTE*, BYTE*, BYTE*) {
  return FALSE;
}

BOOL ProtectedKeyDevice::CoupleMakeSignS(DSTU4145Parameters*, DSTU4145ParametersRecord*, const BYTE*, const BYTE*,
                                         BYTE*) {
  return FALSE;
}

BOOL ProtectedKeyDevice::ECDHKDFWrapSharedKey(DSTU4145Parameters*, DSTU4145ParametersRecord*, const BYTE*, DWORD,
                                              const BYTE*, DWORD, const BYTE*, DWORD, BYTE*, DWORD, DWORD*) {
  return FALSE;
}

BOOL ProtectedKeyDevice::ECDHKDFUnwrapSharedKey(DSTU4145Parameters*, DSTU4145ParametersRecord*, const BYTE*, DWORD,
                                                const BYTE*, DWORD, const BYTE*, DWORD, const BYTE*, BYTE*,
                                                DWORD*) {
  return FALSE;
}

}  // namespace tokenio
