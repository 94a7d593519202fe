// The listeners and their HTTP objects over the embedded web server, with a
// delegate of the test's own and python3 as the client.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "OVHTTPWebServer.h"
#include "TempFolder.h"
#include "testing/LoopbackPorts.h"

namespace {

using agenttest::BoundSocket;
using agenttest::FreePort;

// Records what each request looked like at its request event, and answers
// with a body of its own.
class Recorder : public IOVHTTPWebServerDelegate {
 public:
  DWORD OnEvent(IOVHTTPWebServer*, IOVHTTPWebServerConnection* pConnection, DWORD dwEvent) override {
    // Returning here for a close also matters because its connection is null. Data events must get
    // a nonzero answer, which the server otherwise reports as -1.
    if (dwEvent != OVHTTP_EVENT_REQUEST)
      return dwEvent == OVHTTP_EVENT_POLL || dwEvent == OVHTTP_EVENT_CLOSE ? 0 : 1;
    IOVHTTPWebRequest* q = pConnection->GetRequest();
    IOVHTTPWebResponse* r = pConnection->GetResponse();
    const char* pszCharset = q->GetCharset();
    std::string line = std::string(q->GetMethod()) + " body=" +
                       std::string(reinterpret_cast<const char*>(q->GetBody()) ? reinterpret_cast<const char*>(q->GetBody()) : "", q->GetBodyLength()) +
                       " charset=" + (pszCharset ? pszCharset : "(null)");
    const char* pszX = q->GetHeaderValue("x-PROBE");
    line += std::string(" probe=") + (pszX ? pszX : "(null)");
    // A name that is only the beginning of "X-Probe" must not match.
    line += std::string(" short=") + (q->GetHeaderValue("X-Prob") ? "found" : "none");
    // The index equal to the count is one past the last header and must be refused.
    line += std::string(" past=") + (q->GetHeader(q->GetHeadersCount(), nullptr, nullptr) ? "1" : "0");
    {
      // OnEvent runs on the listener's thread while Lines is called from the test's.
      std::lock_guard<std::mutex> lock(m_Lock);
      m_lines.push_back(line);
    }
    r->SetStatus(201);
    r->SetHeader("X-Answer", "yes");
    r->SetStatus(500);  // after the first header: not taken
    r->SetContentLength(8);
    // Ten bytes exceed the declared eight, so nothing is sent or counted and the next write of
    // eight still fits. The client reads "refused!" only if the first write failed.
    const bool bRefused = !r->Write("0123456789", 10);
    r->Write(bRefused ? "refused!" : "written!", 8);
    return 1;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_lines;
  }

 private:
  std::mutex m_Lock;
  std::vector<std::string> m_lines;
};

// Walks the limits from both sides on a server that is never started; a refused value leaves the
// earlier one in place.
TEST(OVHTTPWebServer, OptionsHaveTheirLimits) {
  IOVHTTPWebServer* p = OVHTTPWebServerCreate();
  ASSERT_NE(p, nullptr);
  struct Row {
    const char* name;
    std::string value;
    BOOL ok;
  };
  // The refused address has 16 characters against 15, the refused port 6 against 5, and the
  // refused path 1041 against 1040. "Colour" is no option at all.
  const Row rows[] = {
      {"IPAddress", "127.0.0.1", 1},  {"IPAddress", "255.255.255.2555", 0}, {"Port", "65535", 1},
      {"Port", "123456", 0},          {"SSLKeyPath", std::string(1040, 'k'), 1},
      {"SSLKeyPath", std::string(1041, 'k'), 0}, {"Colour", "blue", 0},
  };
  for (const Row& row : rows)
    EXPECT_EQ(p->SetOption(row.name, row.value.c_str(), row.value.size() + 1), row.ok) << row.name << " " << row.value.size();
  // The creator holds the only reference, so one Release brings the count to 0 and destroys the
  // server.
  EXPECT_EQ(p->Release(), 0u);
}

// Each Start fails for a reason of its own, and the option calls between them show that a failed
// Start leaves the server open to changes.
TEST(OVHTTPWebServer, StartNeedsItsOptionsAndAFreePort) {
  Recorder delegate;
  IOVHTTPWebServerDelegate* pDelegate = &delegate;
  int port = 0;
  const int s = BoundSocket(&port);
  // The socket listens on the port until it is closed below, so the server cannot bind the same
  // one.
  ASSERT_EQ(listen(s, 1), 0);
  const std::string text = std::to_string(port);
  IOVHTTPWebServer* p = OVHTTPWebServerCreate();
  ASSERT_TRUE(p->SetOption("IPAddress", "127.0.0.1", 10));
  ASSERT_TRUE(p->SetOption("Port", text.c_str(), text.size() + 1));
  EXPECT_FALSE(p->Start());  // no delegate
  ASSERT_TRUE(p->SetOption("Delegate", pDelegate, sizeof(pDelegate)));
  EXPECT_FALSE(p->Start());  // the port is taken
  close(s);
  // The CA path alone turns TLS on. Start then fails on the empty key path before either file is
  // looked at, so the path need not exist.
  ASSERT_TRUE(p->SetOption("SSLCACertPath", "/nowhere/ca.pem", 16));
  EXPECT_FALSE(p->Start());  // TLS without a key file
  EXPECT_EQ(p->Release(), 0u);
}

// Bodies arrive whole in pieces; a kept-alive connection starts the next
// request empty; headers are found in any case but by their whole name.
TEST(OVHTTPWebServer, RequestsOfAKeptAliveConnection) {
  Recorder delegate;
  IOVHTTPWebServerDelegate* pDelegate = &delegate;
  const int port = FreePort();
  const std::string text = std::to_string(port);
  IOVHTTPWebServer* p = OVHTTPWebServerCreate();
  ASSERT_TRUE(p->SetOption("Delegate", pDelegate, sizeof(pDelegate)));
  ASSERT_TRUE(p->SetOption("IPAddress", "127.0.0.1", 10));
  ASSERT_TRUE(p->SetOption("Port", text.c_str(), text.size() + 1));
  ASSERT_TRUE(p->Start());
  // The running listener refuses even a port of valid length.
  EXPECT_FALSE(p->SetOption("Port", "1", 2));  // locked while running
  // The pauses between the sends let "abc", "def" and "ghi" reach the server as separate pieces,
  // so the body has to be gathered over several events. The script then reads each chunked answer
  // to its zero-length chunk, which leaves the socket at the start of the next answer. Both
  // requests use the same socket.
  const ovtest::ShellResult r = ovtest::RunPython(
      "import socket, sys, time\n"
      "s = socket.create_connection(('127.0.0.1', int(open(sys.argv[1]).read())))\n"
      "s.sendall(b'POST /a HTTP/1.1\\r\\nHost: x\\r\\nX-Probe: 1\\r\\nContent-Type: application/json-rpc; charset=utf-8\\r\\n'\n"
      "          b'Content-Length: 9\\r\\n\\r\\nabc')\n"
      "time.sleep(0.05)\n"
      "s.sendall(b'def')\n"
      "time.sleep(0.05)\n"
      "s.sendall(b'ghi')\n"
      "f = s.makefile('rb')\n"
      "def answer():\n"
      "    status = f.readline().split()[1].decode()\n"
      "    heads = {}\n"
      "    while True:\n"
      "        line = f.readline().strip()\n"
      "        if not line: break\n"
      "        k, v = line.decode().split(': ', 1)\n"
      "        heads[k.lower()] = v\n"
      "    body = b''\n"
      "    while True:\n"
      "        n = int(f.readline().strip(), 16)\n"
      "        chunk = f.read(n + 2)[:n]\n"
      "        if n == 0: break\n"
      "        body += chunk\n"
      "    print(status, heads.get('x-answer'), heads.get('transfer-encoding'), body.decode())\n"
      "answer()\n"
      "s.sendall(b'POST /b HTTP/1.1\\r\\nHost: x\\r\\nContent-Length: 0\\r\\n\\r\\n')\n"
      "answer()\n",
      text);
  // The status stays 201 although the delegate set 500 after the first header. The second answer
  // shows that a fresh wrapper starts its declared and written counts again at 0.
  EXPECT_EQ(r.output, "201 yes chunked refused!\n201 yes chunked refused!\n") << r.output;
  // Stop joins the listener's thread, so no further line can be recorded after it.
  p->Stop();
  const std::vector<std::string> lines = delegate.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "POST body=abcdefghi charset=utf-8 probe=1 short=none past=0");
  // Nothing of the first request remains: the body is empty, and without a "Content-Type" the
  // charset is null rather than "UTF-8".
  EXPECT_EQ(lines[1], "POST body= charset=(null) probe=(null) short=none past=0");
  EXPECT_EQ(p->Release(), 0u);
}

TEST(OVHTTPWebRequest, BodyStopsAtItsLimit) {
  // The null connection does no harm here, because the body methods do not touch it.
  OVHTTPWebRequest request(nullptr, 10);
  EXPECT_TRUE(request.AppendBody("", 0));
  EXPECT_TRUE(request.AppendBody("0123", 4));
  // 4 + 6 reaches the limit of 10 exactly and is taken; the single byte after it is refused, and
  // the ten already held stay.
  EXPECT_TRUE(request.AppendBody("456789", 6));
  EXPECT_FALSE(request.AppendBody("a", 1));
  EXPECT_EQ(request.GetBodyLength(), 10u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(request.GetBody()), 10), "0123456789");
  request.ResetBody();
  EXPECT_EQ(request.GetBodyLength(), 0u);
  // Null here shows that the buffer was freed, not merely marked empty.
  EXPECT_EQ(request.GetBody(), nullptr);
}

}  // namespace
