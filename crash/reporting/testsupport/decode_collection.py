#!/usr/bin/python3
# A collection service's reading of the monitoring kit's requests, with Python's own modules
# and the `openssl enc` command. Prints one JSON object (or {"error": ...}).
#   header <Zud-header value> <app secret>     fields, whether they came sorted, sign check
#   multipart <content type> <body file>        every part: name, filename, type, hex, gunzipped
#   statistics <body file> <key hex>            decrypted header and gunzipped text
#   query <request target>                      fields in order, chk check
# Nothing is inflated past MAX_EXPANDED_BYTES: a part beyond it is marked "tooLarge", a body
# beyond it is an error with "tooLarge".
import email
import email.policy
import gzip
import hashlib
import json
import subprocess
import sys
import urllib.parse
import zlib

CHECK_SALT = "ZqlMrk#3061"
# The most one part or body is inflated to (kMaxExpandedBytes on the C++ side): a few hundred
# bytes of gzip can name gigabytes.
MAX_EXPANDED_BYTES = 16 << 20


class TooLarge(Exception):
    pass


def fail(why, too_large=False):
    answer = {"error": why}
    if too_large:
        answer["tooLarge"] = True
    print(json.dumps(answer))
    sys.exit(0)


def gunzip(data, limit=MAX_EXPANDED_BYTES):
    """gzip.decompress that stops past `limit` bytes of output (TooLarge): each member in turn,
    zero bytes between and after members read as padding."""
    out = bytearray()
    rest = data
    while rest:
        member = zlib.decompressobj(16 + zlib.MAX_WBITS)
        try:
            # One byte more than the bound allows, so going past it shows. Output that is not
            # cut short leaves no input behind but what follows the member.
            out += member.decompress(rest, limit + 1 - len(out))
        except zlib.error as e:
            raise gzip.BadGzipFile(str(e)) from None
        if len(out) > limit:
            raise TooLarge()
        if not member.eof:
            raise EOFError("the gzip stream ends early")
        rest = member.unused_data.lstrip(b"\x00")
    return bytes(out)


def header(value, secret):
    text = urllib.parse.unquote(value)
    pairs = [p.split("=", 1) for p in text.split("&")]
    if any(len(p) != 2 for p in pairs):
        fail("a pair without '=': " + text)
    if not pairs or pairs[-1][0] != "sign":
        fail("no trailing sign: " + text)
    sign = pairs[-1][1]
    fields = pairs[:-1]
    ordered = sorted(fields, key=lambda p: p[0].encode("utf-16-be"))
    expected = hashlib.md5(("".join(k + "=" + v for k, v in ordered) + secret).encode()).hexdigest()
    print(json.dumps({"fields": fields, "sorted": fields == ordered, "signOk": sign == expected,
                      "escaped": "&" not in value and "=" not in value}))


def form_parts(content_type, body_path):
    """The parts of a multipart body, read as a mail message of that content type."""
    with open(body_path, "rb") as f:
        body = f.read()
    message = email.message_from_bytes(
        b"Content-Type: " + content_type.encode() + b"\r\nMIME-Version: 1.0\r\n\r\n" + body,
        policy=email.policy.HTTP)
    if not message.is_multipart():
        fail("not multipart")
    return list(message.iter_parts())


def multipart(content_type, body_path):
    parts = []
    for part in form_parts(content_type, body_path):
        payload = part.get_payload(decode=True)
        entry = {"name": part.get_param("name", header="content-disposition"),
                 "filename": part.get_filename(), "contentType": part.get("Content-Type"),
                 "hex": payload.hex()}
        if payload[:2] == b"\x1f\x8b":
            try:
                entry["gunzipped"] = gunzip(payload).decode("utf-8", errors="replace")
            except TooLarge:
                entry["tooLarge"] = True
            except (EOFError, OSError, gzip.BadGzipFile):
                pass
        parts.append(entry)
    print(json.dumps({"parts": parts}))


def statistics(body_path, key_hex):
    with open(body_path, "rb") as f:
        body = f.read()
    result = subprocess.run(["openssl", "enc", "-d", "-aes-128-cbc", "-K", key_hex, "-iv", "0" * 32],
                            input=body, capture_output=True)
    if result.returncode != 0:
        fail("openssl: " + result.stderr.decode(errors="replace"))
    plain = result.stdout
    if len(plain) < 16:
        fail("shorter than its header")
    length = int.from_bytes(plain[:4], "little")
    compressed = plain[16:]
    if plain[4:16] != bytes(12) or length != len(compressed):
        fail("header %s does not describe %d bytes" % (plain[:16].hex(), len(compressed)))
    try:
        text = gunzip(compressed).decode("utf-8")
    except TooLarge:
        fail("the body expands beyond %d MiB" % (MAX_EXPANDED_BYTES >> 20), too_large=True)
    except (EOFError, OSError, UnicodeDecodeError) as e:
        fail("gunzip: %s" % e)
    print(json.dumps({"cipherLength": len(body), "compressedLength": length, "text": text}))


def query(target):
    fields = urllib.parse.parse_qsl(urllib.parse.urlsplit(target).query, keep_blank_values=True)
    values = dict(fields)
    digest = hashlib.md5((values.get("app", "") + values.get("uuid", "") + values.get("vno", "")
                          + CHECK_SALT).encode()).hexdigest()
    print(json.dumps({"fields": fields, "inKeyOrder": [k for k, _ in fields] == sorted(k for k, _ in fields),
                      "chkOk": values.get("chk") == digest[24:32]}))


def main():
    mode = sys.argv[1]
    if mode == "header":
        header(sys.argv[2], sys.argv[3])
    elif mode == "multipart":
        multipart(sys.argv[2], sys.argv[3])
    elif mode == "statistics":
        statistics(sys.argv[2], sys.argv[3])
    elif mode == "query":
        query(sys.argv[2])
    else:
        fail("unknown mode " + mode)


if __name__ == "__main__":
    main()
