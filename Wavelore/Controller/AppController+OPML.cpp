#include "Wavelore/Controller/AppController.h"

#include "Platform/Paths.h"
#include "Platform/AtomicFile.h"
#include "Platform/Async/Detached.h"
#include "Platform/Error.h"
#include "Platform/Log.h"
#include "Platform/Ports/FileDialogs.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Subscriptions/OPML.h"
#include "Wavelore/Subscriptions/RSSSubscriptionLookup.h"

#include <QFile>
#include <QHash>
#include <QPointer>

#include <map>
#include <memory>

namespace Wavelore {

namespace {

// At most this many feeds of a list are fetched at the same time.
constexpr int kConcurrentOPMLSubscriptions = 5;

const QStringList& opmlNameFilters()
{
    static const QStringList filters{QStringLiteral("OPML files (*.opml *.xml)"), QStringLiteral("All files (*)")};
    return filters;
}

// Every failed feed in a paragraph of its own, after what happened and what to do: the message
// shows the first few and holds all of them in its details, the way every failure list is told.
QString opmlFailureText(const QStringList& failures, qsizetype total)
{
    const QString lead = failures.size() == total
                             ? QStringLiteral("None of the %1 feeds in the list could be added.").arg(total)
                             : QStringLiteral("%1 of the %2 feeds in the list could not be added.")
                                   .arg(failures.size())
                                   .arg(total);
    return lead + QStringLiteral(" Check your internet connection and the list's addresses, then import it again.") +
           QStringLiteral("\n\n") + failures.join(QStringLiteral("\n\n"));
}

} // namespace

void AppController::importOPML()
{
    Platform::FileDialogRequest request;
    request.title = QStringLiteral("Choose an OPML file to import your podcast subscriptions.");
    request.directory = Platform::userFolder(QStandardPaths::DocumentsLocation);
    request.nameFilters = opmlNameFilters();
    request.acceptLabel = QStringLiteral("Import");
    const std::optional<QString> path = m_services.fileDialogs.openFile(request);
    if (!path) {
        return;
    }
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    OPMLParser parser;
    parser.parse(file.readAll());
    if (parser.entries().isEmpty()) {
        return;
    }
    QPointer<AppController> self(this);
    Platform::startDetached(
        [self, entries = parser.entries()]() -> QCoro::Task<> {
            if (self) {
                co_await self->importOPMLEntries(entries);
            }
        },
        QStringLiteral("OPML import"), *path);
}

QCoro::Task<> AppController::importOPMLEntries(QList<OPMLEntry> entries)
{
    // A list that names a feed twice subscribes to it once: two subscriptions of one address
    // running side by side would each make a subscription of their own. The other spellings
    // of the address are kept, in list order, for when the first cannot be fetched.
    QList<QList<QUrl>> feeds;
    QHash<QString, qsizetype> feedOfAddress;
    for (const OPMLEntry& entry : entries) {
        const QString key = normalizedFeedURL(entry.url.toString(QUrl::FullyEncoded));
        const auto known = feedOfAddress.constFind(key);
        if (known == feedOfAddress.constEnd()) {
            feedOfAddress.insert(key, feeds.size());
            feeds.append({entry.url});
        } else if (!feeds[*known].contains(entry.url)) {
            feeds[*known].append(entry.url);
        }
    }
    setPendingImports(m_pendingImports + 1);
    QPointer<AppController> self(this);
    // Each worker takes the next feed in list order when its previous one has finished, so
    // the subscriptions start in document order with at most five in flight.
    auto next = std::make_shared<qsizetype>(0);
    // By their place in the list, so the message names them in the list's order whichever
    // answered first.
    auto failures = std::make_shared<std::map<qsizetype, QString>>();
    auto worker = [self, feeds, next, failures]() -> QCoro::Task<> {
        while (self && *next < feeds.size()) {
            const qsizetype place = (*next)++;
            const QList<QUrl> spellings = feeds.at(place);
            // The next spelling of the same feed is tried only when the one before failed.
            std::optional<SubscribeFailure> failure;
            for (const QUrl& url : spellings) {
                if (!self) {
                    co_return;
                }
                failure = co_await self->subscribeToFeedURL(url, std::nullopt);
                if (!failure) {
                    break;
                }
            }
            if (failure) {
                failures->emplace(place, spellings.first().toDisplayString() + QStringLiteral(": ") + failure->message);
            }
        }
    };
    std::vector<QCoro::Task<>> workers;
    for (int i = 0; i < kConcurrentOPMLSubscriptions && i < feeds.size(); ++i) {
        workers.push_back(worker());
    }
    for (QCoro::Task<>& running : workers) {
        co_await running;
    }
    if (self) {
        setPendingImports(m_pendingImports - 1);
        if (!failures->empty()) {
            QStringList inListOrder;
            for (const auto& [place, failure] : *failures) {
                inListOrder.append(failure);
            }
            setImportError(opmlFailureText(inListOrder, feeds.size()));
        }
    }
}

QList<OPMLEntry> AppController::opmlExportEntries()
{
    QList<OPMLEntry> entries;
    for (const PodcastFeed* feed : context().fetch<PodcastFeed>()) {
        std::optional<QUrl> url = feed->isOnline() ? onlineFeedURL(*feed) : std::nullopt;
        if (!url) {
            url = localFeedURL(*feed);
        }
        entries.append(OPMLEntry{feed->title(), *url});
    }
    return entries;
}

void AppController::exportOPML()
{
    const QList<OPMLEntry> entries = opmlExportEntries();
    Platform::FileDialogRequest request;
    request.title = QStringLiteral("Export your podcast subscriptions as an OPML file.");
    request.directory = Platform::userFolder(QStandardPaths::DocumentsLocation);
    request.nameFilters = opmlNameFilters();
    request.suggestedName = QStringLiteral("Wavelore Subscriptions.opml");
    request.defaultSuffix = QStringLiteral("opml");
    request.acceptLabel = QStringLiteral("Export");
    const std::optional<QString> path = m_services.fileDialogs.saveFile(request);
    if (!path) {
        return;
    }
    try {
        Platform::writeFileAtomically(*path, OPMLWriter::document(entries, QStringLiteral("Wavelore Subscriptions")).toUtf8());
    } catch (const Platform::Error& error) {
        Platform::logFailure(QStringLiteral("OPML export"), *path, error.message());
    }
}

} // namespace Wavelore
