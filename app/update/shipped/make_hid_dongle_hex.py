#!/usr/bin/env python3
"""Writes HID_Dongle.hex, the sample programmer firmware shipped for the virtual programmer.

The virtual programmer stores whatever image it is sent and reports the version recorded at the
end of the update, so the sample only has to be a well-formed image: a short 8051 start-up
(LJMP to a loop), a banner naming the version it stands for, and a deterministic fill up to
4 KB + 16 bytes (65 blocks of 64 bytes, the last one partly blank).

Run it from anywhere:  python3 app/update/shipped/make_hid_dongle_hex.py
"""
import pathlib

VERSION = "1.0.0.1"
SIZE = 0x1010
RECORD = 16


def image():
    data = bytearray((i * 37 + 11) & 0xFF for i in range(SIZE))
    data[0:3] = bytes([0x02, 0x00, 0x40])  # LJMP 0x0040
    banner = f"KR80 programmer firmware {VERSION} (virtual)\0".encode()
    data[0x10:0x10 + len(banner)] = banner
    data[0x40:0x43] = bytes([0x80, 0xFE, 0x00])  # SJMP $ ; NOP
    return bytes(data)


def record(address, kind, payload):
    fields = bytes([len(payload), address >> 8, address & 0xFF, kind]) + payload
    checksum = (-sum(fields)) & 0xFF
    return ":" + (fields + bytes([checksum])).hex().upper()


def main():
    data = image()
    lines = [record(a, 0, data[a:a + RECORD]) for a in range(0, len(data), RECORD)]
    lines.append(record(0, 1, b""))
    target = pathlib.Path(__file__).with_name("HID_Dongle.hex")
    target.write_text("\r\n".join(lines) + "\r\n", newline="")


if __name__ == "__main__":
    main()
