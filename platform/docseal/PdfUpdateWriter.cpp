// Incremental updates with PoDoFo. PoDoFo reads the original through a
// stream over the caller's bytes and writes the update's objects, through
// a device that stands for the whole new file but keeps just the appended
// part: the original is neither copied nor rewritten here. The
// cross-reference section is written here, in the form of the one before.
#include "PdfUpdateWriter.h"

#include <podofo/podofo.h>
#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <istream>
#include <map>
#include <memory>
#include <set>
#include <streambuf>
#include <string_view>

#include "PdfDocumentScan.h"

namespace docseal {

namespace {

using namespace PoDoFo;

// The widest /ByteRange this writer fills: four numbers of ten digits.
const char kByteRangeMarker[] = "[0 0000000000 0000000000 0000000000]";
// The /Rect and /F of an invisible widget: printed and locked.
const pdf_int64 kInvisibleWidgetFlags = 132;
// Fields a document may already have, looked at to pick a free name.
const size_t kMaxFieldsLookedAt = 4096;

// A seekable read-only stream over bytes the caller keeps.
class MemoryStreamBuf : public std::streambuf {
 public:
  explicit MemoryStreamBuf(ByteView bytes) {
    char* begin = const_cast<char*>(reinterpret_cast<const char*>(bytes.data));
    setg(begin, begin, begin + bytes.size);
  }

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    const off_type base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? gptr() - eback() : egptr() - eback();
    const off_type at = base + off;
    if (at < 0 || at > egptr() - eback()) return pos_type(off_type(-1));
    setg(eback(), eback() + at, egptr());
    return pos_type(at);
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode mode) override {
    return seekoff(off_type(pos), std::ios_base::beg, mode);
  }
};

// The new file as PoDoFo writes it: the original, then what is appended.
// Writing inside the original is refused.
class AppendDevice : public PdfOutputDevice {
 public:
  AppendDevice(ByteView original, std::vector<char>* tail) : m_original(original), m_tail(tail) {
    m_position = original.size;
  }
  size_t GetLength() const override { return m_original.size + m_tail->size(); }
  void Print(const char* format, ...) override {
    va_list args;
    va_start(args, format);
    Format(format, args);
    va_end(args);
  }
  void PrintV(const char* format, long, va_list args) override { Format(format, args); }
  void Write(const char* data, size_t size) override {
    if (m_position < m_original.size) PODOFO_RAISE_ERROR(ePdfError_InternalLogic);
    const size_t at = m_position - m_original.size;
    if (m_tail->size() < at + size) m_tail->resize(at + size);
    memcpy(m_tail->data() + at, data, size);
    m_position += size;
  }
  size_t Read(char* data, size_t size) override {
    size_t done = 0;
    while (done < size && m_position < GetLength()) {
      data[done++] = m_position < m_original.size ? static_cast<char>(m_original.data[m_position])
                                                   : (*m_tail)[m_position - m_original.size];
      ++m_position;
    }
    return done;
  }
  void Seek(size_t offset) override {
    if (offset > GetLength()) PODOFO_RAISE_ERROR(ePdfError_ValueOutOfRange);
    m_position = offset;
  }
  size_t Tell() const override { return m_position; }
  void Flush() override {}

 private:
  void Format(const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    char small[512];
    const int n = vsnprintf(small, sizeof small, format, args);
    if (n < 0) {
      va_end(again);
      PODOFO_RAISE_ERROR(ePdfError_InvalidDataType);
    }
    if (static_cast<size_t>(n) < sizeof small) {
      Write(small, static_cast<size_t>(n));
    } else {
      std::vector<char> big(static_cast<size_t>(n) + 1);
      vsnprintf(big.data(), big.size(), format, again);
      Write(big.data(), static_cast<size_t>(n));
    }
    va_end(again);
  }

  ByteView m_original;
  std::vector<char>* m_tail;
  size_t m_position;
};

// PoDoFo writes its parser's findings to standard output unless told not to;
// a library's callers do not expect that.
void Quiet() {
  static const bool s_quiet = [] {
    PdfError::EnableDebug(false);
    PdfError::EnableLogging(false);
    return true;
  }();
  (void)s_quiet;
}

// Where the original's last cross-reference section starts, and whether
// it is a stream; an update chains to it in the same form.
struct PreviousSection {
  size_t offset = 0;
  bool stream = false;
};

// The last "startxref" lies in the last kilobyte by rule; a wider window
// tolerates trailing junk without reading a large file's body.
const size_t kStartXRefWindow = 64 * 1024;

bool FindPreviousSection(ByteView original, PreviousSection* out) {
  const size_t from = original.size > kStartXRefWindow ? original.size - kStartXRefWindow : 0;
  const std::string_view end(reinterpret_cast<const char*>(original.data) + from, original.size - from);
  const size_t mark = end.rfind("startxref");
  if (mark == std::string_view::npos) return false;
  size_t at = mark + 9;
  while (at < end.size() && isspace(static_cast<unsigned char>(end[at]))) ++at;
  size_t offset = 0, digits = 0;
  for (; at < end.size() && isdigit(static_cast<unsigned char>(end[at])) && digits < 16; ++at, ++digits)
    offset = offset * 10 + static_cast<size_t>(end[at] - '0');
  if (digits == 0 || offset >= original.size) return false;
  size_t section = offset;
  while (section < original.size && isspace(original.data[section])) ++section;
  out->offset = offset;
  out->stream = original.size - section < 4 || memcmp(original.data + section, "xref", 4) != 0;
  return true;
}

// An object written in an update, and where.
struct UpdateEntry {
  PdfReference reference;
  size_t offset;
};

// A document loaded for an incremental update over the caller's bytes. The
// update holds only the objects made or marked changed here: objects read
// from an object stream stay there unless they change.
class UpdateSession {
 public:
  explicit UpdateSession(ByteView original) : m_original(original), m_buffer(original), m_stream(&m_buffer) {}
  // Reads the original: qpdf its trailer, PoDoFo its objects. An encrypted
  // document is refused before PoDoFo sees it. PoDoFo may throw.
  DWORD Load() {
    DWORD rc = ReadTrailer(m_original, &m_trailer);
    if (rc != PDF_OK) return rc;
    if (!FindPreviousSection(m_original, &m_previous)) return PDF_ERROR_BAD_PDF;
    Quiet();
    PdfRefCountedInputDevice device(new PdfInputDevice(&m_stream));
    m_document.LoadFromDevice(device, true);
    if (m_document.GetEncrypted()) return PDF_ERROR_UNSUPPORTED;
    // The catalog changed here is the one the trailer names.
    PdfObject* catalog = m_document.GetCatalog();
    if (catalog == nullptr || catalog->Reference() != Reference(m_trailer.root, m_trailer.rootGeneration))
      return PDF_ERROR_BAD_PDF;
    // New objects take numbers above every one the file has used, free
    // ones included.
    Objects().SetCanReuseObjectNumbers(false);
    if (m_trailer.size > 1 && m_trailer.size < kMaxObjectNumber)
      Objects().SetObjectCount(Reference(static_cast<int>(m_trailer.size - 1), 0));
    return PDF_OK;
  }
  PdfMemDocument& Document() { return m_document; }
  PdfVecObjects& Objects() { return m_document.GetObjects(); }
  PdfObject* Create(const char* type = nullptr) {
    PdfObject* made = Objects().CreateObject(type);
    Touch(made);
    return made;
  }
  // Marks an indirect object as changed, to be written in the update.
  void Touch(PdfObject* object) { m_changed.insert(object->Reference()); }
  void Write(std::vector<char>* tail);
  // The object a value stands for, following one reference.
  PdfObject* Resolve(PdfObject* value) {
    if (value != nullptr && value->IsReference()) return Objects().GetObject(value->GetReference());
    return value;
  }

 private:
  static constexpr long long kMaxObjectNumber = 8388607;

  static PdfReference Reference(int number, int generation) {
    return PdfReference(static_cast<pdf_objnum>(number), static_cast<pdf_gennum>(generation));
  }

  PdfDictionary Trailer(pdf_int64 size) const;
  // The number after every one the file and the entries use.
  pdf_int64 NextNumber(const std::vector<UpdateEntry>& entries);
  void WriteTable(AppendDevice& device, const std::vector<UpdateEntry>& entries);
  void WriteStream(AppendDevice& device, std::vector<UpdateEntry> entries);

  ByteView m_original;
  MemoryStreamBuf m_buffer;
  std::istream m_stream;
  PdfMemDocument m_document;
  TrailerEntries m_trailer;
  PreviousSection m_previous;
  std::set<PdfReference> m_changed;
};

void UpdateSession::Write(std::vector<char>* tail) {
  tail->clear();
  AppendDevice device(m_original, tail);
  // Some writers leave no line end after %%EOF.
  if (m_original.size > 0 && m_original.data[m_original.size - 1] != '\n' &&
      m_original.data[m_original.size - 1] != '\r')
    device.Write("\n", 1);
  std::vector<UpdateEntry> entries;
  for (const PdfReference& reference : m_changed) {
    PdfObject* object = Objects().GetObject(reference);
    if (object == nullptr) continue;
    entries.push_back({reference, device.Tell()});
    object->WriteObject(&device, ePdfWriteMode_Compact, nullptr);
  }
  if (m_previous.stream) WriteStream(device, std::move(entries));
  else WriteTable(device, entries);
}

// The update's trailer: the previous one's /Root, /Info and /ID, and the
// chain back to the previous section.
PdfDictionary UpdateSession::Trailer(pdf_int64 size) const {
  PdfDictionary trailer;
  trailer.AddKey("Size", size);
  trailer.AddKey("Root", Reference(m_trailer.root, m_trailer.rootGeneration));
  if (m_trailer.info != 0) trailer.AddKey("Info", Reference(m_trailer.info, m_trailer.infoGeneration));
  if (!m_trailer.id.empty()) {
    // As hex text, byte for byte: PoDoFo's strings take a leading FE FF
    // for a text encoding.
    PdfArray id;
    for (const std::string& part : m_trailer.id) {
      const std::string hex = "<" + HexUpper(reinterpret_cast<const BYTE*>(part.data()), part.size()) + ">";
      id.push_back(PdfVariant(PdfData(hex.c_str())));
    }
    trailer.AddKey("ID", id);
  }
  trailer.AddKey("Prev", static_cast<pdf_int64>(m_previous.offset));
  return trailer;
}

// The entries' runs of consecutive object numbers, each as its first
// entry and its length: the subsections of a section.
std::vector<std::pair<size_t, size_t>> Subsections(const std::vector<UpdateEntry>& entries) {
  std::vector<std::pair<size_t, size_t>> runs;
  for (size_t i = 0; i < entries.size();) {
    size_t run = 1;
    while (i + run < entries.size() &&
           entries[i + run].reference.ObjectNumber() == entries[i].reference.ObjectNumber() + run)
      ++run;
    runs.emplace_back(i, run);
    i += run;
  }
  return runs;
}

pdf_int64 UpdateSession::NextNumber(const std::vector<UpdateEntry>& entries) {
  pdf_int64 next = static_cast<pdf_int64>(Objects().GetObjectCount());
  for (const UpdateEntry& e : entries) next = std::max<pdf_int64>(next, e.reference.ObjectNumber() + 1);
  return next;
}

void UpdateSession::WriteTable(AppendDevice& device, const std::vector<UpdateEntry>& entries) {
  const size_t at = device.Tell();
  device.Print("xref\n");
  for (const auto& [first, count] : Subsections(entries)) {
    device.Print("%u %zu\n", static_cast<unsigned>(entries[first].reference.ObjectNumber()), count);
    for (size_t k = first; k < first + count; ++k)
      device.Print("%010zu %05u n \n", entries[k].offset,
                   static_cast<unsigned>(entries[k].reference.GenerationNumber()));
  }
  device.Print("trailer\n");
  Trailer(NextNumber(entries)).Write(&device, ePdfWriteMode_Compact);
  device.Print("\nstartxref\n%zu\n%%%%EOF\n", at);
}

// A cross-reference stream, unfiltered: type 1 entries of a one-byte type,
// the offset in as many bytes as it needs, a two-byte generation.
void UpdateSession::WriteStream(AppendDevice& device, std::vector<UpdateEntry> entries) {
  const pdf_int64 own = NextNumber(entries);
  const size_t at = device.Tell();
  entries.push_back({PdfReference(static_cast<pdf_objnum>(own), 0), at});
  int width = 1;
  while (width < 8 && (at >> (8 * width)) != 0) ++width;
  std::string rows;
  PdfArray index;
  for (const auto& [first, count] : Subsections(entries)) {
    index.push_back(static_cast<pdf_int64>(entries[first].reference.ObjectNumber()));
    index.push_back(static_cast<pdf_int64>(count));
    for (size_t k = first; k < first + count; ++k) {
      rows.push_back('\x01');
      for (int b = width - 1; b >= 0; --b) rows.push_back(static_cast<char>(entries[k].offset >> (8 * b)));
      const unsigned generation = entries[k].reference.GenerationNumber();
      rows.push_back(static_cast<char>(generation >> 8));
      rows.push_back(static_cast<char>(generation));
    }
  }
  PdfDictionary dictionary = Trailer(own + 1);
  dictionary.AddKey("Type", PdfName("XRef"));
  PdfArray widths;
  for (pdf_int64 w : {pdf_int64(1), static_cast<pdf_int64>(width), pdf_int64(2)}) widths.push_back(w);
  dictionary.AddKey("W", widths);
  dictionary.AddKey("Index", index);
  dictionary.AddKey("Length", static_cast<pdf_int64>(rows.size()));
  device.Print("%lld 0 obj\n", static_cast<long long>(own));
  dictionary.Write(&device, ePdfWriteMode_Compact);
  device.Print("\nstream\n");
  device.Write(rows.data(), rows.size());
  device.Print("\nendstream\nendobj\nstartxref\n%zu\n%%%%EOF\n", at);
}

// The dictionary stored under `key` of `owner`, made (as a new indirect
// object) when there is none. A direct dictionary is moved into an object of
// its own, so that later changes mark only that object.
PdfObject* DictionaryUnder(UpdateSession& session, PdfObject* owner, const char* key) {
  PdfObject* value = owner->GetDictionary().GetKey(key);
  PdfObject* target = session.Resolve(value);
  if (target != nullptr && target->IsDictionary() && value->IsReference()) return target;
  PdfObject* made = session.Create();
  if (target != nullptr && target->IsDictionary()) made->GetDictionary() = target->GetDictionary();
  owner->GetDictionary().AddKey(key, made->Reference());
  session.Touch(owner);
  return made;
}

// Adds `item` to the array under `key` of `owner` (made when missing or
// not an array), changing the array's own object when it has one.
void AppendToArray(UpdateSession& session, PdfObject* owner, const char* key, const PdfObject& item) {
  PdfObject* value = owner->GetDictionary().GetKey(key);
  PdfObject* target = session.Resolve(value);
  if (target != nullptr && target->IsArray() && value->IsReference()) {
    target->GetArray().push_back(item);
    session.Touch(target);
    return;
  }
  PdfArray grown;
  if (target != nullptr && target->IsArray()) grown = target->GetArray();
  grown.push_back(item);
  owner->GetDictionary().AddKey(key, grown);
  session.Touch(owner);
}

// A field name not taken by any top-level field of the form.
PdfString FreeFieldName(UpdateSession& session, PdfObject* form, const char* stem) {
  std::set<std::string> taken;
  PdfObject* fields = session.Resolve(form->GetDictionary().GetKey("Fields"));
  if (fields != nullptr && fields->IsArray()) {
    size_t n = 0;
    for (PdfObject& entry : fields->GetArray()) {
      if (++n > kMaxFieldsLookedAt) break;
      PdfObject* field = session.Resolve(&entry);
      if (field == nullptr || !field->IsDictionary()) continue;
      const PdfObject* name = field->GetDictionary().GetKey("T");
      if (name != nullptr && name->IsString()) taken.insert(name->GetString().GetStringUtf8());
    }
  }
  for (int i = 1;; ++i) {
    std::string candidate = stem + std::to_string(i);
    if (!taken.count(candidate)) return PdfString(candidate);
  }
}

// The one place `needle` occurs in `hay`, or npos when it is absent or
// occurs more than once.
size_t FindOnce(const std::vector<char>& hay, const std::string& needle) {
  const std::string_view view(hay.data(), hay.size());
  const size_t at = view.find(needle);
  if (at == std::string_view::npos || view.find(needle, at + 1) != std::string_view::npos) return std::string_view::npos;
  return at;
}

DWORD MapPdfError(const PdfError& e) {
  return e.GetError() == ePdfError_OutOfMemory ? PDF_ERROR_MEMORY : PDF_ERROR_BAD_PDF;
}

}  // namespace

DWORD AppendSignatureField(ByteView original, FieldKind kind, size_t room, PreparedField* out) {
  try {
    UpdateSession session(original);
    DWORD rc = session.Load();
    if (rc != PDF_OK) return rc;
    PdfMemDocument& document = session.Document();
    if (document.GetPageCount() < 1) return PDF_ERROR_UNSUPPORTED;
    PdfPage* page = document.GetPage(0);
    PdfObject* catalog = document.GetCatalog();
    if (page == nullptr || catalog == nullptr) return PDF_ERROR_BAD_PDF;

    const bool timestamp = kind == FieldKind::kDocTimeStamp;
    PdfObject* signature = session.Create(timestamp ? "DocTimeStamp" : "Sig");
    PdfDictionary& value = signature->GetDictionary();
    value.AddKey("Filter", PdfName("Adobe.PPKLite"));
    value.AddKey("SubFilter", PdfName(timestamp ? "ETSI.RFC3161" : "ETSI.CAdES.detached"));
    value.AddKey("ByteRange", PdfVariant(PdfData(kByteRangeMarker)));
    const std::string placeholder = "<" + std::string(2 * room, '0') + ">";
    value.AddKey("Contents", PdfVariant(PdfData(placeholder.c_str())));
    if (!timestamp) {
      PdfString now;
      PdfDate().ToString(now);
      value.AddKey("M", now);
    }

    PdfObject* form = DictionaryUnder(session, catalog, "AcroForm");
    PdfObject* field = session.Create("Annot");
    PdfDictionary& widget = field->GetDictionary();
    widget.AddKey("Subtype", PdfName("Widget"));
    widget.AddKey("FT", PdfName("Sig"));
    widget.AddKey("T", FreeFieldName(session, form, timestamp ? "DocTimeStamp" : "Signature"));
    widget.AddKey("V", signature->Reference());
    widget.AddKey("P", page->GetObject()->Reference());
    widget.AddKey("F", kInvisibleWidgetFlags);
    PdfArray rect;
    for (int i = 0; i < 4; ++i) rect.push_back(static_cast<pdf_int64>(0));
    widget.AddKey("Rect", rect);

    AppendToArray(session, page->GetObject(), "Annots", field->Reference());
    AppendToArray(session, form, "Fields", field->Reference());
    // Signatures exist, and the document is to be changed only by appending.
    form->GetDictionary().AddKey("SigFlags", static_cast<pdf_int64>(3));
    session.Touch(form);

    session.Write(&out->tail);
    const size_t range = FindOnce(out->tail, kByteRangeMarker);
    const size_t contents = FindOnce(out->tail, placeholder);
    if (range == std::string::npos || contents == std::string::npos) return PDF_ERROR_GENERAL;
    out->byteRangeBegin = original.size + range;
    out->byteRangeWidth = sizeof kByteRangeMarker - 1;
    out->contentsBegin = original.size + contents;
    out->contentsEnd = out->contentsBegin + placeholder.size();
    const size_t total = original.size + out->tail.size();
    char text[sizeof kByteRangeMarker];
    const int n = snprintf(text, sizeof text, "[0 %zu %zu %zu]", out->contentsBegin, out->contentsEnd,
                           total - out->contentsEnd);
    if (n < 0 || static_cast<size_t>(n) > out->byteRangeWidth) return PDF_ERROR_UNSUPPORTED;
    char* at = out->tail.data() + range;
    memset(at, ' ', out->byteRangeWidth);
    memcpy(at, text, static_cast<size_t>(n));
    return PDF_OK;
  } catch (const PdfError& e) {
    return MapPdfError(e);
  }
}

bool FillSignature(const PreparedField& field, BYTE* file, const BYTE* signature, size_t size) {
  const size_t room = (field.contentsEnd - field.contentsBegin - 2) / 2;
  if (size > room) return false;
  static const char kHex[] = "0123456789ABCDEF";
  BYTE* at = file + field.contentsBegin + 1;
  for (size_t i = 0; i < size; ++i) {
    *at++ = static_cast<BYTE>(kHex[signature[i] >> 4]);
    *at++ = static_cast<BYTE>(kHex[signature[i] & 15]);
  }
  return true;
}

namespace {

// The references of the streams under `key` of the /DSS, by their bytes;
// new bytes become new streams appended to that array.
class DssArray {
 public:
  DssArray(UpdateSession& session, PdfObject* dss, const char* key) : m_session(session), m_dss(dss), m_key(key) {
    PdfObject* array = session.Resolve(dss->GetDictionary().GetKey(key));
    if (array == nullptr || !array->IsArray()) return;
    for (PdfObject& entry : array->GetArray()) {
      if (!entry.IsReference()) continue;
      PdfObject* stream = session.Resolve(&entry);
      if (stream == nullptr || !stream->HasStream()) continue;
      char* data = nullptr;
      pdf_long size = 0;
      stream->GetStream()->GetFilteredCopy(&data, &size);
      std::unique_ptr<char, void (*)(void*)> owned(data, podofo_free);
      m_known.emplace(std::string(data, static_cast<size_t>(size)), entry.GetReference());
    }
  }
  PdfReference Add(const Bytes& bytes) {
    const std::string key(bytes.begin(), bytes.end());
    auto found = m_known.find(key);
    if (found != m_known.end()) return found->second;
    PdfObject* stream = m_session.Create();
    stream->GetStream()->Set(reinterpret_cast<const char*>(bytes.data()), static_cast<pdf_long>(bytes.size()));
    AppendToArray(m_session, m_dss, m_key, stream->Reference());
    m_known.emplace(key, stream->Reference());
    return stream->Reference();
  }

 private:
  UpdateSession& m_session;
  PdfObject* m_dss;
  const char* m_key;
  std::map<std::string, PdfReference> m_known;
};

}  // namespace

DWORD AppendValidationData(ByteView original, const ValidationData& data, std::vector<char>* tail) {
  try {
    UpdateSession session(original);
    const DWORD rc = session.Load();
    if (rc != PDF_OK) return rc;
    PdfMemDocument& document = session.Document();
    PdfObject* catalog = document.GetCatalog();
    if (catalog == nullptr) return PDF_ERROR_BAD_PDF;
    PdfObject* dss = DictionaryUnder(session, catalog, "DSS");
    DssArray certificates(session, dss, "Certs");
    DssArray responses(session, dss, "OCSPs");
    PdfArray certificateRefs, responseRefs;
    for (const Bytes& c : data.certificates) certificateRefs.push_back(certificates.Add(c));
    for (const Bytes& r : data.responses) responseRefs.push_back(responses.Add(r));
    if (!data.vriKey.empty()) {
      PdfObject* vri = DictionaryUnder(session, dss, "VRI");
      PdfObject* entry = session.Create();
      if (certificateRefs.size() > 0) entry->GetDictionary().AddKey("Cert", certificateRefs);
      if (responseRefs.size() > 0) entry->GetDictionary().AddKey("OCSP", responseRefs);
      vri->GetDictionary().AddKey(PdfName(data.vriKey), entry->Reference());
      session.Touch(vri);
    }
    session.Write(tail);
    return PDF_OK;
  } catch (const PdfError& e) {
    return MapPdfError(e);
  }
}

}  // namespace docseal
