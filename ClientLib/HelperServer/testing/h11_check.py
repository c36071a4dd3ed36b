"""Reads one HTTP/1.1 response as a client would (h11) and prints "status|location|body".

The response is the whole content of the file named by the first argument. Bytes left over after
the message, or any framing fault, print "ERROR: ..." instead.
"""
import sys

import h11


def main():
    data = open(sys.argv[1], "rb").read()
    conn = h11.Connection(our_role=h11.CLIENT)
    conn.send(h11.Request(method="GET", target="/", headers=[("Host", "127.0.0.1")]))
    conn.send(h11.EndOfMessage())
    conn.receive_data(data)
    conn.receive_data(b"")
    status, location, body = None, "", b""
    try:
        while True:
            event = conn.next_event()
            if isinstance(event, h11.Response):
                status = event.status_code
                for name, value in event.headers:
                    if name == b"location":
                        location = value.decode("latin-1")
            elif isinstance(event, h11.Data):
                body += event.data
            elif isinstance(event, h11.EndOfMessage):
                break
            elif event is h11.NEED_DATA:
                print("ERROR: incomplete")
                return
        # After the message only the close may follow.
        event = conn.next_event()
        if not isinstance(event, h11.ConnectionClosed):
            print("ERROR: more after the message: %r" % (event,))
            return
    except h11.RemoteProtocolError as error:
        print("ERROR: %s" % error)
        return
    print("%d|%s|%s" % (status, location, body.decode("latin-1")))


main()
