/*
 * Keeps the edited store beside a copy of what the file holds and derives the edited state from
 * comparing them. Changes to either store's chapters or pictures go through refreshEdited(), which
 * also sets or drops the file's mark. It runs before changed() is emitted, so observers find
 * isEdited() up to date.
 */
#include "CuemarkKit/ChapterStoreBinding.h"

namespace Cuemark {

namespace {

// The file bytes and the duration are not edited by the user; comparing them would also cost
// a pass over the whole file on every keystroke.
bool sameEdits(const ChapterStore& a, const ChapterStore& b)
{
    return a.chapters == b.chapters && a.images == b.images && a.defaultImage == b.defaultImage;
}

} // namespace

ChapterStoreBinding::ChapterStoreBinding(QObject* parent) : QObject(parent) {}

ChapterStoreBinding::~ChapterStoreBinding() = default;

void ChapterStoreBinding::edit(const std::function<void(ChapterStore&)>& change)
{
    change(m_store);
    refreshEdited();
    Q_EMIT changed();
}

void ChapterStoreBinding::load(ChapterStore store)
{
    m_store = std::move(store);
    m_saved = m_store;
    refreshEdited();
    Q_EMIT changed();
}

void ChapterStoreBinding::setDuration(double seconds)
{
    // Set in both stores, so that they keep agreeing on it.
    m_store.duration = seconds;
    m_saved.duration = seconds;
}

void ChapterStoreBinding::markSaved(const ChapterStore& saved)
{
    // The shown store stays as it is, so changed() is not emitted.
    m_saved = saved;
    refreshEdited();
}

void ChapterStoreBinding::replaceUnder(ChapterStore inFile, ChapterStore withEdits)
{
    m_saved = std::move(inFile);
    m_store = std::move(withEdits);
    refreshEdited();
    Q_EMIT changed();
}

void ChapterStoreBinding::setMarksFile(bool marks)
{
    if (marks != m_marksFile) {
        m_marksFile = marks;
        m_mark.reset();
        refreshEdited();
    }
}

void ChapterStoreBinding::setFilePath(const QString& path)
{
    if (path == m_filePath) {
        return;
    }
    m_filePath = path;
    // The old mark belongs to the previous path; refreshEdited() creates one for the new path if
    // needed.
    m_mark.reset();
    refreshEdited();
}

void ChapterStoreBinding::refreshEdited()
{
    const bool edited = !sameEdits(m_store, m_saved);
    if (edited && m_marksFile && !m_filePath.isEmpty()) {
        // An existing mark is kept through further edits.
        if (!m_mark) {
            m_mark = std::make_unique<UnsavedEdits::Mark>(m_filePath);
        }
    } else {
        m_mark.reset();
    }
    if (edited != m_edited) {
        m_edited = edited;
        Q_EMIT editedChanged(edited);
    }
}

} // namespace Cuemark
