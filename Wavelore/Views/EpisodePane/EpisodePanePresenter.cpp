/*
 * Turns the selected episode into a value snapshot that widgets can draw from, and carries out the
 * pane's actions, which arrive as string ids. Setting an episode id leads to a refresh, which
 * builds a new snapshot, compares it with the stored one and signals a change only when they
 * differ. The free helpers each build one part of the snapshot from the episode, the controller
 * and the optional processor. Actions look the episode up by id, act on it and refresh again.
 * Longer work runs in detached coroutines, which look up the episode again instead of keeping a
 * pointer across the wait.
 */
#include "Wavelore/Views/EpisodePane/EpisodePanePresenter.h"

#include "Platform/Async/Clock.h"
#include "Platform/Async/Detached.h"
#include "Platform/Ports/WindowRegistry.h"
#include "Platform/Text.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Processing/EpisodeProcessing.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Models/RSSItemMetadata.h"
#include "Wavelore/Processing/EpisodeProcessor.h"
#include "Wavelore/Processing/EpisodeTools.h"
#include "Wavelore/Support/TextHelpers.h"

#include <QLocale>
#include <QPointer>

#include <algorithm>

namespace Wavelore {

namespace {

// These ids both label the buttons built in toolsFor and choose the branch in openTool, and they
// go unchanged to the window registry. A new spelling must therefore match the id the registry
// knows.
const QString kChapterEditor = QStringLiteral("chapterEditor");
const QString kTranscript = QStringLiteral("transcript");
const QString kCutEditor = QStringLiteral("cutEditor");

// The pattern needs both place markers: the first arg fills %1 with the number, the second fills
// %2 with the word. With "Expires in %1 %2", 1 gives "Expires in 1 day", while 0 and 5 both take
// "days".
QString dayCount(const char* pattern, qint64 days)
{
    return QString::fromUtf8(pattern).arg(days).arg(days == 1 ? QStringLiteral("day") : QStringLiteral("days"));
}

// An unset value and an empty string count the same here, so callers never show a blank byline
// item or a label without a value.
bool isSetAndNotEmpty(const std::optional<QString>& text) { return text && !text->isEmpty(); }

QList<ToolButtonState> toolsFor(const Episode& episode, const EpisodePaneServices& services)
{
    // Shared by the two buttons that are off once the original is removed, and empty while it is
    // there. The chapter button depends on the audio file alone, so it gets no such text.
    const QString removedHelp =
        episode.originalRemoved()
            ? QStringLiteral("The original was deleted, so this episode can no longer be edited.")
            : QString();
    // The values are matched to ToolButtonState by position: id, title, symbol, tint, enabled,
    // help. Swapping two text fields in the struct would still compile and would put the wrong
    // text in each button.
    return {
        {kChapterEditor, QStringLiteral("Cuemark"), QStringLiteral("list.bullet"), QStringLiteral("blue"),
         episode.audioFileName().has_value(), QString()},
        {kTranscript, services.processor ? services.processor->tallyloomButtonTitle(episode.id()) : QStringLiteral("Tallyloom"),
         QStringLiteral("cpu.fill"), QStringLiteral("green"),
         episode.effectiveLanguage() != FeedLanguage::other && !episode.originalRemoved(), removedHelp},
        {kCutEditor, QStringLiteral("Snipwise"), QStringLiteral("timeline.selection"), QStringLiteral("yellow"),
         !episode.originalRemoved(), removedHelp},
    };
}

// Said only where the tool that transcribes is off for the episode: its kept original, and the
// transcript kept with it, are gone, or its language is Other. Each reason is said, then what the
// person does, by the names of the pane's own controls: the pencil button "Edit" (the episode's
// language) and "Process Again" in the More menu, which transcribes the file as it plays now.
std::optional<EpisodePaneState::TranscriptNote> noTranscriptNoteFor(const Episode& episode)
{
    // This test is the exact opposite of the transcript button's enabled condition in toolsFor.
    // Change the two together, or the note could appear beside a working button or be absent
    // beside a disabled one.
    const bool removed = episode.originalRemoved();
    const bool languageKnown = episode.effectiveLanguage() != FeedLanguage::other;
    if (!removed && languageKnown) {
        return std::nullopt;
    }
    // The sentences add up by case. A removed original with a known language gives two, a kept
    // original with language Other gives two, and a removed original with language Other gives
    // three: both reasons, then the step to take.
    QStringList sentences;
    if (removed) {
        sentences.append(QStringLiteral("An episode's transcript is kept with its uncut original, and this episode's "
                                        "original was deleted."));
    }
    if (!languageKnown) {
        sentences.append(QStringLiteral("Tallyloom transcribes only an episode in a known language, and this "
                                        "episode's language is Other."));
        sentences.append(QStringLiteral("Choose its language with Edit (the pencil button), then choose Process "
                                        "Again from the More menu to transcribe it."));
    } else {
        // Reached only when the original was removed, because a kept original with a known
        // language has already returned above. The first sentence is therefore present whenever
        // this one is.
        sentences.append(
            QStringLiteral("Choose Process Again from the More menu to transcribe the episode as it plays now."));
    }
    return EpisodePaneState::TranscriptNote{QStringLiteral("No Transcript"), sentences.join(u' ')};
}

// The four checks are independent, so an episode can carry anything from no badge to four, in this
// fixed order.
QList<Badge> badgesFor(const AppController& controller, const Episode& episode)
{
    QList<Badge> badges;
    if (const std::optional<qint64> days = episode.daysUntilAutoDelete()) {
        // The style changes between four and three days: 4 is still secondary, 3 and below is a
        // warning.
        badges.append({dayCount("Expires in %1 %2", *days), QStringLiteral("clock.badge.exclamationmark"),
                       *days > 3 ? Badge::Style::secondary : Badge::Style::warning});
    }
    if (const std::optional<qint64> days = episode.daysUntilOriginalExpires()) {
        // An expiry that has already passed is held at zero, so a value of -2 reads "Original
        // deleted in 0 days" and not a negative count. The template argument is spelled out
        // because the literal 0 is an int and would not match qint64.
        badges.append({dayCount("Original deleted in %1 %2", std::max<qint64>(*days, 0)), QStringLiteral("timeline.selection"),
                       Badge::Style::secondary});
    }
    if (EpisodeTools::shouldRefreshSponsors(controller, episode)) {
        badges.append({QStringLiteral("Watching SponsorBlock"), QStringLiteral("clock.arrow.2.circlepath"),
                       Badge::Style::tint});
    }
    if (episode.isHiddenFromRSS()) {
        if (const std::optional<QDateTime> release = episode.rssReleaseAt()) {
            // The release moment is converted to local time before its clock time is taken, and
            // the default locale decides between forms such as 14:30 and 2:30 PM.
            const QString time = QLocale().toString(release->toLocalTime().time(), QLocale::ShortFormat);
            badges.append({QStringLiteral("Hidden from RSS until ") + Platform::abbreviatedDate(*release) + QLatin1Char(' ') + time,
                           QStringLiteral("eye.slash"), Badge::Style::secondary});
        } else {
            badges.append({QStringLiteral("Hidden from RSS"), QStringLiteral("eye.slash"), Badge::Style::secondary});
        }
    }
    return badges;
}

QList<MetadataRow> metadataFor(const Episode& episode)
{
    // These three rows are present for every episode, so the form is never empty; the link rows
    // below come only when their value is set.
    QList<MetadataRow> rows{
        {QStringLiteral("Source"), displayName(episode.sourceKind())},
        {QStringLiteral("Media"), episode.mediaSummary()},
        {QStringLiteral("Language"), displayName(episode.effectiveLanguage())},
    };
    if (episode.sourceURL()) {
        rows.append({QStringLiteral("URL"), *episode.sourceURL()});
    }
    if (episode.youtubeURL()) {
        rows.append({QStringLiteral("YouTube"), *episode.youtubeURL()});
    }
    return rows;
}

QList<MetadataRow> podcastRowsFor(const RSSItemMetadata& item)
{
    QList<MetadataRow> rows;
    // Skips unset and empty values, so a podcast item with none of these fields filled gives an
    // empty list. That still differs from an episode without a podcast item, for which stateFor
    // never calls this function.
    auto add = [&rows](const char* label, const std::optional<QString>& value) {
        if (isSetAndNotEmpty(value)) {
            rows.append({QString::fromUtf8(label), *value});
        }
    };
    add("Clean Title", item.itunesTitle());
    add("Author", item.author());
    add("Number", item.seasonEpisodeText());
    add("Type", item.episodeTypeText());
    add("Subtitle", item.itunesSubtitle());
    add("Link", item.link());
    return rows;
}

// Each id given here is matched again by text in EpisodePanePresenter::trigger. An id without a
// branch there would do nothing but refresh the pane, so add or rename them in both places.
QList<MenuEntry> moreMenuFor(const AppController& controller, const EpisodePaneServices& services,
                             const Episode& episode)
{
    const bool hasAudio = episode.audioFileName().has_value();
    const bool hasVideo = episode.videoFileName().has_value();
    QList<MenuEntry> entries;
    if (episode.sourceKind() == SourceKind::localFile) {
        entries.append({QStringLiteral("pasteYouTubeLink"), QStringLiteral("Paste YouTube Link")});
    }
    if (hasAudio && !hasVideo && episode.sourceKind() == SourceKind::youtube) {
        // One video version at a time: while one is fetched and cut, a second would be dropped.
        entries.append({QStringLiteral("downloadVideo"), QStringLiteral("Download Video Version"), false,
                        !controller.isFetchingVideoVersion(episode)});
    }
    if (hasVideo && !hasAudio) {
        // One extraction per episode: a second would only be refused by the controller.
        entries.append({QStringLiteral("extractAudio"), QStringLiteral("Extract Audio Track"), false,
                        !controller.isExtractingAudio(episode.id())});
    }
    // Listed for every episode and only disabled when there is no processing service, because the
    // texts of noTranscriptNoteFor send the person to this entry by name.
    entries.append({QStringLiteral("processAgain"), QStringLiteral("Process Again"), false,
                    controller.services().processing != nullptr});
    if (episode.autoDeleteEnabled()) {
        // Restarting the timer is offered only under the age policy. Keep Forever is offered under
        // every policy as long as auto-delete is on for the episode.
        if (controller.services().preferences.autoDeletePolicy() == AutoDeletePolicy::age) {
            entries.append({QStringLiteral("resetTimer"), QStringLiteral("Reset Timer")});
        }
        entries.append({QStringLiteral("keepForever"), QStringLiteral("Keep Forever")});
    } else {
        entries.append({QStringLiteral("enableAutoDelete"), QStringLiteral("Enable Auto-Delete")});
    }
    if (EpisodeTools::hasKeptOriginal(controller, services.processor, episode)) {
        // A default MenuEntry has an empty id and so counts as a separator. It is added only
        // together with the group it introduces, so the menu never ends in a separator.
        entries.append(MenuEntry{});
        // The expiry date decides which half of the pair is shown: with a date the person can lift
        // it, without one they can bring it back.
        if (episode.originalExpiresAt()) {
            entries.append({QStringLiteral("keepOriginalForever"), QStringLiteral("Keep Original Forever")});
        } else {
            entries.append({QStringLiteral("autoDeleteOriginal"), QStringLiteral("Auto-Delete Original")});
        }
        entries.append({QStringLiteral("deleteOriginal"), QStringLiteral("Delete Original"), true});
    }
    // Needs both files, so removing one track through this menu leaves the episode the other one.
    if (hasAudio && hasVideo) {
        entries.append(MenuEntry{});
        entries.append({QStringLiteral("deleteAudioTrack"), QStringLiteral("Delete Audio Track Only"), true});
        entries.append({QStringLiteral("deleteVideoTrack"), QStringLiteral("Delete Video Track Only"), true});
    }
    return entries;
}

// Separators become "-", so the grouping can be checked along with the order. An episode with
// audio and no video has the share ids exportAudio, -, reveal.
QStringList idsOf(const QList<MenuEntry>& entries)
{
    QStringList ids;
    for (const MenuEntry& entry : entries) {
        ids.append(entry.isSeparator() ? QStringLiteral("-") : entry.id);
    }
    return ids;
}

} // namespace

// The pointer leads into this state's own list, so it must not be kept past a refresh that
// replaces the state. An empty id would match the first separator, since separators have empty
// ids.
const MenuEntry* EpisodePaneState::moreEntry(const QString& id) const
{
    for (const MenuEntry& entry : moreMenu) {
        if (entry.id == id) {
            return &entry;
        }
    }
    return nullptr;
}

QStringList EpisodePaneState::moreIDs() const { return idsOf(moreMenu); }
QStringList EpisodePaneState::shareIDs() const { return idsOf(shareMenu); }

const ToolButtonState& EpisodePaneState::tool(const QString& windowID) const
{
    // An unknown id gets this shared default, whose enabled flag is false. Callers can use the
    // reference without a null check, and openTool turns such an id away as a disabled tool.
    static const ToolButtonState none;
    for (const ToolButtonState& tool : tools) {
        if (tool.windowID == windowID) {
            return tool;
        }
    }
    return none;
}

// Depends only on its arguments and not on a presenter, so it can be called without one. Each
// field filled here also takes part in the comparison in refresh and can therefore cause a changed
// signal.
EpisodePaneState EpisodePanePresenter::stateFor(const AppController& controller, const EpisodePaneServices& services,
                                                const Episode* episode)
{
    EpisodePaneState state;
    // Without an episode the state stays at its defaults. Two empty states compare equal, so
    // clearing an already empty pane signals nothing.
    if (!episode) {
        return state;
    }
    state.episodeID = episode->id();
    state.tools = toolsFor(*episode, services);

    state.title = episode->title();
    // The byline has two items, date and duration, or three when a channel name comes first.
    if (isSetAndNotEmpty(episode->channelName())) {
        state.byline.append({*episode->channelName(), QStringLiteral("person.crop.circle")});
    }
    state.byline.append({Platform::abbreviatedDate(episode->publishedAt()), QStringLiteral("calendar")});
    state.byline.append({formattedDuration(episode->durationSeconds()), QStringLiteral("clock")});
    state.badges = badgesFor(controller, *episode);
    // Notes still only in the store are read on the pool (refresh asks) and shown once read.
    state.description = episode->isDescriptionLoaded() ? episode->episodeDescription() : QString();
    state.metadata = metadataFor(*episode);
    if (const RSSItemMetadata* item = episode->rssMetadata()) {
        state.podcastMetadata = podcastRowsFor(*item);
    }

    // The label names what pressing the button will do, so it is the opposite of the present
    // setting.
    state.rssToggle = episode->isHiddenFromRSS() ? LabelItem{QStringLiteral("Show in RSS"), QStringLiteral("eye")}
                                                 : LabelItem{QStringLiteral("Hide from RSS"), QStringLiteral("eye.slash")};
    if (episode->audioFileName()) {
        state.shareMenu.append({QStringLiteral("exportAudio"), QStringLiteral("Export Audio…")});
    }
    if (episode->videoFileName()) {
        state.shareMenu.append({QStringLiteral("exportVideo"), QStringLiteral("Export Video…")});
    }
    state.shareMenu.append(MenuEntry{});
    state.shareMenu.append({QStringLiteral("reveal"), QStringLiteral("Show in Files")});
    state.moreMenu = moreMenuFor(controller, services, *episode);

    state.hasVideo = episode->videoFileName().has_value();
    if (const std::optional<QUrl> thumbnail = controller.episodeThumbnailURL(*episode)) {
        state.thumbnailPath = thumbnail->toLocalFile();
    }
    // Names alone would miss a file rewritten under the same name, so the byte lengths and the
    // processor's media revision are part of the key. A file going from 1000 to 900 bytes changes
    // it, while a new title does not. Missing names leave an empty slot between the bars, which
    // keeps an audio name from being taken for a video name.
    state.playerKey = episode->id().toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('|') +
                      episode->audioFileName().value_or(QString()) + QLatin1Char('|') +
                      episode->videoFileName().value_or(QString()) + QLatin1Char('|') +
                      QString::number(episode->audioByteLength()) + QLatin1Char('|') +
                      QString::number(episode->videoByteLength()) + QLatin1Char('|') +
                      QString::number(services.processor ? services.processor->mediaRevision(episode->id()) : 0);

    state.transcriptMediaPath = EpisodeTools::processingSourcePath(controller, services.processor, *episode, true);
    // The cuts must be known before the next line, which works out the end of the uncut timeline
    // from them.
    state.transcriptCuts = EpisodeTools::transcriptCuts(controller, services.processor, *episode);
    state.transcriptUncutEnd = EpisodeTools::transcriptUncutEnd(*episode, state.transcriptCuts);
    state.noTranscriptNote = noTranscriptNoteFor(*episode);
    return state;
}

QString EpisodePanePresenter::deleteMessage(const QString& title)
{
    // The title is joined with + and not put in through arg, so a title containing %1 appears
    // exactly as written.
    return QStringLiteral("“") + title + QStringLiteral("” and its media files will be removed. This cannot be undone.");
}

// The controller is held by reference and must outlive the presenter. Nothing is computed here:
// the state stays empty until setEpisodeID or refresh is called.
EpisodePanePresenter::EpisodePanePresenter(AppController& controller, EpisodePaneServices services, QObject* parent)
    : QObject(parent)
    , m_controller(controller)
    , m_services(std::move(services))
{
}

// Returns null both when nothing is selected and when the id no longer finds an episode. Use the
// result at once and look it up again after any wait.
Episode* EpisodePanePresenter::episode() const
{
    return m_episodeID ? m_controller.context().object<Episode>(*m_episodeID) : nullptr;
}

void EpisodePanePresenter::setEpisodeID(const std::optional<QUuid>& id)
{
    // The id must be stored first, because refresh finds the episode through it. Setting the same
    // id again is only a recompute.
    m_episodeID = id;
    refresh();
}

void EpisodePanePresenter::refresh()
{
    const Episode* shown = episode();
    // Notes not yet loaded are asked for here and the pane is drawn without them. When the read
    // ends it calls refresh again, and the description then makes the new state differ.
    if (shown && !shown->isDescriptionLoaded()) {
        readStoredNotes(*shown);
    }
    EpisodePaneState state = stateFor(m_controller, m_services, shown);
    if (state == m_state) {
        return;
    }
    // Stored before the signal goes out, so a slot that reads state() gets the new values.
    m_state = std::move(state);
    Q_EMIT changed();
}

void EpisodePanePresenter::readStoredNotes(const Episode& episode)
{
    // Breaks the circle of refresh, read and refresh when the notes stay unloaded. Only the latest
    // id is remembered, so going from one episode to another and back asks again if the first is
    // still not loaded.
    if (m_storedNotesAskedFor == episode.id()) {
        return;
    }
    const QUuid id = episode.id();
    // Marked before the task starts, because the task ends in a refresh that can lead straight
    // back to this method.
    m_storedNotesAskedFor = id;
    QPointer<EpisodePanePresenter> self(this);
    AppController* controller = &m_controller;
    Platform::startDetached(
        [self, controller, id]() -> QCoro::Task<> {
            if (const Episode* episode = controller->context().object<Episode>(id)) {
                co_await controller->loadStoredDescriptions({episode});
            }
            // The presenter may be gone once the read is done. If it is still there, refresh works
            // on whatever episode is shown by then, which need not be the one that was read.
            if (self) {
                self->refresh();
            }
        },
        QStringLiteral("episode notes"), id.toString(QUuid::WithoutBraces).toUpper());
}

void EpisodePanePresenter::openTool(const QString& windowID)
{
    Episode* shown = episode();
    // The enabled flag comes from the last computed state, the same one the buttons are drawn
    // from, and is not worked out anew.
    if (!shown || !m_state.tool(windowID).enabled) {
        return;
    }
    const QUuid id = shown->id();
    Platform::WindowRegistry& windows = m_controller.services().windows;
    if (windowID == kChapterEditor) {
        // This window needs only the episode's id, so it opens at once with no request to wait
        // for, provided the controller gives a URL for the audio.
        if (m_controller.mediaURL(*shown, MediaKind::audio)) {
            windows.openWindow(windowID, id);
        }
        return;
    }
    // The window opens only once the values it is opened with could be made, and only for an
    // episode that still exists by then. It is opened with the request itself, so it works on
    // the kept original when there is one; the registry raises a window the episode has already.
    QPointer<EpisodePanePresenter> self(this);
    // The controller and processor pointers are copied out, so the coroutine does not need to
    // reach through the presenter, which may be destroyed while it waits.
    AppController* controller = &m_controller;
    EpisodeProcessor* processor = m_services.processor;
    const bool cutter = windowID == kCutEditor;
    Platform::startDetached(
        [self, controller, processor, cutter, windowID, id]() -> QCoro::Task<> {
            // Stays invalid on every path where no request could be made, which the check before
            // opening relies on.
            QVariant request;
            if (cutter) {
                if (const auto made = co_await EpisodeTools::snipwiseRequest(*controller, processor, id)) {
                    request = QVariant::fromValue(*made);
                }
            } else if (!processor) {
                // The transcript request takes the processor by reference, so without one there is
                // nothing to open. The cut editor's request takes the pointer itself.
                co_return;
            } else if (const auto made = co_await EpisodeTools::tallyloomRequest(*controller, *processor, id)) {
                request = QVariant::fromValue(*made);
            }
            if (!self || !request.isValid() || !controller->context().object<Episode>(id)) {
                co_return;
            }
            controller->services().windows.openWindow(windowID, request);
        },
        QStringLiteral("tool window"), id.toString(QUuid::WithoutBraces).toUpper());
}

void EpisodePanePresenter::trigger(const QString& entryID)
{
    // This pointer serves the calls made directly below. The branches that start a coroutine pass
    // the id on and look the episode up there.
    Episode* shown = episode();
    if (!shown) {
        return;
    }
    const QUuid id = shown->id();
    const QString subject = id.toString(QUuid::WithoutBraces).toUpper();
    if (entryID == QLatin1String("toggleRSS")) {
        m_controller.setHiddenFromRSS({shown}, !shown->isHiddenFromRSS());
    } else if (entryID == QLatin1String("edit")) {
        // The window presents the episode editor for whatever episode the controller edits.
        m_controller.setEditingEpisode(shown);
    } else if (entryID == QLatin1String("exportAudio") || entryID == QLatin1String("exportVideo")) {
        const MediaKind kind = entryID == QLatin1String("exportAudio") ? MediaKind::audio : MediaKind::video;
        AppController* controller = &m_controller;
        Platform::startDetached(
            [controller, id, kind]() -> QCoro::Task<> {
                if (Episode* episode = controller->context().object<Episode>(id)) {
                    co_await controller->exportEpisode(episode, kind);
                }
            },
            QStringLiteral("episode export"), subject);
    } else if (entryID == QLatin1String("reveal")) {
        m_controller.revealEpisodeInFinder(*shown);
    } else if (entryID == QLatin1String("pasteYouTubeLink")) {
        m_controller.pasteYouTubeLink(shown);
    } else if (entryID == QLatin1String("downloadVideo")) {
        m_controller.enqueueVideoDownload(*shown);
    } else if (entryID == QLatin1String("extractAudio")) {
        // The menu entry is disabled during an extraction, but the state behind it may be older
        // than the extraction, so the controller is asked again.
        if (m_controller.isExtractingAudio(id)) {
            return;
        }
        QPointer<EpisodePanePresenter> self(this);
        AppController* controller = &m_controller;
        Platform::startDetached(
            [self, controller, id]() -> QCoro::Task<> {
                Episode* episode = controller->context().object<Episode>(id);
                if (!episode) {
                    co_return;
                }
                co_await controller->extractAudio(episode);
                // A failed extraction changes no episode, yet the item must come back.
                if (self) {
                    // The refresh at the end of trigger does not wait for the extraction, so this
                    // one picks up its outcome.
                    self->refresh();
                }
            },
            QStringLiteral("audio extraction"), subject);
    } else if (entryID == QLatin1String("processAgain")) {
        // The same pointer decides whether the entry is enabled in moreMenuFor; a call that comes
        // anyway does nothing without the service.
        if (EpisodeProcessing* processing = m_controller.services().processing) {
            QPointer<AppController> controller(&m_controller);
            Platform::startDetached(
                [controller, processing, id]() -> QCoro::Task<> {
                    // The service pointer was taken from the controller and cannot tell whether
                    // its target still exists, so it is used only while the controller is there.
                    if (controller) {
                        co_await processing->processEpisode(id);
                    }
                },
                QStringLiteral("episode processing"), subject);
        }
    } else if (entryID == QLatin1String("resetTimer") || entryID == QLatin1String("enableAutoDelete")) {
        // Two entries share one call: starting auto-delete and restarting its timer differ only in
        // the title the person sees.
        m_controller.setAutoDelete(*shown, true, true);
    } else if (entryID == QLatin1String("keepForever")) {
        m_controller.setAutoDelete(*shown, false, false);
    } else if (entryID == QLatin1String("keepOriginalForever") || entryID == QLatin1String("autoDeleteOriginal")) {
        if (m_services.processor) {
            // The flag is true for keeping the original and false for giving it an expiry again,
            // so both menu entries pass through this one call.
            m_services.processor->keepOriginalLonger(*shown, entryID == QLatin1String("keepOriginalForever"));
        }
    } else if (entryID == QLatin1String("deleteOriginal")) {
        if (m_services.processor) {
            m_services.processor->deleteKeptOriginal(*shown);
        }
    } else if (entryID == QLatin1String("deleteAudioTrack")) {
        m_controller.deleteMediaKind(shown, MediaKind::audio);
    } else if (entryID == QLatin1String("deleteVideoTrack")) {
        m_controller.deleteMediaKind(shown, MediaKind::video);
    }
    // Picks up what the direct calls above changed, such as a new menu entry or badge. An id that
    // matched no branch also ends here and signals nothing if the state is the same.
    refresh();
}

void EpisodePanePresenter::deleteEpisode()
{
    if (Episode* shown = episode()) {
        m_controller.deleteEpisodes({shown});
    }
    // The stored id is not cleared. Once the lookup no longer finds the episode, this refresh
    // yields the empty state.
    refresh();
}

} // namespace Wavelore
