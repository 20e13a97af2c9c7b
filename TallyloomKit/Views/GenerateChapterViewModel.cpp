/*
 * Takes a media file through transcription and chapter generation to a stored record, and merges
 * that record with edits made here and elsewhere. loadMedia() shows a stored record or the host's
 * transcriber, or starts a pipeline; startPipeline() decides, launchPipeline() replaces the former
 * run, and runPipeline() does the work and saves. m_pipelineRequest voids a start still waiting
 * for the key, while a cancellation token stops a launched run. The flags for unsaved work are
 * cleared by a save and by loading a file. Coroutines hold the model by a shared pointer taken
 * from m_self, which create() sets.
 */
#include "TallyloomKit/Views/GenerateChapterViewModel.h"

#include "TallyloomKit/GeminiKey.h"
#include "TallyloomKit/TallyloomProcessingStore.h"
#include "TallyloomKit/TallyloomSettings.h"

#include "Platform/Async/Detached.h"
#include "Platform/Ports/Clipboard.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QPalette>
#include <QUrl>

#include <algorithm>

namespace Tallyloom {

namespace {

// Keeps the model's count of running pipelines right on every way out of a pipeline.
struct RunningPipeline {
    // Run by the destructor, so each co_return in the pipeline, and an exception too, lowers the
    // count without a call of its own.
    std::function<void()> end;
    ~RunningPipeline() { end(); }
};

QString fileNameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}

// Compares absolute paths as text, so a relative path matches its absolute form, but a symbolic
// link and its target count as two files.
bool sameFile(const QString& one, const QString& other)
{
    return QFileInfo(one).absoluteFilePath() == QFileInfo(other).absoluteFilePath();
}

} // namespace

std::shared_ptr<GenerateChapterViewModel> GenerateChapterViewModel::create(Setup setup, Platform::Clipboard& clipboard)
{
    std::shared_ptr<GenerateChapterViewModel> model(new GenerateChapterViewModel(std::move(setup), clipboard));
    // m_self is weak, so the model does not keep itself alive. It is empty during construction, so
    // the constructor must not start work that locks it.
    model->m_self = model;
    return model;
}

GenerateChapterViewModel::GenerateChapterViewModel(Setup setup, Platform::Clipboard& clipboard)
    : m_clipboard(clipboard), m_speechEngine(setup.speechEngine), m_remoteGenerator(std::move(setup.remoteGenerator)),
      m_search(std::make_unique<TranscriptSearch>()), m_transcriptOnly(setup.transcriptOnly),
      m_transcriptLocaleIdentifier(std::move(setup.transcriptLocaleIdentifier)),
      m_mediaPath(std::move(setup.mediaPath)), m_activeTranscriber(setup.activeTranscriber),
      m_onSave(std::move(setup.onSave)), m_hasPersonEditedChapters(std::move(setup.hasPersonEditedChapters)),
      m_confirmReplacingEditedChapters(std::move(setup.confirmReplacingEditedChapters))
{
    // A shared player is borrowed and leaves m_ownPlayer empty, which followMovedRecord() uses to
    // tell whether it may reload the player.
    if (setup.sharedPlayer) {
        m_player = setup.sharedPlayer;
    } else {
        m_ownPlayer = setup.ownPlayer ? std::move(setup.ownPlayer) : std::make_unique<Brindle::MediaPlayer>();
        m_player = m_ownPlayer.get();
    }
    freshChapterGenerator();
    showOwnTranscriber(std::nullopt, {});
    setFileKeepsItsChapters(setup.fileKeepsItsChapters);
    connect(&TallyloomProcessingStore::saveNotifier(), &TallyloomProcessingStore::SaveNotifier::saved, this,
            &GenerateChapterViewModel::followSavedRecord);
    connect(&TallyloomProcessingStore::saveNotifier(), &TallyloomProcessingStore::SaveNotifier::moved, this,
            &GenerateChapterViewModel::followMovedRecord);
}

GenerateChapterViewModel::~GenerateChapterViewModel()
{
    if (m_pipelineToken) {
        m_pipelineToken->cancel();
    }
}

void GenerateChapterViewModel::setIsImporting(bool value)
{
    if (m_isImporting != value) {
        m_isImporting = value;
        Q_EMIT isImportingChanged(value);
    }
}

void GenerateChapterViewModel::setIsShowingKeySetup(bool value)
{
    if (m_isShowingKeySetup != value) {
        m_isShowingKeySetup = value;
        Q_EMIT isShowingKeySetupChanged(value);
    }
}

void GenerateChapterViewModel::setTranscriber(Transcriber* transcriber)
{
    if (m_transcriber) {
        // Removes both connections made below; otherwise the later deletion of a host's
        // transcriber no longer shown would replace the one shown now.
        disconnect(m_transcriber, nullptr, this, nullptr);
    }
    m_transcriber = transcriber;
    if (transcriber != m_ownTranscriber.get()) {
        // The host may end its transcription (and delete its transcriber) while the window is
        // open; the window then goes on showing the last lines it received.
        m_lastHostSegments = transcriber->segments();
        connect(transcriber, &Transcriber::segmentsChanged, this,
                [this, transcriber] { m_lastHostSegments = transcriber->segments(); });
        // destroyed is emitted when the Transcriber part of the object is already gone, so the
        // handler must not read it. The name is captured at connection time and the lines come
        // from the copy kept above.
        connect(transcriber, &QObject::destroyed, this, [this, name = transcriber->fileName()] {
            showOwnTranscriber(name, m_lastHostSegments);
        });
    }
    Q_EMIT transcriberChanged();
}

void GenerateChapterViewModel::showOwnTranscriber(std::optional<QString> fileName, TallyloomSegments segments)
{
    auto transcriber = std::make_unique<Transcriber>(m_speechEngine);
    transcriber->setFileName(std::move(fileName));
    transcriber->setSegments(std::move(segments));
    Transcriber* shown = transcriber.get();
    // The old one is deleted only after the views have moved on to the new one.
    std::unique_ptr<Transcriber> previous = std::exchange(m_ownTranscriber, std::move(transcriber));
    // m_ownTranscriber must hold the new object by now, because setTranscriber() compares against
    // it to tell our own transcriber from the host's.
    setTranscriber(shown);
}

// The old generator is deleted on return, after the signal has let the views move on. A pipeline
// still waiting on it sees its QPointer turn null. Chapters are not carried over.
void GenerateChapterViewModel::freshChapterGenerator()
{
    auto generator = std::make_unique<ChapterGenerator>();
    generator->generateRemotely = m_remoteGenerator;
    std::unique_ptr<ChapterGenerator> previous = std::exchange(m_chapterGenerator, std::move(generator));
    Q_EMIT chapterGeneratorChanged();
}

void GenerateChapterViewModel::start()
{
    if (!m_mediaPath) {
        // The strong pointer keeps the model alive until the keyring has answered.
        auto self = m_self.lock();
        Platform::startDetached([self] { return askForKeyIfMissing(self); }, QStringLiteral("Gemini key lookup"),
                                QStringLiteral("the chapter generator"));
        return;
    }
    loadMedia(*m_mediaPath);
}

QCoro::Task<> GenerateChapterViewModel::askForKeyIfMissing(std::shared_ptr<GenerateChapterViewModel> self)
{
    const QString key = co_await GeminiKey::load();
    if (key.isEmpty()) {
        self->setIsShowingKeySetup(true);
    }
}

void GenerateChapterViewModel::loadMedia(const QString& mediaPath)
{
    // Rows edited in the file shown so far would be dropped with it: they are stored first, as a
    // close would store them.
    saveRecordIfChanged();
    // Must follow the save above, because saveRecord() stores under m_mediaPath and would
    // otherwise file the old rows under the new name.
    if (m_mediaPath != mediaPath) {
        m_mediaPath = mediaPath;
        Q_EMIT mediaPathChanged();
    }
    m_player->load(QUrl::fromLocalFile(mediaPath), std::nullopt, true, 0);
    cancelPipeline();
    // A start still waiting in decideAndRun() has no token to cancel; the new number makes it give
    // up.
    ++m_pipelineRequest;
    // saveRecord() leaves these marks set when it declines to save, so they are cleared here and
    // do not count against the new file.
    m_unsaved = false;
    m_chaptersReplaced = false;
    m_editedChapterIDs.clear();
    m_segmentsEdited = false;
    m_recordChapters.clear();
    setChangedNote(std::nullopt);

    if (const auto record = TallyloomProcessingStore::load(mediaPath)) {
        showOwnTranscriber(fileNameOf(mediaPath), record->segments);
        m_chapterGenerator->setErrorMessage(std::nullopt);
        m_chapterGenerator->setChapters(record->chapters);
        // Kept as the common base from which chaptersKeepingEdits() tells what was changed here.
        m_recordChapters = record->chapters;
        // A record with lines but no chapters goes on to generate from the stored lines, without a
        // second transcription, unless chapters are unwanted here or the host supplies the
        // generator.
        if (!record->chapters.isEmpty() || m_transcriptOnly || TallyloomSettings::hideChapters() || m_remoteGenerator) {
            return;
        }
        startPipeline(false);
        return;
    }
    if (m_activeTranscriber) {
        Transcriber* host = m_activeTranscriber;
        // The host's transcriber is taken once; a later loadMedia() without a record transcribes
        // by itself.
        m_activeTranscriber.clear();
        setTranscriber(host);
        return;
    }
    showOwnTranscriber(std::nullopt, {});
    startPipeline(true);
}

bool GenerateChapterViewModel::needsOwnKey() const
{
    return !m_remoteGenerator && !m_transcriptOnly && !TallyloomSettings::hideChapters();
}

// Mirrors the branches of runPipeline(), so the two must change together. With a host's generator,
// a run that transcribes stops after saving the lines and gives false, while a run on existing
// lines gives true.
bool GenerateChapterViewModel::wouldGenerate(bool transcribe) const
{
    if (m_transcriptOnly || TallyloomSettings::hideChapters()) {
        return false;
    }
    // After a transcription, only a window without the host's generator goes on to generate.
    return !transcribe || !m_remoteGenerator;
}

void GenerateChapterViewModel::startPipeline(bool transcribe)
{
    if (!m_mediaPath) {
        return;
    }
    // Chapters the person edited are replaced only when they say so.
    const bool editsShown = !m_editedChapterIDs.isEmpty() || (m_hasPersonEditedChapters && m_hasPersonEditedChapters());
    // Unsaved edits are known from m_editedChapterIDs, which a save empties; the host's callback
    // answers for earlier ones. Without a confirmation callback the run goes ahead unasked.
    if (wouldGenerate(transcribe) && editsShown && m_confirmReplacingEditedChapters &&
        !m_confirmReplacingEditedChapters()) {
        return;
    }
    // Numbered only after the confirmation, so a declined request leaves an earlier one in force.
    const quint64 request = ++m_pipelineRequest;
    if (!needsOwnKey()) {
        launchPipeline(transcribe);
        return;
    }
    // The key lives in the keyring, which answers asynchronously; a newer request or another
    // file makes this decision void.
    auto self = m_self.lock();
    Platform::startDetached([self, request, transcribe] { return decideAndRun(self, request, transcribe); },
                            QStringLiteral("chapter generation"), fileNameOf(*m_mediaPath));
}

QCoro::Task<> GenerateChapterViewModel::decideAndRun(std::shared_ptr<GenerateChapterViewModel> self, quint64 request,
                                                     bool transcribe)
{
    const QString key = co_await GeminiKey::load();
    if (request != self->m_pipelineRequest) {
        co_return;
    }
    if (key.isEmpty()) {
        self->setIsShowingKeySetup(true);
        // Transcribing needs no Gemini key, so it starts while the key setup is shown, and
        // runPipeline() reads the key again afterwards. A run that would only generate has nothing
        // to do without one.
        if (!transcribe) {
            co_return;
        }
    }
    self->launchPipeline(transcribe);
}

void GenerateChapterViewModel::cancelPipeline()
{
    // The token stays set after a pipeline has ended, so its presence does not prove that one is
    // running; the transcriber and the generator are asked themselves below.
    if (!m_pipelineToken) {
        return;
    }
    m_pipelineToken->cancel();
    m_pipelineToken.reset();
    // Only our own transcriber is stopped; one that belongs to the host goes on.
    if (m_ownTranscriber && m_ownTranscriber->isTranscribing()) {
        m_ownTranscriber->cancel();
    }
    // A generation of the cancelled pipeline must not put its chapters over the next file's.
    if (m_chapterGenerator->isGenerating()) {
        freshChapterGenerator();
    }
}

void GenerateChapterViewModel::launchPipeline(bool transcribe)
{
    cancelPipeline();
    if (transcribe && m_transcriber != m_ownTranscriber.get()) {
        // A new run never reuses the host's transcriber, which belongs to the host's own work.
        showOwnTranscriber(m_transcriber ? m_transcriber->fileName() : std::nullopt, {});
    }
    Platform::CancellationToken token;
    // The model keeps one copy for cancelPipeline() and the coroutine another, so a run can still
    // see its own cancellation after the model has taken a new token.
    m_pipelineToken = token;
    auto self = m_self.lock();
    const QString path = *m_mediaPath;
    Platform::startDetached([self, token, path, transcribe] { return runPipeline(self, token, path, transcribe); },
                            QStringLiteral("chapter generation"), fileNameOf(path));
}

// A count and not a flag, because a cancelled run may still be winding down when the next one
// starts. The count then goes 1, 2, 1 and no signal is sent until it reaches 0.
void GenerateChapterViewModel::pipelineStarted()
{
    if (++m_runningPipelines == 1) {
        Q_EMIT pipelineRunningChanged(true);
    }
}

void GenerateChapterViewModel::pipelineEnded()
{
    if (--m_runningPipelines == 0) {
        Q_EMIT pipelineRunningChanged(false);
    }
}

// Other code runs at each co_await and may cancel this run, load another file or replace the
// transcriber or generator. The token and the guarded pointers are therefore tested after a wait,
// before the model is changed.
QCoro::Task<> GenerateChapterViewModel::runPipeline(std::shared_ptr<GenerateChapterViewModel> self,
                                                    Platform::CancellationToken token, QString mediaPath,
                                                    bool transcribe)
{
    self->pipelineStarted();
    // The raw pointer is good for as long as the guard lives: locals of a coroutine are destroyed
    // before its parameters, and self is one of them.
    const RunningPipeline running{std::bind(&GenerateChapterViewModel::pipelineEnded, self.get())};

    // The chapters shown stay until a generation replaces them: a new transcript alone does not
    // undo them.
    QPointer<ChapterGenerator> generator = self->m_chapterGenerator.get();
    generator->setErrorMessage(std::nullopt);

    QString key;
    if (transcribe) {
        QPointer<Transcriber> transcriber = self->m_transcriber;
        const QString locale = self->m_transcriptLocaleIdentifier.value_or(TallyloomSettings::transcriptLocale());
        co_await transcriber->transcribe(mediaPath, locale);
        // The order matters: the transcriber may have been deleted during the wait, so it is
        // tested before its error is read.
        if (token.isCancelled() || !transcriber || transcriber->errorMessage()) {
            co_return;
        }
        // From here the new lines exist only in memory. If the generation below fails, this mark
        // lets a later saveRecordIfChanged() still store them.
        self->m_unsaved = true;
        if (self->m_transcriptOnly || TallyloomSettings::hideChapters() || self->m_remoteGenerator) {
            self->saveRecord();
            co_return;
        }
        // Read only now: a key entered while the file was being transcribed counts.
        key = co_await GeminiKey::load();
        if (token.isCancelled()) {
            co_return;
        }
        // Without a key the transcript is still worth keeping, so it is stored with the chapters
        // shown so far.
        if (key.isEmpty()) {
            self->saveRecord();
            co_return;
        }
    } else {
        if (self->m_transcriptOnly || TallyloomSettings::hideChapters()) {
            self->saveRecord();
            co_return;
        }
        // With the host's generator no key is looked up, and the empty one is passed on.
        if (!self->m_remoteGenerator) {
            key = co_await GeminiKey::load();
            if (token.isCancelled()) {
                co_return;
            }
        }
    }

    const QString prompt = ChapterGenerator::resolveTemplateBlocks(
        TallyloomSettings::chapterPrompt().value_or(ChapterGenerator::defaultPrompt()),
        TallyloomSettings::extractSponsors());
    if (!generator) {
        co_return;
    }
    co_await generator->generateChapters(self->m_transcriber->segments(), key, prompt);
    if (token.isCancelled() || !generator || generator->errorMessage()) {
        co_return;
    }
    // Both marks must be set before the save, which hands them to the host: the list is new as a
    // whole, so single edited chapters no longer count.
    self->m_chaptersReplaced = true;
    self->m_editedChapterIDs.clear();
    self->saveRecord();
}

void GenerateChapterViewModel::saveRecord()
{
    Transcriber* transcriber = m_transcriber;
    // Declining is silent and leaves the marks set, so a later call can try again. Half-finished
    // work, a failed transcription and an empty transcript are not written over a stored record.
    if (!m_mediaPath || !transcriber || transcriber->errorMessage() || transcriber->isTranscribing()
        || m_chapterGenerator->isGenerating() || transcriber->segments().isEmpty()) {
        return;
    }
    // Copied before the marks are cleared below, since the host receives them afterwards.
    const GeneratedChapters saved{m_chapterGenerator->chapters(), m_chaptersReplaced, m_editedChapterIDs};
    // Raised just around the store call, so that a saved signal arriving during it is ignored by
    // followSavedRecord().
    m_savingRecord = true;
    TallyloomProcessingStore::save(transcriber->segments(), saved.chapters, *m_mediaPath);
    m_savingRecord = false;
    m_unsaved = false;
    m_chaptersReplaced = false;
    m_editedChapterIDs.clear();
    m_segmentsEdited = false;
    m_recordChapters = saved.chapters;
    setChangedNote(std::nullopt);
    // The marks are already cleared, so a saveRecordIfChanged() made from within this callback
    // does nothing.
    if (m_onSave) {
        m_onSave(saved, *m_mediaPath, *this);
    }
    Q_EMIT recordSaved();
}

void GenerateChapterViewModel::followSavedRecord(const QString& mediaPath)
{
    // Our own save, another file, or work of our own under way (which stores its result when it
    // ends): the window keeps what it shows.
    if (m_savingRecord || !m_mediaPath || !sameFile(mediaPath, *m_mediaPath) || isPipelineRunning()
        || m_chapterGenerator->isGenerating()) {
        return;
    }
    const auto record = TallyloomProcessingStore::load(*m_mediaPath);
    if (!record) {
        return;
    }
    const TallyloomSegments chapters = m_unsaved ? chaptersKeepingEdits(record->chapters) : record->chapters;
    // Must come after the merge above, which still needs the former record as its base; swapped,
    // changes by the other writer would look like edits made here.
    m_recordChapters = record->chapters;
    bool changed = false;
    // Lines the person edited here stay until they are saved; otherwise the stored ones show.
    Transcriber* shown = m_transcriber;
    if (!(m_unsaved && m_segmentsEdited) && shown && !shown->isTranscribing()
        && shown->segments() != record->segments) {
        showOwnTranscriber(fileNameOf(*m_mediaPath), record->segments);
        changed = true;
    }
    m_chapterGenerator->setErrorMessage(std::nullopt);
    if (m_chapterGenerator->chapters() != chapters) {
        m_chapterGenerator->setChapters(chapters);
        changed = true;
    }
    // A merge that leaves the window as it was raises no note.
    if (m_unsaved && changed) {
        setChangedNote(tr("These chapters were changed elsewhere while you were editing them. Your unsaved changes "
                          "are kept, and saving stores them together with the other changes."));
    }
}

// Merges three lists by id: the newly stored one, the one shown here and m_recordChapters as their
// common base. Say the base has "Intro" at 60, the text here became "Welcome", and the other
// writer moved the chapter to 65. The text differs from the base and is taken from here, the start
// does not and stays as stored, which gives "Welcome" at 65.
TallyloomSegments GenerateChapterViewModel::chaptersKeepingEdits(const TallyloomSegments& stored) const
{
    const TallyloomSegments& mine = m_chapterGenerator->chapters();
    // Chapters a generation here made anew replace the stored ones when saved, as the person
    // agreed: they stay as they are.
    if (m_chaptersReplaced) {
        return mine;
    }
    const auto byID = [](const TallyloomSegments& list, const QUuid& id) -> const TallyloomSegment* {
        const auto found =
            std::find_if(list.begin(), list.end(), [&id](const TallyloomSegment& chapter) { return chapter.id == id; });
        return found != list.end() ? &*found : nullptr;
    };
    TallyloomSegments chapters;
    for (TallyloomSegment chapter : stored) {
        if (!m_editedChapterIDs.contains(chapter.id)) {
            chapters.append(chapter);
            continue;
        }
        const TallyloomSegment* own = byID(mine, chapter.id);
        if (!own) {
            continue; // deleted here
        }
        // Only what the person changed here is theirs; the rest is as the other writer left it.
        const TallyloomSegment* before = byID(m_recordChapters, chapter.id);
        // Without a base there is no telling who changed what, so both the text and the start are
        // taken from here.
        if (!before || own->text != before->text) {
            chapter.text = own->text;
        }
        if (!before || own->start != before->start) {
            chapter.start = own->start;
        }
        chapters.append(chapter);
    }
    // Added here, or changed here while another writer deleted it: the person's chapter stays.
    for (const TallyloomSegment& own : mine) {
        // A chapter missing from the stored list and not edited here is left out, so the other
        // writer's deletion stands.
        if (m_editedChapterIDs.contains(own.id) && !byID(stored, own.id)) {
            chapters.append(own);
        }
    }
    // Merged starts may have moved and added chapters stand at the end, so the order is restored;
    // chapters with equal starts keep their order.
    std::stable_sort(chapters.begin(), chapters.end(),
                     [](const TallyloomSegment& a, const TallyloomSegment& b) { return a.start < b.start; });
    return chapters;
}

void GenerateChapterViewModel::setChangedNote(std::optional<QString> note)
{
    if (m_changedNote != note) {
        m_changedNote = std::move(note);
        Q_EMIT changedNoteChanged();
    }
}

void GenerateChapterViewModel::followMovedRecord(const QString& oldMediaPath, const QString& newMediaPath)
{
    if (!m_mediaPath || !sameFile(oldMediaPath, *m_mediaPath)) {
        return;
    }
    // A pipeline under way is not cancelled: it goes on with the path it was given, but
    // saveRecord() reads m_mediaPath and so stores under the new name.
    m_mediaPath = newMediaPath;
    Q_EMIT mediaPathChanged();
    // The transcript's times are those of the moved file. A playing player goes on with the data
    // it has open; a paused one takes the file by its new name where it stood, under the same title.
    if (m_ownPlayer && !m_ownPlayer->isPlaying()) {
        m_ownPlayer->load(QUrl::fromLocalFile(newMediaPath), m_ownPlayer->title(), true, m_ownPlayer->currentTime());
    }
}

void GenerateChapterViewModel::setFileKeepsItsChapters(bool keeps)
{
    std::optional<QString> note;
    if (keeps) {
        note = tr("These chapters are saved with the transcript but not written into the episode's audio file, "
                  "which keeps chapters of its own. To change the file's chapters, open the episode in Cuemark, "
                  "the chapter editor.");
    }
    // Passing false leaves the note empty, which removes one shown before.
    if (m_fileChaptersNote != note) {
        m_fileChaptersNote = std::move(note);
        Q_EMIT fileChaptersNoteChanged();
    }
}

void GenerateChapterViewModel::saveRecordIfChanged()
{
    if (m_unsaved) {
        saveRecord();
    }
}

QList<Brindle::PlayerMarker> GenerateChapterViewModel::chapterMarkers() const
{
    QList<Brindle::PlayerMarker> markers;
    const QColor primary = QGuiApplication::palette().color(QPalette::WindowText);
    for (const TallyloomSegment& chapter : m_chapterGenerator->chapters()) {
        // Matches by case and anywhere in the title: "Sponsored by" turns red, "our sponsor" does
        // not.
        const bool sponsor = chapter.text.contains(QStringLiteral("Sponsor"), Qt::CaseSensitive);
        markers.append(Brindle::PlayerMarker{chapter.text, sponsor ? QColor(Qt::red) : primary, chapter.start});
    }
    return markers;
}

void GenerateChapterViewModel::copyTranscript()
{
    // With no transcriber an empty list is formatted, so the call needs no check by its user.
    m_clipboard.setText(ChapterGenerator::transcriptText(m_transcriber ? m_transcriber->segments() : TallyloomSegments()));
}

void GenerateChapterViewModel::copyChapters()
{
    QStringList lines;
    for (const TallyloomSegment& chapter : m_chapterGenerator->chapters()) {
        lines.append(chapter.formattedTime() + QStringLiteral("  ") + chapter.text);
    }
    m_clipboard.setText(lines.join(QLatin1Char('\n')));
}

void GenerateChapterViewModel::setSegments(TallyloomSegments segments)
{
    if (m_transcriber && m_transcriber->segments() != segments) {
        m_transcriber->setSegments(std::move(segments));
        m_unsaved = true;
        // Kept apart from m_unsaved, which chapter edits set too: followSavedRecord() may replace
        // the lines when only chapters were edited.
        m_segmentsEdited = true;
    }
}

void GenerateChapterViewModel::setChapters(TallyloomSegments chapters)
{
    const TallyloomSegments& shown = m_chapterGenerator->chapters();
    if (shown == chapters) {
        return;
    }
    // What the person changed, added or deleted, so the host keeps it as theirs.
    QSet<QUuid> before;
    // Whole chapters are compared, so a mere change of order marks nothing. If A, B, C become A, B
    // with a new text, and D, this loop marks B and C and the next one B and D. The id of the
    // deleted C stays in the set, which is how a merge knows to leave it out.
    for (const TallyloomSegment& chapter : shown) {
        before.insert(chapter.id);
        if (!chapters.contains(chapter)) {
            m_editedChapterIDs.insert(chapter.id);
        }
    }
    for (const TallyloomSegment& chapter : chapters) {
        if (!before.contains(chapter.id) || !shown.contains(chapter)) {
            m_editedChapterIDs.insert(chapter.id);
        }
    }
    // Comes after both loops, because shown refers to the generator's own list, which this call
    // replaces.
    m_chapterGenerator->setChapters(std::move(chapters));
    m_unsaved = true;
}

} // namespace Tallyloom
