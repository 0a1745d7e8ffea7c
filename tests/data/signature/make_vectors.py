#!/usr/bin/env python3
"""Known-answer vectors for the request and hello signatures, computed independently of the C++
code with the standard library only (hashlib.pbkdf2_hmac, base64, json).

Reads the test settings (tests/sim/test-settings.json) and writes vectors.json beside this script:

    python3 tests/data/signature/make_vectors.py
"""
import base64
import hashlib
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))
SETTINGS = os.path.join(HERE, "..", "..", "sim", "test-settings.json")


def compact(params):
    """The program's compact JSON text: no white space, member order kept, raw UTF-8, and the
    solidus escaped as in "\\/"."""
    text = json.dumps(params, separators=(",", ":"), ensure_ascii=False)
    return text.replace("/", "\\/")


def derive(message, key, timestamp, modulus):
    iterations = timestamp % modulus + 1
    derived = hashlib.pbkdf2_hmac("sha256", message.encode("utf-8"), key.encode("utf-8"),
                                  iterations, 64)
    text = base64.b64encode(derived).decode("ascii")
    return text.replace("+", "-").replace("/", "_"), iterations


def main():
    with open(SETTINGS, encoding="utf-8") as f:
        settings = json.load(f)
    key = settings["appKey"]
    prefix = settings["signaturePrefix"]
    modulus = settings["signatureModulus"]

    request_cases = [
        ("params present", {"kid": "k-000", "deviceId": "dev42", "page": 1, "size": 50},
         1700000003),
        ("nil params", None, 1700000005),
        ("non-ASCII params with solidus",
         {"path": "/照片/2024 夏", "name": "café/ñ.jpg", "nested": {"list": [1, "a/b"]}},
         1700000011),
        ("timestamp a multiple of the modulus", {"kid": "k-000"},
         1700000000 - 1700000000 % modulus),
    ]
    requests = []
    for name, params, timestamp in request_cases:
        params_text = "" if params is None else compact(params)
        message = prefix + params_text + key + str(timestamp)
        signature, iterations = derive(message, key, timestamp, modulus)
        requests.append({"name": name, "params": params, "timestamp": timestamp,
                         "iterations": iterations, "signature": signature})

    hello_cases = [("hello", "dev42", "n0nce-7", 1700000000123)]
    hellos = []
    for name, device_id, nonce, timestamp in hello_cases:
        message = device_id + str(timestamp) + nonce
        signature, iterations = derive(message, key, timestamp, modulus)
        hellos.append({"name": name, "deviceId": device_id, "nonce": nonce,
                       "timestampMillis": timestamp, "iterations": iterations,
                       "signature": signature})

    out = {"settings": "tests/sim/test-settings.json", "requests": requests, "hellos": hellos}
    with open(os.path.join(HERE, "vectors.json"), "w", encoding="utf-8") as f:
        json.dump(out, f, ensure_ascii=False, indent=2)
        f.write("\n")


if __name__ == "__main__":
    main()
