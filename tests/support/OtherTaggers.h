#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// Tags as other programs write them (several pictures, the back cover first; an object; UTF-8
// text; two artists), written by those programs at test time, and what outside readers make of
// a tag after a chapter write.
namespace TestSupport {

struct OtherTagger {
    const char* name;
    const char* command; // the ID3 judge's writing command
    bool pictures;       // whether the tag holds the back and the front cover
};

// mutagen's version 2.3 tag with a back cover before the front cover, mutagen's version 2.4 tag
// in UTF-8 with described pictures, an object and other framed text, mutagen's version 2.3 tag
// with two artist frames, and eyeD3's version 2.4 tag with pictures, an object and two artists.
const QList<OtherTagger>& otherTaggers();

// The pictures the taggers write: the back cover is blue, the front cover red and larger.
QByteArray backCover();
QByteArray frontCover();

// Copies the MP3 to `path` and lets the tagger write its tag into the copy. Fails the current
// test when the tagger fails.
void writeOtherTag(const OtherTagger& tagger, const QString& mp3, const QString& path);

// What mutagen (without translating frames) and eyeD3 read of a file's tag.
struct OutsideReading {
    QJsonObject mutagen;
    QJsonObject eyed3;
};
OutsideReading readOutside(const QString& path);

// What a tag lost or got wrong since `before`, as outside readers see the file now; empty when
// every frame but the chapters is kept: pictures and objects with their bytes, types and
// descriptions, every field of every other frame, and the artists, which a version 2.3 tag holds
// in one frame with '/' between them. The tag must be version 2.3 in its own encodings.
QStringList lostFromTag(const OutsideReading& before, const QString& path);

} // namespace TestSupport
