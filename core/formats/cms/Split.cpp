// Split encodings of signed and enveloped data for content streamed from a
// file: the encoding around the content, and where the content lies in a
// prefix of an encoding read so far.

#include "formats/cms/Split.h"

#include "formats/envelopes/Envelope.h"

using namespace spkicms;

namespace {

// Finds where content lies inside signed or enveloped data when only the start of the encoding, or
// the encoding without its content, is at hand. The public methods zero their outputs, then run
// one of two templates: LocateFresh searches with a new object, LocateDeclared first tells the
// object the content length and hands it back on success. A ContentInfo adds an outer layer, so
// its inner offset is found first and the content's offset within the inner object is added to it.
// When the prefix is too short, the methods return FALSE but still fill the end and needed
// outputs, so callers must read those before giving up.
void Clear(std::initializer_list<ULONGLONG*> outs) {
  for (ULONGLONG* o : outs)
    if (o) *o = 0;
}
void Put(ULONGLONG* out, ULONGLONG value) {
  if (out) *out = value;
}

// Null data is accepted only with length 0, so an empty prefix still reaches the locator.
bool ValidPrefix(const Blob* pPrefix) { return pPrefix && (pPrefix->data || !pPrefix->length); }

// A fresh SignedData or EnvelopedData: both locate their content the same way.
template <class T>
struct LocatorOf;
// The primary template has no body, so using the locators with any other interface fails to
// compile instead of creating the wrong class.
template <>
struct LocatorOf<IPKISignedData> {
  static constexpr DWORD kClass = PKI_CLASS_SIGNED_DATA;
  static constexpr DWORD kInterface = PKI_IID_SIGNED_DATA;
};
template <>
struct LocatorOf<IPKIEnvelopedData> {
  static constexpr DWORD kClass = PKI_CLASS_ENVELOPED_DATA;
  static constexpr DWORD kInterface = PKI_IID_ENVELOPED_DATA;
};

// The four numbers of a fresh object's search; start and length on success.
template <class T>
BOOL LocateFresh(IPKIFormatsLibrary* pLibrary, const Blob* pPrefix, ULONGLONG* pqwStart, ULONGLONG* pqwLength,
                 ULONGLONG* pqwContent, ULONGLONG* pqwEnd, ULONGLONG* pqwNeeded) {
  // Cleared before the first check, so each early return leaves zeros and not stale numbers.
  Clear({pqwStart, pqwLength, pqwContent, pqwEnd, pqwNeeded});
  if (!ValidPrefix(pPrefix)) return FALSE;
  PKIRef<T> locator;
  if (!NewObject(pLibrary, LocatorOf<T>::kClass, LocatorOf<T>::kInterface, locator.outVoid())) return FALSE;
  ULONGLONG start = 0, content = 0, end = 0, needed = 0;
  DWORD r = locator->LocateContent(pPrefix, &start, &content, &end, &needed);
  // Too little input is reported as FALSE with content, end and needed filled in; start and length
  // stay 0, which tells this case apart from a located one only together with the return value.
  if (r == PKI_E_MORE_INPUT) {
    Put(pqwContent, content);
    Put(pqwEnd, end);
    Put(pqwNeeded, needed);
    return FALSE;
  }
  // The order check keeps the unsigned subtraction below from wrapping. With start 4 and end 1004
  // the length is 1000, measured from start and not from the content offset.
  if (r != 0 || end < start) return FALSE;
  Put(pqwStart, start);
  Put(pqwLength, end - start);
  Put(pqwContent, content);
  Put(pqwEnd, end);
  return TRUE;
}

// An object whose content length is declared first, set up on the prefix.
template <class T>
BOOL LocateDeclared(IPKIFormatsLibrary* pLibrary, const Blob* pPrefix, ULONGLONG qwContentLength, T** ppObject,
                    ULONGLONG* pqwContent, ULONGLONG* pqwEnd, ULONGLONG* pqwNeeded) {
  Clear({pqwContent, pqwEnd, pqwNeeded});
  if (ppObject) *ppObject = nullptr;
  if (!ValidPrefix(pPrefix)) return FALSE;
  PKIRef<T> object;
  // The length has to be declared before LocateDeclared is called on the same object; a refused
  // length ends the search with all outputs still zero.
  if (!NewObject(pLibrary, LocatorOf<T>::kClass, LocatorOf<T>::kInterface, object.outVoid()) ||
      object->DeclareContentLength(qwContentLength) != 0)
    return FALSE;
  ULONGLONG content = 0, end = 0, needed = 0;
  DWORD r = object->LocateDeclared(pPrefix, &content, &end, &needed);
  // Success and short input both go on to fill the three numbers; other results leave them at
  // zero.
  if (r != 0 && r != PKI_E_MORE_INPUT) return FALSE;
  Put(pqwContent, content);
  Put(pqwEnd, end);
  Put(pqwNeeded, needed);
  if (r != 0) return FALSE;
  // Ownership passes to the caller only here, so on short input the caller gets numbers but a null
  // object, and must call again with a longer prefix.
  if (ppObject) *ppObject = object.Detach();
  return TRUE;
}

}  // namespace

namespace spkisplit {

// Writes the offset only on success and doesn't test its pointers, so callers must pass a non-null
// encoding and output. Short input at either layer counts as failure here, since the encoding is
// expected to be whole around its content.
BOOL ContentOffsetInContentInfo(IPKIFormatsLibrary* pLibrary, DWORD dwClass, const Blob* pEncoded,
                                ULONGLONG* pqwOffset) {
  ULONGLONG start = 0, inner = 0, end = 0, needed = 0, content = 0;
  {
    PKIRef<IPKIContentInfo> ci;
    // The bound on inner protects the subtraction below: with 100 bytes and inner 20 the rest is
    // 80 bytes, while inner 120 would wrap to 4294967276.
    if (!NewObject(pLibrary, PKI_CLASS_CONTENT_INFO, PKI_IID_CONTENT_INFO, ci.outVoid()) ||
        ci->LocateContent(pEncoded, &start, &inner, &end, &needed) != 0 || inner > pEncoded->length)
      return FALSE;
  }
  Blob rest = {(DWORD)(pEncoded->length - inner), pEncoded->data + inner};
  // Every class other than signed data is searched as enveloped data. Only the content offset is
  // asked for, and it counts from the start of rest: inner 20 and content 150 give 170.
  BOOL ok = dwClass == PKI_CLASS_SIGNED_DATA
                ? LocateFresh<IPKISignedData>(pLibrary, &rest, nullptr, nullptr, &content, nullptr, nullptr)
                : LocateFresh<IPKIEnvelopedData>(pLibrary, &rest, nullptr, nullptr, &content, nullptr, nullptr);
  if (!ok) return FALSE;
  *pqwOffset = inner + content;
  return TRUE;
}

}  // namespace spkisplit

// Declares the content length on the caller's own object, so that object is changed even if a
// later step fails. The output blob is overwritten without being released, so it must not own
// memory on entry. The encoding is then searched again to learn where the content has to be
// inserted.
BOOL SPKIFormats::SplitEnvelopedContentInfo(IPKIEnvelopedData* pEnvelopedData, ULONGLONG qwContentLength,
                                            Blob* pEncoded, ULONGLONG* pqwContentOffset) {
  if (!pEncoded || !pqwContentOffset) return FALSE;
  *pEncoded = {0, nullptr};
  *pqwContentOffset = 0;
  if (!pEnvelopedData || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    {
      PKIRef<IPKIContentInfo> ci;
      // The chain stops at the first failure. The length must be declared before EncodeSplit,
      // because the encoding is made without the content itself.
      if (!NewObject(m_pLibrary, PKI_CLASS_CONTENT_INFO, PKI_IID_CONTENT_INFO, ci.outVoid()) ||
          ci->SetType(spkienv::kEnvelopedDataOid) != 0 || pEnvelopedData->DeclareContentLength(qwContentLength) != 0 ||
          ci->SetSplitContent(pEnvelopedData) != 0 || ci->EncodeSplit(pEncoded) != 0)
        return FALSE;
    }
    if (!spkisplit::ContentOffsetInContentInfo(m_pLibrary, PKI_CLASS_ENVELOPED_DATA, pEncoded, pqwContentOffset)) {
      // An encoding without a known content offset is of no use to the caller, so it is released;
      // the offset is still 0 from above.
      FreeBlob(pEncoded);
      return FALSE;
    }
    return TRUE;
  });
}

// Works in two stages: the outer object locates the content, then takes the located part so that
// its type can be read and the inner object opened. A null pszContentType accepts both signed and
// enveloped data.
BOOL SPKIFormats::LocateContentInfoContent(const Blob* pPrefix, LPCSTR pszContentType, ULONGLONG* pqwStart,
                                           ULONGLONG* pqwLength, ULONGLONG* pqwInnerOffset, ULONGLONG* pqwEnd,
                                           ULONGLONG* pqwNeeded) {
  Clear({pqwStart, pqwLength, pqwInnerOffset, pqwEnd, pqwNeeded});
  if (!ValidPrefix(pPrefix) || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIContentInfo> ci;
    if (!NewObject(m_pLibrary, PKI_CLASS_CONTENT_INFO, PKI_IID_CONTENT_INFO, ci.outVoid())) return FALSE;
    ULONGLONG start = 0, inner = 0, end = 0, needed = 0;
    DWORD r = ci->LocateContent(pPrefix, &start, &inner, &end, &needed);
    // The type has not been looked at yet on this path, so short input says nothing about whether
    // the content type will match.
    if (r == PKI_E_MORE_INPUT) {
      Put(pqwInnerOffset, inner);
      Put(pqwEnd, end);
      Put(pqwNeeded, needed);
      return FALSE;
    }
    // TakeLocated must come before GetType and GetLocatedContent, which read from what it took.
    if (r != 0 || end < start || ci->TakeLocated(pPrefix, start) != 0) return FALSE;
    char type[spkienv::kOidBytes] = {0};
    if (ci->GetType(type, sizeof type) != 0) return FALSE;
    // The inner object must read from the prefix as the type says.
    PKIRef<IPKIObject> object;
    // A class of 0 marks a type that is neither of the two; it becomes PKI_E_NOT_SUPPORTED below
    // and so FALSE.
    DWORD classId = 0, iid = 0;
    if (strcmp(type, kSignedDataOid) == 0) {
      classId = PKI_CLASS_SIGNED_DATA;
      iid = PKI_IID_SIGNED_DATA;
    } else if (strcmp(type, spkienv::kEnvelopedDataOid) == 0) {
      classId = PKI_CLASS_ENVELOPED_DATA;
      iid = PKI_IID_ENVELOPED_DATA;
    }
    // One that holds no content (a detached signature, data stored behind
    // it) is still of its type.
    const DWORD located = classId ? ci->GetLocatedContent(classId, iid, object.outVoid()) : PKI_E_NOT_SUPPORTED;
    if (located != 0 && located != PKI_E_ABSENT) return FALSE;
    if (pszContentType && strcmp(type, pszContentType) != 0) return FALSE;
    // Outputs are written after every check has passed, so a type mismatch leaves them all zero.
    Put(pqwStart, start);
    Put(pqwLength, end - start);
    Put(pqwInnerOffset, inner);
    Put(pqwEnd, end);
    return TRUE;
  });
}

// The template argument must be spelled out, as no parameter of LocateFresh carries the type. On
// success pqwNeeded stays 0.
BOOL SPKIFormats::SplitEnvelopedDataEncoding(const Blob* pPrefix, ULONGLONG* pqwStart, ULONGLONG* pqwLength,
                                             ULONGLONG* pqwContentOffset, ULONGLONG* pqwEnd, ULONGLONG* pqwNeeded) {
  Clear({pqwStart, pqwLength, pqwContentOffset, pqwEnd, pqwNeeded});
  return SPKIGuard(FALSE, [&]() -> BOOL {
    return LocateFresh<IPKIEnvelopedData>(m_pLibrary, pPrefix, pqwStart, pqwLength, pqwContentOffset, pqwEnd,
                                          pqwNeeded);
  });
}

// Same search as for enveloped data, with the signed data class chosen by the template argument.
BOOL SPKIFormats::SplitSignedDataEncoding(const Blob* pPrefix, ULONGLONG* pqwStart, ULONGLONG* pqwLength,
                                          ULONGLONG* pqwContentOffset, ULONGLONG* pqwEnd, ULONGLONG* pqwNeeded) {
  Clear({pqwStart, pqwLength, pqwContentOffset, pqwEnd, pqwNeeded});
  return SPKIGuard(FALSE, [&]() -> BOOL {
    return LocateFresh<IPKISignedData>(m_pLibrary, pPrefix, pqwStart, pqwLength, pqwContentOffset, pqwEnd,
                                       pqwNeeded);
  });
}

// On success the caller owns an object that already has its content length declared and its prefix
// read. On short input the object stays null and the numbers tell how to go on.
BOOL SPKIFormats::LocateEnvelopedDataContent(const Blob* pPrefix, ULONGLONG qwContentLength,
                                             IPKIEnvelopedData** ppEnvelopedData, ULONGLONG* pqwContentOffset,
                                             ULONGLONG* pqwEnd, ULONGLONG* pqwNeeded) {
  Clear({pqwContentOffset, pqwEnd, pqwNeeded});
  if (ppEnvelopedData) *ppEnvelopedData = nullptr;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // The type of ppEnvelopedData selects the class: T is deduced as IPKIEnvelopedData, which
    // picks that LocatorOf specialization.
    return LocateDeclared(m_pLibrary, pPrefix, qwContentLength, ppEnvelopedData, pqwContentOffset, pqwEnd, pqwNeeded);
  });
}

// The signed data twin; here T is deduced from ppSignedData.
BOOL SPKIFormats::LocateSignedDataContent(const Blob* pPrefix, ULONGLONG qwContentLength,
                                          IPKISignedData** ppSignedData, ULONGLONG* pqwContentOffset,
                                          ULONGLONG* pqwEnd, ULONGLONG* pqwNeeded) {
  Clear({pqwContentOffset, pqwEnd, pqwNeeded});
  if (ppSignedData) *ppSignedData = nullptr;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    return LocateDeclared(m_pLibrary, pPrefix, qwContentLength, ppSignedData, pqwContentOffset, pqwEnd, pqwNeeded);
  });
}
