// The registration data record and the CA response container as bytes.
// Offsets and lengths come from outside: every bound is computed in 64 bits,
// so an offset plus a length can never wrap past the end of a 32-bit word.

#include "formats/messages/RegistrationRecords.h"

#include <cstring>

namespace ovreg {

// Lays out and reads two binary formats with 32-bit little-endian words: the registration record
// and the CA response container. Both have a versioned header of offset and length pairs, followed
// by a data area the pairs point into, and a zero length means an absent item. For the record, one
// walk over the items serves both the size computation and the writing, so the two agree. Reading
// starts with a check that bounds each pair; the lookups after it rely on that check and do not
// repeat it. A container is filled in place by appending certificates behind those already there.
uint32_t ReadU32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

void WriteU32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

namespace {

// Indexed by version minus one. Each version only appends to the header, so a field keeps its
// offset: version 3 ends at 208, which is where the extra text of version 4 begins.
constexpr uint32_t kHeaderSizes[] = {180, 184, 208, 216, 224, 248, 280};
// Also indexed by version minus one. CopyRegistrationParams finds the version from the length, so
// these sizes must stay distinct.
constexpr uint64_t kParamsSizes[] = {1830, 1937, 2194, 2197, 2212, 2823, 2827};
// This equals the size of version-1 parameters, so the version word lies just past what is stored
// for them.
constexpr uint32_t kParamsVersionOffset = 1830;

// Header places of the record.
enum : uint32_t {
  kVersion = 0,
  kHeaderSize = 4,
  kParams = 8,
  kTimes = 16,
  kSubjType = 80,
  kSubjSubType = 84,
  kExtKeyUsages = 88,
  kSignCRL1 = 96,
  kSignCRL2 = 104,
  kRSACRL1 = 112,
  kRSACRL2 = 120,
  kOCSP = 128,
  kTSP = 136,
  kSignRequest = 144,
  kAgreementRequest = 152,
  kRSARequest = 160,
  kLimitAvailable = 168,
  kLimitValue = 172,
  kCurrency = 176,
  kSignKeyForAgreement = 180,
  kECDSACRL1 = 184,
  kECDSACRL2 = 192,
  kECDSARequest = 200,
  kExtraText = 208,
  kRSAFlags = 216,
  kECDSAFlags = 220,
  kMarksPresent = 224,
  kQualified = 228,
  kQSCD = 232,
  kSemantics = 236,
  kQCType = 240,
  kOrgIdPresent = 248,
  kOrgIdMark = 252,
  kOrgId = 256,
  kQCText1 = 264,
  kQCText2 = 272,
};

enum class FieldKind { Blob, Text, List };
// The offset names the first of two words: where the item starts, then how long it is.
struct PairField {
  uint32_t offset;
  uint32_t since;  // first version that has it
  FieldKind kind;
};
// CheckRegistrationRecord checks only the pairs listed here. A new pair in the header needs a row,
// or its pointer would be handed out unchecked.
constexpr PairField kPairs[] = {
    {kParams, 1, FieldKind::Blob},          {kExtKeyUsages, 1, FieldKind::List},
    {kSignCRL1, 1, FieldKind::Text},        {kSignCRL2, 1, FieldKind::Text},
    {kRSACRL1, 1, FieldKind::Text},         {kRSACRL2, 1, FieldKind::Text},
    {kOCSP, 1, FieldKind::Text},            {kTSP, 1, FieldKind::Text},
    {kSignRequest, 1, FieldKind::Blob},     {kAgreementRequest, 1, FieldKind::Blob},
    {kRSARequest, 1, FieldKind::Blob},      {kECDSACRL1, 3, FieldKind::Text},
    {kECDSACRL2, 3, FieldKind::Text},       {kECDSARequest, 3, FieldKind::Blob},
    {kExtraText, 4, FieldKind::Text},       {kQCType, 6, FieldKind::Text},
    {kOrgId, 7, FieldKind::Text},           {kQCText1, 7, FieldKind::Text},
    {kQCText2, 7, FieldKind::Text},
};

// Subtracting instead of adding keeps the sum from wrapping. With offset 10, length 5 and size 12,
// 5 is compared with 2 and refused.
bool Inside(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// The stored length includes the zero byte, so "UA" takes 3. An empty text gives 0 and counts as
// absent, just like a null pointer.
uint64_t TextStoredLength(const TextArg& t) {
  if (!t.text) return 0;
  uint64_t n = t.counted ? (uint64_t)strnlen(t.text, (size_t)t.length) : (uint64_t)strlen(t.text);
  return n ? n + 1 : 0;
}
bool TextGiven(const TextArg& t) { return TextStoredLength(t) != 0; }
bool SpanGiven(const SpanArg& s) { return s.data && s.length; }

// Null parameters are valid and give length 0. Otherwise the caller's buffer must reach past the
// version word at byte 1830, even for version 1, whose stored form ends before it.
bool ParamsLength(const uint8_t* params, uint64_t* length) {
  *length = 0;
  if (!params) return true;
  uint32_t version = ReadU32(params + kParamsVersionOffset);
  if (version < 1 || version > 7) return false;
  *length = kParamsSizes[version - 1];
  return true;
}

// The three version-7 texts travel together or not at all.
bool OrgIdTextsWritten(const RegistrationInput& in) {
  return TextGiven(in.organizationIdentifier) && in.qcText1.text && in.qcText1.length && in.qcText2.text &&
         in.qcText2.length;
}

}  // namespace

// The result 0 doubles as the sign of an unknown version for the callers.
uint32_t RegistrationHeaderSize(uint32_t version) {
  return version >= 1 && version <= 7 ? kHeaderSizes[version - 1] : 0;
}

// Picks the lowest version that can hold what is given. The tests run from the newest feature
// down, so the first match already covers the older ones.
uint32_t ChooseRegistrationVersion(const RegistrationInput& in) {
  if (in.orgIdMarkPresent) return 7;
  if (OrgIdTextsWritten(in)) return 7;
  if (in.issueMarksPresent || TextGiven(in.qcType)) return 6;
  // Readers take an RSA key before version 5 as combined, so flags are worth a newer version only
  // when they say something else: 0x05 falls through, while 0x01 or 0x04 needs version 5.
  if (SpanGiven(in.rsaRequest) && (!(in.rsaKeyUsageFlags & 0x01) || !(in.rsaKeyUsageFlags & 0x14))) return 5;
  // The same holds for ECDSA, where 0x11 is the combined case.
  if (SpanGiven(in.ecdsaRequest) && (in.ecdsaKeyUsageFlags & 0x11) != 0x11) return 5;
  if (TextGiven(in.extraText)) return 4;
  if (SpanGiven(in.ecdsaRequest)) return 3;
  // Version 2 is the lowest written, because the word for signature keys used in agreement is
  // always stored and version 1 has no place for it.
  return 2;
}

namespace {

// The data area in its fixed order; `visit` gets each present item.
template <class F>
void ForEachItem(const RegistrationInput& in, uint64_t paramsLength, F&& visit) {
  auto text = [&](uint32_t place, const TextArg& t) {
    uint64_t n = TextStoredLength(t);
    if (n) visit(place, (const uint8_t*)t.text, n, true);
  };
  auto span = [&](uint32_t place, const SpanArg& s) {
    if (SpanGiven(s)) visit(place, s.data, s.length, false);
  };
  // The ECDSA CRL texts are written only with an ECDSA request, since only that request guarantees
  // version 3. In a version-2 record their places would fall behind the 184-byte header, into the
  // data area.
  bool ecdsa = SpanGiven(in.ecdsaRequest);
  if (paramsLength) visit(kParams, in.params, paramsLength, false);
  span(kExtKeyUsages, in.extKeyUsages);
  text(kSignCRL1, in.signCRL1);
  text(kSignCRL2, in.signCRL2);
  text(kRSACRL1, in.rsaCRL1);
  text(kRSACRL2, in.rsaCRL2);
  if (ecdsa) {
    text(kECDSACRL1, in.ecdsaCRL1);
    text(kECDSACRL2, in.ecdsaCRL2);
  }
  text(kOCSP, in.ocsp);
  text(kTSP, in.tsp);
  span(kSignRequest, in.signRequest);
  span(kAgreementRequest, in.agreementRequest);
  span(kRSARequest, in.rsaRequest);
  span(kECDSARequest, in.ecdsaRequest);
  text(kExtraText, in.extraText);
  text(kQCType, in.qcType);
  if (OrgIdTextsWritten(in)) {
    text(kOrgId, in.organizationIdentifier);
    text(kQCText1, in.qcText1);
    text(kQCText2, in.qcText2);
  }
}

}  // namespace

bool RegistrationRecordSize(const RegistrationInput& in, uint64_t* size) {
  uint64_t paramsLength = 0;
  if (!ParamsLength(in.params, &paramsLength)) return false;
  // Three characters and the zero byte; nothing may spill past byte 179.
  if (in.isLimitValueAvailable && in.currency && strnlen(in.currency, 4) > 3) return false;
  uint64_t total = RegistrationHeaderSize(ChooseRegistrationVersion(in));
  bool tooLong = false;
  ForEachItem(in, paramsLength, [&](uint32_t, const uint8_t*, uint64_t n, bool) {
    // Each length is tested on its own as well, because a huge one could wrap the 64-bit total
    // back to a small number.
    if (n > 0xFFFFFFFFull) tooLong = true;
    total += n;
  });
  // Every offset and length must fit its word.
  if (tooLong || total > 0xFFFFFFFFull) return false;
  *size = total;
  return true;
}

// The buffer must have exactly the size RegistrationRecordSize gives for the same input; a larger
// one is refused too.
bool WriteRegistrationRecord(const RegistrationInput& in, uint8_t* out, uint64_t size) {
  uint64_t expected = 0;
  if (!out || !RegistrationRecordSize(in, &expected) || expected != size) return false;
  uint64_t paramsLength = 0;
  ParamsLength(in.params, &paramsLength);
  uint32_t version = ChooseRegistrationVersion(in);
  uint32_t header = RegistrationHeaderSize(version);
  // Only the header is cleared, which makes each absent item read as length 0. The items fill the
  // data area without gaps.
  memset(out, 0, header);
  WriteU32(out + kVersion, version);
  WriteU32(out + kHeaderSize, header);

  uint64_t end = header;
  ForEachItem(in, paramsLength, [&](uint32_t place, const uint8_t* p, uint64_t n, bool isText) {
    if (isText) {
      // The terminator is written here rather than copied, since a counted text may have none in
      // its source.
      memcpy(out + end, p, (size_t)(n - 1));
      out[end + n - 1] = 0;
    } else {
      memcpy(out + end, p, (size_t)n);
    }
    // The items follow each other directly. In a version-2 record with version-1 parameters, those
    // start at 184 and the next item at 184 + 1830 = 2014.
    WriteU32(out + place, (uint32_t)end);
    WriteU32(out + place + 4, (uint32_t)n);
    end += n;
  });

  for (int i = 0; i < 4; ++i)
    if (in.times[i]) memcpy(out + kTimes + 16 * i, in.times[i], 16);
  WriteU32(out + kSubjType, in.subjType);
  WriteU32(out + kSubjSubType, in.subjSubType);
  WriteU32(out + kLimitAvailable, in.isLimitValueAvailable);
  WriteU32(out + kLimitValue, in.limitValue);
  // At most three characters are copied, so the fourth byte keeps the zero from the cleared
  // header.
  if (in.isLimitValueAvailable && in.currency) memcpy(out + kCurrency, in.currency, strnlen(in.currency, 3));
  WriteU32(out + kSignKeyForAgreement, in.signKeyForAgreement);
  // The version test protects the data: a version-4 header ends at 216, exactly where the RSA
  // flags would go.
  if (version >= 5) {
    if (SpanGiven(in.rsaRequest)) WriteU32(out + kRSAFlags, in.rsaKeyUsageFlags);
    if (SpanGiven(in.ecdsaRequest)) WriteU32(out + kECDSAFlags, in.ecdsaKeyUsageFlags);
  }
  // Marks that are present force at least version 6, so these places are inside the header. The
  // organization mark below forces version 7 in the same way.
  if (in.issueMarksPresent) {
    WriteU32(out + kMarksPresent, in.issueMarksPresent);
    WriteU32(out + kQualified, in.qualifiedMark);
    WriteU32(out + kQSCD, in.qscdMark);
    WriteU32(out + kSemantics, in.semanticsMark);
  }
  if (in.orgIdMarkPresent) {
    WriteU32(out + kOrgIdPresent, in.orgIdMarkPresent);
    WriteU32(out + kOrgIdMark, in.orgIdMark);
  }
  return true;
}

// A word past the end reads as 0, the same as an absent field. This bounds the read by the record,
// not by the header, so callers must check the version before they read a newer field.
uint32_t RegistrationView::Word(uint32_t offset) const { return offset + 4 <= size ? ReadU32(data + offset) : 0; }

// Must succeed before the view is used. The view borrows the bytes, so they have to outlive it and
// stay unchanged.
bool CheckRegistrationRecord(const uint8_t* data, uint64_t size, RegistrationView* view) {
  if (!data || size < kRegistrationMinSize) return false;
  uint32_t version = ReadU32(data + kVersion);
  uint32_t minimum = RegistrationHeaderSize(version);
  uint32_t header = ReadU32(data + kHeaderSize);
  // A header longer than its version needs is accepted; a shorter one is not, since its fields
  // would overlap the data.
  if (!minimum || header < minimum || header > size) return false;
  for (const auto& f : kPairs) {
    if (version < f.since) continue;
    uint64_t offset = ReadU32(data + f.offset), length = ReadU32(data + f.offset + 4);
    // The offset of an absent item is not looked at, so it may hold anything.
    if (!length) continue;
    if (!Inside(offset, length, size)) return false;
    // The length is not zero here, so this points to a byte inside the record. For a list the byte
    // before it must be zero too, unless the list is a single zero byte.
    const uint8_t* last = data + offset + length - 1;
    // Texts are handed out as pointers: they must end inside the record.
    if (f.kind == FieldKind::Text && *last != 0) return false;
    // The list ends with an empty text.
    if (f.kind == FieldKind::List && (*last != 0 || (length >= 2 && last[-1] != 0))) return false;
  }
  if (view) {
    view->data = data;
    view->size = size;
    view->version = version;
  }
  return true;
}

namespace {
// Returns null for an absent text. The terminator was verified by CheckRegistrationRecord, so the
// pointer can be used as a C string.
const char* TextAt(const RegistrationView& v, uint32_t place) {
  uint32_t length = v.Word(place + 4);
  return length ? (const char*)v.data + v.Word(place) : nullptr;
}
}  // namespace

bool FindRegistrationRequest(const RegistrationView& view, uint32_t index, RegistrationRequest* out) {
  struct Slot {
    uint32_t place, kind, crl1, crl2;
  };
  // The agreement request has no CRL texts of its own: it shares those of the signature request
  // and has the same key kind. The order of the rows gives the slot numbers
  // RegistrationKeyUsageChoice switches on.
  const Slot slots[] = {{kSignRequest, 1, kSignCRL1, kSignCRL2},
                        {kAgreementRequest, 1, kSignCRL1, kSignCRL2},
                        {kRSARequest, 2, kRSACRL1, kRSACRL2},
                        {kECDSARequest, 4, kECDSACRL1, kECDSACRL2}};
  // Before version 3 the place of the ECDSA request is behind the header, so its bytes must not be
  // read as a length.
  uint32_t count = view.version >= 3 ? 4 : 3;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = view.Word(slots[i].place + 4);
    if (!length) continue;
    // Only present requests use up the index. With signature and RSA requests and index 1, the
    // first lowers it to 0, the empty agreement slot is skipped, and RSA is returned with slot 2.
    if (index-- != 0) continue;
    if (out) {
      out->request = view.data + view.Word(slots[i].place);
      out->requestLength = length;
      out->keyKind = slots[i].kind;
      out->slot = i;
      out->crl1 = TextAt(view, slots[i].crl1);
      out->crl2 = TextAt(view, slots[i].crl2);
    }
    return true;
  }
  return false;
}

// Fails when the record holds no parameters. The output must have kParamsRecordCapacity bytes,
// whatever the stored version.
bool CopyRegistrationParams(const RegistrationView& view, uint8_t* out) {
  uint64_t length = view.Word(kParams + 4);
  if (!length) return false;
  uint32_t version = 0;
  // The stored length decides the version: 2194 bytes mean version 3. A length not in the table is
  // refused.
  for (uint32_t i = 0; i < 7; ++i)
    if (kParamsSizes[i] == length) version = i + 1;
  if (!version) return false;
  const uint8_t* src = view.data + view.Word(kParams);
  // The word inside the parameters must confirm the version. Version 1 is exempt because its
  // stored bytes end before that word.
  if (version > 1 && ReadU32(src + kParamsVersionOffset) != version) return false;
  // Clearing first makes the fields an older version lacks read as empty or zero.
  memset(out, 0, kParamsRecordCapacity);
  memcpy(out, src, (size_t)length);
  // The stored bytes lack the version word, so it is added to let the result be read like the
  // later versions.
  if (version == 1) WriteU32(out + kParamsVersionOffset, 1);
  return true;
}

const uint8_t* RegistrationExtKeyUsages(const RegistrationView& view) {
  return view.Word(kExtKeyUsages + 4) ? view.data + view.Word(kExtKeyUsages) : nullptr;
}

// Expects a view that CheckRegistrationRecord has filled. The texts point into the record, while
// the numbers are copied.
void ReadRegistrationIssueTerms(const RegistrationView& view, RegistrationIssueTerms* out) {
  RegistrationIssueTerms t;
  t.paramsLength = view.Word(kParams + 4);
  t.extKeyUsagesLength = view.Word(kExtKeyUsages + 4);
  t.ocsp = TextAt(view, kOCSP);
  t.tsp = TextAt(view, kTSP);
  t.limitAvailable = view.Word(kLimitAvailable);
  t.limitValue = view.Word(kLimitValue);
  if (t.limitAvailable) memcpy(t.currency, view.data + kCurrency, 3);
  // The marks are read only from version 6 on. In older records these offsets lie behind the
  // header and would give data bytes as marks.
  if (view.version >= 6) {
    t.marksPresent = view.Word(kMarksPresent);
    t.qualifiedMark = view.Word(kQualified);
    t.qscdMark = view.Word(kQSCD);
    t.semanticsMark = view.Word(kSemantics);
    t.qcType = TextAt(view, kQCType);
  }
  if (view.version >= 7) {
    t.orgIdMarkPresent = view.Word(kOrgIdPresent);
    t.orgIdMark = view.Word(kOrgIdMark);
    const char* id = TextAt(view, kOrgId);
    const char* first = TextAt(view, kQCText1);
    const char* second = TextAt(view, kQCText2);
    // The three texts are reported together or not at all, as they are written. The two lengths
    // count the terminating zero, so five characters give 6.
    if (id && first && second) {
      t.organizationIdentifier = id;
      t.qcText1 = first;
      t.qcText2 = second;
      t.qcText1Length = view.Word(kQCText1 + 4);
      t.qcText2Length = view.Word(kQCText2 + 4);
    }
  }
  *out = t;
}

// ---- CA response container -------------------------------------------------

namespace {
// Each section takes two words from byte 16 on, so three sections end at 40 and four at 48, the
// two header sizes.
enum : uint32_t { kCAVersion = 0, kCAHeaderSize = 4, kCAStatus = 8, kCASections = 16 };
struct SectionRow {
  uint32_t kind, mask;
};
// The row number is the section number, so the order must match what CAResponseSectionFor returns.
constexpr SectionRow kSectionRows[] = {{1, 0x61}, {1, 0x10}, {2, 0x71}, {4, 0x71}};

uint32_t SectionCount(const uint8_t* data) { return ReadU32(data + kCAVersion) >= 3 ? 4 : 3; }
uint64_t SectionOffset(const uint8_t* data, uint32_t i) { return ReadU32(data + kCASections + 8 * i); }
uint64_t SectionLength(const uint8_t* data, uint32_t i) { return ReadU32(data + kCASections + 8 * i + 4); }

// The end of what was added so far, from the header alone.
uint64_t SectionsEnd(const uint8_t* data) {
  // This works because sections are appended without gaps. A 48-byte header with sections of 500
  // and 700 bytes gives 1248, in whatever order they were filled.
  uint64_t end = ReadU32(data + kCAHeaderSize);
  for (uint32_t i = 0; i < SectionCount(data); ++i) end += SectionLength(data, i);
  return end;
}
}  // namespace

uint32_t CAResponseHeaderSize(uint32_t version) {
  if (version < 1 || version > 7) return 0;
  return version <= 2 ? 40 : 48;
}

// Checks the header alone; the sections may still be out of bounds, which CheckCAResponseReadable
// covers.
bool CheckCAResponseHeader(const uint8_t* data, uint64_t size) {
  if (!data || size < kCAResponseMinSize) return false;
  uint32_t minimum = CAResponseHeaderSize(ReadU32(data + kCAVersion));
  uint32_t header = ReadU32(data + kCAHeaderSize);
  // The section words of the version must be inside the container too.
  return minimum && header >= minimum && size >= minimum && header <= size;
}

// Certificates are available only with status 0, and only if each filled section lies inside the
// container. One bad section makes the whole container unreadable.
bool CheckCAResponseReadable(const uint8_t* data, uint64_t size) {
  if (!CheckCAResponseHeader(data, size) || SectionsEnd(data) > size || ReadU32(data + kCAStatus) != 0) return false;
  for (uint32_t i = 0; i < SectionCount(data); ++i)
    if (SectionLength(data, i) && !Inside(SectionOffset(data, i), SectionLength(data, i), size)) return false;
  return true;
}

// Returns -1 when the kind is unknown or the version has no section for it, as with kind 4 before
// version 3.
int CAResponseSectionFor(const uint8_t* data, uint32_t keyKind, uint32_t mask) {
  switch (keyKind) {
    case 4:
      return ReadU32(data + kCAVersion) >= 3 ? 3 : -1;
    case 2:
      return 2;
    case 1:
      // Any bit of 0x61 selects the first section, so 0x71 goes there as well. A mask of 0x10, or
      // of 0, goes to the second.
      return (mask & 0x61) ? 0 : 1;
    default:
      return -1;
  }
}

// The caller must pass a version from 1 to 7 and a buffer of at least the header size. The bytes
// after the header are left as they are.
void WriteCAResponseHeader(uint8_t* data, uint32_t version) {
  uint32_t header = CAResponseHeaderSize(version);
  memset(data, 0, header);
  WriteU32(data + kCAVersion, version);
  WriteU32(data + kCAHeaderSize, header);
}

bool AddCAResponseSection(uint8_t* data, uint64_t size, uint32_t keyKind, uint32_t mask, const uint8_t* cert,
                          uint64_t certLength) {
  if (!CheckCAResponseHeader(data, size) || !cert || !certLength) return false;
  int section = CAResponseSectionFor(data, keyKind, mask);
  if (section < 0) return false;
  // A second certificate for a filled section would move its offset over
  // bytes the end computation still counts, and the next one would land on it.
  if (SectionLength(data, (uint32_t)section)) return false;
  uint64_t end = SectionsEnd(data);
  // All checks come before the first write, so a refused certificate leaves the container
  // unchanged, including its status.
  if (!Inside(end, certLength, size) || end > 0xFFFFFFFFull || certLength > 0xFFFFFFFFull) return false;
  // A successful addition clears an earlier failure status, which would otherwise keep the
  // certificate from being read.
  WriteU32(data + kCAStatus, 0);
  WriteU32(data + kCASections + 8 * section, (uint32_t)end);
  WriteU32(data + kCASections + 8 * section + 4, (uint32_t)certLength);
  memcpy(data + end, cert, (size_t)certLength);
  return true;
}

// The index counts filled sections in section order, not in the order of adding. The result points
// into the container.
bool GetCAResponseSection(const uint8_t* data, uint64_t size, uint32_t index, CAResponseSection* out) {
  if (!CheckCAResponseReadable(data, size)) return false;
  for (uint32_t i = 0; i < SectionCount(data); ++i) {
    if (!SectionLength(data, i) || index-- != 0) continue;
    if (out) {
      out->data = data + SectionOffset(data, i);
      out->length = SectionLength(data, i);
      out->keyKind = kSectionRows[i].kind;
      out->mask = kSectionRows[i].mask;
    }
    return true;
  }
  return false;
}

// Maps kind and mask with the same function as adding does, so a certificate is found under the
// values it was added with. An empty section counts as not found.
bool GetCAResponseSectionOfKind(const uint8_t* data, uint64_t size, uint32_t keyKind, uint32_t mask,
                                CAResponseSection* out) {
  if (!CheckCAResponseReadable(data, size)) return false;
  int section = CAResponseSectionFor(data, keyKind, mask);
  if (section < 0 || !SectionLength(data, (uint32_t)section)) return false;
  if (out) {
    out->data = data + SectionOffset(data, (uint32_t)section);
    out->length = SectionLength(data, (uint32_t)section);
    out->keyKind = kSectionRows[section].kind;
    out->mask = kSectionRows[section].mask;
  }
  return true;
}

}  // namespace ovreg
