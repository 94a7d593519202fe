// Key identifiers of the keys a key object holds, and the placing of a key
// list's keys by the certificates that came with them: a key is found by the
// identifier its certificate carries as subject key identifier.

// ov: own unit (file-local names shared with other files)
#include <cstring>
#include <vector>

#include "SecureBuffer.h"
#include "algobase/Dstu4145Records.h"
#include "algointl/IntlRecords.h"
#include "formats/SPKIFormatsCms.h"
#include "formats/keys/KeyParts.h"
#include "formats/keys/PrivateKeys.h"
#include "providers/CSP.h"

using namespace spkicms;
using spkikeys::ListOf;
using spkikeys::ReadIdentifier;
using spkikeys::SecondOf;

namespace {

const DWORD kIdBytes = 32;
// Four is the most a national key can yield: two identifier forms, each made for two byte orders
// of the public key.
const DWORD kMaxIds = 4;
// The library versions from which ECDSA identifiers and the DSTU 7564
// identifier exist.
const ULONGLONG kECDSAVersion = 262;
const ULONGLONG kDSTU7564IdVersion = 272;
const DWORD kDSTU7564IdCode = 7;
// Positions of a key object's keys, as certificates ask for them.
enum : LONG { kSigning = 0, kAgreement = 1, kRSA = 2, kECDSA = 3, kNone = -1 };
// Key usages that make a national certificate a signing one.
const ULONGLONG kSigningUsages = 1 | 2 | 32 | 64;
const ULONGLONG kKeyAgreementUsage = 16;
const DWORD kProviderKeyBytes = 76;
// A certificate bundle is a SignedData of plain data without signers.
const char* const kDataContentOid = "1.2.840.113549.1.7.1";

// Up to four identifiers; the rest is dropped.
struct Ids {
  // The rows lie back to back, so &v[0][0] can serve as the output buffer of the methods below
  // that write up to four identifiers, with `n` receiving their count.
  BYTE v[kMaxIds][kIdBytes];
  DWORD n = 0;
  void Add(const BYTE* id) {
    if (n < kMaxIds) memcpy(v[n++], id, kIdBytes);
  }
  bool Has(const BYTE* id) const {
    for (DWORD i = 0; i < n; ++i)
      if (memcmp(v[i], id, kIdBytes) == 0) return true;
    return false;
  }
  // Either output may be null. No capacity is passed, so a caller that wants the identifiers must
  // provide 128 bytes, the room for four.
  void CopyOut(DWORD* pdwCount, BYTE* pIDs) const {
    if (pdwCount) *pdwCount = n;
    if (pIDs) memcpy(pIDs, v, n * kIdBytes);
  }
};

// The identifiers the library makes of a national public key: the GOST
// 34.311 form and, where the library has it, the DSTU 7564 one.
void NationalIds(IPKIFormatsLibrary* pLibrary, const BYTE* pKey, DWORD dwLength, IPKIKeyParameters* pParameters,
                 Ids& ids) {
  // If the version cannot be read it stays 0, and only the first form is made.
  ULONGLONG version = 0;
  pLibrary->GetVersion(&version);
  for (int form = 0; form < 2; ++form) {
    if (form == 1 && version < kDSTU7564IdVersion) break;
    PKIKeyDataRecord made = {};
    DWORD r = form == 0 ? pLibrary->MakeKeyData(pKey, dwLength, pParameters, &made)
                        : pLibrary->MakeKeyDataWithCode(pKey, dwLength, pParameters, kDSTU7564IdCode, &made);
    // A form that fails or gives another length is left out without failing the call, so zero to
    // two identifiers are added. Both blobs are freed in either case.
    if (r == 0 && made.identifier.data && made.identifier.length == kIdBytes) ids.Add(made.identifier.data);
    pLibrary->FreeBlob(&made.encoded);
    pLibrary->FreeBlob(&made.identifier);
  }
}

// RSA and ECDSA identifiers have 20 significant bytes. Comparisons here run over all 32, so the
// tail has to be zero for equal identifiers to match.
void Pad20(BYTE id[32]) { memset(id + 20, 0, 12); }

// The one identifier the library makes of the key's dense public key (kept
// as the key's attribute 9); false before library version 276 or when the
// key holds none.
bool DenseIdentifier(SPKIFormats& formats, IPKIFormatsLibrary* pLibrary, IPKIPrivateKey* pKey, BYTE id[32]) {
  Blob publicKey = {0, nullptr};
  if (!formats.GetCachedDensePublicKey(pKey, TRUE, &publicKey, nullptr)) return false;
  // The result is kept so that the public key blob is freed whether or not the identifier could be
  // made.
  bool ok = spkikeys::DenseKeyIdentifier(pLibrary, publicKey.data, (DWORD)publicKey.length, id);
  formats.FreeBlob(&publicKey);
  return ok;
}

}  // namespace

// Swaps in place from both ends: with 5 bytes it exchanges 0 with 4 and 1 with 3 and leaves byte
// 2. Length 0 succeeds even with a null buffer.
BOOL SPKIFormats::ReverseBytes(BYTE* pBuffer, DWORD dwLength) {
  if (!pBuffer && dwLength) return FALSE;
  for (DWORD i = 0; i < dwLength / 2; ++i) {
    BYTE t = pBuffer[i];
    pBuffer[i] = pBuffer[dwLength - 1 - i];
    pBuffer[dwLength - 1 - i] = t;
  }
  return TRUE;
}

// Only one kind of key is handled per call, the first that the flags show in the order national,
// RSA, ECDSA. Identifiers are computed from the public key where possible, and the one stored with
// the key is the last resort. pIDs needs room for four identifiers.
BOOL SPKIFormats::GetKeyIdentifiers(IPKIPrivateKey* pKey, DWORD* pdwCount, BYTE* pIDs) {
  if (!pKey || !m_pLibrary || !m_pCSP) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIPrivateKey2> key2 = SecondOf(pKey);
    DWORD flags = 0;
    if (!key2 || key2->GetKeyFlags(&flags) != 0) return FALSE;
    Ids ids;
    BYTE id[32] = {0};
    if (flags & PKI_KEY_NATIONAL) {
      // The public key of the signing value, else of the key-agreement one,
      // through the key's cache.
      BYTE publicKey[kProviderKeyBytes];
      ULONGLONG bits = 0;
      DSTU4145Parameters p;
      // The byte length below is computed from p.M even when no public key was obtained, so the
      // record must not be left uninitialised.
      memset(&p, 0, sizeof p);
      PKIRef<IPKIKeyParameters> parameters;
      bool agreement = false;
      // The second call runs only when the first fails, so `agreement` becomes true only if the
      // key-agreement key was the one found.
      bool have = GetCachedPublicKey(pKey, FALSE, &bits, publicKey, &p, nullptr, nullptr) ||
                  (agreement = GetCachedPublicKey(pKey, TRUE, &bits, publicKey, &p, nullptr, nullptr)) != FALSE;
      // Parameters must belong to the key that was found. A signing key uses the general ones; a
      // key-agreement key tries its own first and falls back to the general ones.
      if (have && (!agreement || pKey->GetKeyAgreementParameters(parameters.out()) != 0))
        pKey->GetParameters(parameters.out());
      // Rounds the field degree up to whole bytes: M = 257 gives 264 / 8 = 33. Only these bytes
      // are hashed and reversed, not the whole 76-byte buffer, whose unused tail would change the
      // result.
      const DWORD length = (p.M + 7) / 8;
      if (have && parameters) {
        NationalIds(m_pLibrary, publicKey, length, parameters.get(), ids);
        // The same key in the other byte order, as older certificates hash it.
        ReverseBytes(publicKey, length);
        NationalIds(m_pLibrary, publicKey, length, parameters.get(), ids);
      } else if (!DenseIdentifier(*this, m_pLibrary, pKey, id)) {
        // Reached when neither a cached national public key with parameters nor a dense public key
        // gives an identifier.
        PKIRef<IPKIKeyIdentifier> stored;
        if (!ReadIdentifier(pKey->GetKeyIdentifier(stored.out()), stored, id)) return FALSE;
        ids.Add(id);
      } else {
        ids.Add(id);
      }
    } else if (flags & PKI_KEY_RSA) {
      ov::SecureBytes value(INTL_RSA_PRIVATE_KEY_SIZE);
      DWORD length = INTL_RSA_PRIVATE_KEY_SIZE;
      uint32_t record[2] = {0, 0};
      std::vector<BYTE> publicKey;
      uint32_t words[5];
      if (pKey->GetRSAKey(value.data(), &length, record) == 0 && spkikeys::RSAPublicKeyOf(value.data(), publicKey) &&
          m_pLibrary->RSAKeyIdentifier(publicKey.data(), (DWORD)publicKey.size(), words) == 0) {
        // Five 32-bit words make the 20 bytes, taken in the order they have in memory.
        memcpy(id, words, 20);
      } else {
        PKIRef<IPKIKeyIdentifier> stored;
        if (!ReadIdentifier(pKey->GetRSAKeyIdentifier(stored.out()), stored, id)) return FALSE;
      }
      // Applied to the stored identifier too, so computed and stored ones have the same shape.
      Pad20(id);
      ids.Add(id);
    } else if (flags & PKI_KEY_ECDSA) {
      ULONGLONG version = 0;
      // Here an unreadable version fails the call, unlike in NationalIds, where it merely drops
      // the second form.
      if (m_pLibrary->GetVersion(&version) != 0 || version < kECDSAVersion) return FALSE;
      BYTE point[PKI_ECDSA_KEY_MAX];
      DWORD pointLength = sizeof point;
      bool have = key2->GetECDSAPublicKey(point, &pointLength) == 0;
      // Without a public point in the key object, the point is derived from the private value and
      // its domain parameters, with the private value held in a SecureBytes.
      if (!have) {
        ov::SecureBytes value(PKI_ECDSA_PRIVATE_KEY_MAX);
        DWORD length = PKI_ECDSA_PRIVATE_KEY_MAX;
        IntlECDSAParameters domain;
        have = key2->GetECDSAKey(value.data(), &length, nullptr, nullptr, (BYTE*)&domain) == 0 &&
               spkikeys::ECDSAPublicPointOf(m_pCSPI, value.data(), length, (const BYTE*)&domain, point, pointLength);
      }
      if (!have || m_pLibrary->ECDSAKeyIdentifier(point, pointLength, id) != 0) {
        PKIRef<IPKIKeyIdentifier> stored;
        if (!ReadIdentifier(key2->GetECDSAKeyIdentifier(stored.out()), stored, id)) return FALSE;
      }
      Pad20(id);
      ids.Add(id);
    } else {
      return FALSE;
    }
    // The national branch can end with no identifier at all, because forms that fail are skipped
    // there; that counts as failure.
    if (!ids.n) return FALSE;
    ids.CopyOut(pdwCount, pIDs);
    return TRUE;
  });
}

// Works from stored identifiers alone and gives exactly one per key, where GetKeyIdentifiers
// computes several. Positions are counted over the keys found, so they shift: with a national
// signing key and an RSA key, RSA is at 1, but at 2 when a key-agreement identifier is there and
// bSkipSecond is not set.
BOOL SPKIFormats::GetKeyIdentifierAt(IPKIPrivateKey* pKey, BOOL bSkipSecond, DWORD dwPosition, DWORD* pdwKind,
                                     DWORD* pdwCount, BYTE* pID) {
  if (!pKey) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIPrivateKey2> key2 = SecondOf(pKey);
    DWORD flags = 0;
    if (!key2 || key2->GetKeyFlags(&flags) != 0) return FALSE;
    // The keys the flags announce, in their order, each with its stored
    // identifier; a key-agreement key counts only when it is there.
    struct Slot {
      DWORD kind;
      BYTE id[32];
    } slots[4];
    DWORD n = 0;
    PKIRef<IPKIKeyIdentifier> a, b, c, d;
    if (flags & PKI_KEY_NATIONAL) {
      // Each identifier is read straight into the next free slot, and `n` moves on only on
      // success, so a failed read leaves no gap: the next key overwrites that slot.
      if (ReadIdentifier(pKey->GetKeyIdentifier(a.out()), a, slots[n].id)) slots[n++].kind = PKI_KEY_NATIONAL;
      if (!bSkipSecond && ReadIdentifier(pKey->GetKeyAgreementKeyIdentifier(b.out()), b, slots[n].id))
        slots[n++].kind = PKI_KEY_NATIONAL;
    }
    if ((flags & PKI_KEY_RSA) && ReadIdentifier(pKey->GetRSAKeyIdentifier(c.out()), c, slots[n].id)) slots[n++].kind = PKI_KEY_RSA;
    if ((flags & PKI_KEY_ECDSA) && ReadIdentifier(key2->GetECDSAKeyIdentifier(d.out()), d, slots[n].id))
      slots[n++].kind = PKI_KEY_ECDSA;
    if (dwPosition >= n) return FALSE;
    if (pdwKind) *pdwKind = slots[dwPosition].kind;
    if (pdwCount) *pdwCount = 1;
    if (pID) memcpy(pID, slots[dwPosition].id, 32);
    return TRUE;
  });
}

BOOL SPKIFormats::GetEntryKeyIdentifiers(IPKIPrivateKey* pList, DWORD dwIndex, DWORD* pdwKind, DWORD* pdwCount,
                                         BYTE* pIDs) {
  if (!pList) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIPrivateKey> entry;
    DWORD kind = 0;
    BOOL hasId = FALSE;
    BYTE stored[32];
    Ids ids;
    if (!GetKeyContainerEntryByIndex(pList, dwIndex, entry.out(), &kind, &hasId, stored) ||
        !GetKeyIdentifiers(entry.get(), &ids.n, &ids.v[0][0]))
      return FALSE;
    // The identifier kept with the entry narrows the computed ones to
    // itself, or joins them when it is none of them.
    if (hasId) {
      if (ids.Has(stored)) {
        // Add writes at row `n`, so the count goes back to 0 first. `stored` is a separate copy
        // and is not harmed when row 0 is overwritten.
        ids.n = 0;
        ids.Add(stored);
      } else {
        ids.Add(stored);
      }
    }
    if (pdwKind) *pdwKind = kind;
    ids.CopyOut(pdwCount, pIDs);
    return TRUE;
  });
}

// A list is addressed by entry index and may give several identifiers per position; any other key
// gives one. bSkipSecond has no effect on a list.
BOOL SPKIFormats::GetKeyIdentifiersAt(IPKIPrivateKey* pKey, BOOL bSkipSecond, DWORD dwPosition, DWORD* pdwCount,
                                      BYTE* pIDs) {
  if (!pKey) return FALSE;
  if (IsKeyList(pKey)) return GetEntryKeyIdentifiers(pKey, dwPosition, nullptr, pdwCount, pIDs);
  return GetKeyIdentifierAt(pKey, bSkipSecond, dwPosition, nullptr, pdwCount, pIDs);
}

// pdwCount carries the capacity in, counted in identifiers, and the total out. Passing a null pIDs
// asks for the total only. For two entries with 4 and 2 identifiers, the first ones land at 0 and
// 1, the other four at 2 to 5, with *pdwKeys 2 and *pdwCount 6.
BOOL SPKIFormats::CollectKeyIdentifiers(IPKIPrivateKey* pKey, BOOL bSkipSecond, DWORD* pdwKeys, DWORD* pdwCount,
                                        BYTE* pIDs) {
  if (!pKey || !pdwCount) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // The first identifier of every key in key order, then the others.
    std::vector<std::vector<BYTE>> firsts, others;
    for (DWORD p = 0;; ++p) {
      Ids ids;
      // The walk ends at the first position that gives no identifiers, which is also how the end
      // of the keys is recognised.
      if (!GetKeyIdentifiersAt(pKey, bSkipSecond, p, &ids.n, &ids.v[0][0]) || !ids.n) break;
      firsts.emplace_back(ids.v[0], ids.v[0] + kIdBytes);
      for (DWORD i = 1; i < ids.n; ++i) others.emplace_back(ids.v[i], ids.v[i] + kIdBytes);
    }
    DWORD total = (DWORD)(firsts.size() + others.size());
    if (!total) return FALSE;
    DWORD capacity = *pdwCount;
    if (pIDs) {
      DWORD at = 0;
      for (auto* group : {&firsts, &others})
        for (const auto& id : *group) {
          // Identifiers beyond the capacity are not written, yet the call succeeds and reports the
          // full total, so a caller must compare that with the room it offered.
          if (at < capacity) memcpy(pIDs + at * kIdBytes, id.data(), kIdBytes);
          ++at;
        }
    }
    if (pdwKeys) *pdwKeys = (DWORD)firsts.size();
    *pdwCount = total;
    return TRUE;
  });
}

namespace {

// The first position whose identifiers, as `get` gives them, hold `pID`.
template <class Get>
BOOL FirstPositionWith(const BYTE* pID, DWORD* pdwPosition, Get get) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // There is no upper bound here: `get` must return false past the last key, or an identifier
    // that is not present would keep the loop running.
    for (DWORD p = 0;; ++p) {
      Ids ids;
      if (!get(p, ids)) return FALSE;
      if (ids.Has(pID)) {
        if (pdwPosition) *pdwPosition = p;
        return TRUE;
      }
    }
  });
}

}  // namespace

// The key-agreement key is not skipped, so the position found counts it. Callers that use the
// position further must count in the same way.
BOOL SPKIFormats::FindKeyContainerKey(IPKIPrivateKey* pKey, const BYTE* pID, DWORD* pdwPosition) {
  if (!pKey || !pID) return FALSE;
  return FirstPositionWith(pID, pdwPosition, [&](DWORD p, Ids& ids) {
    return GetKeyIdentifiersAt(pKey, FALSE, p, &ids.n, &ids.v[0][0]) != FALSE;
  });
}

BOOL SPKIFormats::FindEntryByIdentifier(IPKIPrivateKey* pList, const BYTE* pID, DWORD* pdwIndex) {
  if (!pList || !pID) return FALSE;
  return FirstPositionWith(pID, pdwIndex, [&](DWORD i, Ids& ids) {
    return GetEntryKeyIdentifiers(pList, i, nullptr, &ids.n, &ids.v[0][0]) != FALSE;
  });
}

// With a null ppKey this only tests whether a matching entry exists. Null pList or pID is refused
// inside the search.
BOOL SPKIFormats::GetEntryKeyByIdentifier(IPKIPrivateKey* pList, const BYTE* pID, IPKIPrivateKey** ppKey) {
  if (ppKey) *ppKey = nullptr;
  DWORD index = 0;
  if (!FindEntryByIdentifier(pList, pID, &index)) return FALSE;
  return !ppKey || GetKeyContainerEntryByIndex(pList, index, ppKey, nullptr, nullptr, nullptr);
}

BOOL SPKIFormats::ExtractKeyByIdentifier(IPKIPrivateKey* pKey, const BYTE* pID, IPKIPrivateKey** ppKey) {
  if (ppKey) *ppKey = nullptr;
  if (!pKey || !pID || !ppKey) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    for (DWORD p = 0;; ++p) {
      DWORD kind = 0;
      BYTE id[32];
      if (!GetKeyIdentifierAt(pKey, FALSE, p, &kind, nullptr, id)) return FALSE;
      // All 32 bytes are compared, so pID must always point to a full-width identifier, even for
      // kinds that use only 20 of them.
      if (memcmp(id, pID, 32) != 0) continue;
      switch (kind) {
        case PKI_KEY_ECDSA:
          return ExtractECDSAKey(pKey, ppKey);
        case PKI_KEY_RSA:
          return ExtractRSAKey(pKey, ppKey);
        default:
          return p == 0 ? ExtractNationalSignatureKey(pKey, ppKey) : ExtractNationalKeyAgreementKey(pKey, ppKey);
      }
    }
  });
}

// A national certificate whose usage fits neither role still gives TRUE, with position -1, so
// callers have to test the position as well as the result.
BOOL SPKIFormats::GetKeyPositionForCertificate(IPKICertificate* pCertificate, LONG* plPosition) {
  if (!pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    uint32_t kind = 0;
    ULONGLONG usage = 0;
    if (!GetCertificateKeyKind(pCertificate, &kind)) return FALSE;
    LONG position = kNone;
    if (kind == PKI_KEY_ECDSA) {
      position = kECDSA;
    } else if (kind == PKI_KEY_RSA) {
      position = kRSA;
    } else if (kind == PKI_KEY_NATIONAL) {
      // Only a national key's position depends on the usage.
      if (!GetCertificateKeyUsage(pCertificate, &usage)) return FALSE;
      // Signing is tested first and wins when both are allowed: usage 17 (1 + 16) gives the
      // signing position, 16 alone key agreement, and 4 neither.
      if (usage & kSigningUsages)
        position = kSigning;
      else if (usage & kKeyAgreementUsage)
        position = kAgreement;
    }
    if (plPosition) *plPosition = position;
    return TRUE;
  });
}

BOOL SPKIFormats::FindCertificateByKeyIDDefault(IPKISignedData* pList, const BYTE* pID, DWORD* pdwIndex) {
  if (!pID) return FALSE;
  return FindCertificateInList(pList, nullptr, pID, pdwIndex);
}

// Matches the key's identifiers with certificates in the bundle, notes at most one key for each of
// the four positions, and then sets those keys on pKey itself. Certificates decide the role; the
// identifiers only connect them to keys.
BOOL SPKIFormats::AssignContainerKeys(IPKIPrivateKey* pKey, IPKISignedData* pBundle) {
  if (!pKey || !pBundle) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // Keys without any private value are not set up from certificates.
    BOOL has = FALSE;
    if (!HasPrivateKey(pKey, &has) || !has) return FALSE;
    DWORD keys = 0, total = 0;
    // The first call learns the total, the second fills a buffer of exactly that size.
    if (!CollectKeyIdentifiers(pKey, FALSE, &keys, &total, nullptr)) return FALSE;
    std::vector<BYTE> list((size_t)total * kIdBytes);
    if (!CollectKeyIdentifiers(pKey, FALSE, &keys, &total, list.data())) return FALSE;
    // `candidate` is an index into the identifier list and `entry` the position of the key that
    // owns it. They differ because one key can have several identifiers.
    LONG candidate[4] = {-1, -1, -1, -1};
    DWORD entry[4] = {0, 0, 0, 0};
    for (DWORD i = 0; i < total; ++i) {
      const BYTE* id = list.data() + (size_t)i * kIdBytes;
      DWORD index = 0;
      PKIRef<IPKICertificate> certificate;
      LONG position = kNone;
      // An identifier without a usable certificate is passed over. A position already taken is
      // kept, so the earliest identifier wins, and the list puts the first identifier of every key
      // ahead of the rest.
      if (!FindCertificateByKeyIDDefault(pBundle, id, &index) ||
          !GetSignedDataCertificate(pBundle, index, certificate.out()) ||
          !GetKeyPositionForCertificate(certificate.get(), &position) || position == kNone ||
          candidate[position] != -1)
        continue;
      candidate[position] = (LONG)i;
      // The list index cannot stand in for the key position, since entries after the first group
      // belong to keys already listed, so the owner is looked up again.
      if (!FindKeyContainerKey(pKey, id, &entry[position])) return FALSE;
    }
    // One national key serves for both signing and key agreement.
    if ((candidate[kSigning] == -1) != (candidate[kAgreement] == -1)) {
      // With only a signing match, candidate {0, -1, -1, -1} becomes {0, 0, -1, -1} and the same
      // entry is set in both roles. When both or neither matched, nothing is copied; RSA and ECDSA
      // are never filled this way.
      LONG from = candidate[kSigning] == -1 ? kAgreement : kSigning;
      LONG to = from == kSigning ? kAgreement : kSigning;
      candidate[to] = candidate[from];
      entry[to] = entry[from];
    }
    // The order of the setters must follow kSigning, kAgreement, kRSA and kECDSA, because the
    // position is used as the index.
    BOOL (SPKIFormats::*set[4])(IPKIPrivateKey*, IPKIPrivateKey*, const BYTE*) = {
        &SPKIFormats::SetNationalSignatureKey, &SPKIFormats::SetNationalKeyAgreementKey, &SPKIFormats::SetRSAKey,
        &SPKIFormats::SetECDSAKey};
    for (int position = 0; position < 4; ++position) {
      if (candidate[position] == -1) continue;
      PKIRef<IPKIPrivateKey> key;
      // A failure here ends the call without undoing the positions set in earlier rounds. The
      // identifier passed on is the one that matched a certificate.
      if (!GetKeyContainerEntryByIndex(pKey, entry[position], key.out(), nullptr, nullptr, nullptr) ||
          !(this->*set[position])(pKey, key.get(), list.data() + (size_t)candidate[position] * kIdBytes))
        return FALSE;
    }
    return TRUE;
  });
}

// Wraps the certificate in a temporary bundle, so a single certificate follows the same matching
// path as a whole bundle.
BOOL SPKIFormats::AssignContainerKeysForCertificate(IPKIPrivateKey* pKey, IPKICertificate* pCertificate) {
  if (!pKey || !pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKISignedData> bundle;
    if (!CreateObject(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, bundle.outVoid()) ||
        bundle->SetContentType(kDataContentOid) != 0 || bundle->AddCertificate(pCertificate) != 0)
      return FALSE;
    // The certificate's linked one of the other key kind goes with it.
    IPKICertificate* linked = GetLinkedCertificate(pCertificate);  // the certificate's own
    // No linked certificate is fine, but one that exists and cannot be added fails the call.
    if (linked && bundle->AddCertificate(linked) != 0) return FALSE;
    return AssignContainerKeys(pKey, bundle.get());
  });
}

BOOL SPKIFormats::GetKeyContainerCertificateBundle(IPKIPrivateKey* pList, IPKISignedData** ppBundle, Blob* pEncoded) {
  if (ppBundle) *ppBundle = nullptr;
  if (!pList) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIPrivateKey3> list = ListOf(pList);
    DWORD count = 0;
    PKIRef<IPKISignedData> bundle;
    // A list without certificates gives FALSE and not an empty bundle.
    if (!list || list->GetCertificateCount(&count) != 0 || !count ||
        !CreateObject(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, bundle.outVoid()) ||
        bundle->SetContentType(kDataContentOid) != 0)
      return FALSE;
    for (DWORD i = 0; i < count; ++i) {
      Blob der = {0, nullptr};
      PKIRef<IPKICertificate> certificate;
      if (list->GetCertificate(i, &der) != 0) return FALSE;
      // The outcome is kept so that the encoded certificate is freed before returning. One
      // certificate that does not decode fails the whole bundle.
      BOOL ok = DecodeCertificate(&der, certificate.out()) && bundle->AddCertificate(certificate.get()) == 0;
      FreeBlob(&der);
      if (!ok) return FALSE;
    }
    // Encoding comes before the bundle is handed over, so if it fails *ppBundle is still null.
    // Detach then passes the reference to the caller, who must release it.
    if (pEncoded && !EncodeSignedDataAsContentInfo(bundle.get(), pEncoded)) return FALSE;
    if (ppBundle) *ppBundle = bundle.Detach();
    return TRUE;
  });
}

// Compares only what GetKeyIdentifier returns, not the separate key-agreement, RSA or ECDSA
// identifiers. A mismatch is a successful call with flag 0; FALSE means that an identifier could
// not be read, and then the flag is not written.
BOOL SPKIFormats::KeyMatchesCertificateKeyID(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD* pdwFlag) {
  if (!pKey || !pCertificate || !pdwFlag) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    BYTE own[32], subject[32];
    PKIRef<IPKIKeyIdentifier> id;
    if (!ReadIdentifier(pKey->GetKeyIdentifier(id.out()), id, own) || !GetSubjectKeyID(pCertificate, subject)) return FALSE;
    *pdwFlag = memcmp(own, subject, 32) == 0 ? 1 : 0;
    return TRUE;
  });
}
