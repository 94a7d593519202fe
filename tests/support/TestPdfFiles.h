#pragma once
// PDFs for docseal's tests, from a tiny writer: one page of text, with an
// optional uncompressed padding stream to make a document of a given size;
// and the edits the attack tests make to signed ones.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace ovtest {

inline std::vector<uint8_t> OnePagePdf(const std::string& text = "Hello", size_t padding = 0) {
  const std::string content = "BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R ") +
          "/Resources << /Font << /F1 5 0 R >> /XObject << /Pad 6 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Length " + std::to_string(padding) + " >>\nstream\n" +
          std::string(padding, ' ') + "\nendstream",
  };
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[21];
    snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return std::vector<uint8_t>(out.begin(), out.end());
}

inline std::string PdfText(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }
inline std::vector<uint8_t> PdfBytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Appends a revision that (re)defines object `number` as `body`.
inline std::vector<uint8_t> AppendRevision(const std::vector<uint8_t>& pdf, int number, const std::string& body) {
  std::string s = PdfText(pdf);
  const size_t mark = s.rfind("startxref");
  const long previous = atol(s.c_str() + mark + 9);
  const size_t at = s.size();
  s += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  const size_t xref = s.size();
  char line[32];
  snprintf(line, sizeof line, "%010zu 00000 n \n", at);
  s += "xref\n0 1\n0000000000 65535 f \n" + std::to_string(number) + " 1\n" + line;
  s += "trailer\n<< /Size 1000 /Root 1 0 R /Prev " + std::to_string(previous) + " >>\nstartxref\n" +
       std::to_string(xref) + "\n%%EOF\n";
  return PdfBytesOf(s);
}

// The /ByteRange text of the last signature and its numbers.
struct RangeText {
  size_t at = 0, width = 0;
  unsigned long long a = 0, b = 0, c = 0;
};

inline RangeText LastByteRange(const std::vector<uint8_t>& pdf) {
  const std::string s = PdfText(pdf);
  RangeText r;
  r.at = s.rfind("/ByteRange[") + 10;
  r.width = s.find('/', r.at) - r.at;
  sscanf(s.c_str() + r.at, "[0 %llu %llu %llu]", &r.a, &r.b, &r.c);
  return r;
}

// `pdf` with its last /ByteRange replaced by `text`, padded to its width.
inline std::vector<uint8_t> WithByteRange(const std::vector<uint8_t>& pdf, const std::string& text) {
  const RangeText r = LastByteRange(pdf);
  std::vector<uint8_t> out = pdf;
  if (text.size() > r.width) return {};
  memset(out.data() + r.at, ' ', r.width);
  memcpy(out.data() + r.at, text.data(), text.size());
  return out;
}

}  // namespace ovtest
