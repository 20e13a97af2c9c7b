#include "SnipwiseKit/Views/AppModel.h"

#include "Platform/Paths.h"
#include "Platform/Async/Detached.h"
#include "Platform/Error.h"
#include "Platform/Ports/Clipboard.h"
#include "Platform/Ports/FileDialogs.h"
#include "Platform/WriteFailure.h"
#include "SnipwiseKit/ChapterParser.h"
#include "SnipwiseKit/MediaExporter.h"
#include "SnipwiseKit/SnipwiseStore.h"
#include "SnipwiseKit/SponsorBlockClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QPalette>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <utility>

namespace Snipwise {

namespace {
const QString kLoadOperation = QStringLiteral("cut editor load");
const QString kFetchOperation = QStringLiteral("cut editor fetch");
const QString kExportOperation = QStringLiteral("cut editor export");

QString upperUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Where a hosted export writes its copy: beside the file it cuts, so the copy is on the
// library's file system and the host can move it into place without copying.
QString hostedOutputBeside(const QString& source)
{
    const QFileInfo sourceInfo(source);
    QString name = upperUuid();
    if (!sourceInfo.suffix().isEmpty()) {
        name += u'.' + sourceInfo.suffix();
    }
    return sourceInfo.dir().filePath(name);
}

QString plural(qsizetype count, const QString& singular, const QString& pluralForm)
{
    return QString::number(count) + u' ' + (count == 1 ? singular : pluralForm);
}
} // namespace

AppModel::AppModel(SnipwisePorts ports, std::unique_ptr<Brindle::PlatformPlayer> platformPlayer, QObject* parent)
    : QObject(parent), m_ports(ports),
      m_player(platformPlayer ? std::make_unique<Brindle::MediaPlayer>(std::move(platformPlayer))
                              : std::make_unique<Brindle::MediaPlayer>()),
      m_enabledCategories(SponsorCategories::defaultCategories())
{
    connect(&SnipwiseStore::moveNotifier(), &SnipwiseStore::MoveNotifier::moved, this,
            [this](const QString& source, const QString& target) { followMovedMedia(source, target); });
}

AppModel::~AppModel() = default;

void AppModel::setInput(const QString& input)
{
    if (input != m_input) {
        m_input = input;
        Q_EMIT inputChanged();
    }
}

void AppModel::setSegments(QList<SnipwiseSegment> segments)
{
    m_segments = std::move(segments);
    Q_EMIT segmentsChanged();
}

void AppModel::setChapters(QList<SnipwiseChapter> chapters)
{
    m_chapters = std::move(chapters);
    Q_EMIT chaptersChanged();
}

void AppModel::setEnabledCategories(const SponsorCategorySet& categories)
{
    if (categories != m_enabledCategories) {
        m_enabledCategories = categories;
        Q_EMIT enabledCategoriesChanged();
    }
}

void AppModel::setShowInspector(bool show)
{
    if (show != m_showInspector) {
        m_showInspector = show;
        Q_EMIT showInspectorChanged();
    }
}

void AppModel::setMediaURL(const std::optional<QUrl>& url)
{
    if (url != m_mediaURL) {
        m_mediaURL = url;
        Q_EMIT mediaURLChanged();
    }
}

void AppModel::setMediaDuration(const std::optional<double>& duration)
{
    if (duration != m_mediaDuration) {
        m_mediaDuration = duration;
        Q_EMIT mediaDurationChanged();
    }
}

void AppModel::setIsFetching(bool fetching)
{
    if (fetching != m_isFetching) {
        m_isFetching = fetching;
        Q_EMIT isFetchingChanged();
    }
}

void AppModel::setIsExporting(bool exporting)
{
    if (exporting != m_isExporting) {
        m_isExporting = exporting;
        Q_EMIT isExportingChanged();
    }
}

void AppModel::setStatus(const std::optional<QString>& status)
{
    if (status != m_status) {
        m_status = status;
        Q_EMIT statusChanged();
    }
}

// ---- Loading

void AppModel::loadInitialMedia()
{
    if (!m_mediaURL) {
        return;
    }
    loadMedia(*m_mediaURL);
    if (!m_chapterText.isEmpty()) {
        importChapters(m_chapterText);
    }
}

void AppModel::loadMedia(const QUrl& url)
{
    // A new file under an export would change what the running export reports.
    if (!canEdit()) {
        return;
    }
    setStatus(std::nullopt);
    m_savedCut.reset();
    loadFile(url);
}

void AppModel::loadFile(const QUrl& url)
{
    if (!canEdit()) {
        return;
    }
    setMediaURL(url);
    setMediaDuration(std::nullopt);
    m_player->load(url, std::nullopt, true, 0);
    const quint64 generation = ++m_loadGeneration;
    m_isLoading = true;
    // The rest runs after the caller's current work, so that chapters imported right after this
    // call are there when the duration arrives.
    QTimer::singleShot(0, this, [self = QPointer<AppModel>(this), url, generation] {
        Platform::startDetached([=] { return finishLoad(self, url, generation); }, kLoadOperation, url.toLocalFile());
    });
}

QCoro::Task<> AppModel::finishLoad(QPointer<AppModel> self, QUrl url, quint64 generation)
{
    const TimeRanges rangesBefore = cutRanges(self->m_segments);
    std::optional<double> duration;
    try {
        const double seconds = co_await MediaExporter::assetDuration(url.toLocalFile());
        // A file of unknown length bounds nothing.
        if (std::isfinite(seconds)) {
            duration = seconds;
        }
    } catch (const std::exception&) {
        // Without a duration the chapter segments are derived without an end bound.
    }
    // A later load owns the editor now; this file's duration and record belong to no one.
    if (!self || self->m_loadGeneration != generation) {
        co_return;
    }
    self->m_isLoading = false;
    self->setMediaDuration(duration);
    self->applyChapterSponsors();
    if (self->isHosted()) {
        if (const std::optional<SnipwiseRecord> record = SnipwiseStore::readRecord(url.toLocalFile())) {
            self->setSegments(record->segments);
            self->setEnabledCategories(record->enabledCategories);
        } else {
            self->startFetch();
        }
    } else if (cutRanges(self->m_segments) != rangesBefore) {
        self->copyUpdatedChapters();
    }
}

void AppModel::followMovedMedia(const QString& source, const QString& target)
{
    if (!isHosted() || !m_mediaURL ||
        QFileInfo(m_mediaURL->toLocalFile()).absoluteFilePath() != QFileInfo(source).absoluteFilePath()) {
        return;
    }
    // The host's first cut of the file keeps the uncut file, and the record just written, under
    // another name, and the old name is the cut file from then on: the next export must be made
    // from the uncut file again, so the editor loads it as if it had been opened on it. An
    // export still running reports first.
    if (!canEdit()) {
        m_movedTo = QUrl::fromLocalFile(target);
        return;
    }
    m_movedTo.reset();
    // What the status says of the export that moved the file (what else it removed) stays.
    loadFile(QUrl::fromLocalFile(target));
}

void AppModel::openMedia()
{
    if (!canEdit()) {
        return;
    }
    Platform::FileDialogRequest request;
    request.title = QStringLiteral("Import");
    request.directory = Platform::userFolder(QStandardPaths::MoviesLocation);
    request.nameFilters = {QStringLiteral("MP3 audio and MPEG-4 movies (*.mp3 *.mp4 *.MP3 *.MP4)")};
    if (const std::optional<QString> path = m_ports.fileDialogs.openFile(request)) {
        loadMedia(QUrl::fromLocalFile(*path));
    }
}

// ---- Chapters

void AppModel::importChapters(const QString& text)
{
    if (!canEdit()) {
        return;
    }
    QList<SnipwiseChapter> read = ChapterParser::parseChapterList(text);
    if (read.isEmpty()) {
        setStatus(QStringLiteral("No chapters found."));
        return;
    }
    const qsizetype count = read.size();
    setChapters(std::move(read));
    const int sponsorCount = applyChapterSponsors();
    const bool copied = !isHosted() && copyUpdatedChapters();

    QString status = QStringLiteral("Imported ") + plural(count, QStringLiteral("chapter"), QStringLiteral("chapters"));
    if (sponsorCount > 0) {
        status += QStringLiteral(", %1 marked as sponsor").arg(sponsorCount);
    }
    if (copied) {
        status += QStringLiteral(" · updated chapters copied");
    }
    setStatus(status);
}

void AppModel::followChapters(QList<SnipwiseChapter> chapters)
{
    if (!canEdit()) {
        return;
    }
    // Only a change of the host's list replaces the panel's: chapters the person brought in here
    // (pasted text the episode does not hold) stay while the host still says what it said.
    if (m_followedChapters == chapters) {
        return;
    }
    m_followedChapters = chapters;
    if (chapters == m_chapters) {
        return;
    }
    // The segments stay as they are: which of them are cut is the person's choice, which the
    // host's chapter names do not undo.
    setChapters(std::move(chapters));
}

int AppModel::applyChapterSponsors()
{
    QHash<double, bool> previousChoice;
    QList<SnipwiseSegment> kept;
    for (const SnipwiseSegment& segment : std::as_const(m_segments)) {
        if (segment.isFromChapters) {
            if (!previousChoice.contains(segment.start())) {
                previousChoice.insert(segment.start(), segment.isEnabled);
            }
        } else {
            kept.append(segment);
        }
    }
    QList<SnipwiseSegment> derived = ChapterParser::chapterSponsorSegments(m_chapters, m_mediaDuration);
    const bool sponsorEnabled = m_enabledCategories.contains(SponsorCategory::sponsor);
    for (SnipwiseSegment& segment : derived) {
        segment.isEnabled = previousChoice.value(segment.start(), sponsorEnabled);
    }
    const int count = int(derived.size());
    kept.append(derived);
    sortByStart(kept);
    setSegments(std::move(kept));
    return count;
}

QList<SnipwiseChapter> AppModel::updatedChapters() const
{
    // Measured on the segments as asked: what a video lost besides for its frames takes no chapter.
    return ChapterParser::chaptersAfterCuts(m_chapters, rangesLeavingFile(), m_mediaDuration, currentCutRanges());
}

bool AppModel::copyUpdatedChapters()
{
    const QString text = ChapterParser::formatChapterText(updatedChapters());
    if (text.isEmpty()) {
        return false;
    }
    m_ports.clipboard.setText(text);
    return true;
}

void AppModel::copyUpdatedChaptersReporting()
{
    setStatus(copyUpdatedChapters() ? QStringLiteral("Updated chapters copied to clipboard.")
                                    : QStringLiteral("No chapters left to copy."));
}

TimeRanges AppModel::currentCutRanges() const
{
    return cutRanges(m_segments);
}

TimeRanges AppModel::rangesLeavingFile() const
{
    const TimeRanges asked = currentCutRanges();
    return m_savedCut && m_savedCut->asked == asked ? m_savedCut->removed : asked;
}

TimeRanges AppModel::cutRangesInFile() const
{
    TimeRanges inFile;
    for (const TimeRange& range : rangesLeavingFile()) {
        const double start = std::max(range.start, 0.0);
        const double end = m_mediaDuration ? std::min(range.end, *m_mediaDuration) : range.end;
        if (end > start) {
            inFile.append({start, end});
        }
    }
    return inFile;
}

double AppModel::totalCutDuration() const
{
    double total = 0;
    for (const TimeRange& range : cutRangesInFile()) {
        total += range.end - range.start;
    }
    return total;
}

// ---- Fetching

bool AppModel::canFetch() const
{
    return !m_isFetching && canEdit() && !m_input.trimmed().isEmpty();
}

void AppModel::startFetch()
{
    if (!canFetch()) {
        return;
    }
    Platform::startDetached([self = QPointer<AppModel>(this), input = m_input] { return runFetch(self, input); },
                            kFetchOperation, m_input);
}

QCoro::Task<> AppModel::runFetch(QPointer<AppModel> self, QString input)
{
    self->setIsFetching(true);
    self->setStatus(std::nullopt);
    QList<SnipwiseSegment> chapterSegments;
    for (const SnipwiseSegment& segment : std::as_const(self->m_segments)) {
        if (segment.isFromChapters) {
            chapterSegments.append(segment);
        }
    }
    self->setSegments(std::move(chapterSegments));

    QList<SnipwiseSegment> fetched;
    std::optional<QString> failure;
    try {
        fetched = co_await SponsorBlockClient::fetchSegments(input);
    } catch (const std::exception& error) {
        failure = Platform::errorText(error);
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        self->setStatus(failure);
    } else {
        for (SnipwiseSegment& segment : fetched) {
            segment.isEnabled = self->m_enabledCategories.contains(segment.category);
        }
        const qsizetype count = fetched.size();
        QList<SnipwiseSegment> segments = self->m_segments + fetched;
        sortByStart(segments);
        self->setSegments(std::move(segments));
        self->setStatus(count == 0 ? QStringLiteral("No segments found.")
                                   : QStringLiteral("%1 segments found.").arg(count));
    }
    self->setIsFetching(false);
}

// ---- Choosing segments

void AppModel::setCategory(SponsorCategory category, bool enabled)
{
    if (!canEdit()) {
        return;
    }
    SponsorCategorySet categories = m_enabledCategories;
    if (enabled) {
        categories.insert(category);
    } else {
        categories.remove(category);
    }
    setEnabledCategories(categories);
    QList<SnipwiseSegment> segments = m_segments;
    for (SnipwiseSegment& segment : segments) {
        if (segment.category == category) {
            segment.isEnabled = enabled;
        }
    }
    setSegments(std::move(segments));
}

void AppModel::setAllSegments(bool enabled)
{
    if (!canEdit()) {
        return;
    }
    QList<SnipwiseSegment> segments = m_segments;
    for (SnipwiseSegment& segment : segments) {
        segment.isEnabled = enabled;
    }
    setSegments(std::move(segments));
}

void AppModel::setSegmentEnabled(const QString& segmentID, bool enabled)
{
    if (!canEdit()) {
        return;
    }
    const auto found = std::find_if(m_segments.cbegin(), m_segments.cend(),
                                    [&](const SnipwiseSegment& segment) { return segment.id == segmentID; });
    if (found == m_segments.cend() || found->isEnabled == enabled) {
        return;
    }
    QList<SnipwiseSegment> segments = m_segments;
    segments[found - m_segments.cbegin()].isEnabled = enabled;
    setSegments(std::move(segments));
}

// ---- Timeline

QList<Brindle::PlayerMarker> AppModel::chapterMarkers() const
{
    const QColor primary = QGuiApplication::palette().color(QPalette::WindowText);
    QList<Brindle::PlayerMarker> markers;
    for (const SnipwiseChapter& chapter : m_chapters) {
        const bool sponsor = ChapterParser::containsSponsorKeyword(chapter.name);
        markers.append(Brindle::PlayerMarker{chapter.name, sponsor ? QColor(Qt::red) : primary, chapter.start});
    }
    return markers;
}

QList<Brindle::PlayerRange> AppModel::segmentRanges() const
{
    QList<Brindle::PlayerRange> ranges;
    for (const SnipwiseSegment& segment : m_segments) {
        // PlayerRange puts reversed bounds in order itself.
        ranges.append(Brindle::PlayerRange(SponsorCategories::displayName(segment.category),
                                           SponsorCategories::color(segment.category), segment.start(), segment.end(),
                                           segment.isEnabled));
    }
    return ranges;
}

// ---- Exporting

bool AppModel::canExport() const
{
    // A fetch or a load that lands during an export would change the list under it, so neither
    // overlaps an export.
    return m_mediaURL.has_value() && !m_isExporting && !m_isFetching && !m_isLoading && !currentCutRanges().isEmpty();
}

void AppModel::startExport()
{
    if (!m_mediaURL || m_isExporting || m_isFetching || m_isLoading) {
        return;
    }
    const QString source = m_mediaURL->toLocalFile();
    const QFileInfo sourceInfo(source);
    QString output;
    if (isHosted()) {
        output = hostedOutputBeside(source);
    } else {
        const bool mp4 = sourceInfo.suffix().toLower() == u"mp4";
        const QString extension = mp4 ? QStringLiteral("mp4") : QStringLiteral("mp3");
        Platform::FileDialogRequest request;
        request.title = QStringLiteral("Export");
        request.nameFilters = {mp4 ? QStringLiteral("MPEG-4 movie (*.mp4)") : QStringLiteral("MP3 audio (*.mp3)")};
        request.suggestedName = sourceInfo.completeBaseName() + QStringLiteral(" (Cleaned)");
        request.defaultSuffix = extension;
        request.directory = sourceInfo.absolutePath();
        const std::optional<QString> chosen = m_ports.fileDialogs.saveFile(request);
        if (!chosen) {
            return;
        }
        output = *chosen;
        if (QFileInfo(output).suffix().toLower() != extension) {
            output += u'.' + extension;
        }
    }
    // The ranges cut, the ranges handed to the host and the record written are this one list,
    // whatever happens to the editor while the export runs.
    SnipwiseRecord snapshot{m_segments, m_enabledCategories};
    setIsExporting(true);
    setStatus(std::nullopt);
    Platform::startDetached([self = QPointer<AppModel>(this), source, output, snapshot,
                             hosted = isHosted()] { return runExport(self, source, output, snapshot, hosted); },
                            kExportOperation, source);
}

QCoro::Task<> AppModel::runExport(QPointer<AppModel> self, QString source, QString output, SnipwiseRecord snapshot,
                                  bool hosted)
{
    const TimeRanges ranges = cutRanges(snapshot.segments);
    std::optional<QString> failure;
    QString extra;
    // What left the file: the cuts, widened where a video resumes only on a later key frame.
    TimeRanges removed = ranges;
    // The host may rename the file while it is being cut (the episode's title changed, or its first
    // cut kept the uncut file under another name), and tells where it went: a copy that could no
    // longer be read is made again from there, and what the editor keeps of the cut goes there.
    for (int attempt = 0;; ++attempt) {
        try {
            const MediaExporter::ExportResult result = co_await MediaExporter::exportMedia(source, output, ranges);
            extra = MediaExporter::cutNotesText(result, ranges);
            removed = result.removed;
            failure.reset();
        } catch (const std::exception& error) {
            // A full disk or a folder that takes no files is told as that, not as a fault of the file.
            const std::optional<QString> unwritten = Platform::couldNotWriteTo(QFileInfo(output).path(), error);
            failure = unwritten ? *unwritten + u'.' : Platform::errorText(error);
        }
        const std::optional<QUrl> movedTo = self ? self->m_movedTo : std::nullopt;
        if (!hosted || !movedTo || movedTo->toLocalFile() == source) {
            break;
        }
        source = movedTo->toLocalFile();
        if (!failure || attempt == 2) {
            break;
        }
        output = hostedOutputBeside(source);
    }
    if (!self) {
        // The editor closed during the export: nobody takes the temporary file.
        if (hosted && !failure) {
            QFile::remove(output);
        }
        co_return;
    }
    if (failure) {
        self->setStatus(failure);
    } else if (hosted) {
        // The record keeps the segments as asked: they are what every other file of the episode
        // loses. The host gets what left this file, which its chapters follow; the totals and the
        // chapters after the cut count it too, on every save, while the rows stay as asked and the
        // status says what the file lost besides.
        self->persistRecord(snapshot, source);
        self->m_savedCut = SavedCut{ranges, removed};
        self->setSegments(snapshot.segments);
        if (!extra.isEmpty()) {
            self->setStatus(extra);
        }
        // The host may close the editor from inside its callback.
        const ExportCallback callback = self->m_onExport;
        callback(QUrl::fromLocalFile(output), removed);
    } else {
        const QString exported = QStringLiteral("Exported %1.").arg(QFileInfo(output).fileName());
        self->setStatus(extra.isEmpty() ? exported : exported + u' ' + extra);
    }
    if (self) {
        self->setIsExporting(false);
        if (const std::optional<QUrl> moved = std::exchange(self->m_movedTo, std::nullopt)) {
            self->loadFile(*moved);
        }
    }
}

void AppModel::hostedSaveFailed(const QString& why)
{
    if (isHosted()) {
        setStatus(QStringLiteral("The cut was not saved: %1 Save again to cut the file as it is now.").arg(why));
    }
}

void AppModel::persistRecord(const SnipwiseRecord& record, const QString& mediaPath)
{
    if (isHosted()) {
        SnipwiseStore::writeRecord(record, {mediaPath});
    }
}

// ---- Texts

QString AppModel::cutCountText() const
{
    return plural(cutRangesInFile().size(), QStringLiteral("cut"), QStringLiteral("cuts"));
}

QString AppModel::removedText() const
{
    return ChapterParser::formatSeconds(totalCutDuration()) + QStringLiteral(" removed");
}

std::optional<QString> AppModel::remainingText() const
{
    if (!m_mediaDuration) {
        return std::nullopt;
    }
    const double remaining = std::max(0.0, *m_mediaDuration - totalCutDuration());
    return ChapterParser::formatSeconds(remaining) + QStringLiteral(" remaining");
}

std::optional<QString> AppModel::removedChaptersText() const
{
    const qsizetype removed = m_chapters.size() - updatedChapters().size();
    if (removed < 1) {
        return std::nullopt;
    }
    return plural(removed, QStringLiteral("chapter"), QStringLiteral("chapters")) +
           QStringLiteral(" removed or merged");
}

} // namespace Snipwise
