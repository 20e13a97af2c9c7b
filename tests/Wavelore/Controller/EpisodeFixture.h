#pragma once

#include "ControllerFixture.h"

#include "Wavelore/Processing/EpisodeProcessing.h"
#include "Wavelore/Controller/PlayerControl.h"
#include "Wavelore/Storage/StorageManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <map>

#include <sys/stat.h>

namespace EpisodeFixture {

// A player that loads by pointing the fixture's playback at the file and unloads by emptying it.
class RecordingPlayer final : public Wavelore::PlayerControl {
public:
    explicit RecordingPlayer(ControllerFixture::FakePlayback& playback) : m_playback(playback) {}

    struct Load {
        QUrl url;
        QString title;
        bool computeWaveform = false;
        double start = 0;
    };

    void load(const QUrl& url, const QString& title, bool computeWaveform, double startSeconds) override
    {
        loads.append({url, title, computeWaveform, startSeconds});
        m_playback.url = url;
        m_playback.time = startSeconds;
    }
    void unload() override
    {
        ++unloads;
        m_playback.url.reset();
        m_playback.time = 0;
        m_playback.length = 0;
    }

    QList<Load> loads;
    int unloads = 0;

private:
    ControllerFixture::FakePlayback& m_playback;
};

// Records which episodes were handed to the pipeline, and says which runs are going on.
class RecordingProcessing final : public Wavelore::EpisodeProcessing {
public:
    QCoro::Task<> processEpisode(QUuid episodeID) override
    {
        processed.append(episodeID);
        co_return;
    }
    bool isProcessing(const QUuid& episodeID) const override { return running.contains(episodeID); }
    bool hasActiveProcessing() const override { return activityRunning; }
    void deleteExpiredOriginals() override { ++originalPrunes; }
    QCoro::Task<> refreshSponsorSegments() override
    {
        ++sponsorRefreshes;
        co_return;
    }

    QList<QUuid> processed;
    QSet<QUuid> running;
    bool activityRunning = false;
    int originalPrunes = 0;
    int sponsorRefreshes = 0;
};

// A controller over a temporary library with a recording player and pipeline, and helpers that
// put real files into episode folders.
class EpisodeTest : public ControllerFixture::ControllerTest {
protected:
    Wavelore::AppController& makeEpisodeController()
    {
        Wavelore::AppServices made = services();
        made.player = &player;
        made.processing = &processing;
        controller = std::make_unique<Wavelore::AppController>(made);
        return *controller;
    }

    QString folderOf(const Wavelore::Episode& episode)
    {
        return storage.episodeDirectory(*episode.feed(), episode.id());
    }
    QString pathIn(const Wavelore::Episode& episode, const QString& name) { return folderOf(episode) + u'/' + name; }

    // Writes a file of the episode whose content is its own name, so a test can tell where
    // each file ended up.
    void putFile(const Wavelore::Episode& episode, const QString& name)
    {
        TestSupport::writeFile(pathIn(episode, name), name.toUtf8());
    }

    // The files of a folder, each with its content.
    static std::map<QString, QString> filesIn(const QString& folder)
    {
        std::map<QString, QString> files;
        const QDir dir(folder);
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            files[name] = QString::fromUtf8(TestSupport::readFile(dir.filePath(name)));
        }
        return files;
    }

    // Copies a media file into the episode's folder under the name.
    void putMedia(const Wavelore::Episode& episode, const QString& name, const QString& source)
    {
        QFile::remove(pathIn(episode, name));
        ASSERT_TRUE(QFile::copy(source, pathIn(episode, name)));
    }

    // A short tone as MP3 and a short clip with picture and sound as MP4, made once per build.
    static QString toneMp3()
    {
        return TestSupport::fixtureMedia(QStringLiteral("episode-tone.mp3"),
                                         {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                          QStringLiteral("sine=frequency=440:duration=30:sample_rate=44100"),
                                          QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                                          QStringLiteral("64k")});
    }
    static QString clipMp4()
    {
        return TestSupport::fixtureMedia(
            QStringLiteral("episode-clip.mp4"),
            {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("testsrc=size=64x48:rate=10:duration=3"), QStringLiteral("-f"), QStringLiteral("lavfi"),
             QStringLiteral("-i"), QStringLiteral("sine=frequency=330:duration=3:sample_rate=44100"),
             QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
             QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-shortest")});
    }

    // True when the folder lies on another file system than the library (so a move there copies).
    bool onAnotherFileSystem(const QString& folder) const
    {
        struct stat libraryStat {};
        struct stat folderStat {};
        return ::stat(QFile::encodeName(library.path()).constData(), &libraryStat) == 0 &&
               ::stat(QFile::encodeName(folder).constData(), &folderStat) == 0 &&
               libraryStat.st_dev != folderStat.st_dev;
    }

    RecordingPlayer player{playback};
    RecordingProcessing processing;
};


} // namespace EpisodeFixture
