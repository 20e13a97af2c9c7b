#!/usr/bin/python3
"""Answers the fetch benchmark on 127.0.0.1 (an ephemeral port, printed first):
/feed     the file given as the first argument, with its length
/announced  a length of 1 GiB announced, then zeros
/close    1 GiB of zeros without a length, ended by closing the connection
/chunked  zeros in chunks without end
*.mp3     the file given as the second argument, when there is one"""
import http.server
import sys

FEED = sys.argv[1]
MEDIA = sys.argv[2] if len(sys.argv) > 2 else None
PIECE = b"\0" * (1 << 20)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def zeros(self, total=None, chunked=False):
        sent = 0
        try:
            while total is None or sent < total:
                if chunked:
                    self.wfile.write(b"%x\r\n" % len(PIECE) + PIECE + b"\r\n")
                else:
                    self.wfile.write(PIECE)
                sent += len(PIECE)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def do_GET(self):
        if self.path == "/feed" or (MEDIA and self.path.endswith(".mp3")):
            with open(FEED if self.path == "/feed" else MEDIA, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            try:
                self.wfile.write(body)
            except (BrokenPipeError, ConnectionResetError):
                pass
        elif self.path == "/announced":
            self.send_response(200)
            self.send_header("Content-Length", str(1 << 30))
            self.end_headers()
            self.zeros(1 << 30)
        elif self.path == "/close":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            self.zeros(1 << 30)
        elif self.path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.zeros(None, chunked=True)
        else:
            self.send_error(404)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
