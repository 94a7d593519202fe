# A page that calls the agent from a browser: served on localhost at each
# given page port, it fetch()es GetVersion from the agent with the JSON-RPC
# content type and posts what it got back (or the failure) to its server.
# Usage: browser_fetch.py CHROMIUM PROFILE_DIR AGENT_URL PAGE_PORT...
# Prints one line per page port: the port and what the page posted.
import http.server
import subprocess
import sys
import threading

chromium, profile, agent = sys.argv[1], sys.argv[2], sys.argv[3]
ports = [int(p) for p in sys.argv[4:]]

PAGE = """<!doctype html><html><body><script>
fetch('%s/', {method: 'POST', headers: {'Content-Type': 'application/json-rpc'},
  body: '{"jsonrpc":"2.0","id":1,"method":"GetVersion","params":[]}'})
  .then(r => r.json()).then(j => 'version ' + j.result.result, e => 'failed ' + e.name)
  .then(t => fetch('/result', {method: 'POST', body: t}));
</script></body></html>""" % agent


class Page(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        body = PAGE.encode()
        self.send_response(200)
        self.send_header('Content-Type', 'text/html')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        text = self.rfile.read(int(self.headers['Content-Length'])).decode()
        self.send_response(204)
        self.end_headers()
        self.server.result = text
        self.server.done.set()


# A browser per page: headless Chromium loads only its first address.
for port in ports:
    server = http.server.HTTPServer(('127.0.0.1', port), Page)
    server.done = threading.Event()
    server.result = 'nothing posted'
    threading.Thread(target=server.serve_forever, daemon=True).start()
    browser = subprocess.Popen([chromium, '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
                                '--user-data-dir=%s/%d' % (profile, port), 'http://localhost:%d/' % port],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    server.done.wait(30)
    browser.kill()
    browser.wait()
    server.shutdown()
    server.server_close()
    print(port, server.result)
