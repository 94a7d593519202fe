/*
 * Makes DSTU 4145 key pairs, keeps them in a ProtectedStore under a tag, and signs or agrees
 * shared keys with them. Work with a stored key starts in FindKey, which loads the record and
 * accepts it only for the curve the caller names; the arithmetic then runs in algobase through the
 * function table that Algo fills. The lambdas given to Run return KM_ codes, and the methods
 * around them turn KM_OK into TRUE and the rest into FALSE. Key making has an order: a new
 * signature key drops the stored key-agreement key, so a separate agreement key has to be made
 * second.
 */
#include "ProtectedKeyDevice.h"

#include <openssl/rand.h>

#include <cstring>
#include <type_traits>

#include "algobase/Dstu4145Api.h"
#include "algobase/Gost28147Api.h"

namespace tokenio {

namespace {

// The capability queries the device answers yes to (the code is in the
// record's last word when the parameters are empty).
const DWORD kQueryRawSharedKey = 3;
const DWORD kQueryKeyAgreement = 5;
// Matches FindKey, where the signature key serves as long as no key-agreement key is stored.
const DWORD kQuerySignatureKeyAgrees = 6;
const DWORD kQueryPublicKey = 11;
// Sign takes hashes of 1 to 64 bytes, not just the 32 that SignHash passes.
const DWORD kQueryLongHash = 17;

// Bit 31 of the curve's A marks parameters handed to a key device.
const uint32_t kKeyDeviceFlag = 0x80000000u;

// A verification block (the caller's public key instead of ours) carries
// this where the parameters hold the cofactor.
const uint32_t kVerifyMarker = 0xFFFFFFFFu;

// The same size for every curve: callers' public key buffers are read and written at this full
// length.
const size_t kPublicKey = DSTU4145_PUBLIC_KEY_BYTES;
// Reached by an N of 768 bits: (768 + 15) / 16 = 48, doubled 96. An N of 769 bits would need 98
// bytes and is refused.
const size_t kMaxPrivateKey = 96;

// Works on a copy, so the caller's flag survives. Stored parameters are plain too, and a key is
// therefore found whether or not the caller set the flag.
DSTU4145Parameters Plain(const DSTU4145Parameters& parameters) {
  DSTU4145Parameters p = parameters;
  p.A &= ~kKeyDeviceFlag;
  return p;
}

// The same curve; a cofactor of 0 (not known, as in parameters read from a
// certificate) matches any.
bool SameCurve(const DSTU4145Parameters& a, const DSTU4145ParametersRecord& ar, const DSTU4145Parameters& b,
               const DSTU4145ParametersRecord& br) {
  DSTU4145Parameters pa = Plain(a), pb = Plain(b);
  // Zeroing both sides takes the cofactor out of the comparison: 4 against 0 matches, while 2
  // against 4 still differs.
  if (pa.Cofactor == 0 || pb.Cofactor == 0) pa.Cofactor = pb.Cofactor = 0;
  // The record's Value is left out on purpose: the stored one holds the bit length of N, while the
  // caller's need not have been filled in yet.
  return memcmp(&pa, &pb, sizeof(pa)) == 0 && memcmp(ar.BasePoint, br.BasePoint, sizeof(ar.BasePoint)) == 0 &&
         memcmp(ar.N, br.N, sizeof(ar.N)) == 0;
}

// L = 2 ceil(bits(N) / 16): the length of private keys and signature halves.
size_t PrivateKeyLength(uint32_t bits) { return 2 * ((bits + 15) / 16); }

}  // namespace

// One key pair with the curve it belongs to. Store and Load must stay mirror images, and since the
// two structures are copied as raw memory, a change to their layout makes records already on a
// medium unreadable.
struct ProtectedKeyDevice::Key {
  // Kept without the key device flag, as Generate passes them through Plain first.
  DSTU4145Parameters parameters = {};
  // Its Value is the bit length of N, which Sign hands back to the caller.
  DSTU4145ParametersRecord record = {};
  // Exactly L bytes, so twice its size is the length of a signature.
  ov::SecureBytes d;
  BYTE publicKey[kPublicKey] = {};

  // Lays the record out as parameters, curve record, a 4-byte length n, n bytes of private key,
  // then the public key. Only the private key varies in size, hence the length in front of it.
  void Store(ov::SecureBytes& out) const {
    const uint32_t n = static_cast<uint32_t>(d.size());
    out.Reset(sizeof(parameters) + sizeof(record) + 4 + d.size() + kPublicKey);
    uint8_t* p = out.data();
    memcpy(p, &parameters, sizeof(parameters));
    // p moves on inside the argument, so each copy starts where the previous field ended.
    memcpy(p += sizeof(parameters), &record, sizeof(record));
    memcpy(p += sizeof(record), &n, 4);
    memcpy(p += 4, d.data(), d.size());
    memcpy(p + d.size(), publicKey, kPublicKey);
  }
  // Every size check comes before the first copy, so a refused record leaves the Key as it was.
  bool Load(const ov::SecureBytes& in) {
    const size_t fixed = sizeof(parameters) + sizeof(record) + 4;
    // The length word can be read only once the record is known to hold all the fixed fields.
    if (in.size() < fixed + kPublicKey) return false;
    uint32_t n = 0;
    memcpy(&n, in.data() + sizeof(parameters) + sizeof(record), 4);
    // The total has to match to the byte. A record with n = 34 must be exactly 34 bytes longer
    // than its fixed fields and public key; a shorter or longer one is refused.
    if (n == 0 || n > kMaxPrivateKey || in.size() != fixed + n + kPublicKey) return false;
    memcpy(&parameters, in.data(), sizeof(parameters));
    memcpy(&record, in.data() + sizeof(parameters), sizeof(record));
    d.Assign(in.data() + fixed, n);
    memcpy(publicKey, in.data() + fixed + n, kPublicKey);
    return true;
  }
};

namespace {

// A handle of algobase (a state, a generator), released on every path.
template <class ReleaseFn>
class Owned {
 public:
  Owned(HANDLE h, ReleaseFn release) : m_h(h), m_release(release) {}
  ~Owned() {
    if (m_h != nullptr) m_release(m_h);
  }
  // A copy would release the same handle a second time.
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  HANDLE h() const { return m_h; }

 private:
  HANDLE m_h;
  ReleaseFn m_release;
};

// A DSTU 4145 generator seeded afresh from the system's random bytes.
HANDLE NewGenerator(PFN_DSTU4145PseudoRNGInitialize initialize) {
  // 48 bytes split at offsets 0, 8 and 16: two parts of 8 bytes and a last one of 32.
  ov::SecureArray<48> seed;
  // No generator is made from a seed that was not filled; callers test for the null handle before
  // they use it.
  if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1) return nullptr;
  return initialize(seed.data(), seed.data() + 8, seed.data() + 16, nullptr);
}

}  // namespace

// The function pointers in m_algo point into this library, so it stays loaded as long as the
// device lives.
ProtectedKeyDevice::~ProtectedKeyDevice() {
  if (m_algobase != nullptr) FreeLibrary(m_algobase);
}

const ProtectedKeyDevice::Algorithms* ProtectedKeyDevice::Algo() {
  // m_algo is assigned only as a whole, after every lookup succeeded, so one non-null member
  // proves the full table.
  if (m_algo.sign != nullptr) return &m_algo;
  // The library handle is kept even when a lookup fails later; the next call then repeats the
  // lookups without loading it again.
  if (m_algobase == nullptr && (m_algobase = LoadLibrary("algobase.dylib")) == nullptr) return nullptr;
  Algorithms a;
  // Casts to the type of the member it fills, so each name has to stand beside the member with the
  // matching signature; the compiler cannot notice a mix-up.
  auto get = [&](auto& pfn, const char* name) {
    pfn = reinterpret_cast<std::remove_reference_t<decltype(pfn)>>(GetProcAddress(m_algobase, name));
    return pfn != nullptr;
  };
  bool ok = get(a.acquire, "DSTU4145AcquireState") && get(a.release, "DSTU4145ReleaseState") &&
            get(a.set, "DSTU4145SetStateParameters") && get(a.get, "DSTU4145GetStateParameters") &&
            get(a.generate, "DSTU4145GenerateParameters") && get(a.prngInitialize, "DSTU4145PseudoRNGInitialize") &&
            get(a.prngDeinitialize, "DSTU4145PseudoRNGDeinitialize") && get(a.sharedKey, "ECDHCalculateSharedKey") &&
            get(a.cipherAcquire, "GOST28147AcquireState") && get(a.cipherRelease, "GOST28147ReleaseState") &&
            get(a.cipherSet, "GOST28147SetStateParameters") && get(a.cipherGet, "GOST28147GetStateParameters") &&
            get(a.encrypt, "GOST28147EncryptDataSSMode") && get(a.decrypt, "GOST28147DecryptDataSSMode") &&
            get(a.mac, "GOST28147GetDataMAC") && get(a.sign, "DSTU4145SignHash");
  if (!ok) return nullptr;
  m_algo = a;
  return &m_algo;
}

BOOL ProtectedKeyDevice::GenerateSequence(BYTE* buffer, DWORD length) {
  // RAND_bytes takes an int, and a length of 0x80000000 or more would not fit one. A null buffer
  // fails even for length 0.
  if (buffer == nullptr || length > 0x7FFFFFFF) return FALSE;
  return length == 0 || RAND_bytes(buffer, static_cast<int>(length)) == 1;
}

// On false, key may still have been loaded with a key of another curve, so callers must use it
// only after true.
bool ProtectedKeyDevice::FindKey(const DSTU4145Parameters* pParameters, const DSTU4145ParametersRecord* pRecord,
                                 DWORD tag, Key& key) {
  if (pParameters == nullptr || pRecord == nullptr || !m_store.IsOpen()) return false;
  const ov::SecureBytes* stored = m_store.Get(tag);
  if (stored == nullptr && tag == ProtectedStore::kKeyAgreementKey) stored = m_store.Get(ProtectedStore::kSignatureKey);
  return stored != nullptr && key.Load(*stored) && SameCurve(key.parameters, key.record, *pParameters, *pRecord);
}

// Serves three requests: a capability query when M is 0, a probe of the parameters when pPublicKey
// is null, and otherwise the making and storing of a key pair under tag. The caller's record and
// public key buffer change only once everything has succeeded.
BOOL ProtectedKeyDevice::Generate(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord, BYTE* pPublicKey,
                                  DWORD tag) {
  return Run([&]() -> DWORD {
           if (pParameters == nullptr || pRecord == nullptr) return KM_E_BAD_PARAMETER;
           // Queries are answered before algobase or the store is looked at, so they work on a
           // medium that is not open.
           if (pParameters->M == 0) {
             const DWORD code = pRecord->Value;
             return code == kQueryRawSharedKey || code == kQueryKeyAgreement || code == kQuerySignatureKeyAgrees ||
                            code == kQueryPublicKey || code == kQueryLongHash
                        ? KM_OK
                        : KM_E_NOT_SUPPORTED;
           }
           const Algorithms* a = Algo();
           if (a == nullptr || !m_store.IsOpen()) return KM_E_NOT_OPEN;
           Key key;
           key.parameters = Plain(*pParameters);
           key.record = *pRecord;
           Owned<PFN_DSTU4145ReleaseState> state(a->acquire(DSTU4145_MODE_COMPUTE, 0), a->release);
           Owned<PFN_DSTU4145PseudoRNGDeinitialize> generator(NewGenerator(a->prngInitialize), a->prngDeinitialize);
           uint32_t bits = 0;
           // The curve has to be in the state before bits is read from it. The length check also
           // keeps the later copy out of d within its 96 bytes.
           if (state.h() == nullptr || generator.h() == nullptr ||
               !a->set(state.h(), &key.parameters, DSTU4145_KIND_PARAMETERS) ||
               !a->set(state.h(), &key.record, DSTU4145_KIND_RECORD) ||
               !a->get(state.h(), &bits, DSTU4145_KIND_VALUE) || PrivateKeyLength(bits) > kMaxPrivateKey)
             return KM_E_FAILED;
           // Without an output the caller only asks whether the device
           // makes keys on these parameters: the keys it holds stay.
           if (pPublicKey == nullptr) return KM_OK;
           // The generator is attached only now, since the probe above needs no random numbers
           // from it.
           if (!a->set(state.h(), generator.h(), DSTU4145_KIND_GENERATOR) ||
               !a->generate(state.h(), DSTU4145_GENERATE_KEY_PAIR))
             return KM_E_FAILED;
           ov::SecureArray<kMaxPrivateKey> d;
           if (!a->get(state.h(), d.data(), DSTU4145_KIND_PRIVATE_KEY) ||
               !a->get(state.h(), key.publicKey, DSTU4145_KIND_PUBLIC_KEY))
             return KM_E_FAILED;
           // Cuts the buffer down to L: for bits = 257, (257 + 15) / 16 = 17, so 34 of the 96
           // bytes are kept.
           key.d.Assign(d.data(), PrivateKeyLength(bits));
           key.record.Value = bits;
           ov::SecureBytes record;
           key.Store(record);
           // The key is stored before the public key is given out, so a caller never gets the
           // public half of a key the medium failed to keep.
           DWORD result = m_store.Put(tag, record.data(), record.size());
           if (result != KM_OK) return result;
           // A key-agreement key of the old signature key would otherwise
           // stand in for the new one; a new one, if any, follows.
           if (tag == ProtectedStore::kSignatureKey) {
             result = m_store.Remove(ProtectedStore::kKeyAgreementKey);
             // KM_E_NO_DATA is the usual case here: there was no separate key-agreement key to
             // remove.
             if (result != KM_OK && result != KM_E_NO_DATA) return result;
           }
           memcpy(pPublicKey, key.publicKey, kPublicKey);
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

// Looks for the signature key first and turns to the key-agreement key only when the first is
// missing or on another curve. The signature is built in a local buffer, so a failure leaves
// pSignature untouched.
BOOL ProtectedKeyDevice::Sign(const DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                              DWORD dwHashLength, const BYTE* pHash, BYTE* pSignature) {
  return Run([&]() -> DWORD {
           // The upper bound is the size of the local hash buffer that the bytes are copied into.
           if (pHash == nullptr || pSignature == nullptr || dwHashLength == 0 || dwHashLength > 64)
             return KM_E_BAD_PARAMETER;
           Key key;
           const Algorithms* a = Algo();
           // A key-agreement key of another curve signs too: its own
           // certificate request needs it.
           if (a == nullptr || (!FindKey(pParameters, pRecord, ProtectedStore::kSignatureKey, key) &&
                                !FindKey(pParameters, pRecord, ProtectedStore::kKeyAgreementKey, key)))
             return KM_E_NO_DATA;
           ov::SecureArray<64> hash;
           memcpy(hash.data(), pHash, dwHashLength);
           // The length goes to algobase in 32-bit words, rounded up: 20 bytes make 5 words, 33
           // make 9. The usual 32 bytes make 8, and for these the word count is not set below.
           const uint32_t words = static_cast<uint32_t>((dwHashLength + 3) / 4);
           Owned<PFN_DSTU4145ReleaseState> state(a->acquire(DSTU4145_MODE_COMPUTE, 0), a->release);
           Owned<PFN_DSTU4145PseudoRNGDeinitialize> generator(NewGenerator(a->prngInitialize), a->prngDeinitialize);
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
           // Two halves of L bytes each: with a 34-byte private key the caller's buffer must take
           // 68 bytes.
           memcpy(pSignature, signature, 2 * key.d.size());
           // Gives the caller the bit length of N, from which the length of the signature follows.
           pRecord->Value = key.record.Value;
           return KM_OK;
         }) == KM_OK;
}

// Only the case of both pointers null is a question; a single null pointer is refused by Sign as a
// bad parameter.
BOOL ProtectedKeyDevice::SignHash(const void* pParametersOrBlock, DSTU4145ParametersRecord* pRecord, const BYTE* pHash,
                                  BYTE* pSignature) {
  if (pParametersOrBlock == nullptr) return FALSE;
  // Asked whether it keeps its current signature keys while new ones are
  // made: a new signature key replaces the stored one here, so it does not.
  if (pHash == nullptr && pSignature == nullptr) return FALSE;
  const DSTU4145Parameters* pParameters = static_cast<const DSTU4145Parameters*>(pParametersOrBlock);
  // The device does not verify (it says so when asked): the facade does.
  if (pParameters->Cofactor == kVerifyMarker) return FALSE;
  // This entry has no length argument, so pHash must point to 32 bytes; other lengths come in
  // through SignHashEx.
  return Sign(pParameters, pRecord, 32, pHash, pSignature);
}

BOOL ProtectedKeyDevice::SignHashEx(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                    DWORD dwHashLength, const BYTE* pHash, BYTE* pSignature) {
  return Sign(pParameters, pRecord, dwHashLength, pHash, pSignature);
}

// Hands back the S-box along with the key, so that wrapping and unwrapping encrypt under the same
// table that the agreement used.
bool ProtectedKeyDevice::SharedKey(const DSTU4145Parameters* pParameters, const DSTU4145ParametersRecord* pRecord,
                                   const BYTE* pPeerPublicKey, const BYTE* pUKM, ov::SecureBytes& sbox, BYTE* pShared) {
  Key key;
  const Algorithms* a = Algo();
  if (a == nullptr || pPeerPublicKey == nullptr ||
      !FindKey(pParameters, pRecord, ProtectedStore::kKeyAgreementKey, key))
    return false;
  // The S-box is stored once for the medium and not per key. With none stored, sbox keeps its
  // empty state and algobase gets a null pointer.
  const ov::SecureBytes* stored = m_store.Get(ProtectedStore::kGostSBox);
  if (stored != nullptr) sbox = *stored;
  return a->sharedKey(&key.parameters, &key.record, key.d.data(), pPeerPublicKey, pUKM,
                      sbox.empty() ? nullptr : sbox.data(), nullptr, pShared) != FALSE;
}

// With a MAC buffer, pKey is the plain key on entry and the wrapped one on return; without, it is
// output only and receives the 32 raw bytes.
BOOL ProtectedKeyDevice::WrapSharedKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                       const BYTE* pPeerPublicKey, BYTE* pUKM, BYTE* pKey, DWORD dwKeyLength,
                                       BYTE* pMAC) {
  // The raw key needs room for 32 bytes. A key to be wrapped must be whole 8-byte blocks, as
  // simple substitution has no padding: 32 passes, 20 does not.
  if (pKey == nullptr || (pMAC == nullptr && dwKeyLength < 32) || (pMAC != nullptr && dwKeyLength % 8 != 0))
    return FALSE;
  return Run([&]() -> DWORD {
           ov::SecureArray<32> shared;
           ov::SecureBytes sbox;
           if (!SharedKey(pParameters, pRecord, pPeerPublicKey, pUKM, sbox, shared.data())) return KM_E_FAILED;
           // Without a MAC the caller asked for the raw shared key.
           if (pMAC == nullptr) {
             memcpy(pKey, shared.data(), shared.size());
             return KM_OK;
           }
           // The key is protected as the provider facade protects data: the
           // MAC of the plain key, then the key encrypted in simple
           // substitution, both under the shared key.
           const Algorithms* a = Algo();
           Owned<PFN_GOST28147ReleaseState> cipher(a->cipherAcquire(), a->cipherRelease);
           // The MAC has to be taken and read out before encrypt, which overwrites the plain key
           // in place. The units differ: a 32-byte key counts as 32 for mac but as 4 blocks for
           // encrypt.
           bool ok = cipher.h() != nullptr &&
                     a->cipherSet(cipher.h(), sbox.empty() ? nullptr : sbox.data(), GOST28147_KIND_SBOX) &&
                     a->cipherSet(cipher.h(), shared.data(), GOST28147_KIND_KEY) &&
                     a->mac(pKey, static_cast<UINT>(dwKeyLength), cipher.h()) &&
                     a->cipherGet(cipher.h(), pMAC, GOST28147_KIND_MAC) &&
                     a->encrypt(pKey, static_cast<UINT>(dwKeyLength / 8), cipher.h());
           return ok ? KM_OK : KM_E_FAILED;
         }) == KM_OK;
}

// Reverses the MAC form of WrapSharedKey: it agrees the same shared key, decrypts, and compares
// the MAC of the result with the one given.
BOOL ProtectedKeyDevice::UnwrapSharedKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                         const BYTE* pPeerPublicKey, const BYTE* pUKM, BYTE* pWrappedKey,
                                         DWORD dwKeyLength, const BYTE* pMAC) {
  // Accepts whole blocks from 8 to 1024 bytes. Unlike in WrapSharedKey the MAC is required, so
  // there is no raw form here.
  if (pWrappedKey == nullptr || pMAC == nullptr || dwKeyLength == 0 || dwKeyLength % 8 != 0 || dwKeyLength > 1024)
    return FALSE;
  return Run([&]() -> DWORD {
           ov::SecureArray<32> shared;
           ov::SecureBytes sbox;
           if (!SharedKey(pParameters, pRecord, pPeerPublicKey, pUKM, sbox, shared.data())) return KM_E_FAILED;
           const Algorithms* a = Algo();
           Owned<PFN_GOST28147ReleaseState> cipher(a->cipherAcquire(), a->cipherRelease);
           // Decrypted into a copy: a wrong MAC leaves the key as given.
           ov::SecureBytes plain(pWrappedKey, dwKeyLength);
           BYTE mac[4] = {};
           // Decryption comes before the MAC because the MAC covers the plain key, not the wrapped
           // one.
           bool ok = cipher.h() != nullptr &&
                     a->cipherSet(cipher.h(), sbox.empty() ? nullptr : sbox.data(), GOST28147_KIND_SBOX) &&
                     a->cipherSet(cipher.h(), shared.data(), GOST28147_KIND_KEY) &&
                     a->decrypt(plain.data(), static_cast<UINT>(dwKeyLength / 8), cipher.h()) &&
                     a->mac(plain.data(), static_cast<UINT>(dwKeyLength), cipher.h()) &&
                     a->cipherGet(cipher.h(), mac, GOST28147_KIND_MAC);
           // All 4 bytes of the MAC must match before the plain key replaces the wrapped one.
           if (!ok || memcmp(mac, pMAC, sizeof(mac)) != 0) return KM_E_FAILED;
           memcpy(pWrappedKey, plain.data(), dwKeyLength);
           return KM_OK;
         }) == KM_OK;
}

BOOL ProtectedKeyDevice::CheckKey(const DSTU4145Parameters* pParameters, const DSTU4145ParametersRecord* pRecord,
                                  const BYTE* pPublicKey, DWORD tag) {
  Key key;
  return Run([&]() -> DWORD {
           if (!FindKey(pParameters, pRecord, tag, key)) return KM_E_NO_DATA;
           // Without a public key to compare, finding a key for these parameters is enough.
           return pPublicKey == nullptr || memcmp(pPublicKey, key.publicKey, kPublicKey) == 0 ? KM_OK : KM_E_FAILED;
         }) == KM_OK;
}

// Reads the public key out of the stored record, so algobase need not be loaded for it.
BOOL ProtectedKeyDevice::PublicKeyOf(const DSTU4145Parameters* pParameters, const DSTU4145ParametersRecord* pRecord,
                                     BYTE* pPublicKey, DWORD tag) {
  Key key;
  if (pPublicKey == nullptr) return FALSE;
  return Run([&]() -> DWORD {
           if (!FindKey(pParameters, pRecord, tag, key)) return KM_E_NO_DATA;
           memcpy(pPublicKey, key.publicKey, kPublicKey);
           return KM_OK;
         }) == KM_OK;
}

BOOL ProtectedKeyDevice::CheckPrivateKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                         const BYTE* pPublicKey) {
  return CheckKey(pParameters, pRecord, pPublicKey, ProtectedStore::kSignatureKey);
}

// Through FindKey this also succeeds with the signature key when no key-agreement key is stored.
BOOL ProtectedKeyDevice::CheckKeyAgreementPrivateKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                                     const BYTE* pPublicKey) {
  return CheckKey(pParameters, pRecord, pPublicKey, ProtectedStore::kKeyAgreementKey);
}

BOOL ProtectedKeyDevice::GetPublicKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                      BYTE* pPublicKey) {
  return PublicKeyOf(pParameters, pRecord, pPublicKey, ProtectedStore::kSignatureKey);
}

BOOL ProtectedKeyDevice::GetKeyAgreementPublicKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                                  BYTE* pPublicKey) {
  return PublicKeyOf(pParameters, pRecord, pPublicKey, ProtectedStore::kKeyAgreementKey);
}

// Of the S-boxes handed over for key generation, the GOST one protects
// wrapped keys later; the others are for devices that compute with them.
BOOL ProtectedKeyDevice::PassValues(void* pValue1, void* pValue2, void* pValue3, void* pValue4) {
  (void)pValue1;
  (void)pValue3;
  (void)pValue4;
  // No S-box is not an error, and a table stored earlier stays in force.
  if (pValue2 == nullptr) return TRUE;
  // Reads GOST28147_SBOX_SIZE bytes from the caller. SharedKey picks the table up from the store,
  // so it applies to later agreements with keys made before this call as well.
  return m_store.Put(ProtectedStore::kGostSBox, static_cast<const uint8_t*>(pValue2), GOST28147_SBOX_SIZE) == KM_OK;
}

// Always refused, with the buffer left as it was.
BOOL ProtectedKeyDevice::GetKeyDataValue(BYTE*) { return FALSE; }

// The ECDHUA, ECDHKDF and CoupleMakeSignS calls are refused outright: they touch no output and
// leave the store alone, so a FALSE from them says nothing about the keys.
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
                                                const BYTE*, DWORD, const BYTE*, DWORD, const BYTE*, BYTE*, DWORD*) {
  return FALSE;
}

}  // namespace tokenio
