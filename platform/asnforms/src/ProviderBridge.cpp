/*
 * Carries out hashing, signing, key wrapping and content encryption by calling two provider
 * objects whose pointers are held for the whole process. A typical operation checks its arguments,
 * turns byte strings or DER numbers into the provider's word records, calls a slot of the
 * provider's virtual table through CALL_CSP or CALL_CSPI, maps the result with FromProvider and
 * turns the answer back into bytes. The providers must be set first; an operation that finds its
 * provider missing returns PKI_E_NO_PROVIDER. HashStream and ContentCipherStream hold a provider
 * state between calls, so they follow the order begin, feed, finish, and the provider must stay
 * the same in between.
 */
#include "ProviderBridge.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "KeptEntries.h"
#include "KeyInfo.h"
#include "algobase/Dstu4145Api.h"
#include "algointl/IntlRecords.h"
#include "der/Der.h"
#include "facades/CSPOperations.h"

namespace asn {
namespace bridge {

namespace {

// The facades are called by position, as they promise outside libraries:
// the operation at position k of a list is slot k of the facade's virtual
// table. The views below exist only for the operations' types; the position
// enums come from the same lists, so type and slot cannot drift apart.
struct CSPView {
// Every kind of list entry becomes one pure virtual, in the order of the list. The `position`
// argument is not used here, so the order of the entries alone decides the slot. A virtual
// destructor or any other virtual added to this struct would shift the slots after it.
#define CSP_OP(position, ret, name, params) virtual ret name params = 0;
#define CSP_PLAIN(position, name, twin, params, args) virtual CSPResult name params = 0;
#define CSP_ALIAS(position, name, target, params, args) virtual CSPResult name params = 0;
#include "facades/CSP.def"
#undef CSP_OP
#undef CSP_PLAIN
#undef CSP_ALIAS
};
// The same list expanded again as enumerators counting from 0, so the third entry gets the value 2
// and is called through slot 2.
enum CSPPosition {
#define CSP_OP(position, ret, name, params) kCSP_##name,
#define CSP_PLAIN(position, name, twin, params, args) kCSP_##name,
#define CSP_ALIAS(position, name, target, params, args) kCSP_##name,
#include "facades/CSP.def"
#undef CSP_OP
#undef CSP_PLAIN
#undef CSP_ALIAS
};

struct CSPIView {
#define CSPI_OP(position, ret, name, params) virtual ret name params = 0;
#define CSPI_PLAIN(position, name, twin, params, args) virtual CSPResult name params = 0;
// An entry without an operation still has to declare a virtual, because it takes up a slot;
// leaving it out would move each later operation one slot down.
#define CSPI_NOOP(position, name) virtual CSPResult name() = 0;
#include "facades/CSPI.def"
#undef CSPI_OP
#undef CSPI_PLAIN
#undef CSPI_NOOP
};
// This list has its own kinds of entry, and each of them must yield one enumerator here and one
// virtual in CSPIView, or the two get out of step.
enum CSPIPosition {
#define CSPI_OP(position, ret, name, params) kCSPI_##name,
#define CSPI_PLAIN(position, name, twin, params, args) kCSPI_##name,
#define CSPI_NOOP(position, name) kCSPI_##name,
#include "facades/CSPI.def"
#undef CSPI_OP
#undef CSPI_PLAIN
#undef CSPI_NOOP
};

// A virtual member of a view as the plain function of its slot (Itanium C++
// ABI: the object is the first argument).
template <class M>
struct SlotFunction;
// Matches a plain non-const member function and puts the object pointer before its arguments. A
// member of another shape finds no definition of SlotFunction and fails to compile.
template <class C, class R, class... A>
struct SlotFunction<R (C::*)(A...)> {
  using type = R (*)(void*, A...);
};

template <class M>
typename SlotFunction<M>::type SlotOf(void* object, int position) {
  // The first word of the object is its virtual table pointer, so `object` must point at the
  // facade itself. The position is not checked against the table's size; it has to come from the
  // enums above.
  void* const* table = *static_cast<void* const* const*>(object);
  return reinterpret_cast<typename SlotFunction<M>::type>(table[position]);
}

// The call itself: clang's function sanitizer would take the slot's own type
// for a mismatch, though the ABI makes the two the same call.
template <class M, class... A>
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
auto Invoke(void* object, int position, A... args) {
  return SlotOf<M>(object, position)(object, args...);
}

// The signature is taken from the view by name, so the compiler checks the arguments against the
// list although the call goes through a raw slot. An operation name must be unique in its list,
// since decltype cannot choose between overloads.
#define CALL_CSP(object, name, ...) (Invoke<decltype(&CSPView::name)>((void*)(object), kCSP_##name, __VA_ARGS__))
#define CALL_CSPI(object, name, ...) (Invoke<decltype(&CSPIView::name)>((void*)(object), kCSPI_##name, __VA_ARGS__))

// The pointers are stored without ownership: nothing here frees a provider, so whoever sets one
// must keep it alive while calls or open streams use it.
std::atomic<CSP*> s_pCSP{nullptr};
std::atomic<CSPI*> s_pCSPI{nullptr};

CSP* National() { return s_pCSP.load(); }
CSPI* International() { return s_pCSPI.load(); }

// Keeps a failed signature check apart from bad arguments, and folds all remaining provider codes
// into PKI_E_PROVIDER.
DWORD FromProvider(CSPResult r) {
  if (r == CSP_OK) return PKI_OK;
  if (r == CSP_BAD_SIGNATURE) return PKI_E_SIGNATURE;
  if (r == CSP_BAD_ARGUMENT || r == CSP_PARAMETERS_REJECTED) return PKI_E_INVALID_ARG;
  return PKI_E_PROVIDER;
}

// Guards the casts of a length to DWORD: 0x100000001 bytes would otherwise reach the provider as a
// length of 1, and the hash would cover one byte.
bool FitsDword(size_t n) { return n <= 0xFFFFFFFFu; }

// A big-endian field of 72 bytes into `words` little-endian 32-bit words,
// least significant word first.
void FieldToWords(const BYTE be[72], uint32_t* words, size_t count) {
  // The words are cleared first because the loop ORs bytes into them. With be[71] = 0x01 and
  // be[70] = 0x02, words[0] becomes 0x0201. If `count` covers more than 72 bytes, the upper words
  // stay 0.
  memset(words, 0, count * 4);
  for (size_t i = 0; i < 72 && i < count * 4; ++i) words[i / 4] |= uint32_t(be[71 - i]) << (8 * (i % 4));
}

// The curve in the provider's form. The two records are passed side by side to the provider, and
// keyBytes sizes what comes back: a signature is 2 * keyBytes long.
struct NationalRecords {
  DSTU4145Parameters parameters;
  DSTU4145ParametersRecord record;
  DWORD keyBytes;  // L, the length of d and of each signature half
};

// Fills the records from the library's big-endian curve. It fails with PKI_E_INVALID_ARG when the
// field degree is 0 or needs more than DSTU4145_MAX_WORDS words, or when the order has no usable
// bit length.
DWORD RecordsOfCurve(const PKIDSTU4145Curve& c, NationalRecords& out) {
  // The clearing matters for a normal basis, where K is not written below and must reach the
  // provider as zeros.
  memset(&out, 0, sizeof out);
  if (c.m == 0 || c.m > 32 * DSTU4145_MAX_WORDS) return PKI_E_INVALID_ARG;
  out.parameters.A = c.a;
  out.parameters.M = c.m;
  if (!c.normalBasis)
    for (int i = 0; i < 3; ++i) out.parameters.K[i] = c.k[i];
  FieldToWords(c.b, out.parameters.B, DSTU4145_MAX_WORDS);
  FieldToWords(c.basePoint, out.record.BasePoint, DSTU4145_MAX_WORDS);
  FieldToWords(c.n, out.record.N, DSTU4145_MAX_WORDS);
  size_t nBits = NationalOrderBits(c);
  if (!nBits) return PKI_E_INVALID_ARG;
  out.record.Value = (uint32_t)nBits;
  out.keyBytes = NationalKeyBytes(c);
  return PKI_OK;
}

// A private key as the provider takes it: d mod N in L bytes, wiped on
// destruction.
struct NationalKey {
  BYTE value[PKI_NATIONAL_KEY_MAX];
  ~NationalKey() { ov::SecureWipe(value, sizeof value); }
  // The reduced length has to equal the keyBytes worked out from the same curve, since the
  // provider is given only a pointer and no length for the key.
  bool Read(const PKIDSTU4145Curve& c, const BYTE* key, DWORD length, DWORD keyBytes) {
    DWORD n = 0;
    return ReduceNationalKey(c, key, length, value, &n) && n == keyBytes;
  }
};

// The compressed point as stored into the provider's 76 bytes (little-endian).
bool PublicKeyToProvider(const PKIDSTU4145Curve& c, const BYTE* key, DWORD length, BYTE out[76]) {
  // The length may run from the field's width up to the 76 bytes of the buffer. For m = 257 the
  // width is (257 + 7) / 8 = 33 bytes, so 32 bytes are refused and 33 to 76 are looked at further.
  if (!key || length == 0 || length > 76 || length < (c.m + 7) / 8) return false;
  memset(out, 0, 76);
  // A key of a big-endian curve is turned round here, so from this point on index 0 is the lowest
  // byte and the check for surplus bytes works the same for both orders.
  for (DWORD i = 0; i < length; ++i) out[i] = c.littleEndian ? key[i] : key[length - 1 - i];
  // Bytes above the field's width must be zero.
  for (DWORD i = (c.m + 7) / 8; i < length; ++i)
    if (out[i]) return false;
  return true;
}

// RSA: algointl's field form of a big-endian number.
bool RsaField(const uint8_t* be, size_t n, uint32_t modulusWords, uint8_t field[INTL_RSA_FIELD_SIZE]) {
  memset(field, 0, INTL_RSA_FIELD_SIZE);
  if (modulusWords == 0 || modulusWords > INTL_RSA_FIELD_MAX_WORDS) return false;
  intl::WriteU32(field, modulusWords);
  return intl::WordsFromBigEndian(be, n, modulusWords, field + 4);
}

// Accepts a SEQUENCE of exactly two INTEGERs with nothing after them, inside or outside. An
// INTEGER whose first content byte has its top bit set is negative in DER and is refused. The
// elements' contents are used by callers together with the caller's buffer, which must outlive
// them.
bool ParseRsaPublicKey(const uint8_t* p, size_t n, der::Element& modulus, der::Element& exponent) {
  der::Reader r(p, n), seq;
  return r.EnterSequence(seq) && seq.ReadIntegerBytes(modulus) && seq.ReadIntegerBytes(exponent) && seq.AtEnd() &&
         r.AtEnd() && modulus.length > 0 && !(modulus.content[0] & 0x80) && exponent.length > 0 &&
         !(exponent.content[0] & 0x80);
}

// Leading zero bytes do not count, which also takes care of the sign byte of a DER INTEGER. For 00
// 01 FF two bytes remain, 16 bits, and the seven leading zeros of 01 bring the result to 9. All
// zeros or no bytes give 0.
size_t SignificantBits(const uint8_t* p, size_t n) {
  while (n && !*p) {
    ++p;
    --n;
  }
  if (!n) return 0;
  size_t bits = n * 8;
  for (uint8_t b = *p; !(b & 0x80); b <<= 1) --bits;
  return bits;
}

// ECDSA numbers of the domain's field width.
uint32_t EcWords(const BYTE* domain) {
  IntlECDSAParameters p;
  // Copied out because a byte pointer gives no promise about the alignment the struct needs.
  memcpy(&p, domain, sizeof p);
  uint32_t bits = intl::ECFieldBits(p);
  if ((p.dwFieldTag & ~0xFFFFu) != INTL_ECDSA_PRIME_FIELD_TAG || bits == 0 || bits > INTL_EC_MAX_FIELD_BITS) return 0;
  return intl::WordCount(bits);
}

Bytes DerUnsigned(const uint8_t* be, size_t n) { return der::EncodeUnsignedInteger(be, n); }

}  // namespace

namespace {

// What a remembered hash of GOST34311HashOfPublic was made from.
struct HashInput {
  // The provider is part of the key, so a hash made by one provider does not answer for another.
  CSP* provider = nullptr;
  // Tells a caller's table from none at all: without this flag a null sbox and a table of 64 zero
  // bytes would look alike.
  bool ownSBox = false;
  BYTE sbox[64] = {};
  Bytes data;
};
using Hash = std::array<BYTE, 32>;

KeptEntries<HashInput, Hash, 8>& TheRememberedHashes() {
  // Made on first use, so it is ready whatever the order in which static objects are set up.
  static KeptEntries<HashInput, Hash, 8> s_hashes;
  return s_hashes;
}

}  // namespace

void SetNationalProvider(CSP* provider) {
  // A new provider object may lie at the address of a former one, and would then match the hashes
  // that one made. Clearing rules this out.
  TheRememberedHashes().Clear();
  s_pCSP = provider;
}
void SetInternationalProvider(CSPI* provider) { s_pCSPI = provider; }
CSP* NationalProvider() { return s_pCSP; }
CSPI* InternationalProvider() { return s_pCSPI; }

// A null sbox is handed on as null, leaving the choice of table to the provider. `hash` receives
// 32 bytes.
DWORD GOST34311Hash(const uint8_t* data, size_t length, const BYTE* sbox, BYTE hash[32]) {
  CSP* csp = National();
  if (!csp) return PKI_E_NO_PROVIDER;
  if ((!data && length) || !hash || !FitsDword(length)) return PKI_E_INVALID_ARG;
  // An empty input may come with a null pointer; the provider then gets the address of a real byte
  // together with length 0. The other hash functions below do the same.
  static const BYTE empty = 0;
  return FromProvider(CALL_CSP(csp, GOST34311HashData, data ? data : &empty, (DWORD)length, sbox, nullptr, hash));
}

// Same result as GOST34311Hash, but an input seen before may be answered from memory. The input is
// kept as a copy and HashInput does not wipe it, so secrets must go through GOST34311Hash instead.
DWORD GOST34311HashOfPublic(const uint8_t* data, size_t length, const BYTE* sbox, BYTE hash[32]) {
  CSP* csp = National();
  // Incomplete arguments go to the plain function, which picks the result code; nothing is looked
  // up or remembered for them.
  if (!csp || !data || !hash) return GOST34311Hash(data, length, sbox, hash);
  Hash kept;
  const bool found = TheRememberedHashes().Find(
      [&](const HashInput& e) {
        // The whole input is compared and not a digest of it, so two different inputs cannot share
        // an entry. The length test keeps memcmp away from the data pointer of an empty vector,
        // which may be null.
        return e.provider == csp && e.ownSBox == (sbox != nullptr) && (!sbox || memcmp(e.sbox, sbox, 64) == 0) &&
               e.data.size() == length && (length == 0 || memcmp(e.data.data(), data, length) == 0);
      },
      kept);
  if (found) {
    memcpy(hash, kept.data(), kept.size());
    return PKI_OK;
  }
  const DWORD r = GOST34311Hash(data, length, sbox, hash);
  // A failed hash is returned before anything is stored, so an error is tried afresh on the next
  // call.
  if (r != PKI_OK) return r;
  HashInput input;
  input.provider = csp;
  input.ownSBox = sbox != nullptr;
  if (sbox) memcpy(input.sbox, sbox, 64);
  input.data.assign(data, data + length);
  memcpy(kept.data(), hash, kept.size());
  TheRememberedHashes().Keep(std::move(input), kept);
  return r;
}

// Takes the substitution table from the key parameters. Without parameters the table pointer stays
// null; if the parameters cannot give their table, their result is returned and nothing is hashed.
DWORD GOST34311HashWithParameters(IPKIKeyParameters* parameters, const uint8_t* data, size_t length, BYTE hash[32]) {
  BYTE sbox[64];
  const BYTE* use = nullptr;
  if (parameters) {
    DWORD r = parameters->GetParameters(nullptr, nullptr, sbox);
    if (r) return r;
    use = sbox;
  }
  return GOST34311Hash(data, length, use, hash);
}

// The size is given in bytes here (32, 48 or 64), while SHAHash takes bits.
DWORD DSTU7564Hash(const uint8_t* data, size_t length, DWORD hashBytes, BYTE* hash) {
  CSP* csp = National();
  if (!csp) return PKI_E_NO_PROVIDER;
  if ((!data && length) || !hash || !FitsDword(length)) return PKI_E_INVALID_ARG;
  if (hashBytes != 32 && hashBytes != 48 && hashBytes != 64) return PKI_E_INVALID_ARG;
  static const BYTE empty = 0;
  return FromProvider(CALL_CSP(csp, DSTU7564HashData, data ? data : &empty, (DWORD)length, nullptr, hashBytes, hash));
}

// `hash` must have room for bits / 8 bytes: 20 for 160 and 64 for 512.
DWORD SHAHash(DWORD bits, const uint8_t* data, size_t length, BYTE* hash) {
  CSPI* cspi = International();
  if (!cspi) return PKI_E_NO_PROVIDER;
  if ((!data && length) || !hash || !FitsDword(length)) return PKI_E_INVALID_ARG;
  if (bits != 160 && bits != 224 && bits != 256 && bits != 384 && bits != 512) return PKI_E_INVALID_ARG;
  static const BYTE empty = 0;
  return FromProvider(CALL_CSPI(cspi, SHAHashData, data ? data : &empty, (DWORD)length, bits, hash));
}

// A stream dropped before Final still hands its state back to the provider.
HashStream::~HashStream() { Reset(); }

void HashStream::Reset() {
  if (!m_state) return;
  // The unfinished hash has to be written somewhere; 64 bytes hold the longest one the streams
  // produce. It is wiped and thrown away.
  BYTE scratch[64];
  // Ending a stream is the facades' only way to release its state.
  if (m_kind == kGOST34311 && National()) CALL_CSP(National(), GOST34311HashDataEnd, scratch, &m_state);
  if (m_kind == kDSTU7564 && National()) CALL_CSP(National(), DSTU7564HashDataEnd, scratch, &m_state);
  if (m_kind == kSHA && International()) CALL_CSPI(International(), SHAHashDataEnd, scratch, &m_state);
  ov::SecureWipe(scratch, sizeof scratch);
  m_state = nullptr;
  m_kind = 0;
  m_size = 0;
}

// Any stream still open is ended first, so one object can be used for several hashes in turn.
DWORD HashStream::BeginGOST34311(const BYTE* sbox) {
  Reset();
  CSP* csp = National();
  if (!csp) return PKI_E_NO_PROVIDER;
  DWORD r = FromProvider(CALL_CSP(csp, GOST34311HashDataBegin, sbox, nullptr, &m_state));
  // After a failure the handle is nulled whatever the provider left in it, so that Reset and the
  // destructor do not try to end a stream that never began.
  if (r) return m_state = nullptr, r;
  m_kind = kGOST34311;
  m_size = 32;
  return PKI_OK;
}

DWORD HashStream::BeginSHA(DWORD bits) {
  Reset();
  CSPI* cspi = International();
  if (!cspi) return PKI_E_NO_PROVIDER;
  if (bits != 160 && bits != 224 && bits != 256 && bits != 384 && bits != 512) return PKI_E_INVALID_ARG;
  DWORD r = FromProvider(CALL_CSPI(cspi, SHAHashDataBegin, bits, &m_state));
  if (r) return m_state = nullptr, r;
  m_kind = kSHA;
  m_size = bits / 8;
  return PKI_OK;
}

// Takes the hash size in bytes, unlike BeginSHA. m_kind is set after success, and it is what later
// selects the provider and the operations to continue and end with.
DWORD HashStream::BeginDSTU7564(DWORD hashBytes) {
  Reset();
  CSP* csp = National();
  if (!csp) return PKI_E_NO_PROVIDER;
  if (hashBytes != 32 && hashBytes != 48 && hashBytes != 64) return PKI_E_INVALID_ARG;
  DWORD r = FromProvider(CALL_CSP(csp, DSTU7564HashDataBegin, nullptr, hashBytes, &m_state));
  if (r) return m_state = nullptr, r;
  m_kind = kDSTU7564;
  m_size = hashBytes;
  return PKI_OK;
}

// Needs a successful Begin, otherwise PKI_E_EMPTY. An empty piece is accepted with a null pointer
// and changes nothing.
DWORD HashStream::Update(const uint8_t* data, size_t length) {
  if (!m_state) return PKI_E_EMPTY;
  if (!length) return PKI_OK;
  if (!data) return PKI_E_INVALID_ARG;
  while (length) {
    // The provider takes a 32-bit length, so long input goes in parts of at most 1 GiB: 2.5 GiB
    // makes two full parts and one of 0x20000000 bytes. The split does not change the hash.
    DWORD part = (DWORD)std::min<size_t>(length, 0x40000000);
    CSPResult res = CSP_PROVIDER_FAILED;
    if (m_kind == kGOST34311) {
      if (!National()) return PKI_E_NO_PROVIDER;
      res = CALL_CSP(National(), GOST34311HashDataContinue, data, part, &m_state);
    } else if (m_kind == kDSTU7564) {
      if (!National()) return PKI_E_NO_PROVIDER;
      res = CALL_CSP(National(), DSTU7564HashDataContinue, data, part, &m_state);
    } else {
      if (!International()) return PKI_E_NO_PROVIDER;
      res = CALL_CSPI(International(), SHAHashDataContinue, data, (UINT)part, &m_state);
    }
    if (res != CSP_OK) {
      // A stream that lost a part cannot give a right hash any more. Ending it makes later Update
      // and Final calls return PKI_E_EMPTY until a new Begin.
      Reset();
      return FromProvider(res);
    }
    data += part;
    length -= part;
  }
  return PKI_OK;
}

// Writes the hash and closes the stream; `hash` needs as many bytes as the kind begun produces. A
// null `hash` is refused before the provider is called, so the stream stays open and can still be
// finished.
DWORD HashStream::Final(BYTE* hash) {
  if (!m_state) return PKI_E_EMPTY;
  if (!hash) return PKI_E_INVALID_ARG;
  CSPResult res = CSP_PROVIDER_FAILED;
  if (m_kind == kGOST34311 && National()) res = CALL_CSP(National(), GOST34311HashDataEnd, hash, &m_state);
  else if (m_kind == kDSTU7564 && National()) res = CALL_CSP(National(), DSTU7564HashDataEnd, hash, &m_state);
  else if (m_kind == kSHA && International()) res = CALL_CSPI(International(), SHAHashDataEnd, hash, &m_state);
  else return PKI_E_NO_PROVIDER;
  // The end operation releases the state, so the handle is dropped even when the result is an
  // error; otherwise the destructor would end it a second time.
  m_state = nullptr;
  m_kind = 0;
  m_size = 0;
  return FromProvider(res);
}

// Code 1 is GOST 34.311, 2 to 6 are SHA with 160, 224, 256, 384 and 512 bits, and 7 to 9 are DSTU
// 7564 with 32, 48 and 64 bytes. Code 0 and codes from 10 up give 0, which HashByCode refuses.
DWORD HashSizeOfCode(DWORD code) {
  static const DWORD sizes[] = {0, 32, 20, 28, 32, 48, 64, 32, 48, 64};
  return code < 10 ? sizes[code] : 0;
}

// The caller's buffer needs 64 bytes for the longest hashes, codes 6 and 9. Code 4, for instance,
// has size 32 and becomes SHAHash with 32 * 8 = 256 bits. `sbox` matters for code 1 alone, and
// `size` is written on success.
DWORD HashByCode(DWORD code, const BYTE* sbox, const uint8_t* data, size_t length, BYTE hash[64], DWORD* size) {
  DWORD n = HashSizeOfCode(code);
  if (!n || !hash) return PKI_E_INVALID_ARG;
  DWORD r;
  if (code == 1) r = GOST34311Hash(data, length, sbox, hash);
  else if (code <= 6) r = SHAHash(code == 2 ? 160 : n * 8, data, length, hash);
  else r = DSTU7564Hash(data, length, n, hash);
  if (!r && size) *size = n;
  return r;
}

namespace {

// The members of a provider parameter set, by place: random source, key
// device, generator (the library knows the set only as three pointers).
bool SetMember(const AlgorithmParameterSet* set, int place) {
  // Reads the set as an array of pointers; a missing set counts as having no members.
  return set && reinterpret_cast<void* const*>(set)[place] != nullptr;
}
bool SetHasKeyDevice(const AlgorithmParameterSet* set) { return SetMember(set, 1); }
bool SetHasGenerator(const AlgorithmParameterSet* set) { return SetMember(set, 2); }

}  // namespace

DWORD DSTU4145SignHash(const PKIDSTU4145Curve& curve, const BYTE* hash, DWORD hashLength, const BYTE* privateKey,
                       DWORD keyLength, Bytes& signature, const AlgorithmParameterSet* set) {
  CSP* csp = National();
  if (!csp) return PKI_E_NO_PROVIDER;
  // Without a key value only a set's key device can sign.
  const bool onDevice = !privateKey && SetHasKeyDevice(set);
  if (!hash || (!privateKey && !onDevice) || (hashLength != 32 && hashLength != 48 && hashLength != 64))
    return PKI_E_INVALID_ARG;
  NationalRecords rec;
  DWORD r = RecordsOfCurve(curve, rec);
  if (r) return r;
  NationalKey d;
  // On a device there is no value to read, so `d` stays unfilled and must not be passed on; `key`
  // below is null in that case.
  if (!onDevice && !d.Read(curve, privateKey, keyLength, rec.keyBytes)) return PKI_E_INVALID_ARG;
  BYTE out[DSTU4145_MAX_SIGNATURE_BYTES] = {0};
  // The provider takes the set as writable but only reads it.
  auto* kept = const_cast<AlgorithmParameterSet*>(set);
  const BYTE* key = onDevice ? nullptr : d.value;
  // The variant with parameters is needed when the set brings the key device or the generator; in
  // other cases the provider signs with its own means and the set is not passed.
  r = FromProvider(onDevice || SetHasGenerator(set)
                       ? CALL_CSP(csp, DSTU4145SignHashExWithParams, kept, hashLength, hash, &rec.parameters,
                                  &rec.record, key, out)
                       : CALL_CSP(csp, DSTU4145SignHashEx, hashLength, hash, &rec.parameters, &rec.record, key, out));
  if (r) return r;
  DWORD n = 2 * rec.keyBytes;
  signature.assign(out, out + n);
  // The whole buffer is turned round, which also swaps the two halves: r0 r1 s0 s1 becomes s1 s0
  // r1 r0. DSTU4145VerifyHash undoes it in the same way.
  if (!curve.littleEndian) std::reverse(signature.begin(), signature.end());
  return PKI_OK;
}

// The byte order of the signature is a separate argument, as it need not be that of the curve's
// keys. A signature of impossible length or form gives PKI_E_SIGNATURE, while a bad key or hash
// length gives PKI_E_INVALID_ARG.
DWORD DSTU4145VerifyHash(const PKIDSTU4145Curve& curve, const BYTE* hash, DWORD hashLength, const BYTE* publicKey,
                         DWORD keyLength, const BYTE* signature, DWORD signatureLength, bool signatureLittleEndian) {
  CSP* csp = National();
  if (!csp) return PKI_E_NO_PROVIDER;
  if (!hash || !publicKey || !signature || (hashLength != 32 && hashLength != 48 && hashLength != 64))
    return PKI_E_INVALID_ARG;
  NationalRecords rec;
  DWORD r = RecordsOfCurve(curve, rec);
  if (r) return r;
  BYTE key[76];
  if (!PublicKeyToProvider(curve, publicKey, keyLength, key)) return PKI_E_INVALID_ARG;
  // Two halves of equal length; other implementations write them as long as
  // the order needs, longer, or shorter by the leading zero bytes of r and s,
  // so each is brought to the provider's length.
  DWORD half = signatureLength / 2;
  if (signatureLength % 2 || half == 0 || half > 76) return PKI_E_SIGNATURE;
  Bytes stored(signature, signature + signatureLength);
  // Done before the split, because in a big-endian signature the halves are swapped as well.
  if (!signatureLittleEndian) std::reverse(stored.begin(), stored.end());
  BYTE sig[DSTU4145_MAX_SIGNATURE_BYTES] = {0};
  for (int part = 0; part < 2; ++part) {
    const BYTE* h = stored.data() + part * half;
    // With keyBytes = 32, halves of 34 bytes pass if bytes 32 and 33 are zero, and halves of 30
    // bytes are copied with the last two left at zero. A nonzero surplus byte means a number too
    // big for the order.
    for (DWORD i = rec.keyBytes; i < half; ++i)
      if (h[i]) return PKI_E_SIGNATURE;
    memcpy(sig + part * rec.keyBytes, h, std::min(half, rec.keyBytes));
  }
  return FromProvider(CALL_CSP(csp, DSTU4145VerifySignatureEx, hashLength, hash, &rec.parameters, &rec.record, key, sig));
}

// Computes the public key from the private one, in the byte order the curve asks for.
DWORD DSTU4145PublicKey(const PKIDSTU4145Curve& curve, const BYTE* privateKey, DWORD keyLength, Bytes& publicKey) {
  CSP* csp = National();
  if (!csp) return PKI_E_NO_PROVIDER;
  if (!privateKey) return PKI_E_INVALID_ARG;
  NationalRecords rec;
  DWORD r = RecordsOfCurve(curve, rec);
  if (r) return r;
  NationalKey d;
  if (!d.Read(curve, privateKey, keyLength, rec.keyBytes)) return PKI_E_INVALID_ARG;
  BYTE key[76] = {0};
  r = FromProvider(CALL_CSP(csp, DSTU4145GetPublicKey, &rec.parameters, &rec.record, d.value, key));
  if (r) return r;
  // The provider fills a fixed 76-byte field; the key itself is as long as the field element, 33
  // bytes for m = 257.
  publicKey.assign(key, key + (curve.m + 7) / 8);
  if (!curve.littleEndian) std::reverse(publicKey.begin(), publicKey.end());
  return PKI_OK;
}

// A key that cannot be parsed gives 0, so 0 is the failure value and not a size.
DWORD RSAModulusBits(const uint8_t* publicKeyDer, size_t length) {
  der::Element n, e;
  if (!publicKeyDer || !ParseRsaPublicKey(publicKeyDer, length, n, e)) return 0;
  return (DWORD)SignificantBits(n.content, n.length);
}

// `privateKey` is already in the provider's record form and is passed on unread, so modulusBits
// must come from the caller and match it. The signature comes out big-endian and exactly as long
// as the modulus.
DWORD RSASignHash(DWORD hashBits, const BYTE* hash, const BYTE* privateKey, DWORD modulusBits, Bytes& signature) {
  CSPI* cspi = International();
  if (!cspi) return PKI_E_NO_PROVIDER;
  if (!hash || !privateKey || modulusBits < INTL_RSA_MIN_MODULUS_BITS || modulusBits > INTL_RSA_MAX_MODULUS_BITS)
    return PKI_E_INVALID_ARG;
  IntlRSAParameters params = {(uint32_t)modulusBits, (uint32_t)hashBits};
  BYTE sig[INTL_RSA_SIGNATURE_SIZE] = {0};
  DWORD r = FromProvider(CALL_CSPI(cspi, RSASignHash, hash, (const BYTE*)&params, privateKey, sig));
  if (r) return r;
  uint32_t words = intl::ReadU32(sig);
  // The word count comes from the provider's answer and sets how much of `sig` is read, so it is
  // checked before use.
  if (words == 0 || words > INTL_RSA_FIELD_MAX_WORDS) return PKI_E_PROVIDER;
  Bytes be(words * 4);
  intl::BigEndianFromWords(sig + 4, words, be.data());
  size_t bytes = (modulusBits + 7) / 8;
  // Left-pad or trim leading zeros to the modulus length (RFC 8017 I2OSP).
  if (be.size() >= bytes) signature.assign(be.end() - bytes, be.end());
  else {
    signature.assign(bytes - be.size(), 0);
    signature.insert(signature.end(), be.begin(), be.end());
  }
  return PKI_OK;
}

DWORD RSAVerifyHash(DWORD hashBits, const BYTE* hash, const uint8_t* publicKeyDer, size_t publicKeyLength,
                    const uint8_t* signature, size_t signatureLength) {
  CSPI* cspi = International();
  if (!cspi) return PKI_E_NO_PROVIDER;
  der::Element n, e;
  if (!hash || !publicKeyDer || !signature || !ParseRsaPublicKey(publicKeyDer, publicKeyLength, n, e))
    return PKI_E_INVALID_ARG;
  size_t bits = SignificantBits(n.content, n.length);
  // A modulus whose length is not a whole number of bytes is refused here, although RSAEncryptKey
  // accepts one.
  if (bits < INTL_RSA_MIN_MODULUS_BITS || bits > INTL_RSA_MAX_MODULUS_BITS || bits % 8) return PKI_E_NOT_SUPPORTED;
  // RFC 8017 8.2.2: the signature is exactly as long as the modulus.
  if (signatureLength != (bits + 7) / 8) return PKI_E_SIGNATURE;
  uint32_t words = intl::WordCount((uint32_t)bits);
  uint8_t key[INTL_RSA_PUBLIC_KEY_SIZE];
  uint8_t sig[INTL_RSA_SIGNATURE_SIZE];
  // The key record is modulus, then exponent, each in a slot of INTL_RSA_FIELD_SIZE bytes whatever
  // its real length.
  if (!RsaField(n.content, n.length, words, key) || !RsaField(e.content, e.length, words, key + INTL_RSA_FIELD_SIZE) ||
      !RsaField(signature, signatureLength, words, sig))
    return PKI_E_INVALID_ARG;
  IntlRSAParameters params = {(uint32_t)bits, (uint32_t)hashBits};
  return FromProvider(CALL_CSPI(cspi, RSAVerifySignature, hash, (const BYTE*)&params, key, sig));
}

// The private key is a big-endian number and `domain` is the provider's own record of the curve.
// The signature comes out as a DER SEQUENCE of the INTEGERs r and s.
DWORD ECDSASignHash(const BYTE* hash, DWORD hashLength, const BYTE* privateKey, DWORD keyLength, const BYTE* domain,
                    Bytes& signature) {
  CSPI* cspi = International();
  if (!cspi) return PKI_E_NO_PROVIDER;
  if (!hash || !hashLength || hashLength > INTL_ECDSA_MAX_HASH_SIZE || !privateKey || !domain || !keyLength)
    return PKI_E_INVALID_ARG;
  uint32_t words = EcWords(domain);
  if (!words) return PKI_E_INVALID_ARG;
  uint8_t d[INTL_EC_FIELD_SIZE];
  if (!intl::WordsFromBigEndian(privateKey, keyLength, words, d)) return PKI_E_INVALID_ARG;
  // The slot has a fixed size, so the part above the curve's own words is cleared and no stack
  // contents reach the provider.
  memset(d + words * 4, 0, INTL_EC_FIELD_SIZE - words * 4);
  uint8_t sig[INTL_ECDSA_SIGNATURE_SIZE] = {0};
  DWORD r = FromProvider(CALL_CSPI(cspi, ECDSASignHash, hashLength, hash, domain, d, sig));
  // Wiped before the result is looked at, so a failed call leaves no copy of the key either.
  ov::SecureWipe(d, sizeof d);
  if (r) return r;
  Bytes rb(words * 4), sb(words * 4);
  intl::BigEndianFromWords(sig, words, rb.data());
  // s starts at the fixed slot boundary, not right after the words of r.
  intl::BigEndianFromWords(sig + INTL_EC_FIELD_SIZE, words, sb.data());
  signature = der::EncodeSequence({DerUnsigned(rb.data(), rb.size()), DerUnsigned(sb.data(), sb.size())});
  return PKI_OK;
}

// Takes the uncompressed point 04 || X || Y and a DER signature. A signature that does not parse
// is reported as PKI_E_SIGNATURE, like one that does not match; an unsuitable key has its own
// codes.
DWORD ECDSAVerifyHash(const BYTE* hash, DWORD hashLength, const BYTE* publicKey, DWORD keyLength, const BYTE* domain,
                      const uint8_t* signature, size_t signatureLength) {
  CSPI* cspi = International();
  if (!cspi) return PKI_E_NO_PROVIDER;
  if (!hash || !hashLength || hashLength > INTL_ECDSA_MAX_HASH_SIZE || !publicKey || !domain || !signature)
    return PKI_E_INVALID_ARG;
  uint32_t words = EcWords(domain);
  if (!words) return PKI_E_INVALID_ARG;
  size_t coord = (intl::ECFieldBits(*reinterpret_cast<const IntlECDSAParameters*>(domain)) + 7) / 8;
  // The coordinates have the field's width in bytes: a 256-bit curve needs 1 + 2 * 32 = 65 bytes,
  // a 521-bit one 1 + 2 * 66 = 133. Compressed points are not taken.
  if (keyLength != 1 + 2 * coord || publicKey[0] != 0x04) return PKI_E_NOT_SUPPORTED;
  uint8_t key[INTL_ECDSA_PUBLIC_KEY_SIZE] = {0};
  if (!intl::WordsFromBigEndian(publicKey + 1, coord, words, key) ||
      !intl::WordsFromBigEndian(publicKey + 1 + coord, coord, words, key + INTL_EC_FIELD_SIZE))
    return PKI_E_INVALID_ARG;
  der::Reader rd(signature, signatureLength), seq;
  der::Element r, s;
  // Both numbers must be non-negative INTEGERs with nothing after them, so extra bytes added to a
  // signature make it fail.
  if (!rd.EnterSequence(seq) || !seq.ReadIntegerBytes(r) || !seq.ReadIntegerBytes(s) || !seq.AtEnd() || !rd.AtEnd() ||
      !r.length || !s.length || (r.content[0] & 0x80) || (s.content[0] & 0x80))
    return PKI_E_SIGNATURE;
  uint8_t sig[INTL_ECDSA_SIGNATURE_SIZE] = {0};
  if (!intl::WordsFromBigEndian(r.content, r.length, words, sig) ||
      !intl::WordsFromBigEndian(s.content, s.length, words, sig + INTL_EC_FIELD_SIZE))
    return PKI_E_SIGNATURE;
  return FromProvider(CALL_CSPI(cspi, ECDSAVerifySignature, hashLength, hash, domain, key, sig));
}

// ---- Enveloped data ----

DWORD RandomBytes(BYTE* out, DWORD length) {
  CSPI* cspi = International();
  if (!cspi) return PKI_E_NO_PROVIDER;
  if (!out) return PKI_E_INVALID_ARG;
  return length ? FromProvider(CALL_CSPI(cspi, GenerateRandom, out, length)) : PKI_OK;
}

namespace {

// The RSA records of a public key DER; modulus bits in `bits`.
DWORD RsaPublicRecord(const uint8_t* der, size_t length, uint8_t key[INTL_RSA_PUBLIC_KEY_SIZE], size_t& bits) {
  der::Element n, e;
  if (!der || !ParseRsaPublicKey(der, length, n, e)) return PKI_E_INVALID_ARG;
  bits = SignificantBits(n.content, n.length);
  if (bits < INTL_RSA_MIN_MODULUS_BITS || bits > INTL_RSA_MAX_MODULUS_BITS) return PKI_E_NOT_SUPPORTED;
  uint32_t words = intl::WordCount((uint32_t)bits);
  if (!RsaField(n.content, n.length, words, key) || !RsaField(e.content, e.length, words, key + INTL_RSA_FIELD_SIZE))
    return PKI_E_INVALID_ARG;
  return PKI_OK;
}

}  // namespace

DWORD RSAEncryptKey(const uint8_t* publicKeyDer, size_t publicKeyLength, const BYTE* value, DWORD length,
                    Bytes& encrypted) {
  CSPI* cspi = International();
  if (!cspi) return PKI_E_NO_PROVIDER;
  if (!value || !length) return PKI_E_INVALID_ARG;
  uint8_t key[INTL_RSA_PUBLIC_KEY_SIZE];
  size_t bits = 0;
  DWORD r = RsaPublicRecord(publicKeyDer, publicKeyLength, key, bits);
  if (r) return r;
  size_t bytes = (bits + 7) / 8;
  // PKCS #1 v1.5 needs 11 bytes of its own.
  if (length + 11 > bytes) return PKI_E_INVALID_ARG;
  IntlRSAParameters params = {(uint32_t)bits, 256};
  // The provider is given a whole field to write to; the ciphertext is its first `bytes` bytes. It
  // is taken as a byte string, with no word count and no conversion as in RSASignHash.
  Bytes out(INTL_RSA_FIELD_SIZE, 0);
  r = FromProvider(CALL_CSPI(cspi, RSAEncryptData, value, length, (const BYTE*)&params, key, out.data()));
  if (r) return r;
  out.resize(bytes);
  // Swapped in at the end, so the caller's buffer is unchanged on any failure.
  encrypted.swap(out);
  return PKI_OK;
}

// Once the pointers are accepted, every failure gives PKI_E_SIGNATURE: a wrong length, a provider
// error, bad padding or a value too long for `capacity`. The caller cannot tell them apart.
// `value` and `valueLength` are written on success.
DWORD RSADecryptKey(const BYTE* privateKey, DWORD modulusBits, const uint8_t* encrypted, size_t length, BYTE* value,
                    DWORD capacity, DWORD* valueLength) {
  CSPI* cspi = International();
  if (!cspi) return PKI_E_NO_PROVIDER;
  if (!privateKey || !encrypted || !value || !valueLength) return PKI_E_INVALID_ARG;
  if (modulusBits < INTL_RSA_MIN_MODULUS_BITS || modulusBits > INTL_RSA_MAX_MODULUS_BITS ||
      length != (modulusBits + 7) / 8)
    return PKI_E_SIGNATURE;
  IntlRSAParameters params = {(uint32_t)modulusBits, 256};
  BYTE work[INTL_RSA_FIELD_SIZE];
  // The provider decrypts in place, so it works on a copy and the caller's ciphertext stays as it
  // was. The copy then holds the plaintext and is wiped on both outcomes.
  memcpy(work, encrypted, length);
  // Goes in as the ciphertext length and comes back as the length of the value, which is then
  // checked against `capacity` before copying.
  UINT n = (UINT)length;
  DWORD r = FromProvider(CALL_CSPI(cspi, RSADecryptData, work, &n, (const BYTE*)&params, privateKey,
                                   (UINT)INTL_RSA_DECRYPT_PKCS1));
  if (!r && n > capacity) r = PKI_E_SIGNATURE;
  if (!r) {
    memcpy(value, work, n);
    *valueLength = n;
  }
  ov::SecureWipe(work, sizeof work);
  return r ? DWORD(PKI_E_SIGNATURE) : DWORD(PKI_OK);
}

// The key and vector lengths follow from the kind and cannot be checked here: 32 and 8 bytes for
// GOST 28147, 24 and 8 for DES-EDE3, 16 to 32 and 16 for AES, 32 and 16 for DSTU 7624. `sbox` is
// used for GOST 28147 alone.
DWORD ContentCipherStream::Begin(DWORD kind, bool encrypt, const BYTE* key, const BYTE* iv, const BYTE* sbox) {
  // Must come before m_kind and m_encrypt change, because End chooses the release operation of the
  // old state by them.
  End();
  if (!key || !iv) return PKI_E_INVALID_ARG;
  m_kind = kind;
  m_encrypt = encrypt;
  BYTE k[32], v[16];
  CSPResult result{};
  // Stays in force when no branch below knows the kind.
  DWORD r = PKI_E_NOT_SUPPORTED;
  if (kind == PKI_CIPHER_GOST28147) {
    CSP* csp = National();
    if (!csp) return PKI_E_NO_PROVIDER;
    memcpy(k, key, 32);
    memcpy(v, iv, 8);
    result = encrypt ? CALL_CSP(csp, GOST28147EncryptDataGOFBBegin, sbox, k, v, FALSE, (GOST28147Context**)&m_h)
                     : CALL_CSP(csp, GOST28147DecryptDataGOFBBegin, sbox, k, v, (GOST28147Context**)&m_h);
    r = FromProvider(result);
  } else if (kind == PKI_CIPHER_DES_EDE3 || (kind >= PKI_CIPHER_AES128 && kind <= PKI_CIPHER_AES256)) {
    CSPI* cspi = International();
    if (!cspi) return PKI_E_NO_PROVIDER;
    const bool des = kind == PKI_CIPHER_DES_EDE3;
    // Relies on the AES kinds being numbered in a row by key size: one above PKI_CIPHER_AES128
    // gives 128 + 64 = 192 bits, two above gives 256.
    const DWORD bits = des ? 192 : 128 + 64 * (kind - PKI_CIPHER_AES128);
    memcpy(k, key, bits / 8);
    memcpy(v, iv, des ? 8 : 16);
    if (des)
      result = encrypt ? CALL_CSPI(cspi, TDEAEncryptDataBegin, k, v, FALSE, &m_h)
                       : CALL_CSPI(cspi, TDEADecryptDataBegin, k, v, &m_h);
    else
      result = encrypt ? CALL_CSPI(cspi, AESEncryptDataBegin, k, bits, v, FALSE, &m_h)
                       : CALL_CSPI(cspi, AESDecryptDataBegin, k, bits, v, &m_h);
    r = FromProvider(result);
  } else if (kind == PKI_CIPHER_DSTU7624) {
    CSP* csp = National();
    if (!csp) return PKI_E_NO_PROVIDER;
    memcpy(k, key, 32);
    memcpy(v, iv, 16);
    // The state is acquired the same way for both directions; the direction first matters in Step.
    r = FromProvider(CALL_CSP(csp, DSTU7624AcquireState, (const BYTE*)nullptr, k, (DWORD)32, v, (DWORD)16, &m_h));
  }
  ov::SecureWipe(k, sizeof k);
  ov::SecureWipe(v, sizeof v);
  // Releases whatever the provider may have put in the handle before failing, so a failed Begin
  // leaves the stream closed.
  if (r) End();
  return r;
}

// Encrypts or decrypts `data` in place and can be called repeatedly for consecutive pieces. No
// padding is added or removed. If a later part fails, the parts before it have already been
// changed.
DWORD ContentCipherStream::Step(BYTE* data, size_t length) {
  if (!m_h) return PKI_E_EMPTY;
  if (!data && length) return PKI_E_INVALID_ARG;
  const bool cbc = m_kind == PKI_CIPHER_DES_EDE3 || (m_kind >= PKI_CIPHER_AES128 && m_kind <= PKI_CIPHER_AES256);
  // Each call must bring whole blocks for these kinds: 24 bytes pass for DES-EDE3 but are refused
  // for AES. GOST 28147 and DSTU 7624 take any length.
  if (cbc && length % (m_kind == PKI_CIPHER_DES_EDE3 ? 8 : 16)) return PKI_E_INVALID_ARG;
  // The providers count in 32 bits (DSTU 7624 in bits): parts they take.
  const size_t chunk = m_kind == PKI_CIPHER_DSTU7624 ? 0x10000000 : 0x40000000;
  DWORD r = PKI_OK;
  while (!r && length) {
    const DWORD n = (DWORD)std::min<size_t>(length, chunk);
    CSPResult result{};
    if (m_kind == PKI_CIPHER_GOST28147) {
      CSP* csp = National();
      result = m_encrypt ? CALL_CSP(csp, GOST28147EncryptDataGOFBContinue, data, n, (GOST28147Context*)m_h)
                         : CALL_CSP(csp, GOST28147DecryptDataGOFBContinue, data, n, (GOST28147Context*)m_h);
    } else if (m_kind == PKI_CIPHER_DSTU7624) {
      CSP* csp = National();
      result = m_encrypt ? CALL_CSP(csp, DSTU7624EncryptDataCTRContinue, data, n, &m_h)
                         : CALL_CSP(csp, DSTU7624DecryptDataCTRContinue, data, n, &m_h);
    } else {
      CSPI* cspi = International();
      if (m_kind == PKI_CIPHER_DES_EDE3)
        result = m_encrypt ? CALL_CSPI(cspi, TDEAEncryptDataContinue, data, (UINT)n, &m_h)
                           : CALL_CSPI(cspi, TDEADecryptDataContinue, data, (UINT)n, &m_h);
      else
        result = m_encrypt ? CALL_CSPI(cspi, AESEncryptDataContinue, data, (UINT)n, &m_h)
                           : CALL_CSPI(cspi, AESDecryptDataContinue, data, (UINT)n, &m_h);
    }
    r = FromProvider(result);
    data += n;
    length -= n;
  }
  return r;
}

// Each kind has its own release operation, and apart from DSTU 7624 also one per direction, so it
// must match the operation Begin used.
void ContentCipherStream::End() {
  if (!m_h) return;
  if (m_kind == PKI_CIPHER_GOST28147) {
    if (m_encrypt)
      CALL_CSP(National(), GOST28147ReleaseGOFBEncryptState, (GOST28147Context**)&m_h);
    else
      CALL_CSP(National(), GOST28147ReleaseGOFBDecryptState, (GOST28147Context**)&m_h);
  } else if (m_kind == PKI_CIPHER_DSTU7624) {
    CALL_CSP(National(), DSTU7624ReleaseState, &m_h);
  } else if (m_kind == PKI_CIPHER_DES_EDE3) {
    m_encrypt ? CALL_CSPI(International(), TDEAReleaseEncryptState, &m_h)
              : CALL_CSPI(International(), TDEAReleaseDecryptState, &m_h);
  } else {
    m_encrypt ? CALL_CSPI(International(), AESReleaseEncryptState, &m_h)
              : CALL_CSPI(International(), AESReleaseDecryptState, &m_h);
  }
  // A second End, or the one at the start of the next Begin, then has nothing to do.
  m_h = nullptr;
}

// The whole message in one call, worked on in place; after an error the data may be partly
// changed. An empty message still runs Begin, so an unsupported kind is reported for it too.
DWORD ContentCipher(DWORD kind, bool encrypt, const BYTE* key, const BYTE* iv, const BYTE* sbox, BYTE* data,
                    size_t length) {
  if (!key || !iv || (!data && length)) return PKI_E_INVALID_ARG;
  ContentCipherStream stream;
  DWORD r = stream.Begin(kind, encrypt, key, iv, sbox);
  if (!r) r = stream.Step(data, length);
  stream.End();
  return r;
}

namespace {

// The provider's records of the curve, the own key (none when a key device
// holds it) and the peer's key.
struct AgreementInput {
  NationalRecords rec;
  NationalKey d;
  BYTE peer[76];
  // Null means that the key value in `d` is used; otherwise it is the set whose device holds the
  // own key. The choice between the provider's two variants rests on this pointer.
  AlgorithmParameterSet* device = nullptr;
  DWORD Read(const PKIDSTU4145Curve& curve, const BYTE* privateKey, DWORD privateLength, const BYTE* peerKey,
             DWORD peerLength, const AlgorithmParameterSet* set) {
    DWORD r = RecordsOfCurve(curve, rec);
    if (r) return r;
    if (!privateKey && !set) return PKI_E_INVALID_ARG;
    // The provider takes the set as writable but only reads it.
    device = privateKey ? nullptr : const_cast<AlgorithmParameterSet*>(set);
    return (device || d.Read(curve, privateKey, privateLength, rec.keyBytes)) &&
                   PublicKeyToProvider(curve, peerKey, peerLength, peer)
               ? DWORD(PKI_OK)
               : DWORD(PKI_E_INVALID_ARG);
  }
  // The own key as the provider expects it: null when the device has it, since `d` was not filled
  // in that case.
  const BYTE* Own() const { return device ? nullptr : d.value; }
};

// One body for both directions: `in` and `out` are the 32-byte content key and the 44 wrapped
// bytes when wrapping, and the reverse when unwrapping.
DWORD NationalAgreement(const PKIDSTU4145Curve& curve, const BYTE* privateKey, DWORD privateLength,
                        const BYTE* peerKey, DWORD peerLength, const BYTE* ukm, DWORD ukmLength, const BYTE sbox[64],
                        const BYTE* in, BYTE* out, bool wrap, const AlgorithmParameterSet* set) {
  CSP* csp = National();
  if (!csp) return PKI_E_NO_PROVIDER;
  if (!peerKey || !ukm || !ukmLength || !sbox || !in || !out) return PKI_E_INVALID_ARG;
  AgreementInput agree;
  DWORD r = agree.Read(curve, privateKey, privateLength, peerKey, peerLength, set);
  if (r) return r;
  NationalRecords& rec = agree.rec;
  BYTE* key = const_cast<BYTE*>(in);
  const BYTE* noVector = nullptr;
  CSPResult res;
  if (agree.device)
    res = wrap ? CALL_CSP(csp, ECDHUAWrapSharedKeyWithParams, agree.device, &rec.parameters, &rec.record, agree.Own(),
                          agree.peer, (DWORD)1, ukm, ukmLength, sbox, noVector, sbox, key, out)
               : CALL_CSP(csp, ECDHUAUnwrapSharedKeyWithParams, agree.device, &rec.parameters, &rec.record,
                          agree.Own(), agree.peer, (DWORD)1, ukm, ukmLength, sbox, noVector, sbox, key, out);
  else
    res = wrap ? CALL_CSP(csp, ECDHUAWrapSharedKey, &rec.parameters, &rec.record, agree.Own(), agree.peer, (DWORD)1,
                          ukm, ukmLength, sbox, noVector, sbox, key, out)
               : CALL_CSP(csp, ECDHUAUnwrapSharedKey, &rec.parameters, &rec.record, agree.Own(), agree.peer,
                          (DWORD)1, ukm, ukmLength, sbox, noVector, sbox, key, out);
  r = FromProvider(res);
  // When unwrapping, any provider failure becomes PKI_E_SIGNATURE, so a wrong key and damaged data
  // look the same. Wrapping keeps the provider's result, as do the argument checks above in both
  // directions.
  return r && !wrap ? DWORD(PKI_E_SIGNATURE) : r;
}

}  // namespace

DWORD NationalWrapKey(const PKIDSTU4145Curve& curve, const BYTE* privateKey, DWORD privateLength, const BYTE* peerKey,
                      DWORD peerLength, const BYTE* ukm, DWORD ukmLength, const BYTE sbox[64], const BYTE cek[32],
                      BYTE wrapped[44], const AlgorithmParameterSet* device) {
  return NationalAgreement(curve, privateKey, privateLength, peerKey, peerLength, ukm, ukmLength, sbox, cek, wrapped,
                           true, device);
}

DWORD NationalUnwrapKey(const PKIDSTU4145Curve& curve, const BYTE* privateKey, DWORD privateLength,
                        const BYTE* peerKey, DWORD peerLength, const BYTE* ukm, DWORD ukmLength, const BYTE sbox[64],
                        const BYTE wrapped[44], BYTE cek[32], const AlgorithmParameterSet* device) {
  return NationalAgreement(curve, privateKey, privateLength, peerKey, peerLength, ukm, ukmLength, sbox, wrapped, cek,
                           false, device);
}

namespace {

// Limits both the wrapped keys produced here and those accepted for unwrapping, so the two
// functions agree on what is too long.
constexpr DWORD kKdfWrappedMax = 128;

}  // namespace

// Unlike NationalWrapKey this takes no substitution table, and the length of the result is set by
// the provider, hence the byte vector.
DWORD NationalKdfWrapKey(const PKIDSTU4145Curve& curve, const BYTE* privateKey, DWORD privateLength,
                         const BYTE* peerKey, DWORD peerLength, const BYTE* ukm, DWORD ukmLength, const BYTE cek[32],
                         Bytes& wrapped, const AlgorithmParameterSet* device) {
  CSP* csp = National();
  if (!csp) return PKI_E_NO_PROVIDER;
  if (!peerKey || !ukm || !ukmLength || !cek) return PKI_E_INVALID_ARG;
  AgreementInput agree;
  DWORD r = agree.Read(curve, privateKey, privateLength, peerKey, peerLength, device);
  if (r) return r;
  BYTE out[kKdfWrappedMax];
  // Passed in as the room in `out` and read back as the length written.
  DWORD n = sizeof out;
  r = FromProvider(agree.device ? CALL_CSP(csp, ECDHKDFWrapSharedKeyWithParams, agree.device, &agree.rec.parameters,
                                           &agree.rec.record, agree.Own(), agree.peer, (DWORD)1, ukm, ukmLength, cek,
                                           (DWORD)32, out, (DWORD)0, &n)
                                : CALL_CSP(csp, ECDHKDFWrapSharedKey, &agree.rec.parameters, &agree.rec.record,
                                           agree.Own(), agree.peer, (DWORD)1, ukm, ukmLength, cek, (DWORD)32, out,
                                           (DWORD)0, &n));
  // The reported length is checked before it is used to copy out of the fixed buffer. `wrapped` is
  // changed on success alone.
  if (!r && (n == 0 || n > sizeof out)) r = PKI_E_FAIL;
  if (!r) wrapped.assign(out, out + n);
  return r;
}

DWORD NationalKdfUnwrapKey(const PKIDSTU4145Curve& curve, const BYTE* privateKey, DWORD privateLength,
                           const BYTE* peerKey, DWORD peerLength, const BYTE* ukm, DWORD ukmLength,
                           const BYTE* wrapped, DWORD wrappedLength, BYTE cek[32],
                           const AlgorithmParameterSet* device) {
  CSP* csp = National();
  if (!csp) return PKI_E_NO_PROVIDER;
  if (!peerKey || !ukm || !ukmLength || !wrapped || !cek) return PKI_E_INVALID_ARG;
  // A length that no wrapped key of this library can have is treated like a key that fails to
  // unwrap, before the private key is read.
  if (wrappedLength == 0 || wrappedLength > kKdfWrappedMax) return PKI_E_SIGNATURE;
  AgreementInput agree;
  DWORD r = agree.Read(curve, privateKey, privateLength, peerKey, peerLength, device);
  if (r) return r;
  BYTE out[kKdfWrappedMax];
  DWORD n = sizeof out;
  const BYTE* noMac = nullptr;
  r = FromProvider(agree.device ? CALL_CSP(csp, ECDHKDFUnwrapSharedKeyWithParams, agree.device, &agree.rec.parameters,
                                           &agree.rec.record, agree.Own(), agree.peer, (DWORD)1, ukm, ukmLength,
                                           wrapped, wrappedLength, noMac, out, &n)
                                : CALL_CSP(csp, ECDHKDFUnwrapSharedKey, &agree.rec.parameters, &agree.rec.record,
                                           agree.Own(), agree.peer, (DWORD)1, ukm, ukmLength, wrapped, wrappedLength,
                                           noMac, out, &n));
  // A key that fails the wrap's check, or is not a content key, is one failure.
  if (r || n != 32) r = PKI_E_SIGNATURE;
  if (!r) memcpy(cek, out, 32);
  // Wiped on failure too, as the provider may have written part of a key before it gave up.
  ov::SecureWipe(out, sizeof out);
  return r;
}

// Asks the device for the public key of its key agreement key; a null takes the place of the
// private value. The result has the field's width and the curve's byte order, as from
// DSTU4145PublicKey.
DWORD DSTU4145DevicePublicKey(const PKIDSTU4145Curve& curve, const AlgorithmParameterSet* device, Bytes& publicKey) {
  CSP* csp = National();
  if (!csp) return PKI_E_NO_PROVIDER;
  if (!device) return PKI_E_INVALID_ARG;
  NationalRecords rec;
  DWORD r = RecordsOfCurve(curve, rec);
  if (r) return r;
  BYTE key[76] = {0};
  const BYTE* onDevice = nullptr;
  r = FromProvider(CALL_CSP(csp, DSTU4145GetKeyAgreementPublicKeyWithParams, const_cast<AlgorithmParameterSet*>(device),
                            &rec.parameters, &rec.record, onDevice, key));
  if (r) return r;
  publicKey.assign(key, key + (curve.m + 7) / 8);
  if (!curve.littleEndian) std::reverse(publicKey.begin(), publicKey.end());
  return PKI_OK;
}

// The provider draws the key pair. `d` holds the new private value just long enough to copy it and
// wipes itself on return, also when generation fails.
DWORD DSTU4145NewKeyPair(const PKIDSTU4145Curve& curve, ov::SecureBytes& privateKey, Bytes& publicKey) {
  CSP* csp = National();
  if (!csp) return PKI_E_NO_PROVIDER;
  NationalRecords rec;
  DWORD r = RecordsOfCurve(curve, rec);
  if (r) return r;
  NationalKey d;
  BYTE key[76] = {0};
  r = FromProvider(CALL_CSP(csp, DSTU4145GenerateKeys, &rec.parameters, &rec.record, d.value, key));
  if (r) return r;
  // The private key keeps the provider's byte order; the curve's byte order is applied to the
  // public key alone.
  privateKey.Assign(d.value, rec.keyBytes);
  publicKey.assign(key, key + (curve.m + 7) / 8);
  if (!curve.littleEndian) std::reverse(publicKey.begin(), publicKey.end());
  return PKI_OK;
}

// Signs with a curve given as a dense record instead of a PKIDSTU4145Curve. A key value is
// required, so a set can supply a generator but not a key device. The caller chooses the signature
// length, up to DSTU4145_MAX_SIGNATURE_BYTES, and the bytes are returned in the provider's order.
DWORD DSTU4145SignHashDense(const BYTE* hash, DWORD hashLength, const Bytes& record, const BYTE* privateKey,
                            DWORD keyLength, DWORD signatureLength, Bytes& signature,
                            const AlgorithmParameterSet* set) {
  CSP* csp = National();
  if (!csp) return PKI_E_NO_PROVIDER;
  if (!hash || !privateKey || !keyLength || !signatureLength || signatureLength > DSTU4145_MAX_SIGNATURE_BYTES ||
      record.size() < 32 || !FitsDword(record.size()))
    return PKI_E_INVALID_ARG;
  // The provider writes its answer into the record's value word.
  Bytes parameters = record;
  BYTE out[DSTU4145_MAX_SIGNATURE_BYTES] = {0};
  auto* kept = const_cast<AlgorithmParameterSet*>(set);
  DWORD r = FromProvider(SetHasGenerator(set)
                             ? CALL_CSP(csp, DSTU4145SignHashDenseWithParams, kept, hashLength, hash,
                                        parameters.data(), (DWORD)parameters.size(), privateKey, keyLength, out,
                                        signatureLength)
                             : CALL_CSP(csp, DSTU4145SignHashDense, hashLength, hash, parameters.data(),
                                        (DWORD)parameters.size(), privateKey, keyLength, out, signatureLength));
  if (r) return r;
  signature.assign(out, out + signatureLength);
  return PKI_OK;
}

DWORD DSTU4145VerifyHashDense(const BYTE* hash, DWORD hashLength, const Bytes& record, const BYTE* publicKey,
                              DWORD keyLength, const BYTE* signature, DWORD signatureLength) {
  CSP* csp = National();
  if (!csp) return PKI_E_NO_PROVIDER;
  if (!hash || !publicKey || !signature || record.size() < 32 || !FitsDword(record.size()))
    return PKI_E_INVALID_ARG;
  // Verification works on a copy as well, so the caller's record stays unchanged whatever the
  // provider writes to it.
  Bytes parameters = record;
  return FromProvider(CALL_CSP(csp, DSTU4145VerifySignatureDense, hashLength, hash, parameters.data(),
                               (DWORD)parameters.size(), publicKey, keyLength, signature, signatureLength));
}

}  // namespace bridge
}  // namespace asn
