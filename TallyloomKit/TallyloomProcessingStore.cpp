/*
 * Keeps one JSON record per media file and finds it from the media's path. Loading, saving,
 * removing and moving all ask recordPath for the place, which is worked out anew at each call from
 * the folder's access and, for a read-only folder, from the media itself. The encoder and decoder
 * take or refuse a record as a whole. Failures end quietly, and views learn of saves and moves
 * through one shared notifier.
 */
#include "TallyloomKit/TallyloomProcessingStore.h"

#include "Platform/AtomicFile.h"
#include "Platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

namespace Tallyloom::TallyloomProcessingStore {

namespace {

using nlohmann::json;

bool isFolderWritable(const QString& folder)
{
    // Creating a file needs both write and search permission on the folder.
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

// Shortest text that reads back as the same double, always with a digit after the point
// (250 → "250.0", 250.25 → "250.25").
QString shortestDecimal(double value)
{
    // The fixed form of a double can pass 300 characters (the largest has 309 digits); this size
    // holds them all, so the result's error code needs no check.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (!text.contains(QLatin1Char('.'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

// QUuid::fromString turns a malformed text into a null id instead of reporting it, so the form is
// checked first: 36 characters, hyphens at 8, 13, 18 and 23, hex digits of either case elsewhere.
bool isUuidText(const std::string& text)
{
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') {
                return false;
            }
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

json encodeSegments(const TallyloomSegments& segments)
{
    json list = json::array();
    for (const TallyloomSegment& segment : segments) {
        json item = {{"id", segment.id.toString(QUuid::WithoutBraces).toUpper().toStdString()},
                     {"start", segment.start},
                     {"text", segment.text.toStdString()}};
        // Readers that know only the three keys above pass over it.
        if (segment.end && std::isfinite(*segment.end)) {
            item["end"] = *segment.end;
        }
        list.push_back(std::move(item));
    }
    return list;
}

// One bad item rejects the whole list, so a caller never gets part of a transcript; an empty array
// is valid and gives an empty list.
std::optional<TallyloomSegments> decodeSegments(const json& list)
{
    if (!list.is_array()) {
        return std::nullopt;
    }
    TallyloomSegments segments;
    segments.reserve(qsizetype(list.size()));
    for (const json& item : list) {
        if (!item.is_object()) {
            return std::nullopt;
        }
        const auto id = item.find("id");
        const auto start = item.find("start");
        const auto text = item.find("text");
        if (id == item.end() || start == item.end() || text == item.end() || !id->is_string()
            || !start->is_number() || !text->is_string()) {
            return std::nullopt;
        }
        const std::string idText = id->get<std::string>();
        if (!isUuidText(idText)) {
            return std::nullopt;
        }
        TallyloomSegment segment(QUuid::fromString(QString::fromStdString(idText)), start->get<double>(),
                                 QString::fromStdString(text->get<std::string>()));
        // An end that is not a number is ignored like any key this reader does not know.
        if (const auto end = item.find("end"); end != item.end() && end->is_number()) {
            segment.end = end->get<double>();
        }
        segments.append(std::move(segment));
    }
    return segments;
}

} // namespace

QByteArray encode(const TallyloomProcessingRecord& record)
{
    // The JSON library writes a non-finite number as null, which decodeSegments would reject as a
    // start, so such a record is refused before anything is written.
    for (const TallyloomSegments* list : {&record.segments, &record.chapters}) {
        for (const TallyloomSegment& segment : *list) {
            if (!std::isfinite(segment.start)) {
                return {};
            }
        }
    }
    try {
        const json object = {{"segments", encodeSegments(record.segments)}, {"chapters", encodeSegments(record.chapters)}};
        return QByteArray::fromStdString(object.dump());
    } catch (const json::exception&) {
        return {};
    }
}

std::optional<TallyloomProcessingRecord> decode(const QByteArray& data)
{
    // With exceptions off, malformed or empty input gives a discarded value, which is not an
    // object and so fails the check below.
    const json object = json::parse(data.constBegin(), data.constEnd(), nullptr, /*allow_exceptions=*/false);
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto segments = object.find("segments");
    const auto chapters = object.find("chapters");
    if (segments == object.end() || chapters == object.end()) {
        return std::nullopt;
    }
    auto decodedSegments = decodeSegments(*segments);
    auto decodedChapters = decodeSegments(*chapters);
    if (!decodedSegments || !decodedChapters) {
        return std::nullopt;
    }
    return TallyloomProcessingRecord{std::move(*decodedSegments), std::move(*decodedChapters)};
}

namespace detail {

QString transcriptsFolder()
{
    return Platform::libraryRoot() + QStringLiteral("/Transcripts");
}

std::optional<QString> recordPath(const QString& mediaPath, bool folderWritable)
{
    if (mediaPath.isEmpty()) {
        return std::nullopt;
    }
    const QFileInfo media(mediaPath);
    if (folderWritable) {
        // The suffix follows the full name, extension included: show.mp3 gets
        // show.mp3.tallyloom.json and does not share a record with show.wav.
        return media.absoluteFilePath() + QStringLiteral(".tallyloom.json");
    }
    // A read-only folder: the record is named after the media's size and modification time,
    // so changing either orphans it.
    struct stat status {};
    if (::stat(QFile::encodeName(media.absoluteFilePath()).constData(), &status) != 0) {
        return std::nullopt;
    }
    // A size of 1000 bytes and a time of 1700000000 s plus 250000000 ns give
    // 1000-1700000000.25.json. The path takes no part, so the file leads to the same record from
    // another read-only folder if its size and time are kept.
    const double modified = double(status.st_mtim.tv_sec) + double(status.st_mtim.tv_nsec) / 1e9;
    const QString folder = transcriptsFolder();
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + QString::number(qint64(status.st_size)) + QLatin1Char('-')
        + shortestDecimal(modified) + QStringLiteral(".json");
}

} // namespace detail

std::optional<QString> recordPath(const QString& mediaPath)
{
    if (mediaPath.isEmpty()) {
        return std::nullopt;
    }
    return detail::recordPath(mediaPath, isFolderWritable(QFileInfo(mediaPath).absolutePath()));
}

std::optional<TallyloomProcessingRecord> load(const QString& mediaPath)
{
    const auto path = recordPath(mediaPath);
    if (!path) {
        return std::nullopt;
    }
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return decode(file.readAll());
}

void save(const TallyloomSegments& segments, const TallyloomSegments& chapters, const QString& mediaPath)
{
    const auto path = recordPath(mediaPath);
    if (!path) {
        return;
    }
    const QByteArray data = encode({segments, chapters});
    // Even a record without lines encodes to an object with two empty arrays, so empty data can
    // only mean that encoding failed; the old record then stays.
    if (data.isEmpty()) {
        return;
    }
    try {
        Platform::writeFileAtomically(*path, data);
    } catch (const std::exception&) {
        // A record that cannot be written is simply not there; the caller is not told.
        return;
    }
    Q_EMIT saveNotifier().saved(mediaPath);
}

SaveNotifier& saveNotifier()
{
    static SaveNotifier notifier;
    return notifier;
}

void remove(const QString& mediaPath)
{
    // In a read-only folder the record's name comes from the media's size and time, so the record
    // can be found only while the media is still there.
    if (const auto path = recordPath(mediaPath)) {
        QFile::remove(*path);
    }
}

void move(const QString& oldMediaPath, const QString& newMediaPath)
{
    // When the new folder is read-only this needs the media already in its new place; without a
    // target path nothing is moved or announced.
    const auto to = recordPath(newMediaPath);
    if (!to) {
        return;
    }
    const auto from = recordPath(oldMediaPath);
    if (from && QFileInfo::exists(*from) && QFileInfo(*from).absoluteFilePath() != QFileInfo(*to).absoluteFilePath()) {
        // QFile::rename does not overwrite, so the target goes first; the path comparison above
        // keeps a move onto itself from deleting its own record here.
        QFile::remove(*to);
        if (!QFile::rename(*from, *to)) {
            return;
        }
    }
    // Also when there is no record yet: a view still transcribing the file stores what it
    // finds where the file went.
    announceMoved(oldMediaPath, newMediaPath);
}

void announceMoved(const QString& oldMediaPath, const QString& newMediaPath)
{
    Q_EMIT saveNotifier().moved(oldMediaPath, newMediaPath);
}

} // namespace Tallyloom::TallyloomProcessingStore
