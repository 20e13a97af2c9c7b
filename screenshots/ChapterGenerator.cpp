// The chapter-generator window (with a stored transcript and chapters, a search with hits and
// the player part-way in), its import screen, the key sheet, the module's settings and the
// episode pane's transcript with highlights.
#include "ScreenshotLibrary.h"
#include "ScreenshotSupport.h"

#include "TallyloomKit/TallyloomProcessingStore.h"
#include "TallyloomKit/TallyloomSettings.h"
#include "TallyloomKit/Views/GeminiAPIKeyViews.h"
#include "TallyloomKit/Views/MainChapterGeneratorView.h"
#include "TallyloomKit/Views/PlaybackTranscriptView.h"
#include "TallyloomKit/Views/TallyloomSettingsViews.h"

#include "BrindleKit/FakePlatformPlayer.h"
#include "Platform/Ports/Clipboard.h"
#include "Platform/Secrets.h"
#include "Wavelore/App/ToolWindows.h"

#include "support/FakePorts.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <cmath>
#include <cstdio>

using namespace Tallyloom;

namespace {

// Two minutes of mono 16-bit audio whose loudness rises and falls like speech, so the player
// draws a waveform.
void writeSpeechLikeWav(const QString& path)
{
    // At 8,000 samples a second, 120 seconds make 960,000 samples, or 1,920,000 bytes, enough for
    // a waveform while the file stays small.
    const int rate = 8000;
    const int seconds = 120;
    QByteArray samples;
    QDataStream out(&samples, QIODevice::WriteOnly);
    // WAV stores numbers with the low byte first, while QDataStream defaults to the high byte
    // first.
    out.setByteOrder(QDataStream::LittleEndian);
    for (int i = 0; i < rate * seconds; ++i) {
        const double t = double(i) / rate;
        // The slow swells keep the factor between -0.10 and 0.60 at the outermost, so no sample
        // passes 12000 × 0.60 = 7200, well within 16 bits. A negative factor only turns the wave
        // over.
        const double envelope = 0.25 + 0.2 * std::sin(t * 1.3) * std::sin(t * 0.21) + 0.15 * std::sin(t * 3.7);
        out << qint16(std::lround(12000 * envelope * std::sin(2 * M_PI * 180 * t)));
    }
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    // The stream and file.write share the file's position, so their output follows the order of
    // the calls. The tags go through file.write because the stream would put a length before each
    // string.
    QDataStream header(&file);
    header.setByteOrder(QDataStream::LittleEndian);
    file.write("RIFF");
    // The RIFF size counts everything after itself: 4 bytes for WAVE, 24 for the fmt chunk and 8
    // for the data header make 36, plus the samples, here 1,920,036.
    header << quint32(36 + samples.size());
    file.write("WAVEfmt ");
    // In order: the chunk's length, PCM, one channel, the sample rate, 16,000 bytes a second, 2
    // bytes a sample and 16 bits. The byte rate and the last two values must change together if
    // the sample size does.
    header << quint32(16) << quint16(1) << quint16(1) << quint32(rate) << quint32(rate * 2) << quint16(2) << quint16(16);
    file.write("data");
    header << quint32(samples.size());
    file.write(samples);
}

TallyloomSegments lines(std::initializer_list<std::pair<double, const char*>> list)
{
    TallyloomSegments result;
    for (const auto& [start, text] : list) {
        result.append(TallyloomSegment(start, QString::fromUtf8(text)));
    }
    return result;
}

// Filled before main runs, with start times in seconds in rising order. The word sponsor is in the
// lines at 14.8 and 26.5, and blade in those at 6.2, 47.9 and 63.8, which gives the two searches
// below their hits.
const TallyloomSegments kTranscript = lines({
    {0.4, "Welcome back to the workshop, the show about building things by hand."},
    {6.2, "Today we are talking about restoring old hand planes, and why a sharp blade matters more than anything else."},
    {14.8, "But first, a word from our sponsor."},
    {17.1, "This episode is brought to you by Northwind Tools; use the code WORKSHOP for ten percent off."},
    {26.5, "Thanks to our sponsor. Now, back to the planes."},
    {31.0, "The first thing I look at is the sole: is it flat, and is there any rust pitting?"},
    {39.4, "Lapping the sole takes an afternoon, but you only ever do it once."},
    {47.9, "Next comes the blade. A blade that will not hold an edge is not worth restoring."},
    {55.3, "I sharpen at twenty-five degrees, with a small micro bevel at thirty."},
    {63.8, "Then the chip breaker: it should sit tight against the blade with no light showing."},
    {72.2, "Set it about a millimetre back from the edge for general work."},
    {80.6, "Finally, wax the sole, and the plane glides over the board."},
    {88.1, "That is it for this week. Go find an old plane at a flea market and bring it back to life."},
});

const TallyloomSegments kChapters = lines({
    {0.4, "Welcome"},
    {14.8, "Sponsor: Northwind Tools"},
    {31.0, "Flattening the sole"},
    {47.9, "Sharpening the blade"},
    {63.8, "Setting the chip breaker"},
    {88.1, "Wrap-up"},
});

} // namespace

int main(int argc, char** argv)
{
    ScreenshotSession session(argc, argv);
    // The pictures never touch a keyring.
    Platform::Secrets secrets(QStringLiteral("WaveloreScreenshots"), /*useKeyring=*/false);
    // Set before the library is built, so that whatever asks for the shared secrets from then on
    // gets this object.
    Platform::Secrets::setSharedForTesting(&secrets);

    Wavelore::Library library(session.dataHome() + QStringLiteral("/Wavelore"));
    Wavelore::PodcastFeed* feed = library.addFeed(QStringLiteral("Workshop"), 0);
    Wavelore::Episode* episode = library.addEpisode(feed, QStringLiteral("Restoring Hand Planes"), QString(), 1, 120, 1);
    episode->setAudioFileName(QStringLiteral("Restoring Hand Planes.wav"));
    library.context().save();
    const QString media =
        library.storage.episodeDirectory(*feed, episode->id()) + QStringLiteral("/Restoring Hand Planes.wav");
    writeSpeechLikeWav(media);
    // Stored for the media file's path before the window opens, so that the window can start with
    // a finished transcript and chapters.
    TallyloomProcessingStore::save(kTranscript, kChapters, media);

    Platform::SystemClipboard clipboard;
    TestSupport::FakeFileDialogs fileDialogs;
    TestSupport::FakeUrlOpener urlOpener;
    const MainChapterGeneratorView::Ports ports{clipboard, fileDialogs, urlOpener};

    {
        // Opened as the episode pane opens it: through the program's window registry.
        const QVariant key = QVariant::fromValue(episode->id());
        library.program->windows().openWindow(Wavelore::kTranscriptWindowID, key);
        QPointer<MainChapterGeneratorView> window = qobject_cast<MainChapterGeneratorView*>(
            library.program->windows().window(Wavelore::kTranscriptWindowID, key));
        if (!window) {
            std::fprintf(stderr, "the program did not open the episode's transcript window\n");
            return 1;
        }
        session.settle(800);
        // 18 s falls in the line that runs from 17.1 to 26.5, inside the sponsor chapter.
        window->model()->player()->seek(18.0);
        window->model()->search()->setQuery(QStringLiteral("sponsor"));
        session.settle(400);
        session.save(*window, QStringLiteral("chapter-generator"), 1200, 760);
        // After a save into an episode whose file keeps chapters of its own.
        window->model()->setFileKeepsItsChapters(true);
        session.settle(200);
        session.save(*window, QStringLiteral("chapter-generator-file-keeps-chapters"), 1200, 760);
        window->close();
    }
    {
        MainChapterGeneratorView window(GenerateChapterViewModel::Setup{}, ports);
        session.save(window, QStringLiteral("chapter-generator-import"), 1000, 600);
        if (window.keySetupView()) {
            session.save(*window.keySetupView(), QStringLiteral("gemini-key-sheet"), 550, 360);
        }
        window.close();
    }
    {
        auto platform = std::make_unique<Brindle::FakePlatformPlayer>();
        // Kept before the move, since the player then owns the fake; the pointer holds good while
        // the player lives.
        Brindle::FakePlatformPlayer* fake = platform.get();
        Brindle::MediaPlayer player(std::move(platform));
        player.load(QUrl::fromLocalFile(media), std::nullopt, false, 0);
        // The length of the cut file. The 16.2 seconds removed are added to it below, so the view
        // is given 126.2.
        fake->setItemDuration(110);
        // The pane plays the cut file: the sponsor read (14.8 s to 31 s) was removed.
        PlaybackTranscriptView view(media, &player, nullptr, {{14.8, 31.0}}, 110 + (31.0 - 14.8), clipboard);
        view.model()->search()->setQuery(QStringLiteral("blade"));
        // 33.0 s in the cut file is 49.2 s in the transcript's time, as the 16.2 s removed lie
        // before it, which is within the blade line that starts at 47.9.
        fake->tick(33.0);
        session.save(view, QStringLiteral("episode-transcript"), 560, 520);
    }
    {
        TallyloomSettingsView settings;
        session.save(settings, QStringLiteral("tallyloom-settings"), 700, 600);
    }
    // The shared pointer refers to a local of main, so it is cleared before that object goes.
    Platform::Secrets::setSharedForTesting(nullptr);
    return session.exitCode();
}
