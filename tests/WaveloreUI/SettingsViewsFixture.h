#pragma once

#include "Wavelore/Processing/ProcessingFixture.h"

#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Processing/EpisodeProcessor.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace SettingsViewsFixture {

// A controller with the processing steps over a temporary library; episodes get real files of a
// chosen size, so disk figures can be compared with du.
class SettingsViewsTest : public ProcessingFixture::ProcessingTest {
protected:
    // Lets the coalesced updates of this turn (and a few more) arrive.
    static void settle()
    {
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::processEvents();
        }
    }

    // Writes `bytes` bytes into the episode's folder under `name`.
    void writeMediaFile(const Wavelore::Episode& episode, const QString& name, qint64 bytes)
    {
        const QString folder = storage.episodeDirectory(*episode.feed(), episode.id());
        QDir().mkpath(folder);
        QFile file(QDir(folder).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(bytes));
    }

    // An episode with an audio file (and a video file when videoBytes > 0) of those sizes.
    Wavelore::Episode* addStoredEpisode(Wavelore::PodcastFeed* feed, const QString& title, qint64 audioBytes,
                                        qint64 videoBytes = 0)
    {
        Wavelore::Episode* episode = addEpisode(feed, title);
        episode->setAudioFileName(QStringLiteral("audio.mp3"));
        episode->setAudioByteLength(audioBytes);
        writeMediaFile(*episode, QStringLiteral("audio.mp3"), audioBytes);
        if (videoBytes > 0) {
            episode->setVideoFileName(QStringLiteral("video.mp4"));
            episode->setVideoByteLength(videoBytes);
            writeMediaFile(*episode, QStringLiteral("video.mp4"), videoBytes);
        }
        return episode;
    }
};

} // namespace SettingsViewsFixture
