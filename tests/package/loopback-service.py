#!/usr/bin/env python3
# A stand-in for the service and for a proxy on 127.0.0.1 for the package
# tests: answers every GET with a shipment, logs each request line to the
# file named first, and prints the port it listens on.
import http.server, sys
log = open(sys.argv[1], "a", buffering=1)
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        log.write(self.requestline + "\n")
        body = b'{"invoice":"RA123456789RU","status":"OK"}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
