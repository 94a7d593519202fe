// Parse and build of the JSON-RPC texts a page that signs by content waits
// on: a request holding one 10 MiB Base64 parameter, and a response of 1,000
// certificate records. Both texts are saved (bench_rpc_request.json and
// bench_rpc_response.json in $OV_BENCH_RPC_DIR, default the current folder)
// so that python_rpc_json.py can time Python's json on the same bytes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Base64Text.h"
#include "JSONRPCAccessors.h"
#include "JSONRPCMessage.h"
#include "RPCParams.h"
#include "RefHolder.h"

namespace {

using ov::RefHolder;

constexpr size_t kBase64Size = 10u * 1024 * 1024;
constexpr int kCertificates = 1000;

void Save(const char* pszName, const std::string& text) {
  const char* dir = getenv("OV_BENCH_RPC_DIR");
  const std::string path = std::string(dir ? dir : ".") + "/" + pszName;
  if (FILE* f = fopen(path.c_str(), "wb")) {
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
}

const std::vector<BYTE>& Document() {
  static const std::vector<BYTE> data = [] {
    std::vector<BYTE> d(kBase64Size / 4 * 3);
    uint32_t x = 2463534242u;
    for (BYTE& b : d) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      b = static_cast<BYTE>(x);
    }
    return d;
  }();
  return data;
}

const std::string& Request() {
  static const std::string text = [] {
    char* pszBase64 = nullptr;
    EncodeBase64Text(Document().data(), Document().size(), &pszBase64);
    std::string s = "{\"jsonrpc\":\"2.0\",\"id\":17,\"method\":\"SignDataInternal\",\"session_id\":null,\"params\":[\"";
    s += pszBase64;
    s += "\",true]}";
    delete[] pszBase64;
    Save("bench_rpc_request.json", s);
    return s;
  }();
  return text;
}

// One certificate record as the record writers make it: a class object
// whose fields are Windows-1251 texts, flags, numbers and dates.
bool WriteCertificate(JSONRPCMessage& message, int i, IRPCArray* pList) {
  RefHolder<IRPCObject> fields, record;
  if (!message.CreateObject(fields.out()) || !message.CreateObject(record.out()))
    return false;
  char serial[64], subject[128];
  snprintf(serial, sizeof serial, "5E0F1A2B3C4D5E6F%08X0400000000%04X", i * 2654435761u, i);
  // "Тестовий користувач <i>" in Windows-1251.
  snprintf(subject, sizeof subject, "\xD2\xE5\xF1\xF2\xEE\xE2\xE8\xE9 \xEA\xEE\xF0\xE8\xF1\xF2\xF3\xE2\xE0\xF7 %d", i);
  const char* issuer = "\xCA\xE2\xE0\xEB\xB3\xF4\xB3\xEA\xEE\xE2\xE0\xED\xE8\xE9 \xED\xE0\xE4\xE0\xE2\xE0\xF7";
  bool ok = fields->SetBoolean("filled", 1) && fields->SetString("issuer", issuer, 1251) &&
            fields->SetString("issuerCN", issuer, 1251) && fields->SetString("serial", serial, 1251) &&
            fields->SetString("subject", subject, 1251) && fields->SetString("subjCN", subject, 1251) &&
            fields->SetString("subjOrg", "\xD2\xCE\xC2 \"\xC2\xE5\xEB\xEC\xEE\xF0\"", 1251) &&
            fields->SetString("subjDRFOCode", "1234567890", 1251) && fields->SetString("subjEDRPOUCode", "12345678", 1251) &&
            fields->SetString("certBeginTime", "05.03.2024 09:07:01", 1251) &&
            fields->SetString("certEndTime", "05.03.2026 09:07:01", 1251) &&
            fields->SetUInt64("keyUsageType", 3) && fields->SetBoolean("isPowerCert", i % 2) &&
            fields->SetString("keyUsage", "\xC5\xCF, \xED\xE5\xE7\xEC\xB3\xED\xED\xB3\xF1\xF2\xFC", 1251) &&
            fields->SetString("publicKeyID", serial, 1251) && fields->SetUInt64("publicKeyType", 1) &&
            fields->SetInteger("publicKeyBits", 257);
  ok = ok && record->SetString("className", "OrvelCertificateInfoEx", 1251) && record->SetUInt64("classVersion", 1) &&
       record->SetObject("classFields", fields.get()) && pList->SetObject(static_cast<DWORD>(i), record.get());
  return ok;
}

// The method answer holding the list, as the request road makes it.
bool CertificateAnswer(JSONRPCMessage& message, IRPCItem** ppAnswer) {
  RefHolder<IRPCArray> list;
  RefHolder<IRPCItem> result;
  if (!message.CreateArray(kCertificates, list.out()) || !message.CreateItem(result.out()))
    return false;
  for (int i = 0; i < kCertificates; i++)
    if (!WriteCertificate(message, i, list.get()))
      return false;
  return result->SetArray(list.get()) && WriteMethodAnswer(&message, 0, "Executed successfully", result.get(), ppAnswer);
}

// The response text's length, 0 when it could not be built.
size_t BuildSize(JSONRPCMessage& message, IRPCItem* pAnswer, std::string* pText = nullptr) {
  char* p = nullptr;
  DWORD cb = 0;
  if (!message.Build(0, pAnswer, &p, &cb))
    return 0;
  if (pText != nullptr)
    pText->assign(p, cb);
  delete[] p;
  return cb;
}

JSONRPCMessage& ParsedMessage() {
  static JSONRPCMessage message(1, 1);
  static const bool parsed = message.Parse(Request().data(), Request().size());
  (void)parsed;
  return message;
}

const std::string& Response() {
  static const std::string text = [] {
    RefHolder<IRPCItem> answer;
    CertificateAnswer(ParsedMessage(), answer.out());
    std::string s;
    BuildSize(ParsedMessage(), answer.get(), &s);
    Save("bench_rpc_response.json", s);
    return s;
  }();
  return text;
}

// Each figure is also given as the best of its repetitions, as the Python
// script gives its best of five: the machine may be shared.
void Repeated(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Repetitions(5)->ComputeStatistics("min", [](const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
  });
}

// The request read (JSONRPCMessage::Parse), and read with its parameter
// decoded into bytes as the handler takes it (UnpackParams).
void BM_ParseRequest(benchmark::State& state, bool bUnpack) {
  const std::string& text = Request();
  for (auto _ : state) {
    JSONRPCMessage message(1, 1);
    if (!message.Parse(text.data(), text.size())) {
      state.SkipWithError("parse failed");
      break;
    }
    if (bUnpack) {
      RefHolder<IRPCArray> params;
      message.GetParams(params.out());
      RPCParam data = {}, flag = {};
      data.dwKind = RPC_PARAM_BINARY;
      flag.dwKind = RPC_PARAM_BOOLEAN;
      RPCParam* list[] = {&data, &flag};
      if (!UnpackParams(&message, params.get(), list, 2) || data.cbLength != Document().size()) {
        state.SkipWithError("unpack failed");
        break;
      }
      FreeParams(&message, list, 2);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK_CAPTURE(BM_ParseRequest, Request10MiB, false)->Apply(Repeated);
BENCHMARK_CAPTURE(BM_ParseRequest, Request10MiBAndUnpack, true)->Apply(Repeated);

// The response to that request: the handler's bytes set as Base64
// (SetBinary), the method answer, the response text.
void BM_BuildLargeResponse(benchmark::State& state, bool bFromBytes) {
  JSONRPCMessage& message = ParsedMessage();
  RefHolder<IRPCItem> ready, readyAnswer;
  message.CreateItem(ready.out());
  ready->SetBinary(Document().data(), Document().size());
  WriteMethodAnswer(&message, 0, "Executed successfully", ready.get(), readyAnswer.out());
  size_t cb = 0;
  for (auto _ : state) {
    if (bFromBytes) {
      RefHolder<IRPCItem> result, answer;
      message.CreateItem(result.out());
      result->SetBinary(Document().data(), Document().size());
      WriteMethodAnswer(&message, 0, "Executed successfully", result.get(), answer.out());
      cb = BuildSize(message, answer.get());
    } else {
      cb = BuildSize(message, readyAnswer.get());
    }
    if (cb == 0) {
      state.SkipWithError("build failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(cb));
}
BENCHMARK_CAPTURE(BM_BuildLargeResponse, Response10MiB, false)->Apply(Repeated);
BENCHMARK_CAPTURE(BM_BuildLargeResponse, Response10MiBFromBytes, true)->Apply(Repeated);

// The certificate response: its text read back into values (what a page
// does with it), written from a ready tree, and made from the records up.
void BM_ParseCertificateResponse(benchmark::State& state) {
  const std::string& text = Response();
  for (auto _ : state) {
    JSONValue* v = JSONValue::ParseUTF8(text.data(), text.size());
    if (v == nullptr) {
      state.SkipWithError("parse failed");
      break;
    }
    v->Release();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ParseCertificateResponse)->Apply(Repeated);

void BM_BuildCertificateResponse(benchmark::State& state, bool bFromRecords) {
  JSONRPCMessage& message = ParsedMessage();
  RefHolder<IRPCItem> ready;
  CertificateAnswer(message, ready.out());
  size_t cb = Response().size();
  for (auto _ : state) {
    RefHolder<IRPCItem> answer;
    if (bFromRecords && !CertificateAnswer(message, answer.out())) {
      state.SkipWithError("records failed");
      break;
    }
    if (BuildSize(message, bFromRecords ? answer.get() : ready.get()) != cb) {
      state.SkipWithError("build failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(cb));
}
BENCHMARK_CAPTURE(BM_BuildCertificateResponse, FromTree, false)->Apply(Repeated);
BENCHMARK_CAPTURE(BM_BuildCertificateResponse, FromRecords, true)->Apply(Repeated);

}  // namespace
