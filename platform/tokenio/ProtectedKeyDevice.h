/*
 * Declares a device that serves two interfaces, one for key operations and one for random bytes,
 * on top of a store owned by someone else. The public methods are thin: those that make, check or
 * read a key add a store tag and pass on to one private helper shared by the signature and
 * key-agreement variants. Operations the device does not offer are still overridden and return
 * FALSE. The function table and the library handle are filled on first use and shared by the later
 * calls.
 */
#pragma once
// The key device of a protected medium: DSTU 4145 keys made and kept in the
// medium's store, never handed out; it signs and agrees keys with them
// through algobase (loaded by name, as the providers load it) and draws
// random bytes from the system's generator.

#include "ProtectedStore.h"
#include "algobase/AlgobaseEntries.h"
#include "facades/KeyDevice.h"
#include "facades/RandomSource.h"

namespace tokenio {

// One object answers for a single store, which holds at most one key under each tag; the curve in
// a call does not select among keys but has to match the stored one.
class ProtectedKeyDevice : public IKeyDevice, public IRandomSource {
 public:
  // Neither opens the store nor loads algobase. The store is held by reference and must outlive
  // the device.
  explicit ProtectedKeyDevice(ProtectedStore& store) : m_store(store) {}
  // A copy would share the library handle, and both destructors would free it.
  ProtectedKeyDevice(const ProtectedKeyDevice&) = delete;
  ProtectedKeyDevice& operator=(const ProtectedKeyDevice&) = delete;
  ~ProtectedKeyDevice();

  BOOL GenerateSequence(BYTE* buffer, DWORD length) override;

  // Replaces the signature key and removes the key-agreement key, so call it before
  // GenerateKeyAgreementKeys when both are wanted. A null pPublicKey only asks whether the
  // parameters are supported.
  BOOL GenerateKeys(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord, BYTE* pPublicKey) override;
  // Leaves the signature key in place. Until this is called, that key also serves for agreement.
  BOOL GenerateKeyAgreementKeys(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                BYTE* pPublicKey) override;
  // Takes a 32-byte hash. The first argument may also be a verification block, which is recognized
  // by its cofactor and refused.
  BOOL SignHash(const void* pParametersOrBlock, DSTU4145ParametersRecord* pRecord, const BYTE* pHash,
                BYTE* pSignature) override;
  // A null pMAC asks for the raw 32-byte shared key in pKey instead of a wrapped one.
  BOOL WrapSharedKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord, const BYTE* pPeerPublicKey,
                     BYTE* pUKM, BYTE* pKey, DWORD dwKeyLength, BYTE* pMAC) override;
  // pWrappedKey is decrypted in place, but only when the MAC is right.
  BOOL UnwrapSharedKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord, const BYTE* pPeerPublicKey,
                       const BYTE* pUKM, BYTE* pWrappedKey, DWORD dwKeyLength, const BYTE* pMAC) override;
  BOOL CheckPrivateKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                       const BYTE* pPublicKey) override;
  BOOL CheckKeyAgreementPrivateKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                   const BYTE* pPublicKey) override;
  // Only pValue2 is used, as the S-box for later key agreement and wrapping.
  BOOL PassValues(void* pValue1, void* pValue2, void* pValue3, void* pValue4) override;
  BOOL GetKeyDataValue(BYTE* pValue) override;
  BOOL ECDHUAWrapSharedKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                           const BYTE* pPeerPublicKey, DWORD e1, const BYTE* e2, DWORD e3, const BYTE* e4,
                           const BYTE* e6, BYTE* e7, BYTE* e8) override;
  BOOL ECDHUAUnwrapSharedKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                             const BYTE* pPeerPublicKey, DWORD e1, const BYTE* e2, DWORD e3, const BYTE* e4,
                             const BYTE* e6, BYTE* e7, BYTE* e8) override;
  // The reserved entries do nothing but report failure.
  BOOL Reserved11() override { return FALSE; }
  BOOL Reserved12() override { return FALSE; }
  BOOL Reserved13() override { return FALSE; }
  BOOL Reserved14() override { return FALSE; }
  BOOL Reserved15() override { return FALSE; }
  BOOL Reserved16() override { return FALSE; }
  BOOL Reserved17() override { return FALSE; }
  BOOL Reserved18() override { return FALSE; }
  BOOL Reserved19() override { return FALSE; }
  BOOL GetPublicKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord, BYTE* pPublicKey) override;
  BOOL GetKeyAgreementPublicKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                BYTE* pPublicKey) override;
  BOOL CoupleMakeSignS(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord, const BYTE* pR,
                       const BYTE* pPartyValue, BYTE* pS) override;
  // As SignHash, but for hashes of 1 to 64 bytes and without the check for a verification block.
  BOOL SignHashEx(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord, DWORD dwHashLength,
                  const BYTE* pHash, BYTE* pSignature) override;
  BOOL ECDHKDFWrapSharedKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                            const BYTE* pPeerPublicKey, DWORD e1, const BYTE* e2, DWORD e3, const BYTE* e4, DWORD e5,
                            BYTE* e6, DWORD e7, DWORD* e8) override;
  BOOL ECDHKDFUnwrapSharedKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                              const BYTE* pPeerPublicKey, DWORD e1, const BYTE* e2, DWORD e3, const BYTE* e4, DWORD e5,
                              const BYTE* e6, BYTE* e7, DWORD* e8) override;

 private:
  // The algobase entry points in use. Either all are null or all are set, because Algo copies a
  // complete table in one step; an entry added here needs its lookup there too.
  struct Algorithms {
    PFN_DSTU4145AcquireState acquire = nullptr;
    PFN_DSTU4145ReleaseState release = nullptr;
    PFN_DSTU4145SetStateParameters set = nullptr;
    PFN_DSTU4145GetStateParameters get = nullptr;
    PFN_DSTU4145GenerateParameters generate = nullptr;
    PFN_DSTU4145SignHash sign = nullptr;
    PFN_DSTU4145PseudoRNGInitialize prngInitialize = nullptr;
    PFN_DSTU4145PseudoRNGDeinitialize prngDeinitialize = nullptr;
    PFN_ECDHCalculateSharedKey sharedKey = nullptr;
    PFN_GOST28147AcquireState cipherAcquire = nullptr;
    PFN_GOST28147ReleaseState cipherRelease = nullptr;
    PFN_GOST28147SetStateParameters cipherSet = nullptr;
    PFN_GOST28147GetStateParameters cipherGet = nullptr;
    PFN_GOST28147EncryptDataSSMode encrypt = nullptr;
    PFN_GOST28147DecryptDataSSMode decrypt = nullptr;
    PFN_GOST28147GetDataMAC mac = nullptr;
  };
  // A stored key, as the store's record holds it.
  struct Key;

  // Algo loads algobase on first use; null when it cannot.
  const Algorithms* Algo();
  // tag decides where the new pair is stored, and whether the key-agreement key is dropped with
  // it.
  BOOL Generate(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord, BYTE* pPublicKey, DWORD tag);
  // FindKey: the stored key of `tag` for these parameters (the signature
  // key stands in for a missing key-agreement key).
  bool FindKey(const DSTU4145Parameters* pParameters, const DSTU4145ParametersRecord* pRecord, DWORD tag, Key& key);
  // TRUE when a key for these parameters is found and its public key equals pPublicKey; null skips
  // the comparison.
  BOOL CheckKey(const DSTU4145Parameters* pParameters, const DSTU4145ParametersRecord* pRecord, const BYTE* pPublicKey,
                DWORD tag);
  BOOL PublicKeyOf(const DSTU4145Parameters* pParameters, const DSTU4145ParametersRecord* pRecord, BYTE* pPublicKey,
                   DWORD tag);
  // SharedKey agrees the 32-byte key with the peer, under the S-box the keys
  // came with (null: the standard one, into `sbox` empty).
  bool SharedKey(const DSTU4145Parameters* pParameters, const DSTU4145ParametersRecord* pRecord,
                 const BYTE* pPeerPublicKey, const BYTE* pUKM, ov::SecureBytes& sbox, BYTE* pShared);
  // The common path of both signing calls. On success it also sets pRecord->Value to the bit
  // length of N.
  BOOL Sign(const DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord, DWORD dwHashLength,
            const BYTE* pHash, BYTE* pSignature);

  // Not owned; it keeps the keys and the S-box, so nothing secret is held in members of this
  // class.
  ProtectedStore& m_store;
  // Null until algobase is first needed, then kept until the destructor frees it.
  HMODULE m_algobase = nullptr;
  // Valid only while m_algobase is loaded; reach it through Algo, which fills it.
  Algorithms m_algo;
};

}  // namespace tokenio
