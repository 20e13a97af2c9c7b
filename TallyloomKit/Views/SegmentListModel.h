#pragma once

#include "TallyloomKit/TallyloomSegment.h"
#include "TallyloomKit/TranscriptSearch.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QUuid>

#include <optional>

namespace Tallyloom {

class GenerateChapterViewModel;

// The rows of a transcript or chapter list: one per segment of the window model's transcript
// (or its chapters), with the segment the player is at and the search's hits and current match.
// Edits of a row's text go back into the window model's list.
class SegmentListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Source { Transcript, Chapters };
    enum Role {
        TimeTextRole = Qt::UserRole + 1, // "MM:SS" or "HH:MM:SS"
        StartRole,                       // double seconds
        IdRole,                          // QUuid
        IsPlayingRole,                   // bool
        IsCurrentMatchRole,              // bool
        HighlightRangesRole,             // QVariantList of QPoint(start, length); empty without hits
    };

    // search: the search to feed and to show; nullptr for a list without search.
    SegmentListModel(GenerateChapterViewModel* model, Source source, TranscriptSearch* search,
                     QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QHash<int, QByteArray> roleNames() const override;

    const TallyloomSegments& items() const { return m_items; }
    TranscriptSearch* search() const { return m_search; }
    std::optional<QUuid> playingID() const { return m_playingID; }
    // Where the list should be: the current search match, else the playing segment while the
    // player plays, else nowhere.
    std::optional<QUuid> scrollTarget() const;
    int rowOf(const QUuid& id) const;
    // Plays from the row's start.
    void playFrom(int row);

    // The segment that plays at the time: the last one in the list whose start has passed.
    static std::optional<QUuid> playingSegmentID(const TallyloomSegments& items, double time);

Q_SIGNALS:
    void scrollTargetChanged();

private:
    void bindSource();
    void reload();
    void updatePlaying();
    void updateSearchRows();
    void emitRowChanged(const std::optional<QUuid>& id, const QList<int>& roles);
    TallyloomSegments sourceItems() const;
    void checkScrollTarget();

    QPointer<GenerateChapterViewModel> m_model;
    Source m_source;
    QPointer<TranscriptSearch> m_search;
    QMetaObject::Connection m_sourceConnection;
    QMetaObject::Connection m_generatorConnection;
    TallyloomSegments m_items;
    std::optional<QUuid> m_playingID;
    std::optional<QUuid> m_currentMatchID;
    QList<QUuid> m_highlighted;
    std::optional<QUuid> m_scrollTarget;
};

} // namespace Tallyloom
