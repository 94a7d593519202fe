/*
 * Implements the JSON document model: reference-counted strings, values, arrays and objects, a
 * growing byte buffer, the factories callers use and the construction calls of the parser. A value
 * carries a kind and at most one child; an array keeps its values in a vector, and an object keeps
 * name and value pairs in a HashTable. Public setters and getters add a reference for the
 * receiver, whereas the adopting calls take over the one the parser holds. Objects made by the
 * parser may lie in a JSONArena, and a header in front of each tells its deletion where the memory
 * belongs. The pool that recycles arena blocks is here too.
 */
#include "JSON.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "HashTable.h"
#include "JSONArena.h"

namespace {

// Limit for texts measured by their NUL, 2^28 bytes. The callers let strnlen look one byte
// further, so that a text of exactly this length can be told from a longer one.
const size_t kMaxText = 268435456;
// Extra room taken at each growth of a buffer: 10 bytes appended to an empty one make a capacity
// of 5130, and the next 5120 bytes need no realloc.
const size_t kBufferSlack = 5120;

// Nulls the pointer after giving up its reference, so dropping it a second time does nothing.
template <class T>
void Drop(T*& p) {
  if (p != nullptr) {
    p->Release();
    p = nullptr;
  }
}

// Hands out a pointer with a reference added, which the receiver has to release. On failure the
// output is left untouched.
template <class T>
BOOL Hand(T* p, T** pp) {
  if (pp == nullptr || p == nullptr)
    return FALSE;
  p->AddRef();
  *pp = p;
  return TRUE;
}

// Every object of the model sits after a header naming the arena it was
// placed in (null for the heap), so that its last Release gives the memory
// back to the right place.
struct Placed {
  static void* operator new(size_t cb) { return Place(cb, nullptr, true); }
  static void* operator new(size_t cb, const std::nothrow_t&) noexcept { return Place(cb, nullptr, false); }
  static void* operator new(size_t cb, JSONArena* pArena) { return Place(cb, pArena, true); }
  static void* operator new(size_t cb, JSONArena* pArena, const std::nothrow_t&) noexcept {
    return Place(cb, pArena, false);
  }
  // The classes are deleted through virtual destructors, so a delete by interface pointer still
  // reaches this form. The placement forms below run when a constructor throws after the matching
  // new.
  static void operator delete(void* p) { Unplace(p); }
  static void operator delete(void* p, const std::nothrow_t&) noexcept { Unplace(p); }
  static void operator delete(void* p, JSONArena*) { Unplace(p); }
  static void operator delete(void* p, JSONArena*, const std::nothrow_t&) noexcept { Unplace(p); }

 private:
  // The alignment pads the header to 16 bytes, so stepping over it keeps the object on the same
  // boundary, up to 16, that the memory started on.
  struct alignas(16) Header {
    JSONArena* pArena;
  };
  // Gets one piece for header and object, from the arena if there is one and otherwise from the
  // heap. Running out of memory throws or returns null as bThrow says; the arena may throw by
  // itself, so the quiet path has to catch that.
  static void* Place(size_t cb, JSONArena* pArena, bool bThrow) {
    Header* h = nullptr;
    if (pArena != nullptr) {
      // A sealed arena gives nothing: the object goes on the heap.
      if (bThrow)
        h = static_cast<Header*>(pArena->Take(sizeof(Header) + cb));
      else
        try {
          h = static_cast<Header*>(pArena->Take(sizeof(Header) + cb));
        } catch (const std::bad_alloc&) {
          return nullptr;
        }
      // Only an object that really lies in the arena is counted there, to be balanced by the
      // Release in Unplace. Clearing pArena otherwise makes the header say heap, so that the
      // memory goes to free.
      if (h != nullptr)
        pArena->AddObject();
      else
        pArena = nullptr;
    }
    if (h == nullptr) {
      h = static_cast<Header*>(malloc(sizeof(Header) + cb));
      if (h == nullptr) {
        if (bThrow)
          throw std::bad_alloc();
        return nullptr;
      }
    }
    h->pArena = pArena;
    return h + 1;
  }
  static void Unplace(void* p) {
    if (p == nullptr)
      return;
    // Goes back from the object to the header in front of it, so p must be a pointer that Place
    // returned.
    Header* h = static_cast<Header*>(p) - 1;
    // Arena memory is not freed piece by piece; the object just gives up its count on the arena.
    if (h->pArena != nullptr)
      h->pArena->Release();
    else
      free(h);
  }
};

// The raw span every kind records.
struct RawSpan {
  // Pointer and length are kept as given, with no copy, so the text must outlive every use of the
  // span. A null pointer means that none was recorded, while a length of 0 is a valid span.
  const char* psz = nullptr;
  size_t cch = 0;
  BOOL Get(const char** ppsz, size_t* pcch) const {
    if (psz == nullptr)
      return FALSE;
    if (ppsz)
      *ppsz = psz;
    if (pcch)
      *pcch = cch;
    return TRUE;
  }
  BOOL Set(const char* p, size_t n) {
    psz = p;
    cch = n;
    return TRUE;
  }
};

// The text lies in one of three places: the short array inside the object, the parse's arena or
// the heap. FreeText tells them apart by the pointer and m_bArenaText. A null m_psz means no text,
// which differs from an empty one.
class StringImpl final : public IJSONString, public Placed {
 public:
  ~StringImpl() override { FreeText(); }
  const char* GetText() override { return m_psz; }
  BOOL SetText(const char* psz) override {
    // The old text goes first, so psz must not point into it, and a text that is too long leaves
    // the string without any.
    FreeText();
    if (psz == nullptr)
      return TRUE;
    size_t n = strnlen(psz, kMaxText + 1);
    if (n > kMaxText)
      return FALSE;
    return Assign(psz, n);
  }
  // Takes n bytes (no NUL among them needed); the parser's path. Short
  // texts (most names and values) stay inside the object, longer ones go in
  // the parse's arena when one is given (the object itself is placed there).
  BOOL Assign(const char* p, size_t n, JSONArena* pArena = nullptr) {
    FreeText();
    char* q = nullptr;
    // The closing NUL needs a byte too, so 23 bytes still fit into the array of 24 and a text of
    // 24 bytes goes elsewhere.
    if (n < sizeof m_szShort) {
      q = m_szShort;
    } else if (pArena != nullptr && (q = static_cast<char*>(pArena->Take(n + 1))) != nullptr) {
      m_bArenaText = true;
    } else {
      // Reached without an arena and also when the arena gave nothing; m_bArenaText stays false,
      // so FreeText will free this block.
      q = static_cast<char*>(malloc(n + 1));
    }
    if (q == nullptr)
      return FALSE;
    memcpy(q, p, n);
    // The NUL lets GetText serve as a C string, while m_cch keeps the true length for texts with
    // NUL bytes inside.
    q[n] = 0;
    m_psz = q;
    m_cch = n;
    return TRUE;
  }
  BOOL Equals(IJSONString* p) override {
    if (p == nullptr)
      return FALSE;
    const char* other = p->GetText();
    // Two strings without text are equal, but no text and empty text are not. The comparison below
    // goes by stored length, so bytes after an inner NUL count.
    if (m_psz == nullptr)
      return other == nullptr;
    return other != nullptr && p->GetLength() == m_cch && memcmp(m_psz, other, m_cch) == 0;
  }
  BOOL GetRawText(const char** ppsz, size_t* pcch) override { return m_raw.Get(ppsz, pcch); }
  BOOL SetRawText(const char* psz, size_t cch) override { return m_raw.Set(psz, cch); }
  ULONGLONG GetLength() override { return m_cch; }

 private:
  void FreeText() {
    // Arena text is just forgotten here, as it goes with its arena. On a new string m_psz is null,
    // which free accepts.
    if (m_psz != m_szShort && !m_bArenaText)
      free(m_psz);
    m_psz = nullptr;
    m_cch = 0;
    m_bArenaText = false;
  }

  char* m_psz = nullptr;
  size_t m_cch = 0;
  RawSpan m_raw;
  bool m_bArenaText = false;
  char m_szShort[24];
};

// m_dwKind says which field counts. Setters run Clear first, so at most one of the three child
// pointers is set, and the getters check the kind before they touch a field.
class ValueImpl final : public IJSONValue, public Placed {
 public:
  ~ValueImpl() override { Clear(); }
  BOOL GetType(DWORD* pdwKind) override {
    if (pdwKind)
      *pdwKind = m_dwKind;
    return TRUE;
  }
  BOOL IsNull() override { return m_dwKind == JSON_NULL; }
  BOOL IsBoolean() override { return m_dwKind == JSON_BOOLEAN; }
  BOOL GetBoolean(BOOL* pb) override {
    if (m_dwKind != JSON_BOOLEAN || pb == nullptr)
      return FALSE;
    *pb = m_b;
    return TRUE;
  }
  BOOL SetBoolean(BOOL b) override {
    Clear();
    m_dwKind = JSON_BOOLEAN;
    m_b = b;
    return TRUE;
  }
  BOOL IsNumber() override { return m_dwKind == JSON_NUMBER; }
  BOOL GetNumber(double* pd) override {
    if (m_dwKind != JSON_NUMBER || pd == nullptr)
      return FALSE;
    *pd = m_d;
    return TRUE;
  }
  BOOL SetNumber(double d) override {
    Clear();
    m_dwKind = JSON_NUMBER;
    m_d = d;
    return TRUE;
  }
  BOOL GetInteger(ULONGLONG* pn) override {
    if (m_dwKind != JSON_NUMBER || pn == nullptr)
      return FALSE;
    *pn = ToInteger(m_d);
    return TRUE;
  }
  // Integers are stored as doubles, so above 2^53 the low bits may be rounded: 9007199254740993
  // comes back as 9007199254740992.
  BOOL SetInteger(ULONGLONG n) override { return SetNumber(static_cast<double>(n)); }
  BOOL IsString() override { return m_dwKind == JSON_STRING; }
  BOOL GetString(IJSONString** pp) override { return m_dwKind == JSON_STRING ? Hand(m_pString, pp) : FALSE; }
  BOOL SetString(IJSONString* p) override {
    // Clearing comes before the null test, so a call with null fails and also leaves the value as
    // JSON null. SetArray, SetObject and SetText do the same.
    Clear();
    if (p == nullptr)
      return FALSE;
    p->AddRef();
    m_pString = p;
    m_dwKind = JSON_STRING;
    return TRUE;
  }
  BOOL SetText(const char* psz) override {
    Clear();
    if (psz == nullptr)
      return FALSE;
    auto* s = new (std::nothrow) StringImpl;
    if (s == nullptr)
      return FALSE;
    if (!s->SetText(psz)) {
      s->Release();
      return FALSE;
    }
    // The reference the string was created with becomes the value's own, hence no AddRef.
    m_pString = s;
    m_dwKind = JSON_STRING;
    return TRUE;
  }
  // The parser's paths: the string, object or array made already, its
  // reference taken over.
  void AdoptString(IJSONString* p) {
    // No null test and no AddRef: the caller passes a valid pointer and must not release it
    // afterwards.
    Clear();
    m_pString = p;
    m_dwKind = JSON_STRING;
  }
  void AdoptObject(IJSONObject* p) {
    Clear();
    m_pObject = p;
    m_dwKind = JSON_OBJECT;
  }
  void AdoptArray(IJSONArray* p) {
    Clear();
    m_pArray = p;
    m_dwKind = JSON_ARRAY;
  }
  BOOL IsArray() override { return m_dwKind == JSON_ARRAY; }
  BOOL GetArray(IJSONArray** pp) override { return m_dwKind == JSON_ARRAY ? Hand(m_pArray, pp) : FALSE; }
  BOOL SetArray(IJSONArray* p) override {
    Clear();
    if (p == nullptr)
      return FALSE;
    p->AddRef();
    m_pArray = p;
    m_dwKind = JSON_ARRAY;
    return TRUE;
  }
  BOOL IsObject() override { return m_dwKind == JSON_OBJECT; }
  BOOL GetObject(IJSONObject** pp) override { return m_dwKind == JSON_OBJECT ? Hand(m_pObject, pp) : FALSE; }
  BOOL SetObject(IJSONObject* p) override {
    Clear();
    if (p == nullptr)
      return FALSE;
    p->AddRef();
    m_pObject = p;
    m_dwKind = JSON_OBJECT;
    return TRUE;
  }
  BOOL Equals(IJSONValue* p) override;
  BOOL GetRawText(const char** ppsz, size_t* pcch) override {
    // Strings, objects and arrays keep the span themselves, so that it is found from the child as
    // well; the other kinds use the value's own field.
    switch (m_dwKind) {
      case JSON_STRING: return m_pString->GetRawText(ppsz, pcch);
      case JSON_OBJECT: return m_pObject->GetRawText(ppsz, pcch);
      case JSON_ARRAY: return m_pArray->GetRawText(ppsz, pcch);
      default: return m_raw.Get(ppsz, pcch);
    }
  }
  BOOL SetRawText(const char* psz, size_t cch) override {
    // The kind has to be set before this call. A child attached later would not get the span, and
    // GetRawText would then ask that child.
    m_raw.Set(psz, cch);
    switch (m_dwKind) {
      case JSON_STRING: m_pString->SetRawText(psz, cch); break;
      case JSON_OBJECT: m_pObject->SetRawText(psz, cch); break;
      case JSON_ARRAY: m_pArray->SetRawText(psz, cch); break;
      default: break;
    }
    return TRUE;
  }

  // Truncation: from 2^63 up after taking 2^63 off and setting the top bit;
  // negative numbers as the two's complement of their truncation.
  static ULONGLONG ToInteger(double d) {
    const double k63 = 9223372036854775808.0;
    // NaN is the one number that differs from itself. It and the range tests below come first
    // because casting a double outside the integer's range is undefined.
    if (!(d == d))
      return 0;
    // For 1e19, taking off 2^63 leaves 776627963145224192, and setting the top bit brings the
    // result back to 10000000000000000000. From 2^64 up the result stays at all ones.
    if (d >= k63) {
      if (d - k63 >= k63)
        return ~0ULL;
      return static_cast<ULONGLONG>(d - k63) | (1ULL << 63);
    }
    if (d <= -k63)
      return 1ULL << 63;
    // -1.5 is truncated to -1 and comes out as 0xFFFFFFFFFFFFFFFF.
    return static_cast<ULONGLONG>(static_cast<LONGLONG>(d));
  }

 private:
  // Gives up the child, if any. The old boolean and number may stay, since the kind guards them.
  void Clear() {
    Drop(m_pString);
    Drop(m_pObject);
    Drop(m_pArray);
    m_dwKind = JSON_NULL;
  }

  DWORD m_dwKind = JSON_NULL;
  BOOL m_b = FALSE;
  double m_d = 0;
  IJSONString* m_pString = nullptr;
  IJSONObject* m_pObject = nullptr;
  IJSONArray* m_pArray = nullptr;
  RawSpan m_raw;
};

// One member of an object, stored in the member table as its untyped value. Name and value must
// both be non-null, because they are used without a test.
class FieldImpl final : public JSONBaseObject, public Placed {
 public:
  // bAdopt: the name's and the value's references are taken over.
  FieldImpl(IJSONString* pName, IJSONValue* pValue, bool bAdopt = false) : m_pName(pName), m_pValue(pValue) {
    if (!bAdopt) {
      m_pName->AddRef();
      m_pValue->AddRef();
    }
  }
  ~FieldImpl() override {
    m_pName->Release();
    m_pValue->Release();
  }
  IJSONString* Name() const { return m_pName; }
  IJSONValue* Value() const { return m_pValue; }

 private:
  IJSONString* m_pName;
  IJSONValue* m_pValue;
};

// Creates a value and lets make fill it. The output is written only on success and then carries
// the creating reference; if make refuses, as it does for a null text, the half-made value is
// released.
template <class Make>
BOOL MakeValue(IJSONValue** pp, Make&& make) {
  if (pp == nullptr)
    return FALSE;
  auto* v = new (std::nothrow) ValueImpl;
  if (v == nullptr)
    return FALSE;
  if (!make(v)) {
    v->Release();
    return FALSE;
  }
  *pp = v;
  return TRUE;
}

// The typed getters test the index here and leave the kind to the item, so a wrong index and a
// wrong kind both give FALSE.
class ArrayImpl final : public IJSONArray, public Placed {
 public:
  ~ArrayImpl() override {
    for (IJSONValue* v : m_items)
      v->Release();
  }
  DWORD GetCount() override { return static_cast<DWORD>(m_items.size()); }
  BOOL AddBoolean(BOOL b) override { return AddMade([&](IJSONValue* v) { return v->SetBoolean(b); }); }
  BOOL GetBoolean(DWORD i, BOOL* pb) override { return i < m_items.size() && m_items[i]->GetBoolean(pb); }
  BOOL AddNumber(double d) override { return AddMade([&](IJSONValue* v) { return v->SetNumber(d); }); }
  BOOL GetNumber(DWORD i, double* pd) override { return i < m_items.size() && m_items[i]->GetNumber(pd); }
  BOOL AddInteger(ULONGLONG n) override { return AddMade([&](IJSONValue* v) { return v->SetInteger(n); }); }
  BOOL GetInteger(DWORD i, ULONGLONG* pn) override { return i < m_items.size() && m_items[i]->GetInteger(pn); }
  BOOL AddText(const char* psz) override { return AddMade([&](IJSONValue* v) { return v->SetText(psz); }); }
  BOOL AddString(IJSONString* p) override { return AddMade([&](IJSONValue* v) { return v->SetString(p); }); }
  BOOL GetString(DWORD i, IJSONString** pp) override { return i < m_items.size() && m_items[i]->GetString(pp); }
  BOOL AddObject(IJSONObject* p) override { return AddMade([&](IJSONValue* v) { return v->SetObject(p); }); }
  BOOL GetObject(DWORD i, IJSONObject** pp) override { return i < m_items.size() && m_items[i]->GetObject(pp); }
  BOOL AddArray(IJSONArray* p) override { return AddMade([&](IJSONValue* v) { return v->SetArray(p); }); }
  BOOL GetArray(DWORD i, IJSONArray** pp) override { return i < m_items.size() && m_items[i]->GetArray(pp); }
  BOOL AddValue(IJSONValue* p) override {
    if (p == nullptr)
      return FALSE;
    // The reference is added after push_back, which can throw; the other order would then leave a
    // reference nobody releases.
    m_items.push_back(p);
    p->AddRef();
    return TRUE;
  }
  // The parser's path: all items at once, their references taken over.
  void AdoptAll(IJSONValue* const* pp, size_t n) { m_items.assign(pp, pp + n); }
  BOOL GetValue(DWORD i, IJSONValue** pp) override { return i < m_items.size() ? Hand(m_items[i], pp) : FALSE; }
  BOOL Remove(DWORD i) override {
    if (i >= m_items.size())
      return FALSE;
    // The pointer is saved before erase closes the gap, after which later items have an index one
    // lower. Releasing last means the array is already in order if that destroys the value.
    IJSONValue* v = m_items[i];
    m_items.erase(m_items.begin() + i);
    v->Release();
    return TRUE;
  }
  // Items are compared pairwise by position, so the same values in another order are not equal.
  BOOL Equals(IJSONArray* p) override {
    if (p == nullptr || p->GetCount() != GetCount())
      return FALSE;
    for (DWORD i = 0; i < m_items.size(); i++) {
      IJSONValue* other = nullptr;
      if (!p->GetValue(i, &other))
        return FALSE;
      BOOL eq = m_items[i]->Equals(other);
      // GetValue added a reference, which has to go before either way out of the loop.
      other->Release();
      if (!eq)
        return FALSE;
    }
    return TRUE;
  }
  BOOL GetRawText(const char** ppsz, size_t* pcch) override { return m_raw.Get(ppsz, pcch); }
  BOOL SetRawText(const char* psz, size_t cch) override { return m_raw.Set(psz, cch); }
  IJSONValue* At(size_t i) const { return m_items[i]; }

 private:
  // Builds the value for the typed Add calls. It arrives with its creating reference, which the
  // array keeps, so there is no AddRef as in AddValue.
  template <class Set>
  BOOL AddMade(Set&& set) {
    IJSONValue* v = nullptr;
    if (!MakeValue(&v, set))
      return FALSE;
    m_items.push_back(v);
    return TRUE;
  }

  // Items hold one reference each, dropped when removed or with the array.
  std::vector<IJSONValue*> m_items;
  RawSpan m_raw;
};

// Objects change from one thread at a time, as values and arrays do, so the
// member table has no lock of its own. A parsed object's fields and member
// entries come from the parse's arena while the parse runs.
class ObjectImpl final : public IJSONObject, public Placed {
 public:
  explicit ObjectImpl(JSONArena* pArena = nullptr) : m_members(false), m_pArena(pArena) {
    // The callbacks give the table one reference to each field it holds. They must be in place
    // before the first member, or a later release would have no matching AddRef.
    m_members.SetCallbacks(OnAdd, OnRelease);
    if (m_pArena != nullptr)
      m_members.SetEntrySource(m_pArena);
  }
  DWORD GetCount() override { return m_members.GetCount(); }
  BOOL GetNames(IJSONArray** pp) override {
    if (pp == nullptr)
      return FALSE;
    auto* a = new (std::nothrow) ArrayImpl;
    if (a == nullptr)
      return FALSE;
    // The array gets the members' own name strings with a reference added, not copies, in the
    // order the table walks them.
    BOOL ok = ForEachMember(
        [](void* ctx, IJSONString* name, IJSONValue*) { return static_cast<ArrayImpl*>(ctx)->AddString(name) ? 1 : 0; },
        a);
    // A name that could not be added stops the walk, and the incomplete list is thrown away.
    if (!ok) {
      a->Release();
      return FALSE;
    }
    *pp = a;
    return TRUE;
  }
  // The getters go through With: a missing name, a null name and a member of another kind all give
  // FALSE.
  BOOL GetBoolean(const char* n, BOOL* pb) override {
    return With(n, [&](IJSONValue* v) { return v->GetBoolean(pb); });
  }
  // The setters go through SetMade, which builds the complete value first; if that fails, an
  // existing member under the name stays as it was.
  BOOL SetBoolean(const char* n, BOOL b) override {
    return SetMade(n, [&](IJSONValue* v) { return v->SetBoolean(b); });
  }
  BOOL GetNumber(const char* n, double* pd) override {
    return With(n, [&](IJSONValue* v) { return v->GetNumber(pd); });
  }
  BOOL SetNumber(const char* n, double d) override {
    return SetMade(n, [&](IJSONValue* v) { return v->SetNumber(d); });
  }
  BOOL GetInteger(const char* n, ULONGLONG* pn) override {
    return With(n, [&](IJSONValue* v) { return v->GetInteger(pn); });
  }
  BOOL SetInteger(const char* n, ULONGLONG x) override {
    return SetMade(n, [&](IJSONValue* v) { return v->SetInteger(x); });
  }
  BOOL GetString(const char* n, IJSONString** pp) override {
    return With(n, [&](IJSONValue* v) { return v->GetString(pp); });
  }
  BOOL SetString(const char* n, IJSONString* p) override {
    return SetMade(n, [&](IJSONValue* v) { return v->SetString(p); });
  }
  BOOL SetText(const char* n, const char* psz) override {
    return SetMade(n, [&](IJSONValue* v) { return v->SetText(psz); });
  }
  BOOL GetObject(const char* n, IJSONObject** pp) override {
    return With(n, [&](IJSONValue* v) { return v->GetObject(pp); });
  }
  BOOL SetObject(const char* n, IJSONObject* p) override {
    return SetMade(n, [&](IJSONValue* v) { return v->SetObject(p); });
  }
  BOOL GetArray(const char* n, IJSONArray** pp) override {
    return With(n, [&](IJSONValue* v) { return v->GetArray(pp); });
  }
  BOOL SetArray(const char* n, IJSONArray* p) override {
    return SetMade(n, [&](IJSONValue* v) { return v->SetArray(p); });
  }
  BOOL GetValue(const char* n, IJSONValue** pp) override {
    return With(n, [&](IJSONValue* v) { return Hand(v, pp); });
  }
  BOOL SetValue(const char* pszName, IJSONValue* p) override {
    if (pszName == nullptr || p == nullptr)
      return FALSE;
    IJSONString* name = nullptr;
    if (!JSONString::Create(pszName, &name))
      return FALSE;
    BOOL ok = SetField(name, p);
    // The field took its own reference to the name, or was never made; the one from Create is
    // given up either way.
    name->Release();
    return ok;
  }
  // A member under a name string already made; with bAdopt (the parser's
  // path) the name's and the value's references are taken over, even when
  // the member cannot be set.
  BOOL SetField(IJSONString* pName, IJSONValue* p, bool bAdopt = false) {
    const char* psz = pName->GetText();
    // A name string without text cannot name a member, so f stays null as it does when memory runs
    // out, and adopted references are released below.
    auto* f = psz != nullptr ? new (m_pArena, std::nothrow) FieldImpl(pName, p, bAdopt) : nullptr;
    if (f == nullptr) {
      if (bAdopt) {
        pName->Release();
        p->Release();
      }
      return FALSE;
    }
    // One lookup for a new name; a present one is removed first, so the
    // new member takes the place a new name would take.
    BOOL bExisted = FALSE;
    BOOL ok = m_members.AddIfAbsentByName(psz, f, &bExisted);
    // The last value set under a name wins: parsing a text with "a" as 1 and then "a" as 2 leaves
    // one member, 2.
    if (!ok && bExisted)
      ok = m_members.RemoveByName(psz) && m_members.AddByName(psz, f);
    // Gives up the creating reference. A stored field lives on through the table's reference; one
    // that was not stored is destroyed here and releases its name and value.
    f->Release();
    return ok;
  }
  BOOL HasMember(const char* pszName) override { return pszName != nullptr && m_members.ContainsName(pszName); }
  BOOL Equals(IJSONObject* p) override {
    if (p == nullptr || p->GetCount() != GetCount())
      return FALSE;
    IJSONArray *mine = nullptr, *theirs = nullptr;
    // Both name lists must match item by item in walk order, so the order of the members counts
    // too. The chain stops at the first failure, which is why either list may still be null at the
    // end.
    BOOL eq = GetNames(&mine) && p->GetNames(&theirs) && mine->Equals(theirs);
    if (eq) {
      struct Ctx {
        IJSONObject* other;
      } ctx{p};
      eq = ForEachMember(
          [](void* c, IJSONString* name, IJSONValue* v) {
            IJSONValue* o = nullptr;
            // Finds the partner by name and returns 0 at the first difference, which ends the walk
            // with FALSE.
            if (!static_cast<Ctx*>(c)->other->GetValue(name->GetText(), &o))
              return 0;
            int r = v->Equals(o) ? 1 : 0;
            o->Release();
            return r;
          },
          &ctx);
    }
    if (mine)
      mine->Release();
    if (theirs)
      theirs->Release();
    return eq;
  }
  BOOL GetRawText(const char** ppsz, size_t* pcch) override { return m_raw.Get(ppsz, pcch); }
  BOOL SetRawText(const char* psz, size_t cch) override { return m_raw.Set(psz, cch); }
  BOOL ForEachMember(int (*pfn)(void*, IJSONString*, IJSONValue*), void* pContext) override {
    if (pfn == nullptr)
      return FALSE;
    // The table takes a plain function pointer and one context, so the caller's function and
    // context travel together in this struct. It can live on the stack because the walk ends
    // before this method returns.
    struct Ctx {
      int (*pfn)(void*, IJSONString*, IJSONValue*);
      void* pContext;
    } ctx{pfn, pContext};
    return m_members.ForEach(
        [](void* c, void* v) {
          auto* x = static_cast<Ctx*>(c);
          auto* f = static_cast<FieldImpl*>(v);
          // Name and value are lent for the call; a callback that wants to keep them has to add a
          // reference.
          return x->pfn(x->pContext, f->Name(), f->Value());
        },
        &ctx);
  }

 private:
  static void OnAdd(void* p) { static_cast<FieldImpl*>(p)->AddRef(); }
  static void OnRelease(void* p) { static_cast<FieldImpl*>(p)->Release(); }

  // Finds the member and runs read on its value. The lookup makes the on-add call, so f comes with
  // a reference that keeps the field alive during read and must be released after it.
  template <class Read>
  BOOL With(const char* pszName, Read&& read) {
    void* p = nullptr;
    if (pszName == nullptr || !m_members.FindByName(pszName, 0, &p))
      return FALSE;
    auto* f = static_cast<FieldImpl*>(p);
    BOOL r = read(f->Value());
    f->Release();
    return r;
  }
  template <class Set>
  BOOL SetMade(const char* pszName, Set&& set) {
    IJSONValue* v = nullptr;
    if (!MakeValue(&v, set))
      return FALSE;
    // SetValue takes its own reference through the field, so the one from MakeValue is released
    // whether or not it worked.
    BOOL ok = SetValue(pszName, v);
    v->Release();
    return ok;
  }

  HashTable m_members;
  // Held without a reference. An object lying in the arena keeps it alive through its header, and
  // that count is given up only after the destructor has emptied the table.
  JSONArena* m_pArena;
  RawSpan m_raw;
};

// Values of different kinds are never equal. Null, booleans and numbers are decided in the switch;
// the rest fetch the other side's child, compare in depth and release it.
BOOL ValueImpl::Equals(IJSONValue* p) {
  if (p == nullptr)
    return FALSE;
  DWORD kind = 0;
  p->GetType(&kind);
  if (kind != m_dwKind)
    return FALSE;
  switch (m_dwKind) {
    case JSON_NULL: return TRUE;
    case JSON_BOOLEAN: {
      BOOL b = FALSE;
      p->GetBoolean(&b);
      // Compared as truth values, so a TRUE stored as 1 equals one stored as 2.
      return (b != FALSE) == (m_b != FALSE);
    }
    case JSON_NUMBER: {
      double d = 0;
      p->GetNumber(&d);
      // Plain double comparison: 0 equals -0, and NaN does not equal even itself.
      return d == m_d;
    }
    default: break;
  }
  BOOL eq = FALSE;
  if (m_dwKind == JSON_STRING) {
    IJSONString* s = nullptr;
    if (p->GetString(&s)) {
      eq = m_pString->Equals(s);
      s->Release();
    }
  } else if (m_dwKind == JSON_OBJECT) {
    IJSONObject* o = nullptr;
    if (p->GetObject(&o)) {
      eq = m_pObject->Equals(o);
      o->Release();
    }
  } else {
    IJSONArray* a = nullptr;
    if (p->GetArray(&a)) {
      eq = m_pArray->Equals(a);
      a->Release();
    }
  }
  return eq;
}

// Bytes on the heap that grow on demand. Unlike the model's classes it has no header in front and
// does not use an arena.
class BufferImpl final : public IJSONMemoryBuffer {
 public:
  ~BufferImpl() override { free(m_pData); }
  BOOL Append(const void* p, size_t cb) override {
    // Tested before the pointer, so appending nothing succeeds even with null.
    if (cb == 0)
      return TRUE;
    if (p == nullptr)
      return FALSE;
    if (m_cbSize + cb > m_cbCapacity) {
      size_t want = m_cbSize + cb + kBufferSlack;
      auto* q = static_cast<BYTE*>(realloc(m_pData, want));
      // A failed realloc leaves the old block as it was, so the contents and sizes stay valid. A
      // successful one may move it, so a pointer from GetData holds only until the next append.
      if (q == nullptr)
        return FALSE;
      m_pData = q;
      m_cbCapacity = want;
    }
    memcpy(m_pData + m_cbSize, p, cb);
    m_cbSize += cb;
    return TRUE;
  }
  BOOL AppendText(const char* psz, size_t cch) override {
    if (psz == nullptr)
      return FALSE;
    // A length of -1 means that the text ends at its NUL. An explicit length is taken as it is,
    // without the text limit.
    if (cch == static_cast<size_t>(-1)) {
      cch = strnlen(psz, kMaxText + 1);
      if (cch > kMaxText)
        return FALSE;
    }
    return Append(psz, cch);
  }
  // Null until the first bytes are appended. No NUL is added, so the data must be read together
  // with GetSize.
  BYTE* GetData() override { return m_pData; }
  ULONGLONG GetSize() override { return m_cbSize; }
  ULONGLONG Capacity() const { return m_cbCapacity; }

 private:
  BYTE* m_pData = nullptr;
  size_t m_cbSize = 0;
  size_t m_cbCapacity = 0;
};

}  // namespace

namespace JSONValue {
BOOL Create(IJSONValue** pp) {
  // Nothing to fill in, since a new value is already JSON null.
  return MakeValue(pp, [](IJSONValue*) { return TRUE; });
}
BOOL CreateBoolean(BOOL b, IJSONValue** pp) {
  return MakeValue(pp, [&](IJSONValue* v) { return v->SetBoolean(b); });
}
BOOL CreateNumber(double d, IJSONValue** pp) {
  return MakeValue(pp, [&](IJSONValue* v) { return v->SetNumber(d); });
}
BOOL CreateInteger(ULONGLONG n, IJSONValue** pp) {
  return MakeValue(pp, [&](IJSONValue* v) { return v->SetInteger(n); });
}
BOOL CreateText(const char* psz, IJSONValue** pp) {
  return MakeValue(pp, [&](IJSONValue* v) { return v->SetText(psz); });
}
BOOL CreateString(IJSONString* p, IJSONValue** pp) {
  return MakeValue(pp, [&](IJSONValue* v) { return v->SetString(p); });
}
BOOL CreateObject(IJSONObject* p, IJSONValue** pp) {
  return MakeValue(pp, [&](IJSONValue* v) { return v->SetObject(p); });
}
BOOL CreateArray(IJSONArray* p, IJSONValue** pp) {
  return MakeValue(pp, [&](IJSONValue* v) { return v->SetArray(p); });
}
}  // namespace JSONValue

// Makes an object with its default constructor, on the heap and without an arena; the creating
// reference goes to the caller.
template <class Impl, class I>
static BOOL CreatePlain(I** pp) {
  if (pp == nullptr)
    return FALSE;
  auto* p = new (std::nothrow) Impl;
  if (p == nullptr)
    return FALSE;
  *pp = p;
  return TRUE;
}

namespace JSONObject {
BOOL Create(IJSONObject** pp) { return CreatePlain<ObjectImpl>(pp); }
}  // namespace JSONObject
namespace JSONArray {
BOOL Create(IJSONArray** pp) { return CreatePlain<ArrayImpl>(pp); }
}  // namespace JSONArray
namespace JSONString {
// The result has no text at all: GetText gives null, not an empty string. Create with a null text
// ends the same way.
BOOL CreateEmpty(IJSONString** pp) { return CreatePlain<StringImpl>(pp); }
BOOL Create(const char* psz, IJSONString** pp) {
  IJSONString* s = nullptr;
  if (!CreateEmpty(&s))
    return FALSE;
  if (!s->SetText(psz)) {
    s->Release();
    return FALSE;
  }
  *pp = s;
  return TRUE;
}
}  // namespace JSONString
namespace JSONMemoryBuffer {
BOOL Create(IJSONMemoryBuffer** pp) { return CreatePlain<BufferImpl>(pp); }
// The cast is not checked, so p must be a buffer made by Create above.
ULONGLONG GetCapacity(IJSONMemoryBuffer* p) { return static_cast<BufferImpl*>(p)->Capacity(); }
}  // namespace JSONMemoryBuffer

// The memory is zeroed, and a size of 0 still asks for one byte, so that null means failure. The
// block goes back through JSONFreeMemory.
void* JSONAllocMemory(size_t cb) { return calloc(cb ? cb : 1, 1); }
void JSONFreeMemory(void* p) {
  if (p != nullptr)
    free(p);
}

// ---------------------------------------------------------------------------
// The arenas' shared pool of standard blocks. It is never destroyed, so that
// an arena released during the program's exit still finds it.

namespace {

struct BlockPool {
  // With the full capacity reserved up front, the push_back in GiveBack never has to allocate and
  // so cannot throw while memory is being returned.
  BlockPool() { blocks.reserve(JSONArena::kPooledBlocks); }
  std::mutex lock;
  std::vector<void*> blocks;
};

BlockPool& TheBlockPool() {
  // Made at the first call; the language guarantees that threads arriving together get the same
  // pool.
  static BlockPool* s_pPool = new BlockPool;
  return *s_pPool;
}

}  // namespace

// Hands out the block returned last. Null means that the pool is empty and the arena has to get
// memory elsewhere.
JSONArena::Block* JSONArena::TakePooled() {
  BlockPool& pool = TheBlockPool();
  std::lock_guard<std::mutex> hold(pool.lock);
  if (pool.blocks.empty())
    return nullptr;
  void* p = pool.blocks.back();
  pool.blocks.pop_back();
  return static_cast<Block*>(p);
}

void JSONArena::GiveBack(Block* b) {
  // Only blocks of the standard size are interchangeable, so larger ones go straight to free, as
  // do standard ones once the pool is full. Blocks therefore have to come from malloc or its kin.
  // The lock is gone again before free runs.
  if (b->cb == kBlock) {
    BlockPool& pool = TheBlockPool();
    std::lock_guard<std::mutex> hold(pool.lock);
    if (pool.blocks.size() < kPooledBlocks) {
      pool.blocks.push_back(b);
      return;
    }
  }
  free(b);
}

// ---------------------------------------------------------------------------
// Parser-side construction, shared with JSONText.cpp.

namespace json_detail {

// The New calls here throw std::bad_alloc when memory runs out, where the public factories return
// FALSE.
JSONArena* NewArena(size_t cchText) { return new JSONArena(cchText); }
IJSONValue* NewValue(JSONArena* pArena) { return new (pArena) ValueImpl; }
IJSONString* NewString(JSONArena* pArena, const char* p, size_t n) {
  auto* s = new (pArena) StringImpl;
  if (!s->Assign(p, n, pArena)) {
    // Assign reports failure by its result, so it is turned into the exception here, after the
    // unfinished string is released.
    s->Release();
    throw std::bad_alloc();
  }
  return s;
}
// The three Adopt calls cast without a test, so v must be a value made in this file. The child's
// reference passes to it.
void AdoptString(IJSONValue* v, IJSONString* s) { static_cast<ValueImpl*>(v)->AdoptString(s); }
void AdoptObject(IJSONValue* v, IJSONObject* o) { static_cast<ValueImpl*>(v)->AdoptObject(o); }
void AdoptArray(IJSONValue* v, IJSONArray* a) { static_cast<ValueImpl*>(v)->AdoptArray(a); }
IJSONArray* NewArray(JSONArena* pArena) { return new (pArena) ArrayImpl; }
// The vector is overwritten without releasing what it held, so this is for a newly made, empty
// array.
void ArrayAdoptAll(IJSONArray* a, IJSONValue* const* pp, size_t n) { static_cast<ArrayImpl*>(a)->AdoptAll(pp, n); }
// The arena is passed twice: once as the place for the object, and once for the constructor to use
// for its fields and table entries.
IJSONObject* NewObject(JSONArena* pArena) { return new (pArena) ObjectImpl(pArena); }
BOOL ObjectAdoptField(IJSONObject* o, IJSONString* name, IJSONValue* v) {
  // The references to name and value are used up even when this returns FALSE, so the parser must
  // not release them again.
  return static_cast<ObjectImpl*>(o)->SetField(name, v, true);
}

}  // namespace json_detail
