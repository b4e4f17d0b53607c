#!/usr/bin/env python3
"""Writes the bundled offline catalogue from the facts in catalogue_table.py: a version 4 and a
version 3 device document for every device of the app's device list, the release history, an
80-date release list and the jailbreak list.

Standard library only and no randomness: a rerun writes the same bytes. Checksums are digests of
the file's name, not of a real restore image.

    tools/make_offline_catalogue.py [catalogue folder, default resources/catalogue]
"""

import datetime
import hashlib
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import catalogue_table as table  # noqa: E402

RELEASE_HISTORY = "api/ios/v4/releases.json"
RELEASES_80 = "api/ios/v4/releases-80.json"
JAILBREAKS = "jailbreaks.json"

# Dates before this one are unknown to the catalogue: their documents carry a null release date.
FIRST_KNOWN_RELEASE_DATE = "2010-01-01"


def version_key(version):
    return tuple(int(part) for part in version.split("."))


def release_record(entry):
    version, build, date = entry[:3]
    extra = entry[3] if len(entry) > 3 else {}
    return {"version": version, "build": build, "date": date, "legacy": extra.get(table.LEGACY, False),
            "only": extra.get("only"), "except": extra.get("except", set())}


def supports(device, release):
    """Whether `release` went to `device` (a row of the table's DEVICES)."""
    ident, first, last = device[1], device[7], device[8]
    key = version_key(release["version"])
    if key < version_key(first) or key > version_key(last):
        return False
    if release["only"] is not None and ident not in release["only"]:
        return False
    if any(ident.startswith(prefix) for prefix in release["except"]):
        return False
    if release["legacy"] and version_key(last)[0] != key[0]:
        return False
    return True


def releases_of(device):
    """The releases of a device, newest first."""
    line = [release_record(e) for e in table.LINES[device[6]]]
    mine = [r for r in line if supports(device, r)]
    mine.sort(key=lambda r: version_key(r["version"]), reverse=True)
    return mine


def signed_flags(releases):
    """The newest release is signed; the one before it while the newest is recent."""
    flags = [False] * len(releases)
    if not releases:
        return flags
    flags[0] = True
    as_of = datetime.date.fromisoformat(table.SIGNED_AS_OF)
    newest = datetime.date.fromisoformat(releases[0]["date"])
    if len(releases) > 1 and (as_of - newest).days <= table.SIGNING_OVERLAP_DAYS:
        flags[1] = True
    return flags


def digest(kind, text):
    return hashlib.new(kind, text.encode("utf-8")).hexdigest()


def restore_size(ident, release):
    """A plausible image size: grows with the release year, varies a little per device."""
    year = int(release["date"][:4])
    base = 200_000_000 if year < 2010 else 600_000_000 + (year - 2010) * 450_000_000
    spread = int(digest("md5", ident + release["build"])[:6], 16) % 300_000_000
    return base + spread


def firmware_facts(ident, release):
    name = "%s_%s_%s_Restore.ipsw" % (ident, release["version"], release["build"])
    minute = int(digest("md5", name)[:2], 16) % 60
    known = release["date"] >= FIRST_KNOWN_RELEASE_DATE
    return {
        "filename": name,
        "sha1sum": digest("sha1", name),
        "md5sum": digest("md5", name),
        "size": restore_size(ident, release),
        "url": "https://updates.example.net/restore/%s/%s" % (release["build"], name),
        "releasedate": "%sT17:%02d:00Z" % (release["date"], minute) if known else None,
        "uploaddate": "%sT07:%02d:00Z" % (release["date"], minute),
    }


def device_documents(device):
    name, ident, board, platform, cpid, bdid = device[:6]
    releases = releases_of(device)
    flags = signed_flags(releases)
    v4_firmwares, v3_firmwares = [], []
    for release, is_signed in zip(releases, flags):
        f = firmware_facts(ident, release)
        v4_firmwares.append({"identifier": ident, "version": release["version"], "buildid": release["build"],
                             "sha1sum": f["sha1sum"], "md5sum": f["md5sum"], "filesize": f["size"],
                             "url": f["url"], "releasedate": f["releasedate"], "uploaddate": f["uploaddate"],
                             "signed": is_signed})
        v3_firmwares.append({"version": release["version"], "buildid": release["build"], "filename": f["filename"],
                             "sha1sum": f["sha1sum"], "md5sum": f["md5sum"], "size": f["size"], "url": f["url"],
                             "releasedate": f["releasedate"], "uploaddate": f["uploaddate"], "signed": is_signed})
    cpid_text, bdid_text = "0x%04x" % cpid, "0x%02x" % bdid
    v4 = {"name": name, "identifier": ident, "boardconfig": board, "platform": platform, "cpid": cpid_text,
          "bdid": bdid_text, "firmwares": v4_firmwares}
    v3 = {ident: {"name": name, "BoardConfig": board, "platform": platform, "cpid": cpid_text, "bdid": bdid_text,
                  "firmwares": v3_firmwares}}
    return v4, v3


def system_of(device, release):
    """The system name a release carries on a device."""
    if device[6] == "tvos":
        return "tvOS"
    if device[6] == "atv":
        return "Apple TV Software"
    if device[1].startswith("iPad") and version_key(release["version"]) >= (13, 1):
        return "iPadOS"
    return "iOS"


def release_dates():
    """Every release day, newest first: (day, [(system, version, count)])."""
    counts = {}
    for device in table.DEVICES:
        for release in releases_of(device):
            key = (release["date"], system_of(device, release), release["version"])
            counts[key] = counts.get(key, 0) + 1
    order = {"iOS": 0, "iPadOS": 1, "tvOS": 2, "Apple TV Software": 3}
    days = {}
    for (day, system, version), count in counts.items():
        days.setdefault(day, []).append((system, version, count))
    out = []
    for day in sorted(days, reverse=True):
        out.append((day, sorted(days[day], key=lambda r: (order[r[0]], version_key(r[1])), reverse=False)))
    return out


def release_list(dates):
    items = []
    for day, releases in dates:
        entries = [{"name": "%s %s" % (system, version), "type": system, "date": day + "T17:00:00Z",
                    "count": count} for system, version, count in releases]
        items.append({"date": day, "releases": entries})
    return items


def jailbreak_list():
    tools = []
    for name, version, url, start, end, platforms, caveats, jailbroken in table.JAILBREAKS:
        tool = {"name": name, "version": version}
        if url is not None:
            tool["url"] = url
        tool.update({"ios": {"start": start, "end": end}, "platforms": platforms, "caveats": caveats,
                     "jailbroken": jailbroken})
        tools.append(tool)
    return {"jailbreaks": tools}


def write(root, relative, document):
    path = os.path.join(root, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    text = json.dumps(document, indent=2, ensure_ascii=False) + "\n"
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write(text)


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                                         "resources", "catalogue")
    written = 0
    for device in table.DEVICES:
        v4, v3 = device_documents(device)
        write(root, "api/ios/v4/device/%s.json" % device[1], v4)
        write(root, "api/ios/v3/device/%s.json" % device[1], v3)
        written += 2
    dates = release_dates()
    history = [d for d in dates if d[0] >= table.RELEASE_HISTORY_SINCE]
    write(root, RELEASE_HISTORY, release_list(history))
    write(root, RELEASES_80, release_list(dates[:80]))
    write(root, JAILBREAKS, jailbreak_list())
    written += 3
    print("wrote %d documents under %s" % (written, os.path.normpath(root)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
