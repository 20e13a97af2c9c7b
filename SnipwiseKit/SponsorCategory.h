#pragma once

#include <QColor>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace Snipwise {

// The kinds of segment the segment database knows. The declaration order is the order of
// every list of categories (requests, editor, settings).
enum class SponsorCategory {
    sponsor,
    selfpromo,
    interaction,
    intro,
    outro,
    preview,
    musicOfftopic,
    filler,
    hook,
};

using SponsorCategorySet = QSet<SponsorCategory>;

inline size_t qHash(SponsorCategory category, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(category), seed);
}

// The settings key that holds the user's default categories as a list of raw values.
inline const QString kCategoriesSettingKey = QStringLiteral("categories");

namespace SponsorCategories {

// All nine categories in declaration order.
const QList<SponsorCategory>& all();

// The text that stands for the category in JSON, in settings and in requests.
QString rawValue(SponsorCategory category);
// The category whose raw value is exactly `text` (case-sensitive), if any.
std::optional<SponsorCategory> fromRawValue(const QString& text);

QString displayName(SponsorCategory category);
// The colour that marks the category's segments in lists and on the timeline: a standard
// named colour ("green", "teal", ...), by name and as a colour.
QString colorName(SponsorCategory category);
QColor color(SponsorCategory category);

// The user's default set, read from the settings at each call. Absent (or not a list of
// texts) gives {sponsor, selfpromo, interaction, intro, outro}; texts that name no category
// are skipped, so a stored empty list gives the empty set.
SponsorCategorySet defaultCategories();
// Stores the set's raw values under "categories", replacing the previous value.
void setDefaultCategories(const SponsorCategorySet& categories);

} // namespace SponsorCategories
} // namespace Snipwise
