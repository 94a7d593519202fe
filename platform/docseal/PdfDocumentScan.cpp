// Reading with qpdf, which reads damaged files as well as any tool and
// gives the cross-reference entries that tell one revision from the next.
#include "PdfDocumentScan.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

namespace docseal {

namespace {

// Bounds on what a hostile document can make the reader walk or hold.
const size_t kMaxFieldsVisited = 4096;
const int kMaxFieldDepth = 32;
const size_t kMaxByteRangeEntries = 16;
const size_t kMaxDssStreamSize = 16u << 20;
const size_t kMaxDssEntries = 4096;

using Handle = QPDFObjectHandle;

// Collects a stream's decoded bytes, refusing more than it may hold.
class BoundedPipeline : public Pipeline {
 public:
  explicit BoundedPipeline(Bytes* out) : Pipeline("bounded", nullptr), m_out(out) {}
  void write(unsigned char const* data, size_t size) override {
    if (m_out->size() + size > kMaxDssStreamSize) throw std::length_error("stream too large");
    m_out->insert(m_out->end(), data, data + size);
  }
  void finish() override {}

 private:
  Bytes* m_out;
};

bool StreamBytes(Handle stream, Bytes* out) {
  if (!stream.isStream()) return false;
  try {
    BoundedPipeline sink(out);
    bool filtered = false;
    return stream.pipeStreamData(&sink, &filtered, 0, qpdf_dl_generalized, true) && filtered;
  } catch (const std::exception&) {
    out->clear();
    return false;
  }
}

std::string NameOf(Handle value) { return value.isName() ? value.getName() : std::string(); }

// The field's own /FT or the nearest ancestor's, up to a bounded depth.
std::string FieldType(Handle field) {
  for (int depth = 0; depth < kMaxFieldDepth && field.isDictionary(); ++depth) {
    Handle type = field.getKey("/FT");
    if (type.isName()) return type.getName();
    field = field.getKey("/Parent");
  }
  return std::string();
}

bool IsSignatureField(Handle object) { return object.isDictionary() && FieldType(object) == "/Sig"; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string HexUpper(const BYTE* bytes, size_t size) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out(2 * size, '0');
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 15];
  }
  return out;
}

// Compared in place: the signature's string is read once, nothing is
// decoded into a buffer of its own.
bool HexEquals(const char* text, size_t size, const Bytes& bytes) {
  if (size % 2 != 0 || size / 2 != bytes.size()) return false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int high = HexDigit(text[2 * i]), low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0 || (high << 4 | low) != bytes[i]) return false;
  }
  return true;
}

DocumentScan::DocumentScan() = default;
DocumentScan::~DocumentScan() = default;

namespace {

// Reads `file` into `pdf`: an encrypted document is unsupported whether or
// not it opens without a password, as is an encryption qpdf cannot undo.
DWORD Load(QPDF& pdf, ByteView file) {
  try {
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("document", reinterpret_cast<char const*>(file.data), file.size);
    return pdf.isEncrypted() ? PDF_ERROR_UNSUPPORTED : PDF_OK;
  } catch (const QPDFExc& e) {
    const qpdf_error_code_e code = e.getErrorCode();
    return code == qpdf_e_password || code == qpdf_e_unsupported ? PDF_ERROR_UNSUPPORTED : PDF_ERROR_BAD_PDF;
  } catch (const std::bad_alloc&) {
    return PDF_ERROR_MEMORY;
  } catch (const std::exception&) {
    return PDF_ERROR_BAD_PDF;
  }
}

}  // namespace

DWORD ReadTrailer(ByteView file, TrailerEntries* out) {
  QPDF pdf;
  DWORD rc = Load(pdf, file);
  if (rc != PDF_OK) return rc;
  try {
    Handle trailer = pdf.getTrailer();
    Handle root = trailer.getKey("/Root"), info = trailer.getKey("/Info"), size = trailer.getKey("/Size");
    Handle id = trailer.getKey("/ID");
    if (!root.isIndirect()) return PDF_ERROR_BAD_PDF;
    *out = TrailerEntries();
    out->root = root.getObjGen().getObj();
    out->rootGeneration = root.getObjGen().getGen();
    if (info.isIndirect()) {
      out->info = info.getObjGen().getObj();
      out->infoGeneration = info.getObjGen().getGen();
    }
    if (size.isInteger()) out->size = size.getIntValue();
    if (id.isArray())
      for (int i = 0; i < id.getArrayNItems() && i < 2; ++i)
        if (id.getArrayItem(i).isString()) out->id.push_back(id.getArrayItem(i).getStringValue());
  } catch (const std::bad_alloc&) {
    return PDF_ERROR_MEMORY;
  } catch (const std::exception&) {
    return PDF_ERROR_BAD_PDF;
  }
  return PDF_OK;
}

DWORD DocumentScan::Open(ByteView file) {
  m_file = file;
  try {
    m_pdf = std::make_unique<QPDF>();
    const DWORD rc = Load(*m_pdf, file);
    if (rc != PDF_OK) return rc;
    ReadFields();
    ReadDss();
  } catch (const std::bad_alloc&) {
    return PDF_ERROR_MEMORY;
  } catch (const std::exception&) {
    return PDF_ERROR_BAD_PDF;
  }
  return PDF_OK;
}

void DocumentScan::ReadFields() {
  Handle form = m_pdf->getRoot().getKey("/AcroForm");
  if (!form.isDictionary()) return;
  Handle fields = form.getKey("/Fields");
  if (!fields.isArray()) return;

  struct Pending {
    Handle field;
    QPDFObjGen holder;  // the nearest indirect object on the way here
    int depth;
  };
  std::vector<Pending> stack;
  for (int i = std::min(fields.getArrayNItems(), static_cast<int>(kMaxFieldsVisited)) - 1; i >= 0; --i)
    stack.push_back({fields.getArrayItem(i), QPDFObjGen(), 0});
  std::set<QPDFObjGen> seen;
  size_t visited = 0;
  while (!stack.empty() && visited < kMaxFieldsVisited) {
    Pending p = stack.back();
    stack.pop_back();
    if (!p.field.isDictionary() || p.depth > kMaxFieldDepth) continue;
    if (p.field.isIndirect()) {
      if (!seen.insert(p.field.getObjGen()).second) continue;
      p.holder = p.field.getObjGen();
    }
    ++visited;
    Handle value = p.field.getKey("/V");
    if (FieldType(p.field) == "/Sig" && value.isDictionary()) {
      const QPDFObjGen holder = value.isIndirect() ? value.getObjGen() : p.holder;
      if (!value.isIndirect() || seen.insert(value.getObjGen()).second) {
        SignatureEntry entry;
        entry.subFilter = NameOf(value.getKey("/SubFilter"));
        entry.timestamp = NameOf(value.getKey("/Type")) == "/DocTimeStamp" || entry.subFilter == "/ETSI.RFC3161";
        Handle when = value.getKey("/M");
        if (when.isString()) entry.signingTime = when.getStringValue();
        Handle contents = value.getKey("/Contents");
        if (contents.isString()) {
          const std::string bytes = contents.getStringValue();
          entry.contents.assign(bytes.begin(), bytes.end());
        }
        Handle range = value.getKey("/ByteRange");
        if (range.isArray() && static_cast<size_t>(range.getArrayNItems()) <= kMaxByteRangeEntries) {
          for (int i = 0; i < range.getArrayNItems(); ++i) {
            Handle n = range.getArrayItem(i);
            if (!n.isInteger()) {
              entry.byteRange.clear();
              break;
            }
            entry.byteRange.push_back(n.getIntValue());
          }
        }
        entry.holderId = holder.getObj();
        entry.holderGeneration = holder.getGen();
        (entry.timestamp ? m_timestamps : m_signatures).push_back(std::move(entry));
      }
    }
    Handle kids = p.field.getKey("/Kids");
    if (kids.isArray())
      for (int i = kids.getArrayNItems() - 1; i >= 0 && stack.size() < kMaxFieldsVisited; --i)
        stack.push_back({kids.getArrayItem(i), p.holder, p.depth + 1});
  }
  // The order they were made: by the end of the revision each signs.
  const auto end = [](const SignatureEntry& e) {
    if (e.byteRange.size() != 4 || e.byteRange[2] < 0 || e.byteRange[3] < 0 || e.byteRange[2] > LLONG_MAX / 2 ||
        e.byteRange[3] > LLONG_MAX / 2)
      return LLONG_MAX;
    return e.byteRange[2] + e.byteRange[3];
  };
  const auto before = [&](const SignatureEntry& x, const SignatureEntry& y) { return end(x) < end(y); };
  std::stable_sort(m_signatures.begin(), m_signatures.end(), before);
  std::stable_sort(m_timestamps.begin(), m_timestamps.end(), before);
}

void DocumentScan::ReadDss() {
  Handle dss = m_pdf->getRoot().getKey("/DSS");
  if (!dss.isDictionary()) return;
  const auto read = [&](const char* key, std::vector<Bytes>* out) {
    Handle array = dss.getKey(key);
    if (!array.isArray()) return;
    for (int i = 0; i < array.getArrayNItems() && out->size() < kMaxDssEntries; ++i) {
      Bytes bytes;
      if (StreamBytes(array.getArrayItem(i), &bytes) && !bytes.empty()) out->push_back(std::move(bytes));
    }
  };
  read("/Certs", &m_dssCertificates);
  read("/OCSPs", &m_dssResponses);
}

DWORD DocumentScan::CheckByteRange(SignatureEntry* entry) const {
  entry->rangesChecked = false;
  const std::vector<long long>& r = entry->byteRange;
  if (r.size() != 4 || r[0] != 0 || r[1] < 1 || r[2] < 0 || r[3] < 1) return PDF_ERROR_BAD_PDF;
  const uint64_t a = static_cast<uint64_t>(r[1]), b = static_cast<uint64_t>(r[2]), c = static_cast<uint64_t>(r[3]);
  // The ranges in order, apart, inside the file.
  if (b < a + 2 || b > m_file.size || c > m_file.size - b) return PDF_ERROR_BAD_PDF;
  // The gap is one hex string, and it is this dictionary's /Contents.
  const BYTE* gap = m_file.data + a;
  const size_t width = static_cast<size_t>(b - a);
  if (gap[0] != '<' || gap[width - 1] != '>' || (width - 2) % 2 != 0) return PDF_ERROR_BAD_PDF;
  if (entry->contents.empty() || !HexEquals(reinterpret_cast<const char*>(gap + 1), width - 2, entry->contents))
    return PDF_ERROR_BAD_PDF;
  entry->ranges = {a, b, c};
  entry->rangesChecked = true;
  return PDF_OK;
}

namespace {

bool SameEntry(const QPDFXRefEntry& x, const QPDFXRefEntry& y) {
  if (x.getType() != y.getType()) return false;
  if (x.getType() == 1) return x.getOffset() == y.getOffset();
  if (x.getType() == 2) return x.getObjStreamNumber() == y.getObjStreamNumber() && x.getObjStreamIndex() == y.getObjStreamIndex();
  return true;
}

using XRef = std::map<QPDFObjGen, QPDFXRefEntry>;

// Whether an object kept its place from the signed revision to the whole
// file: the same cross-reference entry and, inside an object stream, the
// same stream.
bool Unmoved(const XRef& before, const XRef& after, QPDFObjGen id) {
  auto x = before.find(id), y = after.find(id);
  if (x == before.end() || y == after.end() || !SameEntry(x->second, y->second)) return false;
  if (x->second.getType() != 2) return true;
  // An object stream is itself a plain object (a table that says otherwise
  // does not send this round in circles).
  const QPDFObjGen stream(x->second.getObjStreamNumber(), 0);
  auto sx = before.find(stream), sy = after.find(stream);
  return sx != before.end() && sy != after.end() && sx->second.getType() == 1 && SameEntry(sx->second, sy->second);
}

bool SameValue(Handle x, Handle y) {
  if (x.isStream() != y.isStream()) return false;
  if (x.unparseResolved() != y.unparseResolved()) return false;
  if (!x.isStream()) return true;
  std::shared_ptr<Buffer> a = x.getRawStreamData(), b = y.getRawStreamData();
  return a->getSize() == b->getSize() && std::equal(a->getBuffer(), a->getBuffer() + a->getSize(), b->getBuffer());
}

// Annotation flag: neither shown nor printed.
const long long kHiddenFlag = 2;
// Widgets of one added signature field looked at.
const int kMaxWidgets = 64;

// A widget that cannot show anything: hidden, or of no width or height.
bool Invisible(Handle widget) {
  Handle flags = widget.getKey("/F");
  if (flags.isInteger() && (flags.getIntValue() & kHiddenFlag) != 0) return true;
  Handle rect = widget.getKey("/Rect");
  if (!rect.isArray() || rect.getArrayNItems() != 4) return false;
  double v[4];
  for (int i = 0; i < 4; ++i) {
    Handle n = rect.getArrayItem(i);
    if (!n.isNumber()) return false;
    v[i] = n.getNumericValue();
  }
  return v[0] == v[2] || v[1] == v[3];
}

bool InvisibleWidget(Handle widget) {
  return widget.isDictionary() && NameOf(widget.getKey("/Subtype")) == "/Widget" && !widget.hasKey("/Kids") &&
         !widget.hasKey("/A") && !widget.hasKey("/AA") && Invisible(widget);
}

// What signing adds to /Fields or, as an annotation, to a page's /Annots:
// a signature field that shows nothing and runs nothing. A field may hold
// its widgets as kids; an annotation must be the widget itself.
bool AddedBySigning(Handle item, bool annotation) {
  if (!item.isDictionary() || FieldType(item) != "/Sig") return false;
  if (item.hasKey("/Subtype") || annotation) return InvisibleWidget(item);
  if (item.hasKey("/A") || item.hasKey("/AA")) return false;
  Handle kids = item.getKey("/Kids");
  if (kids.isNull()) return true;
  if (!kids.isArray() || kids.getArrayNItems() > kMaxWidgets) return false;
  for (int i = 0; i < kids.getArrayNItems(); ++i)
    if (!InvisibleWidget(kids.getArrayItem(i))) return false;
  return true;
}

// `after` keeps every entry of `before` in order and adds only what
// signing adds (a missing `before` is empty).
bool GrewBySigning(Handle before, Handle after, bool annotations) {
  const int kept = before.isArray() ? before.getArrayNItems() : 0;
  if (!before.isArray() && !before.isNull()) return false;
  if (!after.isArray() || after.getArrayNItems() < kept) return false;
  for (int i = 0; i < kept; ++i)
    if (before.getArrayItem(i).unparse() != after.getArrayItem(i).unparse()) return false;
  for (int i = kept; i < after.getArrayNItems(); ++i)
    if (!AddedBySigning(after.getArrayItem(i), annotations)) return false;
  return true;
}

bool SameObject(Handle x, Handle y) { return x.isIndirect() && y.isIndirect() && x.getObjGen() == y.getObjGen(); }

// A form's default resources may gain names (a signer's font), never
// change one a field may already use.
bool ResourcesGrew(Handle before, Handle after) {
  if (before.isNull()) return true;
  if (!before.isDictionary() || !after.isDictionary()) return false;
  for (const std::string& k : before.getKeys()) {
    Handle x = before.getKey(k), y = after.getKey(k);
    if (x.isDictionary() && y.isDictionary() && !x.isIndirect() && !y.isIndirect()) {
      for (const std::string& name : x.getKeys())
        if (x.getKey(name).unparse() != y.getKey(name).unparse()) return false;
    } else if (x.unparse() != y.unparse()) {
      return false;
    }
  }
  return true;
}

// The interactive form after a later revision against the signed one
// (null where there was none): signature fields, /SigFlags and new
// default resources only. /NeedAppearances, /XFA or a changed /DA make a
// viewer draw the fields anew, so they are changes like any other.
bool FormGrewBySigning(Handle before, Handle after) {
  if (!after.isDictionary()) return false;
  if (!before.isDictionary()) before = Handle::newDictionary();
  std::set<std::string> keys = before.getKeys();
  for (const std::string& k : after.getKeys()) keys.insert(k);
  for (const std::string& k : keys) {
    Handle x = before.getKey(k), y = after.getKey(k);
    if (k == "/SigFlags") continue;
    if (k == "/Fields") {
      if (!SameObject(x, y) && !GrewBySigning(x, y, false)) return false;
    } else if (k == "/DR") {
      if (!SameObject(x, y) && !ResourcesGrew(x, y)) return false;
    } else if (x.unparse() != y.unparse()) {
      return false;
    }
  }
  return true;
}

// Judges the objects a later revision changed against the signed one.
class ChangeJudge {
 public:
  ChangeJudge(QPDF& signedRevision, QPDF& whole) : m_before(signedRevision), m_after(whole) {
    Handle root = m_before.getRoot();
    m_root = root.getObjGen();
    Handle form = root.getKey("/AcroForm");
    if (form.isIndirect()) m_form = form.getObjGen();
    Handle fields = form.isDictionary() ? form.getKey("/Fields") : Handle::newNull();
    if (fields.isIndirect()) m_fields = fields.getObjGen();
    Handle info = m_before.getTrailer().getKey("/Info");
    if (info.isIndirect()) m_info = info.getObjGen();
    CollectDss(root.getKey("/DSS"), 0);
  }

  bool Allowed(QPDFObjGen id) {
    Handle x = m_before.getObject(id), y = m_after.getObject(id);
    if (SameValue(x, y)) return true;
    if (m_dss.count(id)) return !x.isStream() && !y.isStream();
    if (x.isStream()) {
      const std::string type = NameOf(x.getDict().getKey("/Type"));
      return (type == "/XRef" || type == "/ObjStm") && y.isStream() && NameOf(y.getDict().getKey("/Type")) == type;
    }
    if (x.isArray() && y.isArray()) {
      if (id == m_fields) return GrewBySigning(x, y, false);
      if (AnnotationArrays().count(id)) return GrewBySigning(x, y, true);
      return false;
    }
    if (!x.isDictionary() || !y.isDictionary()) return false;
    if (id == m_form) return FormGrewBySigning(x, y);
    std::set<std::string> free;
    if (id == m_root) free = {"/AcroForm", "/DSS", "/Extensions"};
    else if (id == m_info) free = {"/Producer", "/ModDate"};
    else if (NameOf(x.getKey("/Type")) == "/Page") free = {"/Annots"};
    else if (IsSignatureField(x)) free = SignedFieldFree(x, y);
    std::set<std::string> keys = x.getKeys();
    for (const std::string& k : y.getKeys()) keys.insert(k);
    for (const std::string& k : keys) {
      if (free.count(k)) continue;
      if (x.getKey(k).unparse() != y.getKey(k).unparse()) return false;
    }
    if (id == m_root) {
      Handle before = x.getKey("/AcroForm"), after = y.getKey("/AcroForm");
      if (!SameObject(before, after) && (!before.isNull() || !after.isNull()) && !FormGrewBySigning(before, after))
        return false;
    }
    // A page's annotations grow only by what signing adds.
    if (free.count("/Annots")) {
      Handle before = x.getKey("/Annots"), after = y.getKey("/Annots");
      if (!SameObject(before, after) && !GrewBySigning(before, after, true)) return false;
    }
    return true;
  }

 private:
  // An unsigned signature field may get its value; its appearance may
  // change only where it cannot show.
  static std::set<std::string> SignedFieldFree(Handle x, Handle y) {
    std::set<std::string> free;
    if (!x.hasKey("/V")) free.insert("/V");
    if (Invisible(y)) free.insert("/AP");
    return free;
  }

  void CollectDss(Handle value, int depth) {
    if (depth > 3 || m_dss.size() > kMaxDssEntries) return;
    if (value.isIndirect()) {
      if (value.isStream() || !m_dss.insert(value.getObjGen()).second) return;
    }
    if (value.isDictionary()) {
      for (const std::string& k : value.getKeys()) CollectDss(value.getKey(k), depth + 1);
    } else if (value.isArray()) {
      for (int i = 0; i < value.getArrayNItems() && i < static_cast<int>(kMaxDssEntries); ++i)
        CollectDss(value.getArrayItem(i), depth + 1);
    }
  }

  const std::set<QPDFObjGen>& AnnotationArrays() {
    if (!m_annotsKnown) {
      m_annotsKnown = true;
      for (Handle page : m_before.getAllPages()) {
        Handle annots = page.getKey("/Annots");
        if (annots.isIndirect()) m_annots.insert(annots.getObjGen());
      }
    }
    return m_annots;
  }

  QPDF& m_before;
  QPDF& m_after;
  QPDFObjGen m_root, m_form, m_fields, m_info;
  std::set<QPDFObjGen> m_dss;
  bool m_annotsKnown = false;
  std::set<QPDFObjGen> m_annots;
};

// Whether the signed revision, from its trailer, refers to an object it
// does not define and a later revision does: the reference then shows
// what was never signed.
bool RefersToLaterObject(QPDF& signedRevision, const XRef& defined, const std::set<QPDFObjGen>& later) {
  std::vector<Handle> stack{signedRevision.getTrailer()};
  std::set<QPDFObjGen> seen;
  while (!stack.empty()) {
    Handle value = stack.back();
    stack.pop_back();
    if (value.isIndirect()) {
      const QPDFObjGen id = value.getObjGen();
      if (!defined.count(id)) {
        if (later.count(id)) return true;
        continue;
      }
      if (!seen.insert(id).second) continue;
    }
    if (value.isStream()) value = value.getDict();
    if (value.isDictionary()) {
      for (const std::string& k : value.getKeys()) stack.push_back(value.getKey(k));
    } else if (value.isArray()) {
      for (int i = 0; i < value.getArrayNItems(); ++i) stack.push_back(value.getArrayItem(i));
    }
  }
  return false;
}

}  // namespace

DWORD DocumentScan::CheckLaterChanges(const SignatureEntry& entry) const {
  if (!entry.rangesChecked) return PDF_ERROR_BAD_PDF;
  const uint64_t end = entry.ranges.End();
  if (end == m_file.size) return PDF_OK;
  try {
    QPDF before;
    before.setSuppressWarnings(true);
    before.setAttemptRecovery(false);
    before.processMemoryFile("signed revision", reinterpret_cast<char const*>(m_file.data), end);
    const XRef xa = before.getXRefTable();
    const XRef xb = m_pdf->getXRefTable();
    if (!Unmoved(xa, xb, QPDFObjGen(entry.holderId, entry.holderGeneration))) return PDF_ERROR_WRONG_SIGNATURE;
    if (before.getTrailer().getKey("/Root").getObjGen() != m_pdf->getTrailer().getKey("/Root").getObjGen())
      return PDF_ERROR_WRONG_SIGNATURE;
    ChangeJudge judge(before, *m_pdf);
    for (const auto& [id, e] : xa) {
      if (!xb.count(id)) return PDF_ERROR_WRONG_SIGNATURE;
      if (!Unmoved(xa, xb, id) && !judge.Allowed(id)) return PDF_ERROR_WRONG_SIGNATURE;
    }
    std::set<QPDFObjGen> later;
    for (const auto& [id, e] : xb)
      if (!xa.count(id)) later.insert(id);
    if (!later.empty() && RefersToLaterObject(before, xa, later)) return PDF_ERROR_WRONG_SIGNATURE;
  } catch (const std::bad_alloc&) {
    return PDF_ERROR_MEMORY;
  } catch (const std::exception&) {
    return PDF_ERROR_WRONG_SIGNATURE;
  }
  return PDF_OK;
}

}  // namespace docseal
