#!/usr/bin/python3
# A collection service's reading of one crash upload: the multipart body (Python's email
# package), the "file" part, its decryption with `openssl enc` when the name ends ".ec", and
# gunzip. Prints one JSON object: name, filename, contentType, text (or error). As
# decode_collection.py: the input's problems are an "error", the decoder's own trouble ends it
# without an answer.
import sys

sys.dont_write_bytecode = True  # nothing written beside the sources
from decode_collection import (MAX_EXPANDED_BYTES, OwnTrouble, TooLarge, answer, fail, form_parts,  # noqa: E402
                               guarded, gunzip, openssl, read_file)


def upload(content_type, body_path, key_hex):
    parts = form_parts(content_type, read_file(body_path))
    if len(parts) != 1:
        fail("expected one part, got %d" % len(parts))
    part = parts[0]
    name = part.get_param("name", header="content-disposition")
    filename = part.get_filename()
    payload = part.get_payload(decode=True)
    if filename is None:
        fail("the part names no file")
    if filename.endswith(".ec"):
        result = openssl(["enc", "-d", "-aes-128-cbc", "-K", key_hex, "-iv", "0" * 32], payload)
        if result.returncode != 0:
            fail("openssl: " + result.stderr.decode(errors="replace"))
        payload = result.stdout
    # Encrypted payloads carry 16 zero bytes after the gzip stream, which gzip reads as padding.
    try:
        text = gunzip(payload).decode("utf-8")
    except TooLarge:
        fail("the file expands beyond %d MiB" % (MAX_EXPANDED_BYTES >> 20), too_large=True)
    answer({"name": name, "filename": filename, "contentType": part.get_content_type(), "text": text})


if len(sys.argv) != 4:
    raise OwnTrouble("usage: decode_upload.py CONTENT_TYPE BODY_FILE KEY_HEX")
guarded(upload, *sys.argv[1:])
