#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora: valid saved-state blocks and the edge cases around them,
and typed parameter texts. Run from anywhere; the files go next to this script. The
seeds/state/regression-* files are inputs the fuzzer once found faults with; they are kept
as they are, not generated here."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
IDS = ["PLESSA", "BODY", "AIR", "MELODY", "TUNE", "HARMONY", "MIX", "MODE", "BYPASS", "KEY", "SCALE",
       "DETAIL", "HUMANIZE", "SMOOTH"]
DEFAULTS = ["0.5199999809265137", "0.4600000083446503", "0.5799999833106995", "0.75", "0.6499999761581421",
            "0.0", "1.0", "1.0", "0.0", "0.0", "0.0", "0.3499999940395355", "0.449999988079071",
            "0.25"]
HEADER = '<?xml version="1.0" encoding="UTF-8"?> '


def block(text, length=None):
    data = text.encode("utf-8")
    n = len(data) if length is None else length
    return struct.pack("<II", 0x21324356, n & 0xFFFFFFFF) + data + b"\0"


def params(pairs):
    return "".join('<PARAM id="%s" value="%s"/>' % p for p in pairs)


def doc(children, root="Parameters"):
    return HEADER + "<%s>%s</%s>" % (root, children, root)


def write(folder, name, data):
    path = os.path.join(HERE, "seeds", folder)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as f:
        f.write(data)


def state_seeds():
    full = list(zip(IDS, DEFAULTS))
    later = [p for p in full if p[0] in ("KEY", "SCALE", "DETAIL", "HUMANIZE", "SMOOTH")]
    seeds = {
        "saved": block(doc(params(full))),
        "first-release": block(doc(params(full[:9]))),
        "empty-root": block(HEADER + "<Parameters/>"),
        "lower-case-root": block(doc(params(full), "parameters")),
        "spaces": block(doc(params(later + [("MIX", " 0.5 ")]))),
        "unit": block(doc(params(later + [("MIX", "0.5dB")]))),
        "not-finite": block(doc(params(later + [("MIX", "nan"), ("TUNE", "inf"), ("AIR", "1e999")]))),
        "out-of-range": block(doc(params(later + [("MIX", "1.7"), ("MODE", "2.5"), ("KEY", "-1"), ("BYPASS", "0.49")]))),
        "duplicate": block(doc(params(full + [("MIX", "0.5")]))),
        "no-value": block(doc(params(later) + '<PARAM id="MIX"/>')),
        "unknown": block(doc(params(full) + '<PARAM id="mix" value="0.2"/><EXTRA id="X" value="1"><SUB/></EXTRA><PARAM/>')),
        "other-element": block(doc(params(later) + '<KNOB id="MIX" value="0.5"/>')),
        "hex-and-exponent": block(doc(params(later + [("MIX", "0x0.8p0"), ("BODY", "5e-1")]))),
        "entities": block(doc(params(later) + '<PARAM id="MIX" value="&#48;.&#x35;"/>')),
        "doctype": block('<!DOCTYPE Parameters [<!ENTITY v "0.5">]>' + doc(params(later) + '<PARAM id="MIX" value="&v;"/>')),
        "cdata-comment": block(doc("<!-- c --><![CDATA[x]]>" + params(full))),
        "length-short": block(doc(params(full)), 40),
        "length-long": block(doc(params(full)), 100000),
        "length-negative": block(doc(params(full)), 0x80000000),
        "no-magic": b"XC2!" + block(doc(params(full)))[4:],
        "nested": block(HEADER + "<Parameters>" + "<a>" * 200),
        "tiny": b"VC2!",
        "base64-carried": block(doc(params(full) + '<EXTRA id="X" base64:blob="666666660.3"/>')),
        "base64-value": block(doc(params(later) + '<PARAM id="MIX" base64:value="666666660.3"/>')),
        "length-long-reference": block(HEADER + "<Parameters>&", 1000),
        "after-root": block(doc(params(full)) + "<?x?>&junk"),
        "undefined-entity": block(doc(params(later) + '<PARAM id="MIX" value="&half;"/>')),
        "control-reference": block(doc(params(full) + '<EXTRA note="&#1;"/>')),
    }
    for name, data in seeds.items():
        write("state", name, data)


def text_seeds():
    texts = [(4, 0.65, "12 ms"), (4, 0.65, "17.3 ms"), (1, 0.46, "-3 dB"), (1, 0.46, "+4.5 dB"),
             (2, 0.5, "+1.1 dB"), (5, 0.0, "off"), (5, 0.0, "-128.9 dB"), (5, 0.0, "-300 dB"),
             (6, 1.0, "50 %"), (6, 1.0, "1e50 %"), (6, 1.0, "inf"), (6, 1.0, "nan"), (6, 1.0, "0x1p-1"),
             (0, 0.52, " 12,5% "), (15, 0.3, "12 ms"), (14, float("nan"), "abc")]
    for i, (index, default, text) in enumerate(texts):
        write("text", "text-%02d" % i, bytes([index]) + struct.pack("<f", default) + text.encode("utf-8"))


if __name__ == "__main__":
    state_seeds()
    text_seeds()
