#!/usr/bin/python3
"""Backend behind the lab website's nginx while a first-byte delay is set.

nginx proxies here and passes the wanted delay in X-Delay-Ms; the handler
sleeps that long, then serves the same files nginx would. Kept out of the
path when no delay is set so downloads run at nginx speed.

usage: slowhttp.py BIND_IP PORT DOCROOT
"""
import functools
import http.server
import sys
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def _wait(self):
        try:
            time.sleep(max(0.0, float(self.headers.get("X-Delay-Ms", "0")) / 1000.0))
        except ValueError:
            pass

    def do_GET(self):
        self._wait()
        super().do_GET()

    def do_HEAD(self):
        self._wait()
        super().do_HEAD()

    def log_message(self, *args):
        pass


def main():
    ip, port, root = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    srv = http.server.ThreadingHTTPServer((ip, port), functools.partial(Handler, directory=root))
    srv.daemon_threads = True
    srv.serve_forever()


if __name__ == "__main__":
    main()
