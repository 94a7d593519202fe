#include "PdfSignatures.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <new>

#include "LargeBuffers.h"
#include "PdfDocumentScan.h"
#include "PdfUpdateWriter.h"
#include "docseal/PDFInterface.h"

namespace docseal {

namespace {

// Room for a CMS signature beyond its signer's certificate (attributes,
// signature value, a chain of a few certificates) and for a signature time
// stamp token with its own certificates. Too little room costs one signing
// more, never a failure.
const size_t kSignatureRoom = 8192;
const size_t kCertificateShares = 3;
const size_t kTimeStampRoom = 12288;
const size_t kRetryMargin = 2048;
// The values GetTimeStamp hands on to the caller's time-stamp service:
// check the server's answer, and ask for the server's certificate, which a
// document time stamp needs to be checked from the file alone.
const DWORD kTimeStampCheckServer = 1;
const DWORD kTimeStampWithCertificate = 1;

// Where bytes to sign or hash go (a provider's Continue or HashUpdate), and
// what feeds them there.
using Sink = std::function<DWORD(const BYTE*, size_t)>;
using Source = std::function<DWORD(const Sink&)>;

Source ViewsSource(std::vector<ByteView> parts) {
  return [parts](const Sink& sink) {
    for (const ByteView& part : parts) {
      const DWORD rc = sink(part.data, part.size);
      if (rc != PDF_OK) return rc;
    }
    return static_cast<DWORD>(PDF_OK);
  };
}

bool Adds(DWORD signType, DWORD flag) {
  if (flag == PDF_SIGN_TYPE_VALIDATION)
    return signType == PDF_SIGN_TYPE_VALIDATION || signType == PDF_SIGN_TYPE_FULL_VALIDATION ||
           signType == PDF_SIGN_TYPE_ARCHIVE;
  return signType == PDF_SIGN_TYPE_ARCHIVE;
}

// A buffer the provider handed out, given back when it goes.
class ProviderBuffer {
 public:
  explicit ProviderBuffer(IPDFCryptoProvider* provider) : m_provider(provider) {}
  ~ProviderBuffer() {
    if (m_data != nullptr) m_provider->FreeMemory(m_data, m_size);
  }
  ProviderBuffer(const ProviderBuffer&) = delete;
  ProviderBuffer& operator=(const ProviderBuffer&) = delete;
  BYTE** Out() { return &m_data; }
  DWORD* OutSize() { return &m_size; }
  const BYTE* Data() const { return m_data; }
  size_t Size() const { return m_data == nullptr ? 0 : m_size; }
  ByteView View() const { return {m_data, Size()}; }

 private:
  IPDFCryptoProvider* m_provider;
  BYTE* m_data = nullptr;
  DWORD m_size = 0;
};

// The arrays of one GetValidationData output, given back when they go.
class ProviderArray {
 public:
  explicit ProviderArray(IPDFCryptoProvider* provider) : m_provider(provider) {}
  ~ProviderArray() {
    if (m_data != nullptr || m_sizes != nullptr) m_provider->FreeMemoryArray(m_count, m_data, m_sizes);
  }
  ProviderArray(const ProviderArray&) = delete;
  ProviderArray& operator=(const ProviderArray&) = delete;
  DWORD* Count() { return &m_count; }
  BYTE*** Data() { return &m_data; }
  DWORD** Sizes() { return &m_sizes; }
  void CopyTo(std::vector<Bytes>* out) const {
    for (DWORD i = 0; m_data != nullptr && m_sizes != nullptr && i < m_count; ++i)
      if (m_data[i] != nullptr) out->emplace_back(m_data[i], m_data[i] + m_sizes[i]);
  }

 private:
  IPDFCryptoProvider* m_provider;
  DWORD m_count = 0;
  BYTE** m_data = nullptr;
  DWORD* m_sizes = nullptr;
};

// Byte buffers as the provider's parallel arrays (views of `items`).
struct ArrayArgument {
  explicit ArrayArgument(const std::vector<Bytes>& items) {
    for (const Bytes& b : items) {
      data.push_back(const_cast<BYTE*>(b.data()));
      sizes.push_back(b.size());
    }
  }
  DWORD Count() const { return data.size(); }
  BYTE** Data() { return data.empty() ? nullptr : data.data(); }
  DWORD* Sizes() { return sizes.empty() ? nullptr : sizes.data(); }
  std::vector<BYTE*> data;
  std::vector<DWORD> sizes;
};

// Feeds the two signed ranges of `file` to `feed` (a provider Continue).
template <class Feed>
DWORD FeedRanges(ByteView file, const ByteRanges& r, Feed feed) {
  DWORD rc = feed(file.data, r.first);
  if (rc == PDF_OK) rc = feed(file.data + r.second, r.secondLength);
  return rc;
}

// SHA-1 (for /VRI keys) and the hashes of document time stamps, through the
// provider.
DWORD Hash(IPDFCryptoProvider* provider, DWORD hashId, const Source& source, Bytes* out) {
  void* context = nullptr;
  DWORD rc = provider->CreateHashContext(hashId, &context);
  if (rc != PDF_OK) return rc;
  // A failed update has freed the context.
  rc = source([&](const BYTE* d, size_t n) { return provider->HashUpdate(context, d, n); });
  if (rc != PDF_OK) return rc;
  ProviderBuffer hash(provider);
  rc = provider->HashFinal(context, hash.Out(), hash.OutSize());
  if (rc != PDF_OK) return rc;
  out->assign(hash.Data(), hash.Data() + hash.Size());
  return PDF_OK;
}

std::vector<ByteView> RangeViews(ByteView file, const ByteRanges& r) {
  return {{file.data, r.first}, {file.data + r.second, r.secondLength}};
}

// The pieces the original is copied in, each right after it is fed: a
// piece fed is still in the first-level cache when it is copied, and its
// stores drain while the next piece is hashed, so the copy costs next to
// nothing beside the hash. One large copy before or after the hash costs
// a tenth of the hash's time or more; larger pieces lose the overlap.
const size_t kCopyPiece = 2048;

// Writes the new file (the original, then the update's tail) into `out`
// and feeds `sink` its signed ranges, the original from the caller's
// bytes. After a failed feed the file is still written whole; `sink` is
// not called again (a failed update has freed its context).
DWORD CopyAndFeed(ByteView original, const std::vector<char>& tail, BYTE* out, const ByteRanges& ranges,
                  const Sink& sink) {
  DWORD rc = PDF_OK;
  for (size_t at = 0; at < original.size; at += kCopyPiece) {
    const size_t n = std::min(kCopyPiece, original.size - at);
    if (rc == PDF_OK) rc = sink(original.data + at, n);
    // memmove, not memcpy: for a size it knows the bound of, the compiler
    // puts a word-by-word copy inline, slower at this size than the C
    // library's vector copy, which memmove always calls.
    memmove(out + at, original.data + at, n);
  }
  memcpy(out + original.size, tail.data(), tail.size());
  const BYTE* tailBytes = reinterpret_cast<const BYTE*>(tail.data());
  // The placeholder lies in the tail: the first range holds the whole
  // original and the tail up to it, the second the rest of the tail.
  if (rc == PDF_OK) rc = sink(tailBytes, ranges.first - original.size);
  if (rc == PDF_OK) rc = sink(tailBytes + (ranges.second - original.size), ranges.secondLength);
  return rc;
}

// The CMS inside a /Contents string: the outer DER element, without the
// padding after it; the whole string when the provider cannot tell.
ByteView SignatureBytes(IPDFCryptoProvider* provider, const SignatureEntry& entry) {
  ByteView all{entry.contents.data(), entry.contents.size()};
  ULONGLONG header = 0, content = 0;
  DWORD tag = 0, constructed = 0;
  if (provider->CheckDataStruct(all.data, all.size, &header, &tag, &constructed, &content) == PDF_OK &&
      header > 0 && content <= all.size && header <= all.size - content)
    all.size = static_cast<size_t>(header + content);
  return all;
}

// A document read once per operation, with the signature asked for and
// the CMS its /Contents holds.
class Reading {
 public:
  DWORD Open(ByteView pdf) {
    m_file = pdf;
    return m_scan.Open(pdf);
  }
  DWORD Open(ByteView pdf, DWORD index, IPDFCryptoProvider* provider) {
    DWORD rc = Open(pdf);
    if (rc != PDF_OK) return rc;
    auto& all = const_cast<std::vector<SignatureEntry>&>(m_scan.Signatures());
    if (index >= all.size()) return PDF_ERROR_NO_SUCH_SIGNATURE;
    m_entry = &all[index];
    m_cms = SignatureBytes(provider, *m_entry);
    return PDF_OK;
  }
  DocumentScan& Scan() { return m_scan; }
  SignatureEntry& Entry() { return *m_entry; }
  ByteView Cms() const { return m_cms; }

 private:
  ByteView m_file;
  DocumentScan m_scan;
  SignatureEntry* m_entry = nullptr;
  ByteView m_cms;
};

// A PDF date ("D:YYYYMMDDHHmmSSOHH'mm'") as UTC, false when it is not one.
bool ParsePdfDate(const std::string& text, SYSTEMTIME* out) {
  size_t at = text.compare(0, 2, "D:") == 0 ? 2 : 0;
  int field[6] = {0, 1, 1, 0, 0, 0};
  const int width[6] = {4, 2, 2, 2, 2, 2};
  for (int i = 0; i < 6; ++i) {
    if (at + width[i] > text.size() || !isdigit(static_cast<unsigned char>(text[at]))) {
      if (i == 0) return false;
      break;
    }
    int v = 0;
    for (int k = 0; k < width[i]; ++k) {
      if (!isdigit(static_cast<unsigned char>(text[at + k]))) return false;
      v = v * 10 + (text[at + k] - '0');
    }
    field[i] = v;
    at += width[i];
  }
  if (field[1] < 1 || field[1] > 12 || field[2] < 1 || field[2] > 31 || field[3] > 23 || field[4] > 59 ||
      field[5] > 60)
    return false;
  long offset = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at] == '-' ? -1 : 1;
    int hours = 0, minutes = 0;
    if (at + 3 <= text.size() && isdigit(static_cast<unsigned char>(text[at + 1])) &&
        isdigit(static_cast<unsigned char>(text[at + 2])))
      hours = (text[at + 1] - '0') * 10 + (text[at + 2] - '0');
    size_t m = at + 3 + (at + 3 < text.size() && text[at + 3] == '\'' ? 1 : 0);
    if (m + 2 <= text.size() && isdigit(static_cast<unsigned char>(text[m])) &&
        isdigit(static_cast<unsigned char>(text[m + 1])))
      minutes = (text[m] - '0') * 10 + (text[m + 1] - '0');
    offset = sign * (hours * 3600L + minutes * 60L);
  }
  struct tm t = {};
  t.tm_year = field[0] - 1900;
  t.tm_mon = field[1] - 1;
  t.tm_mday = field[2];
  t.tm_hour = field[3];
  t.tm_min = field[4];
  t.tm_sec = field[5];
  time_t utc = timegm(&t) - offset;
  struct tm u;
  if (gmtime_r(&utc, &u) == nullptr) return false;
  out->wYear = static_cast<WORD>(u.tm_year + 1900);
  out->wMonth = static_cast<WORD>(u.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(u.tm_wday);
  out->wDay = static_cast<WORD>(u.tm_mday);
  out->wHour = static_cast<WORD>(u.tm_hour);
  out->wMinute = static_cast<WORD>(u.tm_min);
  out->wSecond = static_cast<WORD>(u.tm_sec);
  out->wMilliseconds = 0;
  return true;
}

}  // namespace

bool Output::Allocate(size_t size) {
  free(m_data);
  m_data = nullptr;
  m_size = 0;
  m_data = static_cast<BYTE*>(ov::AllocateBuffer(size + 1));
  if (m_data == nullptr) return false;
  m_size = size;
  return true;
}

bool Output::Assign(ByteView first, const void* second, size_t secondSize) {
  if (!Allocate(first.size + secondSize)) return false;
  memcpy(m_data, first.data, first.size);
  if (secondSize > 0) memcpy(m_data + first.size, second, secondSize);
  return true;
}

bool Output::Append(const void* data, size_t size) {
  BYTE* grown = static_cast<BYTE*>(realloc(m_data, m_size + size + 1));
  if (grown == nullptr) return false;
  m_data = grown;
  if (size > 0) memcpy(m_data + m_size, data, size);
  m_size += size;
  return true;
}

namespace {

// The signing steps shared by SignData and the second half of an outside
// signature: the field and its placeholder, then the updates the sign type
// asks for.
class Signer {
 public:
  Signer(IPDFCryptoProvider* provider, const PDFSignerKeyInfo& key) : m_provider(provider), m_key(key) {}

  // Appends a signature field of `kind` to `pdf` into `out`, signs its
  // ranges with `sign` (which fills a ProviderBuffer) and writes the result
  // into the placeholder; with too little room, once more with enough.
  template <class SignRanges>
  DWORD AddField(ByteView pdf, FieldKind kind, size_t room, Output* out, Bytes* contents, SignRanges sign) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      PreparedField field;
      DWORD rc = AppendSignatureField(pdf, kind, room, &field);
      if (rc != PDF_OK) return rc;
      Output file;
      if (!file.Allocate(pdf.size + field.tail.size())) return PDF_ERROR_MEMORY;
      const ByteRanges ranges{field.contentsBegin, field.contentsEnd, file.Size() - field.contentsEnd};
      bool written = false;
      const Source source = [&](const Sink& sink) {
        written = true;
        return CopyAndFeed(pdf, field.tail, file.Data(), ranges, sink);
      };
      ProviderBuffer signature(m_provider);
      rc = sign(source, &signature);
      if (rc != PDF_OK) return rc;
      if (!written) CopyAndFeed(pdf, field.tail, file.Data(), ranges, [](const BYTE*, size_t) { return 0ul; });
      if (FillSignature(field, file.Data(), signature.Data(), signature.Size())) {
        contents->assign(signature.Data(), signature.Data() + signature.Size());
        // /VRI keys hash the whole /Contents string, padding included.
        contents->resize(room, 0);
        out->Swap(file);
        return PDF_OK;
      }
      room = signature.Size() + kRetryMargin;
    }
    return PDF_ERROR_GENERAL;
  }

  DWORD SignRanges(const Source& source, ProviderBuffer* signature) {
    void* context = nullptr;
    DWORD rc = m_provider->SignDataBegin(&m_key, &context);
    if (rc != PDF_OK) return rc;
    rc = source([&](const BYTE* d, size_t n) { return m_provider->SignDataContinue(context, d, n); });
    if (rc != PDF_OK) return rc;
    return m_provider->SignDataEnd(context, signature->Out(), signature->OutSize());
  }

  // /DSS data for a signature (or a document time stamp's token), with its
  // /VRI entry.
  DWORD AddValidationData(void* certificate, ByteView signature, const Bytes& contents, Output* pdf) {
    ProviderArray certificates(m_provider), responses(m_provider);
    DWORD rc = m_provider->GetValidationData(certificate, signature.data, signature.size, certificates.Count(),
                                             certificates.Data(), certificates.Sizes(), responses.Count(),
                                             responses.Data(), responses.Sizes());
    if (rc != PDF_OK) return rc;
    ValidationData data;
    certificates.CopyTo(&data.certificates);
    responses.CopyTo(&data.responses);
    Bytes digest;
    rc = Hash(m_provider, PDF_HASH_SHA1, ViewsSource({{contents.data(), contents.size()}}), &digest);
    if (rc != PDF_OK) return rc;
    data.vriKey = HexUpper(digest.data(), digest.size());
    std::vector<char> tail;
    rc = AppendValidationData(pdf->View(), data, &tail);
    if (rc != PDF_OK) return rc;
    return pdf->Append(tail.data(), tail.size()) ? PDF_OK : PDF_ERROR_MEMORY;
  }

  DWORD AddDocumentTimeStamp(Output* pdf) {
    const DWORD hashId = m_key.dwKeyType != PDF_KEY_DSTU4145 ? PDF_HASH_SHA256
                         : m_key.dwVersion >= 3 && m_key.dwHashId >= PDF_HASH_DSTU7564_256 &&
                                 m_key.dwHashId <= PDF_HASH_DSTU7564_512
                             ? m_key.dwHashId
                             : PDF_HASH_GOST34311;
    Output stamped;
    Bytes contents;
    Bytes token;
    DWORD rc = AddField(pdf->View(), FieldKind::kDocTimeStamp, kTimeStampRoom, &stamped, &contents,
                        [&](const Source& source, ProviderBuffer* out) {
                          Bytes hash;
                          DWORD r = Hash(m_provider, hashId, source, &hash);
                          if (r != PDF_OK) return r;
                          r = m_provider->GetTimeStamp(&m_key, hash.data(), hash.size(), kTimeStampCheckServer,
                                                       kTimeStampWithCertificate, out->Out(), out->OutSize());
                          if (r == PDF_OK) token.assign(out->Data(), out->Data() + out->Size());
                          return r;
                        });
    if (rc != PDF_OK) return rc;
    pdf->Swap(stamped);
    // The time stamp's own chain and status, so that it checks from the
    // file alone too.
    return AddValidationData(nullptr, {token.data(), token.size()}, contents, pdf);
  }

  DWORD AddExtras(ByteView signature, const Bytes& contents, Output* pdf) {
    if (!Adds(m_key.dwSignType, PDF_SIGN_TYPE_VALIDATION)) return PDF_OK;
    DWORD rc = AddValidationData(m_key.pCertificate, signature, contents, pdf);
    if (rc == PDF_OK && Adds(m_key.dwSignType, PDF_SIGN_TYPE_ARCHIVE)) rc = AddDocumentTimeStamp(pdf);
    return rc;
  }

 private:
  IPDFCryptoProvider* m_provider;
  PDFSignerKeyInfo m_key;
};

}  // namespace

DWORD PdfSignatures::Count(ByteView pdf, DWORD* count) {
  Reading reading;
  DWORD rc = reading.Open(pdf);
  if (rc != PDF_OK) return rc;
  *count = reading.Scan().Signatures().size();
  return PDF_OK;
}

DWORD PdfSignatures::Sign(const PDFSignerKeyInfo& key, ByteView pdf, Output* signedPdf) {
  // The placeholder's size: the certificate's share of the CMS, and a time
  // stamp's when the type may ask for one.
  ProviderBuffer certificate(m_provider);
  DWORD rc = m_provider->EncodeObject(key.pCertificate, certificate.Out(), certificate.OutSize());
  if (rc != PDF_OK) return rc;
  size_t room = kSignatureRoom + kCertificateShares * certificate.Size();
  if (key.dwSignType == 0 || key.dwSignType >= PDF_SIGN_TYPE_TIMESTAMP) room += kTimeStampRoom;

  Signer signer(m_provider, key);
  Bytes contents;
  Bytes cms;
  rc = signer.AddField(pdf, FieldKind::kSignature, room, signedPdf, &contents,
                       [&](const Source& source, ProviderBuffer* out) {
                         DWORD r = signer.SignRanges(source, out);
                         if (r == PDF_OK) cms.assign(out->Data(), out->Data() + out->Size());
                         return r;
                       });
  if (rc != PDF_OK) return rc;
  return signer.AddExtras({cms.data(), cms.size()}, contents, signedPdf);
}

DWORD PdfSignatures::Verify(ByteView pdf, DWORD index, PDFVerifyResult* result) {
  Reading reading;
  DWORD rc = reading.Open(pdf, index, m_provider);
  SignatureEntry* entry = rc == PDF_OK ? &reading.Entry() : nullptr;
  if (rc == PDF_OK) rc = reading.Scan().CheckByteRange(entry);
  if (rc == PDF_OK) rc = reading.Scan().CheckLaterChanges(*entry);
  if (rc != PDF_OK) return rc;
  if (entry->subFilter != "/ETSI.CAdES.detached" && entry->subFilter != "/adbe.pkcs7.detached")
    return PDF_ERROR_UNSUPPORTED;

  const ByteView cms = reading.Cms();
  void* context = nullptr;
  const std::vector<Bytes>& certs = reading.Scan().DssCertificates();
  const std::vector<Bytes>& responses = reading.Scan().DssResponses();
  if (!certs.empty() && !responses.empty()) {
    ArrayArgument c(certs), r(responses);
    rc = m_provider->VerifyDataBeginWithValidationData(cms.data, cms.size, c.Count(), c.Data(), c.Sizes(), r.Count(),
                                                       r.Data(), r.Sizes(), &context, 0);
  } else {
    rc = m_provider->VerifyDataBeginEx(cms.data, cms.size, &context, 0);
  }
  if (rc != PDF_OK) return rc;
  rc = FeedRanges(pdf, entry->ranges,
                  [&](const BYTE* d, size_t n) { return m_provider->VerifyDataContinue(context, d, n); });
  if (rc != PDF_OK) return rc;
  return m_provider->VerifyDataEnd(context, result);
}

DWORD PdfSignatures::SignerCertificate(ByteView pdf, DWORD index, void** certificate) {
  Reading reading;
  const DWORD rc = reading.Open(pdf, index, m_provider);
  if (rc != PDF_OK) return rc;
  return m_provider->GetSignerCertificate(reading.Cms().data, reading.Cms().size, certificate);
}

DWORD PdfSignatures::SignType(ByteView pdf, DWORD index, DWORD* type) {
  Reading reading;
  const DWORD rc = reading.Open(pdf, index, m_provider);
  if (rc != PDF_OK) return rc;
  const ByteView cms = reading.Cms();
  const std::vector<Bytes>& certs = reading.Scan().DssCertificates();
  const std::vector<Bytes>& responses = reading.Scan().DssResponses();
  if (certs.empty() || responses.empty()) return m_provider->GetSignType(cms.data, cms.size, type);

  // Document time stamps after the signature count when their imprint is
  // the hash of the bytes they cover.
  std::vector<Bytes> tokens;
  ArrayArgument c(certs), r(responses);
  SignatureEntry own = reading.Entry();
  const uint64_t signedEnd = reading.Scan().CheckByteRange(&own) == PDF_OK ? own.ranges.End() : 0;
  for (const SignatureEntry& stamp : reading.Scan().TimeStamps()) {
    SignatureEntry checked = stamp;
    if (reading.Scan().CheckByteRange(&checked) != PDF_OK || checked.ranges.End() <= signedEnd) continue;
    const ByteView token = SignatureBytes(m_provider, checked);
    DWORD hashId = 0;
    Bytes hash;
    if (m_provider->GetSignedDataHashAlgorithm(token.data, token.size, &hashId) != PDF_OK ||
        Hash(m_provider, hashId, ViewsSource(RangeViews(pdf, checked.ranges)), &hash) != PDF_OK)
      continue;
    if (m_provider->VerifyTimeStampToken(hash.data(), hash.size(), token.data, token.size, c.Count(), c.Data(),
                                         c.Sizes(), 0) == PDF_OK)
      tokens.emplace_back(token.data, token.data + token.size);
  }
  ArrayArgument t(tokens);
  return m_provider->GetSignTypeWithValidationDataEx(cms.data, cms.size, c.Count(), c.Data(), c.Sizes(), r.Count(),
                                                     r.Data(), r.Sizes(), t.Count(), t.Data(), t.Sizes(), type);
}

DWORD PdfSignatures::TimeInfo(ByteView pdf, DWORD index, PDFTimeInfo* info) {
  Reading reading;
  DWORD rc = reading.Open(pdf, index, m_provider);
  if (rc != PDF_OK) return rc;
  rc = m_provider->GetSignTimeInfo(reading.Cms().data, reading.Cms().size, info);
  if (rc != PDF_OK) return rc;
  // PDF signatures keep their signing time in the dictionary.
  if (!info->bTimeAvailable && ParsePdfDate(reading.Entry().signingTime, &info->stSigningTime)) {
    info->bTimeAvailable = 1;
    info->bTimeIsTimeStamp = 0;
  }
  return PDF_OK;
}

DWORD PdfSignatures::BeginExternal(DWORD mode, ByteView pdf, std::string* text, Output* prepared, Output* toSign) {
  PreparedField field;
  DWORD rc = AppendSignatureField(pdf, FieldKind::kSignature, PDF_EXTERNAL_SIGNATURE_ROOM, &field);
  if (rc != PDF_OK) return rc;
  if (!prepared->Assign(pdf, field.tail.data(), field.tail.size())) return PDF_ERROR_MEMORY;
  const ByteRanges ranges{field.contentsBegin, field.contentsEnd, prepared->Size() - field.contentsEnd};
  const std::vector<ByteView> parts = RangeViews(prepared->View(), ranges);
  if (mode == 1) {
    if (!toSign->Assign(parts[0], parts[1].data, parts[1].size)) return PDF_ERROR_MEMORY;
  } else {
    Bytes hash;
    rc = Hash(m_provider, mode == 2 ? PDF_HASH_SHA256 : PDF_HASH_SHA384, ViewsSource(parts), &hash);
    if (rc != PDF_OK) return rc;
    if (!toSign->Assign({hash.data(), hash.size()}, nullptr, 0)) return PDF_ERROR_MEMORY;
  }
  char range[96];
  snprintf(range, sizeof range, "[0 %llu %llu %llu]", static_cast<unsigned long long>(ranges.first),
           static_cast<unsigned long long>(ranges.second), static_cast<unsigned long long>(ranges.secondLength));
  *text = range;
  return PDF_OK;
}

DWORD PdfSignatures::EndExternal(const PDFSignerKeyInfo& key, ByteView signature, ByteView prepared,
                                 Output* signedPdf) {
  Reading reading;
  DWORD rc = reading.Open(prepared);
  if (rc != PDF_OK) return rc;
  // The placeholder: the last signature, still all zeros, signing the
  // whole file.
  const std::vector<SignatureEntry>& all = reading.Scan().Signatures();
  if (all.empty()) return PDF_ERROR_BAD_ARGUMENT;
  SignatureEntry entry = all.back();
  if (reading.Scan().CheckByteRange(&entry) != PDF_OK || entry.ranges.End() != prepared.size ||
      std::any_of(entry.contents.begin(), entry.contents.end(), [](BYTE b) { return b != 0; }))
    return PDF_ERROR_BAD_ARGUMENT;
  const size_t room = entry.contents.size();
  if (signature.size > room) return PDF_ERROR_BAD_ARGUMENT;

  // Only a signature over these very ranges goes in.
  void* context = nullptr;
  rc = m_provider->VerifyDataBeginEx(signature.data, signature.size, &context, 0);
  if (rc == PDF_OK)
    rc = FeedRanges(prepared, entry.ranges,
                    [&](const BYTE* d, size_t n) { return m_provider->VerifyDataContinue(context, d, n); });
  if (rc == PDF_OK) {
    PDFVerifyResult result = {1, nullptr, nullptr};
    rc = m_provider->VerifyDataEnd(context, &result);
  }
  if (rc != PDF_OK) return rc == PDF_ERROR_BAD_ARGUMENT || rc == PDF_ERROR_MEMORY ? rc : PDF_ERROR_WRONG_SIGNATURE;

  if (!signedPdf->Assign(prepared, nullptr, 0)) return PDF_ERROR_MEMORY;
  PreparedField field;
  field.contentsBegin = entry.ranges.first;
  field.contentsEnd = entry.ranges.second;
  FillSignature(field, signedPdf->Data(), signature.data, signature.size);
  Bytes contents(signature.data, signature.data + signature.size);
  contents.resize(room, 0);
  return Signer(m_provider, key).AddExtras(signature, contents, signedPdf);
}

}  // namespace docseal
