#pragma once

#include "Wavelore/Subscriptions/RSSValues.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Subscription lists in OPML 1.0, as podcast applications exchange them.
namespace Wavelore {

namespace OPMLWriter {

// Six spaces and the self-closed outline of one feed.
QString outlineLine(const OPMLEntry& entry);
// The whole document: the title in the head and one outline per entry inside a "feeds"
// outline. Texts are escaped as in every generated document; characters XML 1.0 does not
// allow are left out.
QString document(const QList<OPMLEntry>& entries, const QString& title);

} // namespace OPMLWriter

// The feeds an OPML document lists, in document order: every "outline" element at any depth
// with an http or https "xmlUrl". A document that breaks off keeps the entries read before
// the break; what is not XML yields none.
class OPMLParser {
public:
    void parse(const QByteArray& data);
    const QList<OPMLEntry>& entries() const { return m_entries; }

private:
    QList<OPMLEntry> m_entries;
};

} // namespace Wavelore
