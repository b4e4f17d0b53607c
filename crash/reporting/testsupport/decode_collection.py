#!/usr/bin/python3
# A collection service's reading of the monitoring kit's requests, with Python's own modules
# and the `openssl enc` command. Prints one JSON object (or {"error": ...}).
#   header <Zud-header value> <app secret>     fields, whether they came sorted, sign check
#   multipart <content type> <body file>        every part: name, filename, type, hex, gunzipped
#   statistics <body file> <key hex>            decrypted header and gunzipped text
#   query <request target>                      fields in order, chk check
# Nothing is inflated past MAX_EXPANDED_BYTES, counted over all the parts of a body together:
# a form whose parts would go beyond it is marked "tooLarge", and so is the first part past it
# (and every one after), and none of its texts is answered; a body beyond it is an error with
# "tooLarge", and so is a form of more than MAX_PARTS parts or MAX_FORM_LINES lines.
#
# What the input makes a reading fail is answered as its "error", exit status 0. The decoder's
# own trouble (memory, its files, a command it could not start) ends it with another status and
# no answer: the caller must not take that for a problem of the upload.
import email
import email.policy
import gzip
import hashlib
import json
import os
import subprocess
import sys
import urllib.parse
import zlib

CHECK_SALT = "ZqlMrk#3061"
# The most one part or body is inflated to (kMaxExpandedBytes on the C++ side): a few hundred
# bytes of gzip can name gigabytes.
MAX_EXPANDED_BYTES = 16 << 20
# The most parts a form may have, and the most lines: every upload of the kits carries one
# file, of gzip (a few lines a kilobyte). Reading a form is slow by the part and by the line, and
# a few megabytes make a hundred thousand empty parts or millions of lines (kMaxFormParts and
# kMaxFormLines on the C++ side).
MAX_PARTS = 256
MAX_FORM_LINES = 1 << 20


# The form reader (the email package's parser) ends a line at CR LF, at a bare CR and at a bare
# LF. The bounds count lines and part delimiters by that same rule: counted on LF alone, a form
# framed with bare CRs would be one long line of any number of parts to them.
def line_ends(body):
    """How many lines of `body` the form reader ends: each CR LF, bare CR and bare LF once."""
    return body.count(b"\n") + body.count(b"\r") - body.count(b"\r\n")


def lines_starting_with_dashes(body):
    """How many lines of `body`, as the form reader splits it, start with "--"."""
    # After CR LF the line starts past the LF, so "\n--" counts it; "\r--" only follows a bare CR.
    return body.startswith(b"--") + body.count(b"\n--") + body.count(b"\r--")


class TooLarge(Exception):
    pass


class OwnTrouble(Exception):
    """The decoder could not do its work (a file of its own, a command): not the input's fault."""


def _clean(value):
    """`value` with every text made valid Unicode: a header's bytes that are not UTF-8 come as
    lone surrogates, which a strict JSON reader refuses."""
    if isinstance(value, str):
        return value.encode("utf-8", "surrogatepass").decode("utf-8", "replace")
    if isinstance(value, dict):
        return {_clean(k): _clean(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_clean(v) for v in value]
    return value


def answer(value):
    """Prints the one JSON object of the reading and ends it."""
    print(json.dumps(_clean(value)))
    sys.exit(0)


def fail(why, too_large=False):
    reply = {"error": why}
    if too_large:
        reply["tooLarge"] = True
    answer(reply)


def read_file(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        raise OwnTrouble("cannot read %s: %s" % (path, e)) from None


def openssl(arguments, data):
    """Runs the openssl command on `data`; its completed process."""
    try:
        return subprocess.run(["openssl"] + arguments, input=data, capture_output=True)
    except OSError as e:
        raise OwnTrouble("cannot run openssl: %s" % e) from None


def guarded(reading, *arguments):
    """Runs one reading: an exception the input causes is its problem; the decoder's own trouble
    goes on, and ends the decoder without an answer."""
    try:
        reading(*arguments)
    except (MemoryError, OwnTrouble):
        raise
    except Exception as e:  # noqa: BLE001 - whatever the input makes the readers raise
        fail("undecodable: %s: %s" % (type(e).__name__, e))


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
    answer({"fields": fields, "sorted": fields == ordered, "signOk": sign == expected,
            "escaped": "&" not in value and "=" not in value})


def form_parts(content_type, body):
    """The parts of a multipart body, read as a mail message of that content type; a form of
    more than MAX_PARTS parts or MAX_FORM_LINES lines is refused before it is read."""
    # Every part, nested ones too, starts at a delimiter line, "--" and its boundary: the lines
    # that start so bound the parts.
    if lines_starting_with_dashes(body) > MAX_PARTS + 1:
        fail("more than %d parts" % MAX_PARTS, too_large=True)
    if line_ends(body) > MAX_FORM_LINES:
        fail("more than %d lines" % MAX_FORM_LINES, too_large=True)
    # The content type as the client sent it (the command line hands it over as text).
    head = b"Content-Type: " + os.fsencode(content_type) + b"\r\nMIME-Version: 1.0\r\n\r\n"
    message = email.message_from_bytes(head + body, policy=email.policy.HTTP)
    if not message.is_multipart():
        fail("not multipart")
    return list(message.iter_parts())


def multipart(content_type, body_path):
    parts = []
    # What is left of the bound, for all the parts together.
    room = MAX_EXPANDED_BYTES
    for part in form_parts(content_type, read_file(body_path)):
        payload = part.get_payload(decode=True)
        entry = {"name": part.get_param("name", header="content-disposition"),
                 "filename": part.get_filename(), "contentType": part.get("Content-Type"),
                 "hex": payload.hex()}
        if payload[:2] == b"\x1f\x8b":
            try:
                text = gunzip(payload, room)
                room -= len(text)
                entry["gunzipped"] = text.decode("utf-8", errors="replace")
            except TooLarge:
                entry["tooLarge"] = True
                room = 0
            except (EOFError, OSError, gzip.BadGzipFile):
                pass
        parts.append(entry)
    if room == 0 and any("tooLarge" in entry for entry in parts):
        # The form is refused whole: none of its texts is kept.
        for entry in parts:
            entry.pop("gunzipped", None)
        answer({"parts": parts, "tooLarge": True})
    answer({"parts": parts})


def statistics(body_path, key_hex):
    body = read_file(body_path)
    result = openssl(["enc", "-d", "-aes-128-cbc", "-K", key_hex, "-iv", "0" * 32], body)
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
    answer({"cipherLength": len(body), "compressedLength": length, "text": text})


def query(target):
    fields = urllib.parse.parse_qsl(urllib.parse.urlsplit(target).query, keep_blank_values=True)
    values = dict(fields)
    digest = hashlib.md5((values.get("app", "") + values.get("uuid", "") + values.get("vno", "")
                          + CHECK_SALT).encode()).hexdigest()
    answer({"fields": fields, "inKeyOrder": [k for k, _ in fields] == sorted(k for k, _ in fields),
            "chkOk": values.get("chk") == digest[24:32]})


def main():
    readings = {"header": (header, 2), "multipart": (multipart, 2), "statistics": (statistics, 2),
                "query": (query, 1)}
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    reading, count = readings.get(mode, (None, 0))
    if reading is None or len(sys.argv) != 2 + count:
        raise OwnTrouble("usage: decode_collection.py MODE ARGUMENTS, not %r" % sys.argv[1:])
    guarded(reading, *sys.argv[2:])


if __name__ == "__main__":
    main()
