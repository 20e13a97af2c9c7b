/*
 * Turns a set of episodes into the context menu of their rows, in two steps. First the state of
 * the episodes, the feeds and the available services decides which entries exist, and the result
 * is a plain list of labels, flags and functions that needs no widget. Then that list is written
 * into a QMenu, submenus by recursion. Episodes can disappear while the menu is open or a long
 * task runs, so the commands carry ids and look the episodes up at the moment they act. Work that
 * takes time runs as a detached coroutine that holds the controller through a QPointer.
 */
#include "Wavelore/Views/EpisodeList/EpisodeRowMenu.h"

#include "Platform/Async/Detached.h"
#include "Platform/Widgets/DesktopConventions.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Processing/EpisodeProcessing.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Processing/EpisodeProcessor.h"
#include "Wavelore/Processing/EpisodeTools.h"

#include <QCoreApplication>
#include <QMenu>
#include <QPointer>

#include <algorithm>

namespace Wavelore {

namespace {

// These helpers stand outside any QObject class, so the translation context has to be given by
// hand. Translations are looked up under this exact string; changing it would bring the
// untranslated texts back.
QString tr(const char* text)
{
    return QCoreApplication::translate("EpisodeRowMenu", text);
}

// Leaves kind and enabled at the defaults of EpisodeMenuItem, so it relies on the default kind
// being a command. A caller that wants a grey entry sets enabled on the returned item before
// adding it.
EpisodeMenuItem command(QString label, std::function<void()> run, bool destructive = false)
{
    EpisodeMenuItem item;
    item.label = std::move(label);
    item.run = std::move(run);
    item.destructive = destructive;
    return item;
}

EpisodeMenuItem divider()
{
    EpisodeMenuItem item;
    item.kind = EpisodeMenuItem::Kind::divider;
    return item;
}

// One match is enough, so an entry can appear for a selection in which only some episodes qualify.
// Opposite entries such as Hide and Show can therefore stand side by side. The pointers must not
// be null, as each one is dereferenced for the test.
template <typename Test> bool anyEpisode(const std::vector<Episode*>& episodes, Test test)
{
    return std::any_of(episodes.begin(), episodes.end(), [&](const Episode* episode) { return test(*episode); });
}

} // namespace

EpisodeRowMenu::EpisodeRowMenu(AppController& controller, LibraryOperations operations, DeleteEpisodes deleteEpisodes)
    : m_controller(controller), m_operations(std::move(operations)), m_deleteEpisodes(std::move(deleteEpisodes))
{
}

// The entries come in groups: editing and processing, files and feeds, automatic deletion, the
// kept original, then deletion. No episodes gives an empty list, without even a divider. The
// episode pointers are read only while the list is built; what the commands need later is copied
// out of them as ids.
std::vector<EpisodeMenuItem> EpisodeRowMenu::items(const std::vector<Episode*>& episodes,
                                                   const PodcastFeed& currentFeed) const
{
    std::vector<EpisodeMenuItem> items;
    if (episodes.empty()) {
        return items;
    }
    QList<QUuid> ids;
    for (const Episode* episode : episodes) {
        ids.append(episode->id());
    }
    // Set for exactly one episode and null for more, which leaves out the entries that make sense
    // for one episode alone. For several episodes singleID is a null id, so lookUpSingle belongs
    // only in commands added when single is set.
    const Episode* single = episodes.size() == 1 ? episodes.front() : nullptr;
    const QUuid singleID = single ? single->id() : QUuid();
    AppController* controller = &m_controller;
    // A local copy, so that the edit command can capture it by value. Naming m_operations inside
    // the lambda would capture this instead.
    const LibraryOperations operations = m_operations;
    // The commands outlive this builder: they hold the controller, never the builder.
    auto lookUpAll = [controller, ids] { return controller->episodesWithIDs(ids); };
    // Gives null when the episode is gone by the time the command runs, so each caller tests the
    // result before using it.
    auto lookUpSingle = [controller, singleID]() -> Episode* {
        const std::vector<Episode*> found = controller->episodesWithIDs({singleID});
        return found.empty() ? nullptr : found.front();
    };

    if (single) {
        items.push_back(command(tr("Edit Metadata…"), [controller, operations, lookUpSingle] {
            // An edit operation supplied from outside takes precedence; without one the controller
            // is told which episode is being edited.
            if (Episode* episode = lookUpSingle()) {
                if (operations.editEpisode) {
                    operations.editEpisode(*episode);
                } else {
                    controller->setEditingEpisode(episode);
                }
            }
        }));
        if (single->sourceKind() == SourceKind::localFile) {
            items.push_back(command(tr("Paste YouTube Link"), [controller, lookUpSingle] {
                if (Episode* episode = lookUpSingle()) {
                    controller->pasteYouTubeLink(episode);
                }
            }));
        }
    }
    const auto lacksVideo = [](const Episode& e) {
        return e.audioFileName() && !e.videoFileName() && e.sourceKindRaw() == QLatin1String("youtube");
    };
    // When every matching episode is already being fetched, the entry stays in the menu but is
    // grey. With two matching episodes and one of them on its way, it is still enabled for the
    // other.
    if (anyEpisode(episodes, lacksVideo)) {
        EpisodeMenuItem download = command(tr("Download Video Version"), [controller, lookUpAll] {
            for (Episode* episode : lookUpAll()) {
                controller->enqueueVideoDownload(*episode);
            }
        });
        // An episode whose video version is on its way already gets no second one.
        download.enabled = anyEpisode(
            episodes, [&](const Episode& e) { return lacksVideo(e) && !controller->isFetchingVideoVersion(e); });
        items.push_back(std::move(download));
    }
    if (anyEpisode(episodes, [](const Episode& e) { return e.videoFileName() && !e.audioFileName(); })) {
        items.push_back(command(tr("Extract Audio Track"), [controller, ids] {
            // One conversion after the other: each is a full decode and encode.
            QPointer<AppController> guarded(controller);
            Platform::startDetached(
                [guarded, ids]() -> QCoro::Task<> {
                    // The controller and the episode are checked anew in every round, because
                    // either may go away while the previous conversion is awaited. An episode that
                    // is gone is passed over and the rest still get their turn.
                    for (const QUuid& id : ids) {
                        if (!guarded) {
                            co_return;
                        }
                        const std::vector<Episode*> found = guarded->episodesWithIDs({id});
                        if (!found.empty()) {
                            co_await guarded->extractAudio(found.front());
                        }
                    }
                },
                QStringLiteral("audio extraction"), QString::number(ids.size()) + QStringLiteral(" episodes"));
        }));
    }
    {
        EpisodeMenuItem process = command(
            single ? tr("Process Again") : tr("Process %1 Episodes Again").arg(episodes.size()), [controller, ids] {
                // Asked for when the command runs, not when the menu is built, so the pointer is
                // current at the click.
                EpisodeProcessing* processing = controller->services().processing;
                if (!processing) {
                    return;
                }
                // Each episode gets a detached task of its own, and none is awaited here, unlike
                // the audio extraction above, which goes through its ids within one task.
                for (const QUuid& id : ids) {
                    QPointer<AppController> guarded(controller);
                    Platform::startDetached(
                        [guarded, processing, id]() -> QCoro::Task<> {
                            if (guarded) {
                                co_await processing->processEpisode(id);
                            }
                        },
                        QStringLiteral("processing"), id.toString(QUuid::WithoutBraces));
                }
            });
        // Without a processing service the entry is shown grey instead of being left out.
        process.enabled = m_controller.services().processing != nullptr;
        items.push_back(std::move(process));
    }
    // With three episodes of which one is hidden, both this entry and the next one appear. Either
    // of them passes all three to the controller, so the whole selection ends up asking for the
    // same state.
    if (anyEpisode(episodes, [](const Episode& e) { return !e.isHiddenFromRSS(); })) {
        items.push_back(command(single ? tr("Hide from RSS") : tr("Hide Episodes from RSS"),
                                [controller, lookUpAll] { controller->setHiddenFromRSS(lookUpAll(), true); }));
    }
    if (anyEpisode(episodes, [](const Episode& e) { return e.isHiddenFromRSS(); })) {
        items.push_back(command(single ? tr("Show in RSS") : tr("Show Episodes in RSS"),
                                [controller, lookUpAll] { controller->setHiddenFromRSS(lookUpAll(), false); }));
    }
    items.push_back(divider());

    if (single) {
        items.push_back(command(tr("Show in Files"), [controller, lookUpSingle] {
            if (Episode* episode = lookUpSingle()) {
                controller->revealEpisodeInFinder(*episode);
            }
        }));
        // Called while the menu is built, with the kind of media; what it returns is the function
        // that runs on the click. One body thus serves both export entries.
        const auto exportCommand = [controller, singleID](MediaKind kind) {
            return [controller, singleID, kind] {
                QPointer<AppController> guarded(controller);
                Platform::startDetached(
                    [guarded, singleID, kind]() -> QCoro::Task<> {
                        if (!guarded) {
                            co_return;
                        }
                        const std::vector<Episode*> found = guarded->episodesWithIDs({singleID});
                        if (!found.empty()) {
                            co_await guarded->exportEpisode(found.front(), kind);
                        }
                    },
                    QStringLiteral("episode export"), singleID.toString(QUuid::WithoutBraces));
            };
        };
        if (single->audioFileName()) {
            items.push_back(command(tr("Export Audio…"), exportCommand(MediaKind::audio)));
        }
        if (single->videoFileName()) {
            items.push_back(command(tr("Export Video…"), exportCommand(MediaKind::video)));
        }
    }
    {
        // Sorted by title in the order of the user's locale. The sort is stable, so feeds whose
        // titles compare equal keep the order in which they were fetched.
        std::vector<PodcastFeed*> targets = m_controller.context().fetch<PodcastFeed>();
        std::stable_sort(targets.begin(), targets.end(), [](const PodcastFeed* a, const PodcastFeed* b) {
            return a->title().localeAwareCompare(b->title()) < 0;
        });
        EpisodeMenuItem move;
        move.kind = EpisodeMenuItem::Kind::submenu;
        move.label = tr("Move to Feed");
        for (const PodcastFeed* target : targets) {
            if (target->id() == currentFeed.id()) {
                continue;
            }
            // The id is kept instead of the pointer, since the feed may be deleted before the
            // entry is chosen.
            const QUuid targetID = target->id();
            // Feed titles are shown as they are: they are data, not texts of the program.
            move.children.push_back(command(target->title(), [controller, ids, targetID] {
                QPointer<AppController> guarded(controller);
                Platform::startDetached(
                    [guarded, ids, targetID]() -> QCoro::Task<> {
                        // Moves run one after the other. Feed and episode are both looked up again
                        // each time, because awaiting the previous move lets other changes happen.
                        // If the feed is gone, the remaining ids are passed over without a move.
                        for (const QUuid& id : ids) {
                            if (!guarded) {
                                co_return;
                            }
                            PodcastFeed* feed = guarded->context().object<PodcastFeed>(targetID);
                            const std::vector<Episode*> found = guarded->episodesWithIDs({id});
                            if (!feed || found.empty()) {
                                continue;
                            }
                            // Each move that happens shows the target feed itself; a refused or
                            // failed one leaves the window on the feed that still holds the episode.
                            co_await guarded->moveEpisode(found.front(), feed);
                        }
                    },
                    QStringLiteral("episode move"), targetID.toString(QUuid::WithoutBraces));
            }));
        }
        // With no other feed to move to, the submenu is left out instead of opening empty.
        if (!move.children.empty()) {
            items.push_back(std::move(move));
        }
    }
    // Dividers are added even when the group before them is empty. For two episodes and a single
    // feed nothing stands between this one and the previous one; QMenu by default draws
    // neighbouring separators as one.
    items.push_back(divider());

    if (anyEpisode(episodes, [](const Episode& e) { return e.autoDeleteEnabled(); })) {
        // Only the age policy has a period that can be restarted, so the policy at the time the
        // menu is built decides whether this entry appears.
        if (m_controller.services().preferences.autoDeletePolicy() == AutoDeletePolicy::age) {
            items.push_back(command(tr("Reset Timer"), [controller, lookUpAll] {
                // Restarts the period where it runs; an episode kept forever stays kept.
                for (Episode* episode : lookUpAll()) {
                    if (episode->autoDeleteEnabled()) {
                        controller->setAutoDelete(*episode, true, true);
                    }
                }
            }));
        }
        items.push_back(command(tr("Keep Forever"), [controller, lookUpAll] { controller->keepForever(lookUpAll()); }));
    }
    if (anyEpisode(episodes, [](const Episode& e) { return !e.autoDeleteEnabled(); })) {
        items.push_back(command(tr("Enable Auto-Delete"), [controller, lookUpAll] {
            for (Episode* episode : lookUpAll()) {
                controller->setAutoDelete(*episode, true, true);
            }
        }));
    }
    items.push_back(divider());

    if (single && EpisodeTools::hasKeptOriginal(m_controller, m_operations.episodePane.processor, *single)) {
        EpisodeProcessor* processor = m_operations.episodePane.processor;
        // A dated copy can be kept for good, an undated one put back on its deletion timer.
        const bool keepForever = single->originalExpiresAt().has_value();
        // The choice is fixed together with the label, so the command does what the entry said
        // even if the expiry date changes while the menu is open.
        items.push_back(command(keepForever ? tr("Keep Original Forever") : tr("Auto-Delete Original"),
                                [processor, lookUpSingle, keepForever] {
                                    if (Episode* episode = lookUpSingle()) {
                                        processor->keepOriginalLonger(*episode, keepForever);
                                    }
                                }));
        items.push_back(command(
            tr("Delete Original"),
            [processor, lookUpSingle] {
                if (Episode* episode = lookUpSingle()) {
                    processor->deleteKeptOriginal(*episode);
                }
            },
            true));
        items.push_back(divider());
    }
    // Offered only when both files are there, so that dropping one track leaves the episode the
    // other.
    if (single && single->audioFileName() && single->videoFileName()) {
        const auto deleteTrack = [controller, lookUpSingle](MediaKind kind) {
            return [controller, lookUpSingle, kind] {
                if (Episode* episode = lookUpSingle()) {
                    controller->deleteMediaKind(episode, kind);
                }
            };
        };
        items.push_back(command(tr("Delete Audio Track Only"), deleteTrack(MediaKind::audio), true));
        items.push_back(command(tr("Delete Video Track Only"), deleteTrack(MediaKind::video), true));
    }
    {
        // Hands over ids and leaves the question and the fresh lookup to the callback;
        // EpisodeListView passes its deleteEpisodes here. The callback is copied into the lambda
        // by name, which keeps this out of the capture.
        EpisodeMenuItem remove = command(
            single ? tr("Delete Episode") : tr("Delete %1 Episodes").arg(episodes.size()),
            [remove = m_deleteEpisodes, ids] {
                if (remove) {
                    remove(ids);
                }
            },
            true);
        // Both parts are needed: the callback to start the deletion and the operation that carries
        // it out. Lacking either, the entry is grey.
        remove.enabled = bool(m_deleteEpisodes) && bool(m_operations.deleteEpisodes);
        items.push_back(std::move(remove));
    }
    return items;
}

// Appends to whatever the menu already holds, and calls itself for the children of a submenu, so
// nesting may go to any depth. The items need not outlive the call.
void EpisodeRowMenu::fill(QMenu& menu, const std::vector<EpisodeMenuItem>& items)
{
    for (const EpisodeMenuItem& item : items) {
        switch (item.kind) {
        case EpisodeMenuItem::Kind::divider:
            menu.addSeparator();
            break;
        case EpisodeMenuItem::Kind::submenu: {
            QMenu* submenu = menu.addMenu(Platform::literalMenuText(item.label));
            fill(*submenu, item.children);
            break;
        }
        case EpisodeMenuItem::Kind::command: {
            // QMenu reads a plain ampersand in a text as the mark of a mnemonic key, and labels
            // can be feed titles with any characters, so they go through literalMenuText first.
            QAction* action = menu.addAction(Platform::literalMenuText(item.label));
            action->setEnabled(item.enabled);
            // QAction has no flag of this kind, so it travels as a dynamic property; code that
            // reads it must use the same name.
            action->setProperty("destructive", item.destructive);
            // The function is copied into the connection because the list is often gone by the
            // time of the click: EpisodeListView passes a temporary and opens the menu afterwards.
            // The menu is the context object, so the connection ends with it.
            QObject::connect(action, &QAction::triggered, &menu, [run = item.run] {
                // Calling an empty std::function throws, so an item without a function does
                // nothing when chosen.
                if (run) {
                    run();
                }
            });
            break;
        }
        }
    }
}

} // namespace Wavelore
