"""Outside judges for chapter tags: writes tags with mutagen and reads them with mutagen and eyeD3.

Usage:
  id3_judge.py mutagen-write <mp3> <2.3|2.4> <picture>
  id3_judge.py mutagen-write-nested <mp3> <chapters>
  id3_judge.py mutagen-read <mp3>
  id3_judge.py eyed3-read <mp3>
  id3_judge.py mutagen-write-v24-text <mp3>
  id3_judge.py mutagen-frames <mp3>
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
    elif command == "eyed3-read":
        eyed3_read(sys.argv[2])
    else:
        sys.exit("unknown command " + command)
