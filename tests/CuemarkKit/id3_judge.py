"""Outside judges for chapter tags: writes tags with mutagen and reads them with mutagen and eyeD3.

Usage:
  id3_judge.py mutagen-write <mp3> <2.3|2.4> <picture>
  id3_judge.py mutagen-write-nested <mp3> <chapters>
  id3_judge.py mutagen-read <mp3>
  id3_judge.py eyed3-read <mp3>
  id3_judge.py mutagen-write-v24-text <mp3>
  id3_judge.py mutagen-frames <mp3>
  id3_judge.py mutagen-write-v24-only <mp3>
  id3_judge.py mutagen-v23 <mp3>
  id3_judge.py eyed3-v23 <mp3>
  id3_judge.py mutagen-write-covers <mp3> <back picture> <front picture>
  id3_judge.py mutagen-write-objects <mp3> <back picture> <front picture>
  id3_judge.py mutagen-write-two-artists <mp3>
  id3_judge.py eyed3-write-objects <mp3> <back picture> <front picture>
  id3_judge.py mutagen-fields <mp3>
  id3_judge.py eyed3-objects <mp3>
  id3_judge.py write-packed <mp3> <3|4> <picture>
Readers print one JSON document.
"""
import json
import sys


def mutagen_write(path, version, picture):
    from mutagen.id3 import APIC, CHAP, COMM, CTOC, ID3, TIT2, TPE1, CTOCFlags, Encoding

    data = open(picture, "rb").read()
    tags = ID3()
    tags.add(TPE1(encoding=Encoding.UTF16, text=["Artist"]))
    tags.add(COMM(encoding=Encoding.UTF16, lang="eng", desc="", text=["A comment"]))
    tags.add(CHAP(element_id="ch0", start_time=0, end_time=1000,
                  sub_frames=[TIT2(encoding=Encoding.UTF16, text=["Ünïcode one"])]))
    tags.add(CHAP(element_id="ch1", start_time=1000, end_time=2000,
                  sub_frames=[TIT2(encoding=Encoding.UTF16, text=["Two"]),
                              APIC(encoding=Encoding.UTF16, mime="image/png", type=3, desc="pïcture", data=data)]))
    tags.add(CTOC(element_id="toc", flags=CTOCFlags.TOP_LEVEL | CTOCFlags.ORDERED,
                  child_element_ids=["ch1", "ch0"], sub_frames=[]))
    tags.add(APIC(encoding=Encoding.LATIN1, mime="image/png", type=3, desc="cover", data=data))
    tags.save(path, v2_version=3 if version == "2.3" else 4)


def mutagen_write_nested(path, count):
    """Chapters of 1 s each, listed by two child tables under the top-level table."""
    from mutagen.id3 import CHAP, CTOC, ID3, TIT2, CTOCFlags, Encoding

    tags = ID3()
    ids = ["c%d" % i for i in range(count)]
    for i, element in enumerate(ids):
        tags.add(CHAP(element_id=element, start_time=i * 1000, end_time=(i + 1) * 1000,
                      sub_frames=[TIT2(encoding=Encoding.UTF8, text=["Chapter %d" % i])]))
    half = count // 2
    tags.add(CTOC(element_id="top", flags=CTOCFlags.TOP_LEVEL | CTOCFlags.ORDERED,
                  child_element_ids=["first", "second"], sub_frames=[]))
    tags.add(CTOC(element_id="first", flags=CTOCFlags.ORDERED, child_element_ids=ids[:half], sub_frames=[]))
    tags.add(CTOC(element_id="second", flags=CTOCFlags.ORDERED, child_element_ids=ids[half:], sub_frames=[]))
    tags.save(path, v2_version=3)


def mutagen_read(path):
    from mutagen.id3 import ID3

    tags = ID3(path)
    out = {"version": list(tags.version), "chapters": [], "tocs": [], "pictures": [], "artist": None, "comment": None}
    for frame in tags.getall("CHAP"):
        titles = frame.sub_frames.getall("TIT2")
        pictures = frame.sub_frames.getall("APIC")
        out["chapters"].append({
            "id": frame.element_id, "start": frame.start_time, "end": frame.end_time,
            "startOffset": frame.start_offset, "endOffset": frame.end_offset,
            "title": str(titles[0]) if titles else None,
            "pictures": [{"mime": p.mime, "type": int(p.type), "desc": p.desc, "size": len(p.data)} for p in pictures],
        })
    for frame in tags.getall("CTOC"):
        out["tocs"].append({"id": frame.element_id, "flags": int(frame.flags), "children": list(frame.child_element_ids)})
    for picture in tags.getall("APIC"):
        out["pictures"].append({"mime": picture.mime, "type": int(picture.type), "desc": picture.desc,
                                "size": len(picture.data)})
    if tags.getall("TPE1"):
        out["artist"] = str(tags.getall("TPE1")[0])
    if tags.getall("COMM"):
        out["comment"] = str(tags.getall("COMM")[0])
    print(json.dumps(out))


def mutagen_write_v24_text(path):
    """A version 2.4 tag as taggers write it: UTF-8 text and a recording time."""
    from mutagen.id3 import COMM, ID3, PRIV, TALB, TCON, TDRC, TIT2, TPE1, TRCK, TXXX, Encoding

    tags = ID3()
    tags.add(TIT2(encoding=Encoding.UTF8, text=["Tïtle"]))
    tags.add(TPE1(encoding=Encoding.UTF8, text=["Ärtist"]))
    tags.add(TALB(encoding=Encoding.UTF8, text=["Albüm"]))
    tags.add(TRCK(encoding=Encoding.UTF8, text=["3/9"]))
    tags.add(TCON(encoding=Encoding.UTF8, text=["Pödcast"]))
    tags.add(TDRC(encoding=Encoding.UTF8, text=["2024-03-05T14:30:00"]))
    tags.add(TXXX(encoding=Encoding.UTF8, desc="Sëries", text=["Öne"]))
    tags.add(COMM(encoding=Encoding.UTF8, lang="eng", desc="nöte", text=["Cömment"]))
    tags.add(PRIV(owner="one.example", data=b"first"))
    tags.add(PRIV(owner="two.example", data=b"second"))
    tags.save(path, v2_version=4)


def mutagen_frames(path):
    """Every frame as stored (no translation to version 2.4), with its encoding."""
    from mutagen.id3 import ID3

    tags = ID3(path, translate=False)
    out = {"version": list(tags.version), "frames": []}
    for frame in tags.values():
        entry = {"id": frame.FrameID}
        if hasattr(frame, "encoding"):
            entry["encoding"] = int(frame.encoding)
        if hasattr(frame, "text"):
            entry["text"] = [str(t) for t in frame.text]
        if hasattr(frame, "desc"):
            entry["desc"] = frame.desc
        if hasattr(frame, "owner"):
            entry["owner"] = frame.owner
        out["frames"].append(entry)
    out["frames"].sort(key=lambda f: (f["id"], f.get("desc", ""), f.get("owner", "")))
    print(json.dumps(out, ensure_ascii=False))


def mutagen_write_v24_only(path):
    """A version 2.4 tag with the frames that version 2.3 does not have, and UTF-8 text."""
    from mutagen.id3 import (ID3, RVA2, TDRC, TDRL, TIPL, TMCL, TMOO, TPE1, TSOA, TSOP, TSOT, TSST,
                             TXXX, Encoding)

    tags = ID3()
    tags.add(TPE1(encoding=Encoding.UTF8, text=["The Bänd"]))
    tags.add(TSOP(encoding=Encoding.UTF8, text=["Bänd, The"]))
    tags.add(TSOA(encoding=Encoding.UTF8, text=["Album, An"]))
    tags.add(TSOT(encoding=Encoding.UTF8, text=["Title, A"]))
    tags.add(TIPL(encoding=Encoding.UTF8, people=[["producer", "Pröducer"], ["mix", "Mixer"]]))
    tags.add(TMCL(encoding=Encoding.UTF8, people=[["bass", "Bässist"]]))
    tags.add(TMOO(encoding=Encoding.UTF8, text=["Calm"]))
    tags.add(TSST(encoding=Encoding.UTF8, text=["Side A"]))
    tags.add(TDRL(encoding=Encoding.UTF8, text=["2024-04-01"]))
    tags.add(TDRC(encoding=Encoding.UTF8, text=["2024-03-05"]))
    tags.add(RVA2(desc="track", channel=1, gain=-2.5, peak=0.9))
    tags.add(TXXX(encoding=Encoding.UTF8, desc="Sëries", text=["Öne"]))
    tags.save(path, v2_version=4)


# The frame IDs that ID3 version 2.3 defines, and the chapter frames of its addendum. IDs that
# begin with X, Y or Z are its experimental frames.
V23_FRAMES = set("""AENC APIC COMM COMR ENCR EQUA ETCO GEOB GRID IPLS LINK MCDI MLLT OWNE PRIV PCNT POPM POSS
    RBUF RVAD RVRB SYLT SYTC TALB TBPM TCOM TCON TCOP TDAT TDLY TENC TEXT TFLT TIME TIT1 TIT2 TIT3 TKEY TLAN
    TLEN TMED TOAL TOFN TOLY TOPE TORY TOWN TPE1 TPE2 TPE3 TPE4 TPOS TPUB TRCK TRDA TRSN TRSO TSIZ TSRC TSSE
    TYER TXXX UFID USER USLT WCOM WCOP WOAF WOAR WOAS WORS WPAY WPUB WXXX CHAP CTOC""".split())


def mutagen_v23(path):
    """The tag as stored, sub-frames of chapters included: every frame, the IDs that version 2.3
    does not have and the frames whose text encoding it does not have (it knows 0 and 1)."""
    from mutagen.id3 import ID3

    tags = ID3(path, translate=False)
    frames = []

    def visit(frame, parent):
        entry = {"id": frame.FrameID, "in": parent}
        if hasattr(frame, "encoding"):
            entry["encoding"] = int(frame.encoding)
        if hasattr(frame, "text"):
            entry["text"] = [str(t) for t in frame.text]
        if hasattr(frame, "people"):
            entry["people"] = [list(p) for p in frame.people]
        frames.append(entry)
        for sub in getattr(frame, "sub_frames", {}).values():
            visit(sub, frame.FrameID)

    for frame in tags.values():
        visit(frame, "")
    # Frames mutagen does not know stay raw: ID, size, flags, body.
    for raw in tags.unknown_frames:
        entry = {"id": raw[:4].decode("latin-1"), "in": "", "unknown": True}
        if raw[:1] in (b"T", b"X") and len(raw) > 10:
            entry["encoding"] = raw[10]
        frames.append(entry)
    out = {
        "version": list(tags.version),
        "frames": frames,
        "invalid": sorted({f["id"] for f in frames if f["id"] not in V23_FRAMES and f["id"][0] not in "XYZ"}),
        "badEncodings": sorted({f["id"] for f in frames if f.get("encoding", 0) > 1}),
    }
    print(json.dumps(out, ensure_ascii=False))


def eyed3_v23(path):
    """What eyeD3 makes of a version 2.3 tag: the frames its own table marks as version 2.4
    only, chapter titles, every text frame, and the text frames after it upgrades the tag to
    version 2.4 (which turns its version 2.3 stand-ins back into their version 2.4 frames)."""
    import logging
    import eyed3
    import eyed3.id3
    import eyed3.id3.frames as frames

    logging.disable(logging.CRITICAL)
    tag = eyed3.load(path).tag
    table = dict(frames.ID3_FRAMES)

    def texts(frame_set):
        return {fid.decode("latin-1"): str(fs[0].text) for fid, fs in frame_set.items()
                if fs and isinstance(fs[0], frames.TextFrame)}

    ids = [fid for fid in tag.frame_set.keys()]
    for chapter in tag.chapters:
        ids.extend(chapter.sub_frames.keys())
    out = {
        "version": list(tag.version),
        "version24Only": sorted({fid.decode("latin-1") for fid in ids if fid in table and table[fid][1] == (2, 4, 0)}),
        "chapterTitles": [chapter.title for chapter in tag.chapters],
        "texts": texts(tag.frame_set),
    }
    # eyeD3 upgrades no people list (IPLS): it is set aside first.
    tag.frame_set.pop(b"IPLS", None)
    tag.version = eyed3.id3.ID3_V2_4
    out["textsAsVersion24"] = texts(tag.frame_set)
    print(json.dumps(out, ensure_ascii=False))


def eyed3_read(path):
    import logging
    import eyed3

    logging.disable(logging.CRITICAL)
    audio = eyed3.load(path)
    tag = audio.tag
    out = {"version": list(tag.version), "chapters": [], "tocs": []}
    for chapter in tag.chapters:
        out["chapters"].append({"id": chapter.element_id.decode("latin-1"), "start": chapter.times[0],
                                "end": chapter.times[1], "title": chapter.title,
                                "hasPicture": bool(chapter.sub_frames.get(b"APIC"))})
    for toc in tag.table_of_contents:
        out["tocs"].append({"id": toc.element_id.decode("latin-1"), "toplevel": toc.toplevel, "ordered": toc.ordered,
                            "children": [c.decode("latin-1") for c in toc.child_ids]})
    out["images"] = len(tag.images)
    print(json.dumps(out))


def mutagen_write_covers(path, back, front):
    """A version 2.3 tag with a back and a front cover; mutagen writes frames of one kind sorted
    by their keys, so the back cover comes first."""
    from mutagen.id3 import APIC, ID3, TPE1, Encoding

    tags = ID3()
    tags.add(TPE1(encoding=Encoding.LATIN1, text=["Artist"]))
    tags.add(APIC(encoding=Encoding.LATIN1, mime="image/png", type=3, desc="Front cover", data=open(front, "rb").read()))
    tags.add(APIC(encoding=Encoding.LATIN1, mime="image/png", type=4, desc="Back cover", data=open(back, "rb").read()))
    tags.save(path, v2_version=3)


def mutagen_write_objects(path, back, front):
    """A version 2.4 tag whose text is UTF-8 (and in places UTF-16 without BOM), with described
    pictures, an object, a commercial frame, an ownership frame, timed lyrics, terms of use and
    an artist frame of two values; the grouping and movement frames that music programs write
    beside the text frames, and the frames of a podcast episode."""
    from mutagen.id3 import (APIC, COMM, COMR, GEOB, GRP1, ID3, MVIN, MVNM, OWNE, PCST, SYLT, TALB, TCAT, TDES,
                             TGID, TKWD, TPE1, USER, WFED, Encoding)

    tags = ID3()
    tags.add(TPE1(encoding=Encoding.UTF8, text=["Ärtist", "Bänd"]))
    tags.add(TALB(encoding=Encoding.UTF8, text=["Albüm"]))
    tags.add(COMM(encoding=Encoding.UTF8, lang="deu", desc="Nötiz", text=["Kömmentar"]))
    tags.add(APIC(encoding=Encoding.UTF8, mime="image/png", type=3, desc="Frönt cover", data=open(front, "rb").read()))
    tags.add(APIC(encoding=Encoding.UTF16BE, mime="image/png", type=4, desc="Bäck cover",
                  data=open(back, "rb").read()))
    tags.add(GEOB(encoding=Encoding.UTF8, mime="application/octet-stream", filename="dätä.bin", desc="Öbject",
                  data=b"\x00\x01object\xff\x00\x00"))
    tags.add(COMR(encoding=Encoding.UTF8, price="EUR1.99", valid_until="20301231", contact="https://shop.example/",
                  format=1, seller="Händler", desc="Fölge", mime="image/png", logo=open(front, "rb").read()))
    tags.add(OWNE(encoding=Encoding.UTF16BE, price="EUR1.99", date="20240305", seller="Läden"))
    tags.add(SYLT(encoding=Encoding.UTF8, lang="deu", format=2, type=1, desc="Wörter",
                  text=[("Èins", 1000), ("Zwéi", 2500)]))
    tags.add(USER(encoding=Encoding.UTF16BE, lang="deu", text="Nützung"))
    tags.add(GRP1(encoding=Encoding.UTF8, text=["Grüppe"]))
    tags.add(MVNM(encoding=Encoding.UTF8, text=["Sätz"]))
    tags.add(MVIN(encoding=Encoding.UTF8, text=["2/4"]))
    tags.add(PCST(value=1))
    tags.add(WFED(url="https://feeds.example/show.xml"))
    tags.add(TDES(encoding=Encoding.UTF8, text=["Fölge über Blümen"]))
    tags.add(TGID(encoding=Encoding.UTF8, text=["urn:example:fölge-1"]))
    tags.add(TCAT(encoding=Encoding.UTF8, text=["Gärten"]))
    tags.add(TKWD(encoding=Encoding.UTF8, text=["blümen,gärten"]))
    tags.save(path, v2_version=4)


def mutagen_write_two_artists(path):
    """A version 2.3 tag with two artist frames, as several taggers write them (mutagen itself
    would merge them: the second is put in under a key of its own)."""
    from mutagen.id3 import ID3, TALB, TPE1, Encoding

    tags = ID3()
    tags.add(TPE1(encoding=Encoding.LATIN1, text=["Alice"]))
    tags.add(TALB(encoding=Encoding.LATIN1, text=["Album"]))
    tags._DictProxy__dict["TPE1 second"] = TPE1(encoding=Encoding.UTF16, text=["Bób"])
    tags.save(path, v2_version=3)


def eyed3_write_objects(path, back, front):
    """eyeD3's own version 2.4 tag in UTF-8: a back and a front cover with descriptions, in that
    order, an object and two artist frames."""
    import logging
    import eyed3
    import eyed3.id3
    import eyed3.id3.frames as frames

    logging.disable(logging.CRITICAL)
    audio = eyed3.load(path)
    audio.initTag(version=eyed3.id3.ID3_V2_4)
    tag = audio.tag
    tag.artist = "Ärtist"
    tag.images.set(4, open(back, "rb").read(), "image/png", "Bäck")
    tag.images.set(3, open(front, "rb").read(), "image/png", "Frönt")
    tag.objects.set(b"\x00\x01object\xff", "application/octet-stream", "Öbject", "dätä.bin")
    tag.frame_set[b"TPE1"].append(frames.TextFrame(b"TPE1", "Bób"))
    tag.save(encoding="utf8", version=eyed3.id3.ID3_V2_4)


def write_packed(path, version, picture):
    """A tag whose frames mutagen renders and which is then packed every way its version allows,
    as taggers that pack frames write it: version 2.4 with an extended header and frames that are
    compressed, unsynchronised or carry a data-length indicator (mutagen reads no grouped frame);
    version 2.3 with a compressed frame and the whole tag unsynchronised (mutagen misreads a
    version 2.3 tag that has both an extended header and unsynchronisation)."""
    import zlib
    from mutagen.id3 import APIC, COMM, GEOB, TALB, TPE1, TXXX, Encoding
    from mutagen.id3._tags import ID3SaveConfig

    version = int(version)
    text = Encoding.UTF8 if version == 4 else Encoding.UTF16
    config = ID3SaveConfig(version, "/")
    frames = [
        (TPE1(encoding=text, text=["Ärtist"]), "compressed"),
        (TALB(encoding=Encoding.UTF16, text=["Albÿm"]), "unsynchronised"),
        (APIC(encoding=text, mime="image/png", type=3, desc="Cövers", data=open(picture, "rb").read()), "compressed"),
        (COMM(encoding=text, lang="deu", desc="Nötiz", text=["Kömmentar"]), "with its length"),
        (GEOB(encoding=text, mime="application/octet-stream", filename="d.bin", desc="Öbject",
              data=b"\xff\xe0\xff\x00object\xff"), "unsynchronised"),
        (TXXX(encoding=text, desc="Séries", text=["Öne"]), "plain"),
    ]

    def syncsafe(n):
        return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])

    def unsynchronised(data):
        return data.replace(b"\xff", b"\xff\x00")

    content = b""
    for frame, packing in frames:
        body = frame._writeData(config)
        if version == 3:
            flags = 0
            if packing == "compressed":
                flags, body = 0x0080, len(body).to_bytes(4, "big") + zlib.compress(body)
            content += frame.FrameID.encode() + len(body).to_bytes(4, "big") + flags.to_bytes(2, "big") + body
            continue
        flags = 0
        length = syncsafe(len(body))
        if packing == "compressed":
            flags, body = 0x0009, length + zlib.compress(body)
        elif packing == "unsynchronised":
            flags, body = 0x0003, length + unsynchronised(body)
        elif packing == "with its length":
            flags, body = 0x0001, length + body
        content += frame.FrameID.encode() + syncsafe(len(body)) + flags.to_bytes(2, "big") + body
    if version == 4:
        header_flags, content = 0x40, syncsafe(6) + b"\x01\x00" + content
    else:
        header_flags, content = 0x80, unsynchronised(content)
    audio = open(path, "rb").read()
    with open(path, "wb") as out:
        out.write(b"ID3" + bytes([version, 0, header_flags]) + syncsafe(len(content)) + content + audio)


def plain(value):
    """A frame field as JSON: bytes by their digest and size, numbers as numbers."""
    import hashlib

    if isinstance(value, bytes):
        return {"sha256": hashlib.sha256(value).hexdigest(), "size": len(value)}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, int):
        return int(value)
    return str(value)


def mutagen_fields(path):
    """Every top-level frame as stored (no translation), with every field but its encoding, by
    mutagen's key; bytes by digest. Also the keys in the order the frames are stored."""
    from mutagen.id3 import ID3

    tags = ID3(path, translate=False)
    frames = {}
    order = []
    for key, frame in tags.items():
        # A commercial frame's key holds its whole body.
        key = "COMR" if frame.FrameID == "COMR" else key
        order.append(key)
        fields = {}
        for spec in frame._framespec + frame._optionalspec:
            if spec.name in ("encoding", "sub_frames") or not hasattr(frame, spec.name):
                continue
            fields[spec.name] = plain(getattr(frame, spec.name))
        frames[key] = {"id": frame.FrameID, "encoding": int(getattr(frame, "encoding", 0)), "fields": fields}
    print(json.dumps({"version": list(tags.version), "frames": frames, "order": order}, ensure_ascii=False))


def eyed3_objects(path):
    """The pictures, objects and artist frames eyeD3 reads."""
    import hashlib
    import logging
    import eyed3

    logging.disable(logging.CRITICAL)
    tag = eyed3.load(path).tag
    out = {
        "version": list(tag.version),
        "images": sorted(({"type": int(i.picture_type), "description": i.description, "mime": i.mime_type,
                           "sha256": hashlib.sha256(i.image_data).hexdigest()} for i in tag.images),
                         key=lambda i: (i["type"], i["description"])),
        "objects": [{"description": o.description, "filename": o.filename, "mime": o.mime_type,
                     "sha256": hashlib.sha256(o.object_data).hexdigest()} for o in tag.objects],
        "artists": [str(f.text) for f in tag.frame_set.get(b"TPE1", [])],
        "chapters": len(tag.chapters),
    }
    print(json.dumps(out, ensure_ascii=False))


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "mutagen-write":
        mutagen_write(sys.argv[2], sys.argv[3], sys.argv[4])
    elif command == "mutagen-write-nested":
        mutagen_write_nested(sys.argv[2], int(sys.argv[3]))
    elif command == "mutagen-read":
        mutagen_read(sys.argv[2])
    elif command == "mutagen-write-v24-text":
        mutagen_write_v24_text(sys.argv[2])
    elif command == "mutagen-frames":
        mutagen_frames(sys.argv[2])
    elif command == "mutagen-write-v24-only":
        mutagen_write_v24_only(sys.argv[2])
    elif command == "mutagen-v23":
        mutagen_v23(sys.argv[2])
    elif command == "eyed3-v23":
        eyed3_v23(sys.argv[2])
    elif command == "eyed3-read":
        eyed3_read(sys.argv[2])
    elif command == "mutagen-write-covers":
        mutagen_write_covers(sys.argv[2], sys.argv[3], sys.argv[4])
    elif command == "mutagen-write-objects":
        mutagen_write_objects(sys.argv[2], sys.argv[3], sys.argv[4])
    elif command == "mutagen-write-two-artists":
        mutagen_write_two_artists(sys.argv[2])
    elif command == "eyed3-write-objects":
        eyed3_write_objects(sys.argv[2], sys.argv[3], sys.argv[4])
    elif command == "mutagen-fields":
        mutagen_fields(sys.argv[2])
    elif command == "eyed3-objects":
        eyed3_objects(sys.argv[2])
    elif command == "write-packed":
        write_packed(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit("unknown command " + command)
