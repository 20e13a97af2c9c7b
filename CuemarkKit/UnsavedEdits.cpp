#include "CuemarkKit/UnsavedEdits.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace Cuemark::UnsavedEdits {

namespace {

QHash<QString, int>& marks()
{
    static QHash<QString, int> table;
    return table;
}

// One key per file: links and relative spellings lead to the same entry; a file that does
// not exist is keyed by its cleaned absolute path.
QString key(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

} // namespace

bool hasUnsavedEdits(const QString& path)
{
    return !path.isEmpty() && marks().value(key(path)) > 0;
}

Mark::Mark(const QString& path) : m_path(path), m_key(key(path))
{
    ++marks()[m_key];
}

Mark::~Mark()
{
    const auto found = marks().find(m_key);
    if (found != marks().end() && --found.value() <= 0) {
        marks().erase(found);
    }
}

} // namespace Cuemark::UnsavedEdits
