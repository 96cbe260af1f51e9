"""A service manager's notification socket, for the end-to-end tests:

    python3 notify_peer.py ADDRESS

binds a Unix datagram socket at ADDRESS, a path or, as "@name", a name in
Linux's abstract namespace (the two forms NOTIFY_SOCKET takes), prints
{"bound": ADDRESS} once it is bound and then every datagram it receives as
{"datagram": TEXT}, one JSON line each. Bytes that are not UTF-8 show as \\xNN
escapes in TEXT. Runs until it is killed.
"""
import json
import socket
import sys


def main():
    address = sys.argv[1]
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind("\0" + address[1:] if address.startswith("@") else address)
    print(json.dumps({"bound": address}), flush=True)
    while True:
        datagram = sock.recv(65536)
        print(json.dumps({"datagram": datagram.decode("utf-8", "backslashreplace")}), flush=True)


main()
