#pragma once

#include "Wavelore/Controller/ControllerFixture.h"

#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Processing/EpisodeProcessor.h"
#include "Wavelore/Processing/ProcessingHost.h"
#include "Wavelore/Storage/StorageManager.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <mutex>

namespace ProcessingFixture {

// Every line the program logs while it lives, so tests can check what reached the log.
class LogCapture {
public:
    LogCapture()
    {
        current() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    QStringList lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    QString joined() const { return lines().join(QLatin1Char('\n')); }

private:
    static LogCapture*& current()
    {
        static LogCapture* capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        if (LogCapture* capture = current()) {
            std::lock_guard lock(capture->m_mutex);
            capture->m_lines.append(message);
        }
    }
    mutable std::mutex m_mutex;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

// A tone of the given length as MP3, made once per build.
inline QString toneMp3(int seconds)
{
    return TestSupport::fixtureMedia(QStringLiteral("processing-tone-%1s.mp3").arg(seconds),
                                     {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("sine=frequency=440:duration=%1").arg(seconds),
                                      QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                                      QStringLiteral("64k")});
}

// The decoded audio's MD5 as ffmpeg computes it: equal for files whose audio is unchanged.
inline QByteArray audioMd5(const QString& path)
{
    const auto result = TestSupport::runProcess(QStringLiteral("ffmpeg"),
                                                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                                                 path, QStringLiteral("-map"), QStringLiteral("0:a"),
                                                 QStringLiteral("-f"), QStringLiteral("md5"), QStringLiteral("-")});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return result.standardOutput.trimmed();
}

// Chapters as ffprobe reads them: (start seconds, title).
inline QList<QPair<double, QString>> ffprobeChapters(const QString& path)
{
    const auto result = TestSupport::runProcess(
        QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_chapters"),
                                    QStringLiteral("-of"), QStringLiteral("json"), path});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    QList<QPair<double, QString>> chapters;
    const QJsonArray list =
        QJsonDocument::fromJson(result.standardOutput).object()[QStringLiteral("chapters")].toArray();
    for (const QJsonValue& chapter : list) {
        chapters.append({chapter[QStringLiteral("start_time")].toString().toDouble(),
                         chapter[QStringLiteral("tags")][QStringLiteral("title")].toString()});
    }
    return chapters;
}

// The episode's sound lacks just `sound` (the cut as asked), while its video lacks from about
// `videoFromMs` (the frames before the cut that need a later one may go too) to exactly the key
// frame it resumes on, `videoToMs`, and is as long as that leaves of `uncutSeconds`.
inline void expectSoundAndVideoLack(const Wavelore::Episode& episode, const Wavelore::ChapterRemoval& sound,
                                    qint64 videoFromMs, qint64 videoToMs, const QString& videoPath, double uncutSeconds)
{
    const Wavelore::EpisodeChapters& list = episode.chapterList();
    EXPECT_EQ(list.removal, sound);
    const Wavelore::ChapterRemoval& videoLacks = list.removalOf(Wavelore::MediaKind::video);
    ASSERT_EQ(videoLacks.size(), 1);
    EXPECT_NEAR(double(videoLacks[0].start), double(videoFromMs), 100);
    EXPECT_EQ(videoLacks[0].end, videoToMs);
    EXPECT_NEAR(TestSupport::ffprobeDuration(videoPath),
                uncutSeconds - double(Wavelore::ChapterTimeline::removedLength(videoLacks)) / 1000, 0.1);
}

// The controller as the processing steps reach it, telling each time the steps have a feed's
// document written (`written` runs then, before the write), and how many holds each feed has.
class FeedWatchingHost : public Wavelore::ProcessingHost {
public:
    FeedWatchingHost(Wavelore::ProcessingHost& controller, std::function<void()> written = {})
        : m_controller(controller), m_written(std::move(written))
    {
    }

    int holds(const QUuid& feedID) const { return m_holds.value(feedID); }

    Wavelore::ModelContext& context() const override { return m_controller.context(); }
    Wavelore::StorageManager& storage() const override { return m_controller.storage(); }
    Platform::Clock& clock() const override { return m_controller.clock(); }
    QNetworkAccessManager& network() const override { return m_controller.network(); }
    Platform::SettingsStore& settings() const override { return m_controller.settings(); }
    Wavelore::Preferences& preferences() const override { return m_controller.preferences(); }
    void saveContext() override { m_controller.saveContext(); }
    std::optional<QUrl> mediaURL(const Wavelore::Episode& episode, Wavelore::MediaKind kind) const override
    {
        return m_controller.mediaURL(episode, kind);
    }
    std::optional<QUrl> episodeThumbnailURL(const Wavelore::Episode& episode) const override
    {
        return m_controller.episodeThumbnailURL(episode);
    }
    void feedDidChange(Wavelore::PodcastFeed* feed) override
    {
        if (feed && holds(feed->id()) > 0) {
            m_changedWhileHeld.insert(feed->id());
        } else if (m_written) {
            m_written();
        }
        m_controller.feedDidChange(feed);
    }
    void holdFeedWrites(const QUuid& feedID) override
    {
        ++m_holds[feedID];
        m_controller.holdFeedWrites(feedID);
    }
    void releaseFeedWrites(const QUuid& feedID) override
    {
        if (--m_holds[feedID] <= 0 && m_changedWhileHeld.remove(feedID) && m_written) {
            m_written();
        }
        m_controller.releaseFeedWrites(feedID);
    }
    void setHiddenFromRSS(const std::vector<Wavelore::Episode*>& episodes, bool hidden) override
    {
        m_controller.setHiddenFromRSS(episodes, hidden);
    }
    std::optional<QUrl> currentPlayerURL() const override { return m_controller.currentPlayerURL(); }
    void savePlaybackPosition() override { m_controller.savePlaybackPosition(); }

private:
    Wavelore::ProcessingHost& m_controller;
    std::function<void()> m_written;
    QHash<QUuid, int> m_holds;
    QSet<QUuid> m_changedWhileHeld;
};

// A controller over a temporary library with the processing steps on top, and episodes whose
// media are real files in their folders.
class ProcessingTest : public ControllerFixture::ControllerTest {
protected:
    Wavelore::EpisodeProcessor& makeProcessor(Wavelore::ProcessingOptions options = {})
    {
        makeController();
        options.releasePlayer = [this] {
            ++playerReleases;
            playback.url.reset();
            if (afterPlayerRelease) {
                afterPlayerRelease();
            }
        };
        processor = std::make_unique<Wavelore::EpisodeProcessor>(*controller, std::move(options));
        return *processor;
    }

    QString episodeFolder(const Wavelore::Episode& episode)
    {
        return storage.episodeDirectory(*episode.feed(), episode.id());
    }

    // An episode whose audio file is a copy of `media` named `fileName`.
    Wavelore::Episode* addMediaEpisode(Wavelore::PodcastFeed* feed, const QString& media,
                                       const QString& fileName = QStringLiteral("episode.mp3"))
    {
        Wavelore::Episode* episode = addEpisode(feed, QStringLiteral("Episode"));
        episode->setAudioFileName(fileName);
        const QString target = QDir(episodeFolder(*episode)).filePath(fileName);
        EXPECT_TRUE(QFile::copy(media, target));
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
        return episode;
    }

    // A small picture as the episode's thumbnail.
    void addThumbnail(Wavelore::Episode& episode)
    {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        ASSERT_TRUE(image.save(QDir(episodeFolder(episode)).filePath(QStringLiteral("thumbnail.jpg")), "JPEG"));
        episode.setThumbnailFileName(QStringLiteral("thumbnail.jpg"));
    }

    QString mediaPath(const Wavelore::Episode& episode)
    {
        return controller->mediaURL(episode, Wavelore::MediaKind::audio)->toLocalFile();
    }

    std::unique_ptr<Wavelore::EpisodeProcessor> processor;
    int playerReleases = 0;
    // What the person does once the player has let go of a file (opens it again, say).
    std::function<void()> afterPlayerRelease;

    ~ProcessingTest() override { processor.reset(); }
};

} // namespace ProcessingFixture
