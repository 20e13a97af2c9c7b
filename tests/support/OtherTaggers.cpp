/*
 * Lets mutagen and eyeD3 tag copies of an MP3 and reports what a later rewrite of the tag lost.
 * writeOtherTag() makes the tagged copy, readOutside() takes both readers' view of it as JSON, and
 * after the file has been changed lostFromTag() reads it again and describes each difference in a
 * line of text. The first reading has to be taken before the change, since both readings come from
 * the file itself.
 */
#include "support/OtherTaggers.h"

#include "support/MediaFixtures.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace TestSupport {

namespace {

// Meant for objects and arrays: anything else, a missing value included, prints as an empty array.
QString text(const QJsonValue& value)
{
    const QJsonDocument document = value.isObject() ? QJsonDocument(value.toObject()) : QJsonDocument(value.toArray());
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

// Artist names however a tag lists them: several frames or values, or one text with '/'.
QStringList names(const QJsonValue& values)
{
    // "A/B", the two values "A" and "B", and one text with a null character between them all give
    // the same list, so a change of form alone is no difference.
    QStringList out;
    for (const QJsonValue& value : values.toArray()) {
        for (const QString& part : value.toString().split(QLatin1Char('/'))) {
            out += part.split(QChar(0));
        }
    }
    return out;
}

} // namespace

const QList<OtherTagger>& otherTaggers()
{
    static const QList<OtherTagger> taggers{
        {"mutagen, version 2.3: back cover before front cover", "mutagen-write-covers", true},
        {"mutagen, version 2.4: UTF-8, described pictures, an object, framed text", "mutagen-write-objects", true},
        {"mutagen, version 2.3: two artist frames", "mutagen-write-two-artists", false},
        {"eyeD3, version 2.4: UTF-8, pictures, an object, two artist frames", "eyed3-write-objects", true},
    };
    return taggers;
}

// mutagen writes frames of one kind smallest first: the smaller back cover comes first.
QByteArray backCover()
{
    return pngOfColour(QSize(24, 16), Qt::blue);
}

QByteArray frontCover()
{
    return pngOfColour(QSize(160, 120), Qt::red);
}

void writeOtherTag(const OtherTagger& tagger, const QString& mp3, const QString& path)
{
    // QFile::copy() does not overwrite, so a file left at this path would make it fail.
    QFile::remove(path);
    ASSERT_TRUE(QFile::copy(mp3, path));
    // The copy takes over the source's permissions, and a read-only MP3 would keep the tagger from
    // writing.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    QStringList arguments{id3JudgeScript(), QString::fromLatin1(tagger.command), path};
    // Lives until the function returns, so the picture files still exist while the tagger runs.
    QTemporaryDir pictures;
    if (tagger.pictures) {
        const QString back = pictures.filePath(QStringLiteral("back.png"));
        const QString front = pictures.filePath(QStringLiteral("front.png"));
        writeFile(back, backCover());
        writeFile(front, frontCover());
        arguments << back << front;
    }
    const ProcessResult written = runProcess(python3(), arguments);
    ASSERT_EQ(written.exitCode, 0) << written.standardError.toStdString();
}

OutsideReading readOutside(const QString& path)
{
    return {id3Judge(QStringLiteral("mutagen-fields"), path), id3Judge(QStringLiteral("eyed3-objects"), path)};
}

QStringList lostFromTag(const OutsideReading& before, const QString& path)
{
    QStringList lost;
    const OutsideReading now = readOutside(path);
    if (now.mutagen[QStringLiteral("version")].toArray() != QJsonArray{2, 3, 0}) {
        lost << QStringLiteral("the tag is version %1").arg(text(now.mutagen[QStringLiteral("version")]));
    }
    const QJsonObject was = before.mutagen[QStringLiteral("frames")].toObject();
    const QJsonObject is = now.mutagen[QStringLiteral("frames")].toObject();
    for (auto frame = is.begin(); frame != is.end(); ++frame) {
        // Version 2.3 knows encodings 0 (Latin-1) and 1 (UTF-16); 2 and 3 came with version 2.4. A
        // frame without an encoding reads as 0 and passes.
        if (const int encoding = frame.value()[QStringLiteral("encoding")].toInt(); encoding > 1) {
            lost << QStringLiteral("%1 is in encoding %2, which version 2.3 lacks").arg(frame.key()).arg(encoding);
        }
    }
    // Walks the frames of the earlier reading, so a frame the rewrite added is not reported.
    // Chapter frames and their tables of contents are skipped because a chapter write may replace
    // them.
    for (auto frame = was.begin(); frame != was.end(); ++frame) {
        const QString& key = frame.key();
        if (key.startsWith(QLatin1String("CHAP")) || key.startsWith(QLatin1String("CTOC"))) {
            continue;
        }
        if (!is.contains(key)) {
            lost << key + QStringLiteral(" is gone");
            continue;
        }
        const QJsonObject fields = frame.value()[QStringLiteral("fields")].toObject();
        const QJsonObject kept = is[key][QStringLiteral("fields")].toObject();
        // Two artists in a version 2.4 tag become the single text "A/B" in version 2.3, so this
        // frame is compared by its names alone; the others must match in every field.
        if (key == QLatin1String("TPE1") ? names(fields[QStringLiteral("text")]) != names(kept[QStringLiteral("text")])
                                         : fields != kept) {
            lost << QStringLiteral("%1 %2 became %3").arg(key, text(fields), text(kept));
        }
    }
    for (const char* list : {"images", "objects"}) {
        const QString name = QString::fromLatin1(list);
        // Whole lists are compared, so a changed order or an added picture is reported as well,
        // unlike an added frame above.
        if (before.eyed3[name] != now.eyed3[name]) {
            lost
                << QStringLiteral("eyeD3's %1 %2 became %3").arg(name, text(before.eyed3[name]), text(now.eyed3[name]));
        }
    }
    // Checked through the second reader too, since the two programs may split the artists of the
    // same tag differently.
    if (names(before.eyed3[QStringLiteral("artists")]) != names(now.eyed3[QStringLiteral("artists")])) {
        lost << QStringLiteral("eyeD3's artists %1 became %2")
                    .arg(text(before.eyed3[QStringLiteral("artists")]), text(now.eyed3[QStringLiteral("artists")]));
    }
    return lost;
}

} // namespace TestSupport
