"""A stand-in Dizoz API over HTTPS on 127.0.0.1 for the client's tests.

Usage: python3 -I fake_dizoz.py CERT KEY
Prints the port it listens on, then reads one JSON command per line on standard input and answers
each with one JSON line on standard output. Ends at the end of its input.

Commands:
  {"op": "world", "users": {TOKEN: USER}, "orgs": [RESOURCE], "servers": {SLUG: [RESOURCE]},
   "sites": {SLUG: [RESOURCE]}, "paging": "cursor" | "link"}
  {"op": "script", "path": "/api/orgs", "answers": [ANSWER, ...]}   answered in order before the world
  {"op": "log"}     every request so far: method, target, path, headers, peer (the client's
                    port, one per connection), t (monotonic seconds)
  {"op": "reset"}   forgets scripts and the log
  {"op": "release", "name": NAME}   lets answers held under NAME go (now and later)
ANSWER: status, headers ([[name, value]] or {name: value}), one of body (text) / body_hex / json, delay (seconds),
        hang (never answer), cut_after (bytes of the body sent before the connection is closed),
        close (close without answering), repeat (stays in place instead of being used up),
        endless (a 200 JSON body without a length that never ends; announce: a Content-Length to claim),
        hold (a NAME: the answer waits until that name is released).
"""

import json
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.world = {}
        self.scripts = {}
        self.log = []
        self.stopping = threading.Event()
        self.holds = {}

    def hold(self, name):
        with self.lock:
            return self.holds.setdefault(name, threading.Event())


STATE = State()


def next_scripted(path):
    with STATE.lock:
        queue = STATE.scripts.get(path)
        if not queue:
            return None
        answer = queue[0]
        if not answer.get("repeat"):
            queue.pop(0)
        return answer


def json_answer(status, value):
    return {"status": status, "json": value}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        split = urllib.parse.urlsplit(self.path)
        with STATE.lock:
            STATE.log.append({
                "t": time.monotonic(),
                "method": self.command,
                "target": self.path,
                "path": split.path,
                "headers": [[name, value] for name, value in self.headers.items()],
                "peer": self.client_address[1],
            })
        answer = next_scripted(split.path) or self.world_answer(split)
        self.send_answer(answer)

    def world_answer(self, split):
        with STATE.lock:
            world = STATE.world
        users = world.get("users", {})
        auth = self.headers.get("Authorization", "")
        token = auth[len("Bearer "):] if auth.startswith("Bearer ") else None
        if token not in users:
            return json_answer(401, {"message": "Unauthenticated."})
        parts = split.path.split("/")
        if split.path == "/api/me":
            user = users[token]
            attributes = {k: v for k, v in user.items() if k != "id"}
            return json_answer(200, {"data": {"id": user.get("id"), "type": "users", "attributes": attributes}})
        if split.path == "/api/orgs":
            items = world.get("orgs", [])
        elif len(parts) == 5 and parts[1] == "api" and parts[2] == "orgs" and parts[4] in ("servers", "sites"):
            slug = urllib.parse.unquote(parts[3])
            lists = world.get(parts[4], {})
            if slug not in lists:
                return json_answer(404, {"message": "Not found."})
            items = lists[slug]
        else:
            return json_answer(404, {"message": "Not found."})
        return json_answer(200, self.page_of(items, split, world.get("paging", "cursor")))

    def page_of(self, items, split, paging):
        query = urllib.parse.parse_qs(split.query)
        size = int(query.get("page[size]", ["50"])[0])
        offset = int(query.get("page[cursor]", query.get("page[offset]", ["0"]))[0])
        page = {"data": items[offset:offset + size]}
        rest = offset + size
        if rest < len(items):
            if paging == "link":
                host, port = self.server.server_address[:2]
                next_query = urllib.parse.urlencode([("page[size]", str(size)), ("page[offset]", str(rest))])
                page["links"] = {"next": "https://%s:%d%s?%s" % (host, port, split.path, next_query)}
            else:
                page["meta"] = {"next_cursor": str(rest)}
        else:
            page["meta"] = {"next_cursor": None}
        return page

    def send_answer(self, answer):
        if answer.get("hold"):
            released = STATE.hold(answer["hold"])
            while not released.wait(0.05) and not STATE.stopping.is_set():
                pass
        if answer.get("delay"):
            time.sleep(answer["delay"])
        if answer.get("hang"):
            STATE.stopping.wait()
            self.close_connection = True
            return
        if answer.get("close"):
            self.close_connection = True
            return
        if answer.get("endless"):
            self.send_endless(answer)
            return
        if "json" in answer:
            body = json.dumps(answer["json"]).encode()
        elif "body_hex" in answer:
            body = bytes.fromhex(answer["body_hex"])
        else:
            body = answer.get("body", "").encode()
        headers = answer.get("headers", [])
        if isinstance(headers, dict):
            headers = list(headers.items())
        names = {name.lower() for name, _ in headers}
        try:
            self.send_response(answer.get("status", 200))
            if "content-type" not in names and "json" in answer:
                self.send_header("Content-Type", "application/json")
            for name, value in headers:
                self.send_header(name, value)
            if "content-length" not in names:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if "cut_after" in answer:
                self.wfile.write(body[:answer["cut_after"]])
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            self.wfile.write(body)
            self.wfile.flush()
        except OSError:
            self.close_connection = True


    def send_endless(self, answer):
        self.close_connection = True
        try:
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            if "announce" in answer:
                self.send_header("Content-Length", str(answer["announce"]))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b'{"data":[')
            chunk = b'{"id":"1","attributes":{}},' * 2048
            while not STATE.stopping.is_set():
                self.wfile.write(chunk)
        except OSError:
            pass


class TlsServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, context):
        super().__init__(("127.0.0.1", 0), Handler)
        self.context = context

    # Each accepted socket gets its TLS handshake in its own thread, so one silent peer stalls
    # nobody else.
    def finish_request(self, request, client_address):
        try:
            request.settimeout(30)
            connection = self.context.wrap_socket(request, server_side=True)
            connection.settimeout(None)
        except (OSError, ssl.SSLError):
            return
        try:
            self.RequestHandlerClass(connection, client_address, self)
        except OSError:
            pass
        finally:
            try:
                connection.close()
            except OSError:
                pass


def control(line):
    command = json.loads(line)
    op = command.get("op")
    with STATE.lock:
        if op == "world":
            STATE.world = command
            return {"ok": True}
        if op == "script":
            STATE.scripts.setdefault(command["path"], []).extend(command["answers"])
            return {"ok": True}
        if op == "log":
            return {"ok": True, "log": list(STATE.log)}
        if op == "release":
            STATE.holds.setdefault(command["name"], threading.Event()).set()
            return {"ok": True}
        if op == "reset":
            STATE.scripts.clear()
            STATE.log.clear()
            return {"ok": True}
    return {"ok": False, "error": "unknown op %r" % op}


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server = TlsServer(context)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    for line in sys.stdin:
        if not line.strip():
            continue
        try:
            reply = control(line)
        except Exception as error:  # a broken command is the test's fault; say so and go on
            reply = {"ok": False, "error": repr(error)}
        print(json.dumps(reply), flush=True)
    STATE.stopping.set()


if __name__ == "__main__":
    main()
